// memcpy, memmove, memset, memcmp and strlen for the launcher image. Compiled freestanding (see
// CMakeLists.txt) so that no loop here becomes a call to itself. The zstd decoder calls
// memcpy and memmove per block with sizes up to 128 KiB: long runs go through `rep movsb` and
// `rep stosb`, fast on x86-64 processors with enhanced REP MOVSB (ERMSB), short ones through
// plain loops.
//
// A test build defines RT_MEMORY_NAME to give the functions other names, so that they can be
// tested beside the C runtime's own.
#include <emmintrin.h>
#include <stddef.h>

#ifndef RT_MEMORY_NAME
#define RT_MEMORY_NAME(name) name
#endif

namespace {

// Below this, the set-up of a string instruction costs more than a loop.
constexpr size_t string_instruction_threshold = 32;

void copy_forward(unsigned char *destination, const unsigned char *source, size_t size) {
  if (size >= string_instruction_threshold) {
    // rep movsb moves bytes in ascending order, so an overlap with the destination below
    // the source is safe.
    __asm__ volatile("rep movsb" : "+D"(destination), "+S"(source), "+c"(size) : : "memory");
    return;
  }
  for (size_t i = 0; i < size; ++i)
    destination[i] = source[i];
}

// For a destination above an overlapping source: from the end down, each block read before
// it is written, so no source byte is overwritten before it has been copied.
void copy_backward(unsigned char *destination, const unsigned char *source, size_t size) {
  while (size >= 16) {
    size -= 16;
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + size));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(destination + size), block);
  }
  while (size > 0) {
    --size;
    destination[size] = source[size];
  }
}

} // namespace

extern "C" {

void *RT_MEMORY_NAME(memcpy)(void *destination, const void *source, size_t size) {
  copy_forward(static_cast<unsigned char *>(destination),
               static_cast<const unsigned char *>(source), size);
  return destination;
}

void *RT_MEMORY_NAME(memmove)(void *destination, const void *source, size_t size) {
  unsigned char *to = static_cast<unsigned char *>(destination);
  const unsigned char *from = static_cast<const unsigned char *>(source);
  if (to <= from || to >= from + size)
    copy_forward(to, from, size);
  else
    copy_backward(to, from, size);
  return destination;
}

void *RT_MEMORY_NAME(memset)(void *destination, int value, size_t size) {
  unsigned char *to = static_cast<unsigned char *>(destination);
  if (size >= string_instruction_threshold) {
    __asm__ volatile("rep stosb" : "+D"(to), "+c"(size) : "a"(value) : "memory");
    return destination;
  }
  for (size_t i = 0; i < size; ++i)
    to[i] = static_cast<unsigned char>(value);
  return destination;
}

// GCC turns a counting loop like rt_strlen's into a call to strlen.
size_t RT_MEMORY_NAME(strlen)(const char *text) {
  size_t length = 0;
  while (text[length])
    ++length;
  return length;
}

int RT_MEMORY_NAME(memcmp)(const void *left, const void *right, size_t size) {
  const unsigned char *a = static_cast<const unsigned char *>(left);
  const unsigned char *b = static_cast<const unsigned char *>(right);
  for (size_t i = 0; i < size; ++i) {
    if (a[i] != b[i])
      return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}
}
