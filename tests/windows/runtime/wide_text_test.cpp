// The C locale's wide-string helpers where the launcher depends on their exact rules.
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <limits.h>

namespace {

TEST(WideText, ComparesWithoutRegardToAsciiCaseOnly) {
  EXPECT_EQ(rt_wcsicmp(L"Program_Base", L"PROGRAM_BASE"), 0);
  EXPECT_EQ(rt_wcsicmp(L"", L""), 0);
  EXPECT_LT(rt_wcsicmp(L"TEM", L"temp"), 0);
  EXPECT_GT(rt_wcsicmp(L"temp", L"TEM"), 0);
  // Letters fold to lower case, as _wcsicmp does: '_' (0x5F) sorts before 'a' and 'A'.
  EXPECT_LT(rt_wcsicmp(L"_", L"A"), 0);
  EXPECT_GT(rt_wcsicmp(L"[", L"a") * rt_wcsicmp(L"[", L"A"), 0);
  // Nothing outside ASCII folds in the C locale.
  EXPECT_NE(rt_wcsicmp(L"\u00e9", L"\u00c9"), 0);
  EXPECT_NE(rt_wcsicmp(L"\u017f", L"s"), 0);
}

struct wcstol_case {
  const wchar_t *text;
  long value;
  size_t consumed;
  bool out_of_range;
};

TEST(WideText, ConvertsBase10AsWcstolDoes) {
  const wcstol_case cases[] = {
      {L"812", 812, 3, false},
      {L"  \t\n\v\f\r+42", 42, 10, false},
      {L"-0017", -17, 5, false},
      {L"12 ", 12, 2, false},
      {L"12x", 12, 2, false},
      {L"2147483647", LONG_MAX, 10, false},
      {L"2147483648", LONG_MAX, 10, true},
      {L"-2147483648", LONG_MIN, 11, false},
      {L"-2147483649", LONG_MIN, 11, true},
      {L"99999999999999999999", LONG_MAX, 20, true},
      {L"", 0, 0, false},
      {L"  -", 0, 0, false},
      {L"+ 1", 0, 0, false},
      {L"0x10", 0, 1, false},
      {L"\u0661", 0, 0, false},  // ARABIC-INDIC DIGIT ONE is no C-locale digit
      {L"\u00a01", 0, 0, false}, // nor is NO-BREAK SPACE white space
  };
  for (const wcstol_case &c : cases) {
    const wchar_t *end = nullptr;
    bool out_of_range = !c.out_of_range;
    EXPECT_EQ(rt_wcstol(c.text, &end, &out_of_range), c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
    EXPECT_EQ(out_of_range, c.out_of_range) << c.text;
  }
  EXPECT_EQ(rt_wcstol(L"-5", nullptr, nullptr), -5);
}

TEST(WideText, DigitClassIsAsciiDigitsOnly) {
  for (unsigned unit = 0; unit < 0x10000; ++unit)
    EXPECT_EQ(rt_iswdigit(static_cast<wchar_t>(unit)), unit >= L'0' && unit <= L'9') << unit;
}

TEST(WideText, WidensEachByteToTheUnitOfTheSameValue) {
  wchar_t out[4] = {L'#', L'#', L'#', L'#'};
  // As names are widened: one character and a zero byte, at most 2 units.
  EXPECT_EQ(rt_mbstowcs(out, "P", 2), 1u);
  EXPECT_EQ(out[0], L'P');
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(rt_mbstowcs(out, "\xE9\x80", 4), 2u);
  EXPECT_EQ(out[0], 0xE9);
  EXPECT_EQ(out[1], 0x80);
  // With no room for the terminator, none is written.
  out[2] = L'#';
  EXPECT_EQ(rt_mbstowcs(out, "abcd", 2), 2u);
  EXPECT_EQ(out[2], L'#');
  EXPECT_EQ(rt_mbstowcs(nullptr, "abcd", 0), 4u);
}

TEST(WideText, DuplicatesOnTheHeap) {
  wchar_t *copy = rt_wcsdup(L"C:\\Temp\\\u00e9");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, L"C:\\Temp\\\u00e9");
  rt_free(copy);
  rt_free(nullptr);
}

} // namespace
