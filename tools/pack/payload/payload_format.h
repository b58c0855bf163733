#pragma once
// The payload resource: "QJZ", one zstd frame of the entry list, then a trailer of three zero
// bytes and a u64 little-endian equal to the resource size minus 8. Each entry is a UTF-16LE
// name, a zero unit, a u64 little-endian size and that many data bytes; an empty name (one
// zero unit) ends the list.
#include <cstddef>
#include <cstdint>

namespace peltra::pack {

constexpr char payload_header[3] = {'Q', 'J', 'Z'};
constexpr size_t payload_header_size = sizeof payload_header;
constexpr size_t payload_trailer_size = 11;
constexpr size_t trailer_zero_bytes = 3;

inline void store_u64_le(unsigned char *out, uint64_t value) {
  for (int i = 0; i < 8; ++i)
    out[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline uint64_t load_u64_le(const unsigned char *in) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | in[i];
  return value;
}

} // namespace peltra::pack
