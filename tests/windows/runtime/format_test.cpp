// Formatting into 8-bit and UTF-16 buffers: each directive, and cuts at the buffer's end.
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <string>

namespace {

TEST(Format, WritesEachDirective) {
  char out[128];
  EXPECT_EQ(rt_format(out, sizeof out, "[%s] [%ld] [%ld] [%ld]", "text", 0L, LONG_MIN, LONG_MAX),
            37);
  EXPECT_STREQ(out, "[text] [0] [-2147483648] [2147483647]");
  EXPECT_EQ(
      rt_format(out, sizeof out, "%lld|%lld|%lu|%lu|100%%", LLONG_MIN, LLONG_MAX, 0UL, ULONG_MAX),
      58);
  EXPECT_STREQ(out, "-9223372036854775808|9223372036854775807|0|4294967295|100%");
  EXPECT_EQ(rt_format(out, sizeof out, "%s|%ls", static_cast<const char *>(nullptr),
                      static_cast<const wchar_t *>(nullptr)),
            13);
  EXPECT_STREQ(out, "(null)|(null)");
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
TEST(Format, CopiesUnknownDirectivesWithoutTakingArguments) {
  char out[64];
  EXPECT_EQ(rt_format(out, sizeof out, "%d %x %s %", "word"), 12);
  EXPECT_STREQ(out, "%d %x word %");
}
#pragma GCC diagnostic pop

TEST(Format, WritesWideStringsAsUtf8) {
  char out[64];
  // e with acute, euro sign, U+1F600 as a surrogate pair, then a lone high surrogate.
  EXPECT_EQ(rt_format(out, sizeof out, "<%ls>", L"\u00e9\u20ac\U0001F600\xD800z"), 15);
  EXPECT_EQ(std::string(out), "<\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBDz>");
}

TEST(Format, CutsAtTheBufferEndAndStaysTerminated) {
  struct cut_case {
    size_t capacity;
    const char *expected;
    int result;
  } cases[] = {
      {12, "abc 12345 x", 11}, // exactly fits
      {11, "abc 12345 ", -1},  // one short
      {6, "abc 1", -1},        // inside a number
      {1, "", -1},
  };
  for (const cut_case &c : cases) {
    char out[16];
    memset(out, '#', sizeof out);
    EXPECT_EQ(rt_format(out, c.capacity, "%s %ld %s", "abc", 12345L, "x"), c.result) << c.capacity;
    EXPECT_STREQ(out, c.expected) << c.capacity;
    EXPECT_EQ(out[c.capacity], '#') << "wrote past capacity " << c.capacity;
  }
  char untouched = '#';
  EXPECT_EQ(rt_format(&untouched, 0, "x"), -1);
  EXPECT_EQ(untouched, '#');
}

TEST(Format, NeverCutsInsideAUtf8Character) {
  char out[8];
  // "ab" then U+20AC (3 bytes) twice: the second one does not fit in 7 bytes and a terminator.
  EXPECT_EQ(rt_format(out, sizeof out, "ab%ls", L"\u20ac\u20ac"), -1);
  EXPECT_EQ(std::string(out), "ab\xE2\x82\xAC");
}

TEST(WideFormat, WritesEachDirective) {
  wchar_t out[128];
  EXPECT_EQ(rt_wformat(out, 128, L"%ls=%s %ld %lld %lu %%", L"n\u00e9", "\xE9x", -7L, 1LL << 40,
                       4000000000UL),
            35);
  // %s widens each byte: 0xE9 becomes U+00E9, not a UTF-8 decoding.
  EXPECT_EQ(std::wstring(out), L"n\u00e9=\u00e9x -7 1099511627776 4000000000 %");
}

TEST(WideFormat, CutsAtTheBufferEndWithoutSplittingAPair) {
  wchar_t out[8];
  wmemset(out, L'#', 8);
  EXPECT_EQ(rt_wformat(out, 5, L"%ls", L"abcdef"), -1);
  EXPECT_EQ(std::wstring(out), L"abcd");
  EXPECT_EQ(out[5], L'#');
  EXPECT_EQ(rt_wformat(out, 4, L"ab%ls", L"\U0001F600"), -1);
  EXPECT_EQ(std::wstring(out), L"ab");
  EXPECT_EQ(rt_wformat(out, 5, L"ab%ls", L"\U0001F600"), 4);
  EXPECT_EQ(std::wstring(out), L"ab\U0001F600");
}

} // namespace
