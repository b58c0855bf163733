// The console control handler and the clean-up, called directly: a GUI process gets no
// console events, so the handler is exercised from here.
#include "launcher/cleanup/cleanup.h"
#include "payload/extraction_state.h"
#include "tests/windows/support/test_directories.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring executable_directory() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring text = path;
  return text.substr(0, text.rfind(L'\\'));
}

// A child stand-in: hold_file.exe from the end-to-end tests keeps a file open for `ms`
// milliseconds and then ends with exit code 42.
HANDLE start_holder(const std::wstring &file, unsigned ms) {
  std::wstring command = L"\"" + executable_directory() + L"\\..\\e2e\\hold_file.exe\" \"" + file +
                         L"\" " + std::to_wstring(ms);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process));
  CloseHandle(process.hThread);
  return process.hProcess;
}

class ConsoleHandler : public ::testing::Test {
protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    directory =
        std::wstring(temp) + L"peltra_handler_test_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(directory.c_str(), nullptr);
    CreateDirectoryW((directory + L"\\sub").c_str(), nullptr);
    HANDLE file = CreateFileW((directory + L"\\sub\\file.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    CloseHandle(file);
    wcscpy(extraction_directory, directory.c_str());
    extraction_started = true;
    child_process = nullptr;
  }
  void TearDown() override { remove_test_tree(directory); }
  bool directory_exists() const {
    DWORD attributes = GetFileAttributesW(directory.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  std::wstring directory;
};

HANDLE share_with_cleanup(HANDLE child) {
  HANDLE shared = nullptr;
  DuplicateHandle(GetCurrentProcess(), child, GetCurrentProcess(), &shared, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  child_process = shared;
  return child;
}

TEST_F(ConsoleHandler, OnlyTheFiveEventsCleanUp) {
  struct Case {
    DWORD event;
    bool cleans;
  } cases[] = {
      {CTRL_C_EVENT, true}, {CTRL_BREAK_EVENT, true},  {CTRL_CLOSE_EVENT, true},    {3, false},
      {4, false},           {CTRL_LOGOFF_EVENT, true}, {CTRL_SHUTDOWN_EVENT, true}, {7, false},
      {0xFFFFFFFF, false}};
  for (const Case &c : cases) {
    SetUp();
    // A running child only where the handler must leave it alone; the grace period has a
    // test of its own.
    HANDLE child = c.cleans
                       ? nullptr
                       : share_with_cleanup(start_holder(directory + L"\\sub\\file.txt", 60000));
    EXPECT_EQ(console_control_handler(c.event), FALSE) << c.event;
    EXPECT_EQ(directory_exists(), !c.cleans) << c.event;
    if (child != nullptr) {
      EXPECT_NE(child_process, nullptr) << c.event;
      EXPECT_EQ(WaitForSingleObject(child, 0), WAIT_TIMEOUT) << c.event;
      TerminateProcess(child, 9);
      WaitForSingleObject(child, INFINITE);
      CloseHandle(child_process);
      CloseHandle(child);
    }
    TearDown();
  }
}

// The child's grace per event, and what the handler answers: this test program is a console
// program, so after Ctrl+C or Ctrl+Break with a child running the handler says "handled" and
// leaves the process's end to the main thread; after the other three the system ends it.
TEST_F(ConsoleHandler, ChildThatOutlivesItsGraceIsTerminatedWithCodeZero) {
  const struct {
    DWORD event;
    DWORD grace_milliseconds;
    BOOL handled;
  } cases[] = {
      {CTRL_C_EVENT, 5000, TRUE},         {CTRL_BREAK_EVENT, 5000, TRUE},
      {CTRL_CLOSE_EVENT, 1500, FALSE},    {CTRL_LOGOFF_EVENT, 1500, FALSE},
      {CTRL_SHUTDOWN_EVENT, 1500, FALSE},
  };
  for (const auto &c : cases) {
    SetUp();
    HANDLE child = share_with_cleanup(start_holder(directory + L"\\sub\\file.txt", 60000));
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(console_control_handler(c.event), c.handled) << c.event;
    ULONGLONG waited = GetTickCount64() - start;
    EXPECT_GE(waited + 50, c.grace_milliseconds) << c.event;
    // The deletion's retries take up to 2 s more; the system allows 5 s in all after a close.
    EXPECT_LT(waited, c.grace_milliseconds + 2500) << c.event;
    EXPECT_EQ(child_process, nullptr);
    EXPECT_EQ(WaitForSingleObject(child, 2000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(child, &code);
    EXPECT_EQ(code, 0u) << c.event;
    EXPECT_FALSE(directory_exists()) << c.event;
    CloseHandle(child);
    TearDown();
  }
}

TEST_F(ConsoleHandler, ChildThatEndsWithinTheGraceIsNotTerminated) {
  HANDLE child = share_with_cleanup(start_holder(directory + L"\\sub\\file.txt", 1000));
  console_control_handler(CTRL_C_EVENT);
  DWORD code = 0;
  GetExitCodeProcess(child, &code);
  EXPECT_EQ(code, 42u);
  EXPECT_FALSE(directory_exists());
  CloseHandle(child);
}

TEST_F(ConsoleHandler, NothingIsDeletedBeforeExtractionStarts) {
  extraction_started = false;
  console_control_handler(CTRL_C_EVENT);
  EXPECT_TRUE(directory_exists());
}

TEST_F(ConsoleHandler, DirectoryAlreadyGoneAndRepeatedCleanUp) {
  shutdown_cleanup();
  EXPECT_FALSE(directory_exists());
  shutdown_cleanup();
  EXPECT_FALSE(directory_exists());
}

} // namespace
