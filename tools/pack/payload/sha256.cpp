/*
 * Computes SHA-256 over bytes that arrive in pieces of any length. update gathers them into
 * 64-byte blocks and hands these to compress, which picks the processor's SHA instructions or the
 * plain rounds; both work on the same eight state words, so the choice does not show in the
 * result. finish pads the message through update itself, writes out the state and resets the
 * object for the next message. Between calls fewer than 64 bytes wait in block_.
 */
#include "tools/pack/payload/sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define PELTRA_SHA_EXTENSIONS 1
#endif

namespace peltra::pack {

namespace {

constexpr uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// `count` must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
uint32_t rotate_right(uint32_t value, int count) {
  return value >> count | value << (32 - count);
}

uint32_t load_u32_be(const unsigned char *at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
         static_cast<uint32_t>(at[2]) << 8 | at[3];
}

// The plain compression function, one block.
void compress_block(uint32_t *state, const unsigned char *block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = load_u32_be(block + 4 * i);
  // Each later word mixes four earlier ones, reaching back 2, 7, 15 and 16 places, which is why
  // the first 16 must be loaded before.
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = rotate_right(w[i - 15], 7) ^ rotate_right(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotate_right(w[i - 2], 17) ^ rotate_right(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t s1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
    uint32_t choice = (e & f) ^ (~e & g);
    uint32_t t1 = h + s1 + choice + round_constants[i] + w[i];
    uint32_t s0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
    uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = s0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The old state is added to the outcome of the rounds, so each block's result depends on all
  // blocks before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

#ifdef PELTRA_SHA_EXTENSIONS
// compress_blocks is compiled for these three instruction sets whatever the rest of the build
// targets, so it may run only where all of them are present.
bool have_extensions() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1") &&
         __builtin_cpu_supports("ssse3");
}

// The same through the SHA extensions, `count` blocks. The state goes in the order the
// instructions want it (ABEF and CDGH), four rounds a step, the message schedule four words a
// step as well.
__attribute__((target("sha,sse4.1,ssse3"))) void
compress_blocks(uint32_t *state, const unsigned char *blocks, size_t count) {
  // Reverses the bytes within each 32-bit word, since the message words are big-endian and the
  // processor is little-endian.
  const __m128i byte_order = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The vector names read from the highest lane to the lowest: loaded as a, b, c, d from the
  // bottom up, the words become c, d, a, b from the top down.
  __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0xB1);
  __m128i efgh =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4)), 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; count > 0; --count, blocks += 64) {
    __m128i abef_before = abef, cdgh_before = cdgh;
    __m128i words[16];
    for (int i = 0; i < 16; ++i) {
      if (i < 4) {
        words[i] = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(blocks + 16 * i)), byte_order);
      } else {
        // msg1 covers the words 16 and 15 places back, the shifted pair supplies those 7 back, and
        // msg2 adds the part that depends on those 2 back.
        __m128i first = _mm_sha256msg1_epu32(words[i - 4], words[i - 3]);
        __m128i sum = _mm_add_epi32(first, _mm_alignr_epi8(words[i - 1], words[i - 2], 4));
        words[i] = _mm_sha256msg2_epu32(sum, words[i - 1]);
      }
      __m128i message = _mm_add_epi32(
          words[i], _mm_loadu_si128(reinterpret_cast<const __m128i *>(round_constants + 4 * i)));
      // Each instruction does two rounds and yields the new ABEF, while the old ABEF serves as the
      // new CDGH. The variables therefore swap roles after the first and are back in place after
      // the second, which takes the upper two message words.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }
  // Undoes the reordering from the start, so that state holds a to h in memory order again.
  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

} // namespace

Sha256::Sha256(bool extensions) {
#ifdef PELTRA_SHA_EXTENSIONS
  // The processor is asked once, at the first construction, and the answer is kept for later
  // objects.
  static const bool available = have_extensions();
  extensions_ = extensions && available;
#else
  (void)extensions;
  extensions_ = false;
#endif
  reset();
}

void Sha256::compress(const unsigned char *blocks, size_t count) {
#ifdef PELTRA_SHA_EXTENSIONS
  if (extensions_)
    return compress_blocks(state_, blocks, count);
#endif
  for (; count > 0; --count, blocks += 64)
    compress_block(state_, blocks);
}

void Sha256::reset() {
  static constexpr uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(state_, initial, sizeof state_);
  used_ = 0;
  length_ = 0;
}

// With 10 bytes waiting, 200 new ones first give 54 to complete the block; of the 146 left, 128
// are compressed straight from the caller's memory and 18 are kept.
void Sha256::update(const unsigned char *bytes, size_t count) {
  length_ += count;
  if (used_ > 0) {
    size_t take = std::min(count, sizeof block_ - used_);
    std::memcpy(block_ + used_, bytes, take);
    used_ += take;
    bytes += take;
    count -= take;
    if (used_ < sizeof block_)
      return;
    compress(block_, 1);
    used_ = 0;
  }
  size_t blocks = count / sizeof block_;
  compress(bytes, blocks);
  bytes += blocks * sizeof block_;
  count -= blocks * sizeof block_;
  std::memcpy(block_, bytes, count);
  used_ = count;
}

Sha256Digest Sha256::finish() {
  // Taken before the padding, because update counts the padding into length_ too.
  uint64_t bits = length_ * 8;
  static constexpr unsigned char padding[64] = {0x80};
  // Pads to 56 bytes into a block, leaving 8 for the length. With 3 bytes waiting that is 53; with
  // 60 the length no longer fits, so 60 more run into a second block. The largest case, 56
  // waiting, needs 64, the whole of `padding`.
  update(padding, used_ < 56 ? 56 - used_ : 120 - used_);
  unsigned char length[8];
  for (int i = 0; i < 8; ++i)
    length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  update(length, sizeof length);
  Sha256Digest digest;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j)
      digest[4 * i + j] = static_cast<unsigned char>(state_[i] >> (24 - 8 * j));
  reset();
  return digest;
}

} // namespace peltra::pack
