/*
 * Checks PeChecksum against sums worked by hand, then against itself: checksum_of feeds a buffer
 * through a single add, and the second test demands the same value when that buffer arrives in
 * three pieces.
 */
#include "tools/pack/pe/pe_checksum.h"

#include <gtest/gtest.h>

#include <vector>

namespace peltra::pack {
namespace {

uint32_t checksum_of(const std::vector<unsigned char> &bytes) {
  PeChecksum sum;
  sum.add(bytes.data(), bytes.size());
  return sum.value();
}

TEST(PeChecksum, SumsWordsWithEndAroundCarryPlusTheLength) {
  // 0x0201 + 0x0003 (the odd byte padded) + length 3.
  EXPECT_EQ(checksum_of({0x01, 0x02, 0x03}), 0x0204u + 3);
  // 0xFFFF + 0x0002 carries into 0x0002.
  EXPECT_EQ(checksum_of({0xFF, 0xFF, 0x02, 0x00}), 0x0002u + 4);
  EXPECT_EQ(checksum_of({}), 0u);
}

TEST(PeChecksum, GivesTheSameValueWhateverThePiecesTheFileArrivesIn) {
  std::vector<unsigned char> bytes(1001);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(i * 131 + 7);
  uint32_t whole = checksum_of(bytes);
  // Steps of 37 make the first piece alternately even and odd in length, so 16-bit words also get
  // split between two add calls.
  for (size_t first = 0; first <= bytes.size(); first += 37) {
    for (size_t second : {size_t{1}, size_t{2}, size_t{3}, size_t{64}}) {
      PeChecksum sum;
      size_t at = 0;
      for (size_t piece : {first, second}) {
        // Keeps the piece inside the buffer: at first = 999 only 2 of the 1001 bytes remain, so 64
        // becomes 2.
        piece = std::min(piece, bytes.size() - at);
        sum.add(bytes.data() + at, piece);
        at += piece;
      }
      sum.add(bytes.data() + at, bytes.size() - at);
      ASSERT_EQ(sum.value(), whole) << first << " " << second;
    }
  }
}

} // namespace
} // namespace peltra::pack
