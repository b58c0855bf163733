// UTF-16 to UTF-8 and back, one character at a time, malformed input included.
#include "runtime/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string to_utf8(const std::wstring &text) {
  std::string out;
  size_t position = 0;
  while (position < text.size()) {
    char bytes[4];
    out.append(bytes, rt_encode_utf8(rt_next_utf16(text.data(), text.size(), &position), bytes));
  }
  return out;
}

std::wstring to_utf16(const std::string &text) {
  std::wstring out;
  size_t position = 0;
  while (position < text.size()) {
    wchar_t units[2];
    out.append(units, rt_encode_utf16(rt_next_utf8(text.data(), text.size(), &position), units));
  }
  return out;
}

const std::string replacement = "\xEF\xBF\xBD";

TEST(Utf8, EncodesUtf16) {
  struct encode_case {
    std::wstring utf16;
    std::string utf8;
  } cases[] = {
      {L"", ""},
      {L"A\x7F", "A\x7F"},
      {std::wstring(1, L'\0'), std::string(1, '\0')},
      {L"\x80\x7FF", "\xC2\x80\xDF\xBF"},
      {L"\x800\xD7FF\xE000\xFFFF", "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
      {L"\xD800\xDC00", "\xF0\x90\x80\x80"},        // U+10000
      {L"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},        // U+10FFFF
      {L"\xD800", replacement},                     // lone high surrogate at the end
      {L"\xD800x", replacement + "x"},              // lone high surrogate before a letter
      {L"\xDC00\xD800", replacement + replacement}, // low before high: no pair
      {L"\xD800\xD800\xDC00", replacement + "\xF0\x90\x80\x80"},
  };
  for (const encode_case &c : cases)
    EXPECT_EQ(to_utf8(c.utf16), c.utf8) << testing::PrintToString(c.utf16);
}

TEST(Utf8, DecodesToUtf16WithReplacementOfMalformedSequences) {
  struct decode_case {
    std::string utf8;
    std::wstring utf16;
  } cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", L"a\u00e9\u20ac\U0001F600"},
      {"\x80", L"\xFFFD"},                               // continuation byte alone
      {"\xC0\xAF", L"\xFFFD\xFFFD"},                     // overlong: C0 never starts a sequence
      {"\xE0\x80\x80", L"\xFFFD\xFFFD\xFFFD"},           // overlong three-byte form
      {"\xED\xA0\x80", L"\xFFFD\xFFFD\xFFFD"},           // encoded surrogate
      {"\xF4\x90\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD"}, // past U+10FFFF
      {"\xE2\x82", L"\xFFFD"},                           // cut off at the end: one replacement
      {"\xE2\x82x", L"\xFFFDx"},                         // cut off before a letter, which is kept
      {"\xFF", L"\xFFFD"},
  };
  for (const decode_case &c : cases)
    EXPECT_EQ(to_utf16(c.utf8), c.utf16) << testing::PrintToString(c.utf8);
}

TEST(Utf8, RoundTripsEveryScalarValue) {
  for (uint32_t code_point = 0; code_point <= 0x10FFFF; ++code_point) {
    if (code_point >= 0xD800 && code_point <= 0xDFFF)
      continue;
    char bytes[4];
    size_t count = rt_encode_utf8(code_point, bytes), position = 0;
    ASSERT_EQ(rt_next_utf8(bytes, count, &position), code_point);
    ASSERT_EQ(position, count);
  }
}

} // namespace
