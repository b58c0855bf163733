// malloc and its family on the process heap, for the zstd decoder, which allocates through
// them. HeapAlloc's blocks are 16-byte aligned on x64, as malloc's must be.
#include "runtime/win32.h"

#include <stddef.h>

extern "C" {

void *malloc(size_t bytes) {
  return HeapAlloc(GetProcessHeap(), 0, bytes);
}

void *calloc(size_t count, size_t size) {
  if (size != 0 && count > static_cast<size_t>(-1) / size)
    return nullptr;
  return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, count * size);
}

void free(void *block) {
  if (block)
    HeapFree(GetProcessHeap(), 0, block);
}

// As msvcrt's: a null block allocates, a size of 0 frees and gives null.
void *realloc(void *block, size_t bytes) {
  if (!block)
    return malloc(bytes);
  if (bytes == 0) {
    free(block);
    return nullptr;
  }
  return HeapReAlloc(GetProcessHeap(), 0, block, bytes);
}
}
