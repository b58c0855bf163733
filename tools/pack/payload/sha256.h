#pragma once
// SHA-256 (FIPS 180-4), for the content identity of a package's files: two packages whose
// entries of one name have the same digest hold the same file, and the launcher shares it
// between their trees. Written here, so that both packers (Linux and Windows) compute it the
// same way with no library of their own; on a processor with the SHA extensions (Intel since
// Goldmont and Ice Lake, AMD since Zen) through them, about seven times as fast (the same
// digests: the tests check both ways).
#include <array>
#include <cstddef>
#include <cstdint>

namespace peltra::pack {

using Sha256Digest = std::array<unsigned char, 32>;

class Sha256 {
public:
  // `extensions`: through the processor's SHA extensions where it has them.
  explicit Sha256(bool extensions = true);
  void reset();
  void update(const unsigned char *bytes, size_t count);
  // The digest of everything given since the last reset; the state is reset after it.
  Sha256Digest finish();

private:
  void compress(const unsigned char *blocks, size_t count);

  bool extensions_;
  uint32_t state_[8];
  unsigned char block_[64];
  size_t used_ = 0;
  uint64_t length_ = 0; // bytes given
};

} // namespace peltra::pack
