// The launcher's memcpy, memmove, memset, memcmp and strlen against simple references: every
// size from 0 to 300 at unaligned offsets, overlaps in both directions, and nothing written
// outside the destination.
#include <gtest/gtest.h>

#include <stddef.h>
#include <stdint.h>
#include <vector>

extern "C" {
// With C linkage the linker matches these by name alone, so a parameter type changed in the
// definitions must be changed here by hand too.
void *rt_test_memcpy(void *destination, const void *source, size_t size);
void *rt_test_memmove(void *destination, const void *source, size_t size);
void *rt_test_memset(void *destination, int value, size_t size);
int rt_test_memcmp(const void *left, const void *right, size_t size);
size_t rt_test_strlen(const char *text);
}

namespace {

using bytes = std::vector<unsigned char>;

// The same size and seed give the same bytes on every run, so a failure can be repeated. The
// arithmetic is unsigned and wraps modulo 2^32.
bytes pattern(size_t size, unsigned seed) {
  bytes out(size);
  uint32_t state = seed * 2654435761u + 1;
  for (unsigned char &b : out) {
    state = state * 1103515245u + 12345u;
    // Takes bits 23 to 30, because the low bits of such a generator repeat after very few steps
    // (the lowest one just alternates).
    b = static_cast<unsigned char>(state >> 23);
  }
  return out;
}

// What memmove must leave: the source range read in full before anything is written.
void reference_move(bytes &buffer, size_t to, size_t from, size_t size) {
  // The copy is what makes overlap harmless: writing straight within the buffer could overwrite
  // source bytes before they are read.
  bytes source(buffer.begin() + static_cast<ptrdiff_t>(from),
               buffer.begin() + static_cast<ptrdiff_t>(from + size));
  for (size_t i = 0; i < size; ++i)
    buffer[to + i] = source[i];
}

constexpr size_t max_size = 300;

TEST(Memory, CopiesEverySizeAtUnalignedOffsets) {
  for (size_t size = 0; size <= max_size; ++size) {
    for (size_t from = 0; from < 16; ++from) {
      for (size_t to = 0; to < 16; ++to) {
        bytes source = pattern(max_size + 32, static_cast<unsigned>(size));
        // The highest write ends at 15 + 300 = 315 of 332 bytes, so at least 17 bytes behind it
        // must keep their pattern. Comparing whole buffers shows a stray write on either side.
        bytes destination = pattern(max_size + 32, 7), expected = destination;
        for (size_t i = 0; i < size; ++i)
          expected[to + i] = source[from + i];
        void *result = rt_test_memcpy(destination.data() + to, source.data() + from, size);
        ASSERT_EQ(result, destination.data() + to);
        ASSERT_EQ(destination, expected) << "size " << size << " from " << from << " to " << to;
      }
    }
  }
}

TEST(Memory, MovesOverlappingRangesBothWays) {
  for (size_t size = 0; size <= max_size; ++size) {
    const ptrdiff_t n = static_cast<ptrdiff_t>(size);
    // The shifts that depend on n reach the edges of overlap: n - 1 leaves one shared byte, n
    // makes the ranges touch, and n + 1 leaves a gap of one byte.
    const ptrdiff_t shifts[] = {0,      1,     -1,    7,  -7,  8,     -8,    15,
                                -15,    16,    -16,   17, -17, 33,    -33,   n / 2,
                                -n / 2, n - 1, 1 - n, n,  -n,  n + 1, -n - 1};
    for (ptrdiff_t shift : shifts) {
      for (size_t alignment = 0; alignment < 8; ++alignment) {
        // Room for the extremes: at size 300, shift -301 puts the destination at 316 - 301 = 15,
        // and shift 301 with alignment 7 ends it at 323 + 301 + 300 = 924 of 964 bytes.
        bytes buffer = pattern(3 * max_size + 64, static_cast<unsigned>(size + alignment));
        size_t from = max_size + 16 + alignment;
        size_t to = static_cast<size_t>(static_cast<ptrdiff_t>(from) + shift);
        bytes expected = buffer;
        reference_move(expected, to, from, size);
        void *result = rt_test_memmove(buffer.data() + to, buffer.data() + from, size);
        ASSERT_EQ(result, buffer.data() + to);
        ASSERT_EQ(buffer, expected)
            << "size " << size << " shift " << shift << " alignment " << alignment;
      }
    }
  }
}

// The sizes the zstd decoder uses: a whole 128 KiB window, moved by less than its length.
TEST(Memory, CopiesAndMovesWholeWindows) {
  const size_t window = 128 * 1024;
  const size_t shifts[] = {1, 16, 4095, 65536};
  for (size_t shift : shifts) {
    for (bool up : {true, false}) {
      bytes buffer = pattern(window + shift + 64, static_cast<unsigned>(shift));
      // Moving up needs a copy from the end backwards, moving down one from the start. Either way
      // 32 bytes stay free at both ends of the buffer.
      size_t from = up ? 32 : 32 + shift, to = up ? 32 + shift : 32;
      bytes expected = buffer;
      reference_move(expected, to, from, window);
      rt_test_memmove(buffer.data() + to, buffer.data() + from, window);
      ASSERT_EQ(buffer, expected) << "shift " << shift << (up ? " up" : " down");
    }
  }
  // One guard byte on each side of the copied window.
  bytes source = pattern(window, 3), destination(window + 2, 0xAA);
  rt_test_memcpy(destination.data() + 1, source.data(), window);
  EXPECT_TRUE(std::equal(source.begin(), source.end(), destination.begin() + 1));
  EXPECT_EQ(destination.front(), 0xAA);
  EXPECT_EQ(destination.back(), 0xAA);
}

TEST(Memory, SetsEverySizeAtUnalignedOffsets) {
  // Only the low byte of the value counts.
  const int values[] = {0, 0x5A, 0x1FF, -1, 0x80};
  for (size_t size = 0; size <= max_size; ++size) {
    for (size_t to = 0; to < 16; ++to) {
      for (int value : values) {
        bytes buffer = pattern(max_size + 32, static_cast<unsigned>(size)), expected = buffer;
        for (size_t i = 0; i < size; ++i)
          expected[to + i] = static_cast<unsigned char>(value);
        ASSERT_EQ(rt_test_memset(buffer.data() + to, value, size), buffer.data() + to);
        ASSERT_EQ(buffer, expected) << "size " << size << " to " << to << " value " << value;
      }
    }
  }
}

TEST(Memory, ComparesAsUnsignedBytes) {
  // Starts at 1 because the last byte, at size - 1, is changed below.
  for (size_t size = 1; size <= max_size; ++size) {
    bytes a = pattern(size, 11), b = a;
    ASSERT_EQ(rt_test_memcmp(a.data(), b.data(), size), 0) << size;
    // A difference in the last byte only, with one side above 0x7F.
    a[size - 1] = 0x7F;
    // As unsigned bytes 0x7F is less than 0x80 (127 against 128); read as signed, 0x80 would be
    // -128 and the order would turn round.
    b[size - 1] = 0x80;
    ASSERT_LT(rt_test_memcmp(a.data(), b.data(), size), 0) << size;
    ASSERT_GT(rt_test_memcmp(b.data(), a.data(), size), 0) << size;
    // Leaves out the differing byte, so the result must be equal; at size 1 this compares nothing.
    ASSERT_EQ(rt_test_memcmp(a.data(), b.data(), size - 1), 0) << size;
  }
  EXPECT_EQ(rt_test_memcmp("a", "b", 0), 0);
}

TEST(Memory, MeasuresStrings) {
  EXPECT_EQ(rt_test_strlen(""), 0u);
  EXPECT_EQ(rt_test_strlen("Error, load DLL."), 16u);
  // Counts bytes, not characters, and bytes above 0x7F do not end the string.
  EXPECT_EQ(rt_test_strlen("\xC3\xA9\x80"), 3u);
}

} // namespace
