// Payloads for in-process tests of the entry loop: an entry list in a zstd frame of raw blocks,
// behind the "QJZ" header, as open_payload takes it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct test_entry {
  std::wstring name;
  std::string data;
};

// Bytes that differ from entry to entry and from offset to offset.
inline std::string pattern_bytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char &byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  return bytes;
}

inline std::string entry_list(const std::vector<test_entry> &entries) {
  std::string list;
  auto add_unit = [&list](wchar_t unit) {
    list += static_cast<char>(unit & 0xFF);
    list += static_cast<char>(unit >> 8);
  };
  for (const test_entry &entry : entries) {
    for (wchar_t unit : entry.name)
      add_unit(unit);
    add_unit(0);
    uint64_t size = entry.data.size();
    for (int i = 0; i < 8; ++i)
      list += static_cast<char>(size >> (8 * i));
    list += entry.data;
  }
  add_unit(0);
  return list;
}

// One single-segment frame (the content size in the header, no window descriptor) of raw
// blocks of at most 128 KiB, without checksum.
inline std::string raw_frame(const std::string &content) {
  std::string frame = "\x28\xB5\x2F\xFD";
  frame += '\xE0';
  for (int i = 0; i < 8; ++i)
    frame += static_cast<char>(static_cast<uint64_t>(content.size()) >> (8 * i));
  const size_t block_limit = 131072;
  size_t at = 0;
  do {
    size_t size = content.size() - at < block_limit ? content.size() - at : block_limit;
    bool last = at + size == content.size();
    uint32_t header = static_cast<uint32_t>(size << 3) | (last ? 1u : 0u);
    for (int i = 0; i < 3; ++i)
      frame += static_cast<char>(header >> (8 * i));
    frame.append(content, at, size);
    at += size;
  } while (at < content.size());
  return frame;
}

inline std::string payload_of(const std::vector<test_entry> &entries) {
  return "QJZ" + raw_frame(entry_list(entries));
}
