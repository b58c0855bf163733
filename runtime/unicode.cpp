// UTF-16 and UTF-8 decoding and encoding, one character at a time.
#include "runtime/unicode.h"

static bool is_high_surrogate(uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
static bool is_low_surrogate(uint32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

uint32_t rt_next_utf16(const wchar_t *text, size_t units, size_t *position) {
  uint32_t first = static_cast<uint16_t>(text[*position]);
  ++*position;
  // The bound is tested before the second unit is read, so a high surrogate that ends the text
  // falls through to U+FFFD.
  if (is_high_surrogate(first) && *position < units) {
    uint32_t second = static_cast<uint16_t>(text[*position]);
    if (is_low_surrogate(second)) {
      ++*position;
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    }
  }
  // Only one unit has been consumed here, so D83D followed by 'A' gives U+FFFD and then 'A'.
  if (is_high_surrogate(first) || is_low_surrogate(first))
    return rt_replacement_character;
  return first;
}

// The range a sequence's second byte must fall in, given its first byte (Unicode table 3-7);
// this keeps out overlong forms, surrogates and values past U+10FFFF.
static bool second_byte_fits(uint32_t lead, uint32_t byte) {
  uint32_t low = 0x80, high = 0xBF;
  if (lead == 0xE0)
    low = 0xA0;
  if (lead == 0xED)
    high = 0x9F;
  if (lead == 0xF0)
    low = 0x90;
  if (lead == 0xF4)
    high = 0x8F;
  return byte >= low && byte <= high;
}

// 0 marks a byte that can begin no multi-byte sequence: a continuation byte (80 to BF), C0 and C1
// (overlong), F5 to FF (past U+10FFFF). ASCII gives 0 too, so the caller must deal with it first.
static size_t sequence_length(uint32_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF)
    return 2;
  if (lead >= 0xE0 && lead <= 0xEF)
    return 3;
  if (lead >= 0xF0 && lead <= 0xF4)
    return 4;
  return 0;
}

uint32_t rt_next_utf8(const char *bytes, size_t count, size_t *position) {
  uint32_t lead = static_cast<unsigned char>(bytes[*position]);
  ++*position;
  if (lead < 0x80)
    return lead;
  size_t length = sequence_length(lead);
  if (length == 0)
    return rt_replacement_character;
  // Strips the length marker: the mask is 0x1F, 0x0F or 0x07 for two, three or four bytes.
  uint32_t code_point = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if (*position >= count)
      return rt_replacement_character;
    uint32_t byte = static_cast<unsigned char>(bytes[*position]);
    bool fits = i == 1 ? second_byte_fits(lead, byte) : byte >= 0x80 && byte <= 0xBF;
    if (!fits)
      return rt_replacement_character;
    // Advancing only past a byte that fits leaves the offending one for the next call: C3 28 gives
    // U+FFFD, then '('.
    ++*position;
    // E2 82 AC grows from 0x2 to 0x82 to 0x20AC, six bits a step.
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  return code_point;
}

size_t rt_encode_utf8(uint32_t code_point, char bytes[4]) {
  if (code_point < 0x80) {
    bytes[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (code_point >> 6));
    bytes[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (code_point >> 12));
    bytes[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 3;
  }
  bytes[0] = static_cast<char>(0xF0 | (code_point >> 18));
  bytes[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
  bytes[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
  bytes[3] = static_cast<char>(0x80 | (code_point & 0x3F));
  return 4;
}

size_t rt_encode_utf16(uint32_t code_point, wchar_t units[2]) {
  if (code_point < 0x10000) {
    units[0] = static_cast<wchar_t>(code_point);
    return 1;
  }
  // The 20 bits left are split in half: 0x1F600 leaves 0xF600, whose upper 0x3D gives D83D and
  // lower 0x200 gives DE00.
  code_point -= 0x10000;
  units[0] = static_cast<wchar_t>(0xD800 + (code_point >> 10));
  units[1] = static_cast<wchar_t>(0xDC00 + (code_point & 0x3FF));
  return 2;
}
