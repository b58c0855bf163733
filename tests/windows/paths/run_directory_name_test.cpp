// Reading run directory names back through the last component of a spec: which names are of
// the form, which specs can be read back at all, and the search prefix.
#include "paths/run_directory_name.h"
#include "tests/windows/paths/guarded_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks how a run directory's name is read back into a process id and a start time by matching it
// against the spec component that made it. last_spec_component cuts that component from a whole
// spec; read_run_directory_name and run_directory_search_prefix then work on it, the second giving
// the literal text ahead of the first reference. Both must leave their output alone when they
// refuse, which the tests show by filling it beforehand.
const wchar_t today[] = L"onefile_{PID}_{TIME}";

TEST(RunDirectoryName, NamesOfTheForm) {
  // The largest accepted numbers are 4294967295 for the process id and 9223372036854775807 for the
  // time; leading zeros are allowed, so "007" reads as 7.
  const struct {
    const wchar_t *component, *name;
    unsigned long process_id;
    unsigned long long start_time;
  } cases[] = {
      {today, L"onefile_812_133500000000000000", 812, 133500000000000000ull},
      {today, L"onefile_0_0", 0, 0},
      {today, L"onefile_007_01", 7, 1},
      {today, L"onefile_4294967295_9223372036854775807", 4294967295ul, 9223372036854775807ull},
      // A later package's own spec, with the references in another order and case.
      {L"run_{pid}.{Time}", L"run_4.5", 4, 5},
      {L"{TIME}-{PID}", L"12-34", 34, 12},
      {L"a{PID}b{TIME}", L"a1b2", 1, 2},
  };
  for (const auto &c : cases) {
    run_directory_name parsed = {99, 99};
    ASSERT_TRUE(read_run_directory_name(c.component, c.name, &parsed)) << c.name;
    EXPECT_EQ(parsed.process_id, c.process_id) << c.name;
    EXPECT_EQ(parsed.start_time, c.start_time) << c.name;
  }
}

TEST(RunDirectoryName, NamesNotOfTheForm) {
  // The whole name has to match, case and blanks included. Numbers one above the limits are
  // refused and must not wrap around to small ones.
  const wchar_t *names[] = {
      L"onefile_12",
      L"onefile_x_1",
      L"onefile_1_x",
      L"onefile__1",
      L"onefile_1_",
      L"onefile_1_2_3",
      L"onefile_1_2 ",
      L" onefile_1_2",
      L"ONEFILE_1_2",
      L"xonefile_1_2",
      L"onefile_+1_2",
      L"onefile_-1_2",
      L"onefile_\u0661_2", // ARABIC-INDIC DIGIT ONE: a digit, but not a decimal one here
      L"onefile_4294967296_1",
      L"onefile_1_9223372036854775808",
      L"onefile_1_99999999999999999999999",
      L"onefile",
      L"",
  };
  for (const wchar_t *name : names) {
    run_directory_name parsed = {99, 99};
    EXPECT_FALSE(read_run_directory_name(today, name, &parsed)) << name;
    // In "onefile_1_x" the process id is readable before the time fails, and still 99 must remain:
    // nothing is stored until the whole name has matched.
    EXPECT_EQ(parsed.process_id, 99u) << name;
  }
}

// With {PID}{TIME}, "123" could be 1 and 23 or 12 and 3. A literal digit beside a reference blurs
// its end in the same way.
TEST(RunDirectoryName, SpecsThatCannotBeReadBack) {
  // Each could match names whose numbers cannot be told apart, or names no start made.
  const wchar_t *components[] = {
      L"onefile_{PID}",       L"onefile_{TIME}",     L"onefile",
      L"{PID}{TIME}",         L"{PID}_{TIME}_{PID}", L"{PID}_{TIME}_{TIME}",
      L"{PID}1_{TIME}",       L"{PID}_{TIME}7",      L"{PID}_{TIME}_{PRODUCT}",
      L"{PID}_{TIME}_{TEMP}", L"{PID}_{TIME}}",      L"{PID}_{TIME}_{",
      L"{PID_{TIME}",         L"{PI{D}_{TIME}",      L"{}_{PID}_{TIME}",
      L"{PID }_{TIME}",       L"{PIDX}_{TIME}",      L"",
  };
  for (const wchar_t *component : components) {
    run_directory_name parsed = {99, 99};
    EXPECT_FALSE(read_run_directory_name(component, L"1_2", &parsed)) << component;
    EXPECT_FALSE(read_run_directory_name(component, L"onefile_1_2", &parsed)) << component;
    guarded_buffer prefix(64, L"stale");
    EXPECT_FALSE(run_directory_search_prefix(component, prefix.data(), prefix.capacity()))
        << component;
    EXPECT_EQ(prefix.text(), L"stale") << component;
  }
}

TEST(RunDirectoryName, LastComponentAndSearchPrefix) {
  // Both kinds of slash separate components, and a spec that ends in one has an empty last
  // component, which cannot be read back.
  EXPECT_STREQ(last_spec_component(L"{TEMP}\\onefile_{PID}_{TIME}"), today);
  EXPECT_STREQ(last_spec_component(L"{CACHE_DIR}\\{COMPANY}/{PRODUCT}\\run_{PID}_{TIME}"),
               L"run_{PID}_{TIME}");
  EXPECT_STREQ(last_spec_component(L"run_{PID}_{TIME}"), L"run_{PID}_{TIME}");
  EXPECT_STREQ(last_spec_component(L"{TEMP}\\"), L"");

  // An empty prefix is a success, unlike a refusal. The refused characters can act as wildcards in
  // a Windows file search, so a prefix with one could find names that do not begin with its text.
  const struct {
    const wchar_t *component, *prefix; // null: refused
  } cases[] = {
      {today, L"onefile_"},         {L"{PID}_{TIME}", L""},        {L"run {PID}.{TIME}", L"run "},
      {L"a*{PID}_{TIME}", nullptr}, {L"a?{PID}_{TIME}", nullptr},  {L"a<{PID}_{TIME}", nullptr},
      {L"a>{PID}_{TIME}", nullptr}, {L"a\"{PID}_{TIME}", nullptr},
  };
  for (const auto &c : cases) {
    guarded_buffer prefix(64, L"stale");
    bool written = run_directory_search_prefix(c.component, prefix.data(), prefix.capacity());
    EXPECT_EQ(written, c.prefix != nullptr) << c.component;
    EXPECT_EQ(prefix.text(), c.prefix != nullptr ? c.prefix : L"stale") << c.component;
    EXPECT_TRUE(prefix.guard_intact()) << c.component;
  }
  // "onefile_" and its terminator need 9 units.
  for (size_t capacity : {8u, 9u}) {
    guarded_buffer prefix(capacity, L"stale");
    EXPECT_EQ(run_directory_search_prefix(today, prefix.data(), prefix.capacity()), capacity == 9);
    EXPECT_TRUE(prefix.guard_intact()) << capacity;
  }
}

} // namespace
