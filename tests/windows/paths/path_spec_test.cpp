// Path spec expansion in this test process: the temporary directory comes from TMP and TEMP,
// the program name from rt_wargv, {PID} and {TIME} from the two launcher variables.
#include "paths/package_identity.h"
#include "paths/path_spec.h"
#include "paths/shell_folders.h"
#include "runtime/runtime.h"
#include "tests/windows/paths/guarded_buffer.h"
#include "tests/windows/paths/process_environment.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <shlobj.h>

#include <string>
#include <vector>

namespace {

// Checks what expand_path_spec makes of literals and {NAME} references, when it fails, and how
// much room it needs. The PathSpec fixture gives every input a known value before each test and
// puts the process's temporary directory and rt_wargv back afterwards; a test then changes the one
// input it is about. Specs run through expand, which checks the buffer's guard and the empty text
// after a failure, and tables of them through expect_cases.
const wchar_t start_time[] = L"133500000000000000";

// GetTempPathW looks at TMP before TEMP; both get the same path, so no value from outside can show
// through.
void set_temporary_directory(const wchar_t *path) {
  set_variable(L"TMP", path);
  set_variable(L"TEMP", path);
}

struct expansion {
  bool completed;
  std::wstring text;
};

// Expands into a buffer with guard units behind `capacity` and checks that the guard holds and
// that a failed expansion leaves the empty string.
expansion expand(const std::wstring &spec, size_t capacity = 4096) {
  guarded_buffer buffer(capacity, L"stale");
  bool completed = expand_path_spec(buffer.data(), spec.c_str(), capacity);
  EXPECT_TRUE(buffer.guard_intact()) << "written past capacity: " << spec;
  // The buffer starts out as "stale", so an empty text proves that the failed call wrote a
  // terminator at the front. Capacity 0 has no unit for one.
  if (!completed && capacity > 0) {
    EXPECT_EQ(buffer.text(), L"") << spec;
  }
  return {completed, completed ? buffer.text() : L""};
}

// The expected text is only pointed to, so it has to outlive the expect_cases call.
struct spec_case {
  std::wstring spec;
  const wchar_t *expected; // null: the expansion fails
};

void expect_cases(const std::vector<spec_case> &cases) {
  for (const spec_case &c : cases) {
    expansion result = expand(c.spec);
    if (c.expected == nullptr) {
      EXPECT_FALSE(result.completed) << c.spec << " gave " << result.text;
    } else {
      EXPECT_TRUE(result.completed) << c.spec;
      EXPECT_EQ(result.text, c.expected) << c.spec;
    }
  }
}

// Holds the inputs for {TEMP}, {PROGRAM}, {PID} and {TIME} at fixed values, since they are state
// of the whole process and would otherwise leak from one test into the next.
class PathSpec : public testing::Test {
protected:
  void SetUp() override {
    saved_tmp_ = variable(L"TMP");
    saved_temp_ = variable(L"TEMP");
    saved_argv_ = rt_wargv;
    set_temporary_directory(L"C:\\Temp\\");
    set_variable(L"PELTRA_ONEFILE_PARENT", L"812");
    set_variable(L"PELTRA_ONEFILE_START", start_time);
    set_program(L"C:\\Apps\\Tool.EXE");
  }

  void TearDown() override {
    set_variable(L"TMP", saved_tmp_.c_str());
    set_variable(L"TEMP", saved_temp_.c_str());
    set_variable(L"PELTRA_ONEFILE_PARENT", nullptr);
    set_variable(L"PELTRA_ONEFILE_START", nullptr);
    rt_wargv = saved_argv_;
  }

