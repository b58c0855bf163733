/*
 * Converts between UTF-8 and UTF-16 one code point at a time and makes message text out of either.
 * Two decoders do all the checking: each reads at a position, moves it on and returns -1 for bad
 * input. The public functions loop over them and differ in what they do with a -1: return nothing,
 * return the position, or write an escape. After a -1 the UTF-8 decoder leaves the position where
 * it was, while the UTF-16 one has already moved past the bad unit.
 */
#include "tools/pack/names/utf.h"

#include <cstdint>
#include <cstdio>

namespace peltra::pack {

namespace {

// Decodes one code point at text[i], advancing i; -1 for an invalid sequence.
long decode_utf8(std::string_view text, size_t &i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  int length;
  long minimum;
  long value;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII, and 80 to BF
  // because they are continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, value = lead & 0x07;
  } else {
    return -1;
  }
  // Compares what is left instead of adding to `i`; the callers keep `i` below the size, so the
  // subtraction cannot wrap.
  if (text.size() - i < static_cast<size_t>(length))
    return -1;
  for (int k = 1; k < length; ++k) {
    unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80)
      return -1;
    value = (value << 6) | (next & 0x3F);
  }
  // The lead byte alone does not settle these: E0 80 80 decodes to 0, below the minimum 0x800, and
  // ED A0 80 to the surrogate D800.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return -1;
  i += length;
  return value;
}

void append_utf8(std::string &out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string hex_escape(const char *format, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// The code point at name[i] (a pair counts as one), advancing i; -1 for a lone surrogate.
long decode_utf16(std::u16string_view name, size_t &i) {
  char16_t unit = name[i++];
  if (unit < 0xD800 || unit > 0xDFFF)
    return unit;
  if (unit <= 0xDBFF && i < name.size() && name[i] >= 0xDC00 && name[i] <= 0xDFFF) {
    char16_t low = name[i++];
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((static_cast<long>(unit) - 0xD800) << 10) + (low - 0xDC00);
  }
  return -1;
}

} // namespace

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    long cp = decode_utf8(text, i);
    if (cp < 0)
      return std::nullopt;
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
  }
  return out;
}

size_t invalid_utf8_at(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    if (decode_utf8(text, i) < 0)
      return start;
  }
  return std::string_view::npos;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    long cp = decode_utf16(text, i);
    if (cp < 0)
      return std::nullopt;
    append_utf8(out, static_cast<uint32_t>(cp));
  }
  return out;
}

std::string printable(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    long cp = decode_utf8(text, i);
    if (cp < 0) {
      out += hex_escape("\\x%02X", static_cast<unsigned char>(text[start]));
      // Steps over one byte, so what follows a broken sequence is still read: E2 41 comes out as
      // \xE2 and then A.
      i = start + 1;
    } else if (cp < 0x20 || cp == 0x7F) {
      out += hex_escape("\\x%02X", static_cast<unsigned>(cp));
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

std::string printable(std::u16string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    size_t start = i;
    long cp = decode_utf16(name, i);
    if (cp < 0)
      out += hex_escape("\\u%04X", name[start]);
    else if (cp < 0x20 || cp == 0x7F)
      out += hex_escape("\\x%02X", static_cast<unsigned>(cp));
    else
      append_utf8(out, static_cast<uint32_t>(cp));
  }
  return out;
}

} // namespace peltra::pack
