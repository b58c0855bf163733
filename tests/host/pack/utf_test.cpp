/*
 * Tests the conversions between UTF-8 and UTF-16, which answer nullopt for malformed text, and
 * printable, which takes either encoding and writes what it cannot show as escapes.
 */
#include "tools/pack/names/utf.h"

#include <gtest/gtest.h>

namespace peltra::pack {
namespace {

struct Utf8Case {
  std::string bytes;
  // nullopt means the bytes must be refused, which differs from the empty string, a valid result
  // for empty input.
  std::optional<std::u16string> utf16;
};

class Utf8Conversion : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Conversion, ConvertsValidTextBothWaysAndRefusesTheRest) {
  const Utf8Case &c = GetParam();
  EXPECT_EQ(utf8_to_utf16(c.bytes), c.utf16);
  if (c.utf16) {
    EXPECT_EQ(utf16_to_utf8(*c.utf16), c.bytes);
  }
}

// U+1F600 and U+10FFFF need surrogate pairs in UTF-16. 0x80 is a continuation byte with no lead
// byte, and 0xFF never occurs in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Text, Utf8Conversion,
    testing::Values(Utf8Case{"", u""}, Utf8Case{"abc", u"abc"}, Utf8Case{"\xC3\xA9", u"\u00e9"},
                    Utf8Case{"\xE2\x82\xAC", u"\u20ac"},
                    Utf8Case{"\xF0\x9F\x98\x80", u"\U0001F600"},
                    Utf8Case{"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
                    Utf8Case{"\xC0\xAF", std::nullopt},         // overlong '/'
                    Utf8Case{"\xE0\x80\xAF", std::nullopt},     // overlong '/'
                    Utf8Case{"\xED\xA0\x80", std::nullopt},     // a surrogate
                    Utf8Case{"\xF4\x90\x80\x80", std::nullopt}, // above U+10FFFF
                    Utf8Case{"ab\xC3", std::nullopt},           // cut off
                    Utf8Case{"\x80", std::nullopt}, Utf8Case{"\xFF", std::nullopt}));

TEST(Utf16Conversion, RefusesUnpairedSurrogates) {
  // The third string is a pair in the wrong order, the fourth a high surrogate followed by a
  // letter.
  for (std::u16string lone :
       {std::u16string(1, u'\xD800'), std::u16string(1, u'\xDC00'),
        std::u16string{u'\xDC00', u'\xD800'}, std::u16string{u'\xD800', u'a'}})
    EXPECT_EQ(utf16_to_utf8(lone), std::nullopt);
}

TEST(Printable, EscapesWhatATerminalWouldMangle) {
  // The valid two-byte sequence C3 A9 passes through unchanged.
  EXPECT_EQ(printable(std::string_view("a\xFF\x01\xC3\xA9")), "a\\xFF\\x01\xC3\xA9");
  EXPECT_EQ(printable(std::u16string_view(u"x\xD800y\u0007")), "x\\uD800y\\x07");
}

} // namespace
} // namespace peltra::pack
