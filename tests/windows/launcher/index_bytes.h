// The bytes of an entry index (and of what is laid out like one), for the tests of the cache's
// formats: names in UTF-16LE ended by a zero unit, numbers as u64 little-endian.
#pragma once

#include <string>
#include <utility>
#include <vector>

using bytes = std::vector<unsigned char>;

inline void put_name(bytes &out, const std::wstring &name) {
  for (wchar_t unit : name) {
    out.push_back(static_cast<unsigned char>(unit & 0xFF));
    out.push_back(static_cast<unsigned char>(unit >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

inline void put_u64(bytes &out, unsigned long long value) {
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

inline bytes index_of(const std::vector<std::pair<std::wstring, unsigned long long>> &files) {
  bytes out;
  for (const auto &[name, size] : files) {
    put_name(out, name);
    put_u64(out, size);
  }
  put_name(out, L"");
  return out;
}