  // rt_wargv ends up pointing into program_, so the string has to live in the fixture, and a new
  // name has to come through here: assigning it may move the text, and element 0 must follow.
  void set_program(const std::wstring &name) {
    program_ = name;
    argv_[0] = &program_[0];
    argv_[1] = nullptr;
    rt_wargv = argv_;
  }

private:
  std::wstring saved_tmp_, saved_temp_, program_;
  wchar_t **saved_argv_ = nullptr;
  wchar_t *argv_[2] = {};
};

TEST_F(PathSpec, ExpandsLiteralsAndReferences) {
  // An unclosed reference is dropped without failing, and a second brace starts the reference
  // anew, so "{A{TEMP}" gives just the directory. An empty or unknown name or a stray closing
  // brace fails the whole spec, even after text that was already expanded.
  expect_cases({
      {L"{TEMP}\\onefile_{PID}_{TIME}", L"C:\\Temp\\onefile_812_133500000000000000"},
      {L"", L""},
      {L"plain\\text without braces", L"plain\\text without braces"},
      {L"{temp}|{Temp}|{TEMP}", L"C:\\Temp|C:\\Temp|C:\\Temp"},
      {L"{PrOgRaM}", L"C:\\Apps\\Tool.EXE"},
      {L"{COMPANY}|{PRODUCT}|{VERSION}", L"Corvane Sp. z .o.o.|Halvora|1.2.0"},
      {L"{TEMP}\\{PID", L"C:\\Temp\\"},
      {L"{A{TEMP}", L"C:\\Temp"},
      {L"before{", L"before"},
      {L"{}", nullptr},
      {L"{FOO}", nullptr},
      {L"{TEMP }", nullptr},
      {L"a{PID}{}b", nullptr},
      {L"stray}", nullptr},
      {L"{TEMP}}", nullptr},
  });
}

TEST_F(PathSpec, APackageTextThatEndsAFolderLosesItsTrailingDotsAndBlanks) {
  expect_cases({
      {L"C:\\{COMPANY}\\{PRODUCT}", L"C:\\Corvane Sp. z .o.o\\Halvora"},
      {L"C:\\{COMPANY}", L"C:\\Corvane Sp. z .o.o"},
      {L"C:\\x{COMPANY}\\y", L"C:\\xCorvane Sp. z .o.o\\y"},
      // Not at a folder's end: kept as it is.
      {L"C:\\{COMPANY}_{PID}", L"C:\\Corvane Sp. z .o.o._812"},
      {L"C:\\{COMPANY}.x", L"C:\\Corvane Sp. z .o.o..x"},
      {L"{COMPANY}|{PRODUCT}", L"Corvane Sp. z .o.o.|Halvora"},
      // Only the text's own dots go, not those of the literal before it.
      {L"C:\\a.{VERSION}\\b", L"C:\\a.1.2.0\\b"},
  });
  // "Acme . ." shrinks to "Acme" and "2." to "2", while "..." vanishes altogether and leaves two
  // backslashes side by side.
  wcscpy(package_identity.company, L"Acme . .");
  wcscpy(package_identity.product, L"...");
  wcscpy(package_identity.version, L"2.");
  expect_cases({
      {L"C:\\{COMPANY}\\{PRODUCT}\\{VERSION}", L"C:\\Acme\\\\2"},
      {L"C:\\x..{PRODUCT}\\y", L"C:\\x..\\y"},
  });
  // The identity is shared by the whole process and other tests expect its usual texts. The checks
  // above are all non-fatal, so this line is reached even after a mismatch.
  package_identity = {};
}

TEST_F(PathSpec, ReferenceNamesLongerThanTheirBufferAreUnknown) {
  // Length changes nothing about the rules: a long closed name fails like a short unknown one, a
  // long unclosed one is dropped, and a new brace after 5000 units still starts a clean reference.
  expect_cases({
      {L"{" + std::wstring(1023, L'A') + L"}", nullptr},
      {L"{" + std::wstring(1024, L'A') + L"}", nullptr},
      {L"{" + std::wstring(5000, L'A') + L"}", nullptr},
      {L"x{" + std::wstring(5000, L'A'), L"x"},
      {L"{" + std::wstring(5000, L'A') + L"{TEMP}", L"C:\\Temp"},
  });
}

TEST_F(PathSpec, TemporaryDirectoryLosesItsTrailingBackslash) {
  // The backslash comes from the spec alone. Even the root "C:\" gives up its own, so that the
  // result is "C:\onefile" with a single one.
  const struct {
    const wchar_t *directory;
    const wchar_t *expected;
  } cases[] = {
      {L"C:\\Temp", L"C:\\Temp\\onefile"},
      {L"C:\\Temp\\", L"C:\\Temp\\onefile"},
      {L"C:\\", L"C:\\onefile"},
  };
  for (const auto &c : cases) {
    set_temporary_directory(c.directory);
    expansion result = expand(L"{TEMP}\\onefile");
    EXPECT_TRUE(result.completed) << c.directory;
    EXPECT_EQ(result.text, c.expected) << c.directory;
  }
}

TEST_F(PathSpec, ProgramBaseAndDirLookOnlyAtTheProgramName) {
  // Only the program's own text is examined, not the output before it: "a.e" followed by "xe" ends
  // in ".exe" but keeps it, and the backslash of the literal "a\" does not count as the program's.
  // A name without a backslash is its own {PROGRAM_DIR}.
  const struct {
    const wchar_t *program;
    const wchar_t *spec;
    const wchar_t *expected;
  } cases[] = {
      {L"C:\\Apps\\Tool.EXE", L"{PROGRAM_BASE}", L"C:\\Apps\\Tool"},
      {L"tool", L"{PROGRAM_BASE}", L"tool"},
      {L".exe", L"{PROGRAM_BASE}", L""},
      {L"exe", L"{PROGRAM_BASE}", L"exe"},
      {L"xe", L"a.e{PROGRAM_BASE}", L"a.exe"},
      {L"tool.exe.txt", L"{program_base}", L"tool.exe.txt"},
      {L"C:\\Apps\\tool.exe", L"{PROGRAM_DIR}", L"C:\\Apps"},
      {L"C:\\tool.exe", L"{PROGRAM_DIR}", L"C:"},
      {L"tool.exe", L"{PROGRAM_DIR}", L"tool.exe"},
      {L"tool.exe", L"a\\{PROGRAM_DIR}", L"a\\tool.exe"},
      {L"C:\\Apps\\", L"{PROGRAM}|{PROGRAM_DIR}", L"C:\\Apps\\|C:\\Apps"},
  };
  for (const auto &c : cases) {
    set_program(c.program);
    expansion result = expand(c.spec);
    EXPECT_TRUE(result.completed) << c.program << " " << c.spec;
    EXPECT_EQ(result.text, c.expected) << c.program << " " << c.spec;
  }
}

TEST_F(PathSpec, ProgramNeedsElementZero) {
  // Both a missing vector and one whose element 0 is null must fail; TearDown puts the real vector
  // back.
  wchar_t *empty_vector[] = {nullptr};
  for (wchar_t **vector : {static_cast<wchar_t **>(nullptr), empty_vector}) {
    rt_wargv = vector;
    expect_cases(
        {{L"{PROGRAM}", nullptr}, {L"{PROGRAM_BASE}", nullptr}, {L"{PROGRAM_DIR}", nullptr}});
  }
}

TEST_F(PathSpec, InheritedPidAndTimeMustBeDecimalDigits) {
  const wchar_t *variables[] = {L"PELTRA_ONEFILE_PARENT", L"PELTRA_ONEFILE_START"};
  const wchar_t *specs[] = {L"{PID}", L"{TIME}"};
  // The digits go into the path as they stand, so a value like "1\2" would add a folder level. The
  // last value consists of digits in Unicode, but not of 0 to 9.
  const wchar_t *refused[] = {L"12a", L"-12", L"+12", L" 12", L"12 ", L"1\\2", L"\u0661\u0662"};
  for (int i = 0; i < 2; ++i) {
    for (const wchar_t *value : refused) {
      set_variable(variables[i], value);
      EXPECT_FALSE(expand(specs[i]).completed) << specs[i] << " = '" << value << "'";
    }
    set_variable(variables[i], L"0812");
    EXPECT_EQ(expand(specs[i]).text, L"0812") << "leading zeros stay";
  }
}

TEST_F(PathSpec, PidWithoutParentIsTheOwnProcessId) {
  set_variable(L"PELTRA_ONEFILE_PARENT", nullptr);
  std::wstring own = std::to_wstring(GetCurrentProcessId());
  expansion result = expand(L"{PID}");
  EXPECT_TRUE(result.completed);
  EXPECT_EQ(result.text, own);
  EXPECT_EQ(variable(L"PELTRA_ONEFILE_PARENT"), L"") << "{PID} publishes nothing";
  // The digits and their terminator fit exactly; one unit less fails.
  EXPECT_TRUE(expand(L"{PID}", own.size() + 1).completed);
  EXPECT_FALSE(expand(L"{PID}", own.size()).completed);
}

TEST_F(PathSpec, FirstTimeWithoutStartPublishesItForEveryLaterOne) {
  set_variable(L"PELTRA_ONEFILE_START", nullptr);
  expansion first = expand(L"{TIME}");
  ASSERT_TRUE(first.completed);
  EXPECT_EQ(first.text.size(), 18u) << first.text;
  EXPECT_EQ(first.text.find_first_not_of(L"0123456789"), std::wstring::npos) << first.text;
  EXPECT_EQ(variable(L"PELTRA_ONEFILE_START"), first.text);
  // Lets the clock move on, so that the same text afterwards can only come from the published
  // variable.
  Sleep(20);
  EXPECT_EQ(expand(L"{TIME}").text, first.text);
}

TEST_F(PathSpec, TimeIsPublishedEvenWhenItDoesNotFit) {
  set_variable(L"PELTRA_ONEFILE_START", nullptr);
  // Five units cannot hold the 18 digits, yet the time is published, so a later expansion with
  // more room gives that same time.
  EXPECT_FALSE(expand(L"{TIME}", 5).completed);
  EXPECT_EQ(variable(L"PELTRA_ONEFILE_START").size(), 18u);
}

TEST_F(PathSpec, OutputMayFillItsCapacityExactly) {
  // Each size is the smallest that works: "812" takes 3 units and a terminator, {COMPANY} 19 and a
  // terminator, its final dot included. {TEMP} alone needs 9 for the 7 units of "C:\Temp", because
  // the backslash removed later must fit too.
  const struct {
    const wchar_t *spec;
    size_t needed; // units with the terminator
  } cases[] = {
      {L"abc", 4},
      {L"{PRODUCT}", 8},
      {L"{COMPANY}", 20},
      {L"{PID}", 4},
      {L"{TIME}", 19},
      {L"{TEMP}\\x", 10},
      // GetTempPathW needs room for its own trailing backslash, which is removed afterwards.
      {L"{TEMP}", 9},
  };
  for (const auto &c : cases) {
    EXPECT_TRUE(expand(c.spec, c.needed).completed) << c.spec;
    EXPECT_FALSE(expand(c.spec, c.needed - 1).completed) << c.spec;
  }
  EXPECT_FALSE(expand(L"", 0).completed) << "capacity 0 has no room for the terminator";
}

TEST_F(PathSpec, HomeAndCacheDirAreTheShellFolders) {
  std::wstring home = shell_folder(CSIDL_PROFILE), cache = shell_folder(CSIDL_LOCAL_APPDATA);
  ASSERT_NE(home, L"");
  ASSERT_NE(cache, L"");
  // The temporary strings behind these c_str() calls live until the whole statement ends, and so
  // through the call.
  expect_cases({
      {L"{HOME}", home.c_str()},
      {L"{home}\\x", (home + L"\\x").c_str()},
      {L"{CACHE_DIR}\\{PRODUCT}", (cache + L"\\Halvora").c_str()},
  });
  EXPECT_FALSE(expand(L"{HOME}", home.size()).completed);
}

TEST(ShellFolder, AppendsNothingWhenTheFolderIsUnknown) {
  guarded_buffer buffer(64, L"kept");
  // All units are kept for comparison, because text() stops at the first terminator and would miss
  // anything written behind it.
  std::wstring units = buffer.units();
  EXPECT_FALSE(append_shell_folder(buffer.data(), 0x7fff, buffer.capacity()));
  EXPECT_EQ(buffer.units(), units);
}

} // namespace
