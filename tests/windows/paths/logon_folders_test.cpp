// The shell folders from the logon variables (take_shell_folders_from_environment), in a
// process of their own: the switch holds for the rest of the process.
#include "paths/path_spec.h"
#include "paths/shell_folders.h"
#include "tests/windows/paths/guarded_buffer.h"
#include "tests/windows/paths/process_environment.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <shlobj.h>

#include <string>
#include <vector>

namespace {

// Checks where {HOME} and {CACHE_DIR} lead before and after take_shell_folders_from_environment:
// to the shell's folders at first, then to USERPROFILE and LOCALAPPDATA as long as these name an
// existing directory. The fixture keeps the shell's answers for comparison and makes a directory
// and a file to use as values, which set_both gives to both variables. Nothing here turns the
// switch back, so the test that looks at the state before it has to run ahead of the other one.
std::wstring expanded(const wchar_t *spec) {
  std::vector<wchar_t> text(4096);
  return expand_path_spec(text.data(), spec, text.size()) ? std::wstring(text.data()) : L"(failed)";
}

class LogonFolders : public ::testing::Test {
protected:
  void SetUp() override {
    home = shell_folder(CSIDL_PROFILE);
    cache = shell_folder(CSIDL_LOCAL_APPDATA);
    ASSERT_NE(home, L"");
    ASSERT_NE(cache, L"");
    kept_profile = variable(L"USERPROFILE");
    kept_local = variable(L"LOCALAPPDATA");
    // The process id keeps apart the folders of test processes that run at the same time;
    // CREATE_NEW below also fails if the file is already there.
    other = home + L"\\peltra_folder_" + std::to_wstring(GetCurrentProcessId());
    file = other + L"\\a_file";
    ASSERT_TRUE(CreateDirectoryW(other.c_str(), nullptr));
    HANDLE made = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    CloseHandle(made);
  }

  void TearDown() override {
    // An empty kept value stands for a variable that was absent, so it is removed again and not
    // set to nothing.
    set_variable(L"USERPROFILE", kept_profile.empty() ? nullptr : kept_profile.c_str());
    set_variable(L"LOCALAPPDATA", kept_local.empty() ? nullptr : kept_local.c_str());
    // The file goes first, since RemoveDirectoryW removes only an empty directory.
    DeleteFileW(file.c_str());
    RemoveDirectoryW(other.c_str());
  }

  void set_both(const wchar_t *value) {
    set_variable(L"USERPROFILE", value);
    set_variable(L"LOCALAPPDATA", value);
  }

  std::wstring home, cache, kept_profile, kept_local, other, file;
};

TEST_F(LogonFolders, TakenOnlyAfterTheSwitchAndOnlyWhenTheyNameADirectory) {
  set_both(other.c_str());
  EXPECT_EQ(expanded(L"{HOME}|{CACHE_DIR}"), home + L"|" + cache) << "before the switch";
  // The directory cache's seed takes the variable at any time.
  std::vector<wchar_t> seed(4096, 0);
  EXPECT_TRUE(append_folder_from_environment_first(seed.data(), CSIDL_PROFILE, seed.size()));
  EXPECT_EQ(std::wstring(seed.data()), other);
  set_both(nullptr);
  // The function appends to the text already in the buffer, so the earlier result has to be
  // cleared first.
  seed.assign(4096, 0);
  EXPECT_TRUE(append_folder_from_environment_first(seed.data(), CSIDL_PROFILE, seed.size()));
  EXPECT_EQ(std::wstring(seed.data()), home);
  take_shell_folders_from_environment();
  std::wstring with_backslash = other + L"\\";
  const struct {
    const wchar_t *value; // of both variables; null: removed
    bool taken;
  } cases[] = {
      {other.c_str(), true},
      {with_backslash.c_str(), true},
      {nullptr, false},
      {L"", false},
      {L"relative\\folder", false},
      {L"\\rooted\\without\\drive", false},
      {L"C:\\no such folder here", false},
      {file.c_str(), false},
  };
  for (const auto &c : cases) {
    set_both(c.value);
    // A folder is taken without its trailing backslashes, so both spellings of the test directory
    // expect the same text. For refused values this text is not used.
    std::wstring taken = c.value != nullptr ? c.value : L"";
    while (!taken.empty() && taken.back() == L'\\')
      taken.pop_back();
    EXPECT_EQ(expanded(L"{HOME}|{CACHE_DIR}"), c.taken ? taken + L"|" + taken : home + L"|" + cache)
        << (c.value != nullptr ? std::wstring(c.value) : L"(none)");
  }
}

TEST_F(LogonFolders, AVariableThatDoesNotFitAppendsNothing) {
  take_shell_folders_from_environment();
  set_both(other.c_str());
  // Room for the path but not for its terminator. All units are compared, so even a partial write
  // behind the first terminator would show; one unit more is enough.
  guarded_buffer buffer(other.size(), L"");
  std::wstring units = buffer.units();
  EXPECT_FALSE(append_shell_folder(buffer.data(), CSIDL_PROFILE, buffer.capacity()));
  EXPECT_EQ(buffer.units(), units);
  guarded_buffer room(other.size() + 1, L"");
  EXPECT_TRUE(append_shell_folder(room.data(), CSIDL_PROFILE, room.capacity()));
  EXPECT_EQ(room.text(), other);
  EXPECT_TRUE(room.guard_intact());
}

} // namespace
