// Environment access: what reads as absent, the 32767-unit limit, and the 39-character names.
#include "paths/environment.h"
#include "runtime/runtime.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

namespace {

// Compares the module's own environment functions with what the system reports directly. Values go
// in through either side and come back through read, which hands the returned text to a pointer
// that releases it with rt_free; a null pointer means the variable reads as absent. The variables
// belong to the whole process, so a test that runs to its end removes what it has set.
struct heap_text_release {
  void operator()(wchar_t *text) const { rt_free(text); }
};
using heap_text = std::unique_ptr<wchar_t, heap_text_release>;

heap_text read(const char *name) {
  return heap_text(get_environment_variable(name));
}

// Turns each char into one unit, which gives the right name only for ASCII, as used here.
std::wstring widen(const std::string &name) {
  return std::wstring(name.begin(), name.end());
}

// What the system holds, read past this module's own code.
bool system_has(const std::string &name) {
  // One unit has room only for a terminator. For a value such as "kept" the call therefore returns
  // the size it needs, 5, which is not 0; an absent variable gives 0, and so does an empty value.
  wchar_t unit = 0;
  return GetEnvironmentVariableW(widen(name).c_str(), &unit, 1) != 0;
}

bool running_on_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

struct value_case {
  const char *what;
  std::wstring value;
  bool present;
};

// A failed ASSERT leaves only this function, so the caller's loop goes on; the variable then stays
// set until the next case replaces it.
void expect_reads(const value_case &c) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"PELTRA_TEST_VALUE", c.value.c_str())) << c.what;
  heap_text value = read("PELTRA_TEST_VALUE");
  if (c.present) {
    ASSERT_NE(value, nullptr) << c.what;
    EXPECT_EQ(std::wstring(value.get()), c.value) << c.what;
  } else {
    EXPECT_EQ(value, nullptr) << c.what;
  }
  SetEnvironmentVariableW(L"PELTRA_TEST_VALUE", nullptr);
}

TEST(Environment, ReadsWhatIsSetAndNotTheEmptyString) {
  const value_case cases[] = {
      {"a short value", L"812", true},
      {"a non-ASCII value", L"C:\\\u00e9t\u00e9\\\u4e2d", true},
      {"32766 units", std::wstring(32766, L'x'), true},
      {"the empty string", L"", false},
  };
  for (const value_case &c : cases)
    expect_reads(c);
  EXPECT_EQ(read("PELTRA_TEST_NEVER_SET"), nullptr);
}

// Wine 8 keeps at most 32766 units of a value and reports a longer one cut to that length as
// a success, so only Windows shows where the value buffer ends.
TEST(Environment, ReadsValuesUpTo32767UnitsInFull) {
  if (running_on_wine())
    GTEST_SKIP() << "Wine cuts values to 32766 units";
  // The limit counts the value without its terminator: 32767 units still come back whole, and one
  // more makes the variable read as absent instead of cut short.
  const value_case cases[] = {
      {"32767 units", std::wstring(32767, L'x'), true},
      {"32768 units", std::wstring(32768, L'x'), false},
      {"40000 units", std::wstring(40000, L'x'), false},
  };
  for (const value_case &c : cases)
    expect_reads(c);
}

TEST(Environment, SetReplacesAndRemoveDeletes) {
  set_environment_variable("PELTRA_TEST_SET", L"first");
  set_environment_variable("PELTRA_TEST_SET", L"second");
  heap_text value = read("PELTRA_TEST_SET");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value.get(), L"second");
  remove_environment_variable("PELTRA_TEST_SET");
  EXPECT_FALSE(system_has("PELTRA_TEST_SET"));
  EXPECT_EQ(read("PELTRA_TEST_SET"), nullptr);
}

TEST(Environment, NamesOfMoreThan39CharactersNeverReachTheSystem) {
  const std::string longest = "PELTRA_TEST_" + std::string(27, 'N'); // 39 characters
  const std::string too_long = longest + "X";                        // 40 characters
  ASSERT_EQ(longest.size(), 39u);

  set_environment_variable(longest.c_str(), L"kept");
  ASSERT_TRUE(system_has(longest));
  heap_text value = read(longest.c_str());
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value.get(), L"kept");

  set_environment_variable(too_long.c_str(), L"refused");
  EXPECT_FALSE(system_has(too_long));
  // Set past the module, so that the null from read shows the name being refused and not a
  // variable that is missing.
  ASSERT_TRUE(SetEnvironmentVariableW(widen(too_long).c_str(), L"set from outside"));
  EXPECT_EQ(read(too_long.c_str()), nullptr);
  remove_environment_variable(too_long.c_str());
  EXPECT_TRUE(system_has(too_long));

  // The module has just left this variable alone because of its name, so only the system call can
  // clear it away.
  SetEnvironmentVariableW(widen(too_long).c_str(), nullptr);
  remove_environment_variable(longest.c_str());
  EXPECT_FALSE(system_has(longest));
}

} // namespace
