/*
 * Tests package entry names in two ways, each as a table of cases run through one parameterised
 * test. name_fault judges a name alone and answers with an empty string or a reason, while
 * NameRegistry judges a name against those added before it, so the order within a case matters.
 * Expected reasons are matched as a part of the text, which leaves the rest of the wording free.
 * Outside Windows, upper_case_unit is also compared with the C library.
 */
#include "tools/pack/names/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#ifndef _WIN32
#include <cwctype>
#include <locale.h>
#endif

namespace peltra::pack {
namespace {

struct NameCase {
  std::u16string name;
  const char *fault; // a part of the expected reason; nullptr when the name is sound
};

class NameRules : public testing::TestWithParam<NameCase> {};

TEST_P(NameRules, AcceptsOrRefusesWithTheReason) {
  std::string fault = name_fault(GetParam().name);
  // The null check must come before the search in the other branch, because std::string::find must
  // not be given a null pointer.
  if (!GetParam().fault) {
    EXPECT_EQ(fault, "");
  } else {
    EXPECT_NE(fault.find(GetParam().fault), std::string::npos) << fault;
  }
}

// The length limit is pinned from both sides: 1023 units pass and 1024 are refused. COM1 is a
// device but COM10 is not, and an extension or a blank after the device name does not make it
// sound. The superscript one in the last row counts as a digit too.
INSTANTIATE_TEST_SUITE_P(
    Names, NameRules,
    testing::Values(NameCase{u"main.dll", nullptr}, NameCase{u"lib\\sub\\x.pyd", nullptr},
                    NameCase{u"\u00dcn\u00efcode\\\u0444\u0430\u0439\u043b.txt", nullptr},
                    NameCase{u".hidden", nullptr}, NameCase{u"a..b", nullptr},
                    NameCase{u"emoji \U0001F600", nullptr}, NameCase{u"CON1.txt", nullptr},
                    NameCase{u"COM10", nullptr}, NameCase{u"console", nullptr},
                    NameCase{u"nul_device", nullptr}, NameCase{std::u16string(1023, u'x'), nullptr},
                    NameCase{std::u16string(1024, u'x'), "1024 UTF-16 units"},
                    NameCase{u"", "empty"}, NameCase{u"\\abs", "absolute"},
                    NameCase{u"/abs", "absolute"}, NameCase{u"a\\\\b", "empty component"},
                    NameCase{u"a\\", "empty component"}, NameCase{u".", "'.' component"},
                    NameCase{u"a\\.\\b", "'.' component"}, NameCase{u"..\\x", "'..' component"},
                    NameCase{u"a\\..", "'..' component"}, NameCase{u"a<b", "'<'"},
                    NameCase{u"a>b", "'>'"}, NameCase{u"C:\\x", "':'"}, NameCase{u"q\"", "'\"'"},
                    NameCase{u"p|q", "'|'"}, NameCase{u"what?", "'?'"}, NameCase{u"st*r", "'*'"},
                    NameCase{u"a/b", "'/'"}, NameCase{u"ctl\u0001", "control character"},
                    NameCase{u"tab\t", "control character"}, NameCase{u"dot.", "ends in a dot"},
                    NameCase{u"dir.\\x", "ends in a dot"}, NameCase{u"blank ", "ends in a blank"},
                    NameCase{u"CON", "device name CON"}, NameCase{u"con.txt", "device name CON"},
                    NameCase{u"sub\\Aux.tar.gz", "device name AUX"},
                    NameCase{u"nul", "device name NUL"}, NameCase{u"PRN", "device name PRN"},
                    NameCase{u"CON .txt", "device name CON"}, NameCase{u"COM1", "device name COM1"},
                    NameCase{u"lpt9.log", "device name lpt9"},
                    NameCase{u"COM\u00b9", "device name COM"}));

struct RegistryCase {
  std::vector<std::u16string> names;
  size_t refused; // index of the first refused name; names.size() when all are accepted
  const char *fault;
};

class CaseCollisions : public testing::TestWithParam<RegistryCase> {};

TEST_P(CaseCollisions, RefuseNamesThatMeetOnWindows) {
  // Each case gets a registry of its own, so that only the names of that case can collide.
  NameRegistry registry;
  const RegistryCase &c = GetParam();
  for (size_t i = 0; i < c.names.size(); ++i) {
    // The second argument labels the name, and a later collision quotes it, which is how the table
    // can expect 'name 0'.
    std::string fault = registry.add(c.names[i], "name " + std::to_string(i));
    if (i < c.refused) {
      ASSERT_EQ(fault, "") << i;
    } else {
      ASSERT_NE(fault.find(c.fault), std::string::npos) << fault;
      // Nothing after the refused name is added. When refused equals names.size(), this branch is
      // never reached and the empty fault goes unused.
      return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, CaseCollisions,
    testing::Values(RegistryCase{{u"a.txt", u"A.TXT"}, 1, "same name as 'name 0'"},
                    RegistryCase{{u"lib\\x", u"b", u"LIB\\X"}, 2, "same name as 'name 0'"},
                    RegistryCase{{u"\u00e9", u"\u00c9"}, 1, "same name"},
                    RegistryCase{{u"a", u"A\\b"}, 1, "its directory is"},
                    RegistryCase{{u"A\\b\\c", u"a\\B"}, 1, "also a directory of 'name 0'"},
                    // Directories that differ in case merge on Windows without a loss.
                    RegistryCase{{u"Lib\\x", u"lib\\y"}, 2, ""},
                    // No simple upper case of sharp s: Windows keeps these apart.
                    RegistryCase{{u"stra\u00dfe", u"STRASSE"}, 2, ""}));

#ifndef _WIN32
// The packer's own table is the C library's simple upper case of the system it was made on
// (tools/pack/names/make_upper_case_table.py), unit for unit.
TEST(UpperCase, IsTheCLibrarysForEveryUnit) {
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  ASSERT_NE(utf8, nullptr);
  // The counter is wider than 16 bits on purpose: a char16_t would wrap from 0xFFFF to 0 and the
  // loop would never end.
  for (char32_t unit = 0; unit < 0x10000; ++unit) {
    char16_t expected = static_cast<char16_t>(unit);
    wint_t upper = towupper_l(static_cast<wint_t>(unit), utf8);
    // Surrogate halves are no characters of their own, and an upper case of 0x10000 or more does
    // not fit one unit, so both are expected to map to themselves.
    if ((unit < 0xD800 || unit > 0xDFFF) && upper < 0x10000)
      expected = static_cast<char16_t>(upper);
    ASSERT_EQ(upper_case_unit(static_cast<char16_t>(unit)), expected) << unit;
  }
  freelocale(utf8);
}
#endif

} // namespace
} // namespace peltra::pack
