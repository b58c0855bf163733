// The role decision against live processes: a second process of this same test program serves
// as a parent that runs the same executable; the program's own id names no parent, and neither
// does a process that runs a copy of the executable under the same file name.
#include "launcher/roles/roles.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

const wchar_t parent_variable[] = L"PELTRA_ONEFILE_PARENT";
const wchar_t start_variable[] = L"PELTRA_ONEFILE_START";

bool variable_set(const wchar_t *name) {
  wchar_t value[64];
  return GetEnvironmentVariableW(name, value, 64) > 0;
}

std::wstring ready_event_name(DWORD test_process) {
  return L"peltra_roles_test_ready_" + std::to_wstring(test_process);
}

std::wstring own_executable() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

// A second process of an executable (this one, or a copy of it), alive until the test ends it.
// Until its start has finished, the system may not give its executable's path yet, hence the
// event.
class LivePeer : public ::testing::Test {
protected:
  void start_peer(const std::wstring &path) {
    std::wstring command = L"\"" + path + L"\" --wait " + std::to_wstring(GetCurrentProcessId());
    HANDLE ready =
        CreateEventW(nullptr, TRUE, FALSE, ready_event_name(GetCurrentProcessId()).c_str());
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &peer));
    CloseHandle(peer.hThread);
    ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
    CloseHandle(ready);
  }
  void TearDown() override {
    if (peer.hProcess != nullptr) {
      TerminateProcess(peer.hProcess, 0);
      WaitForSingleObject(peer.hProcess, INFINITE);
      CloseHandle(peer.hProcess);
    }
    SetEnvironmentVariableW(parent_variable, nullptr);
    SetEnvironmentVariableW(start_variable, nullptr);
  }
  PROCESS_INFORMATION peer = {};
};

class SameExecutable : public LivePeer {
protected:
  void SetUp() override { start_peer(own_executable()); }
};

// The same bytes under the same file name in another folder: another file, so no parent.
class CopyOfTheExecutable : public LivePeer {
protected:
  void SetUp() override {
    std::wstring own = own_executable();
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    folder = std::wstring(temp) + L"peltra_roles_copy_" + std::to_wstring(GetCurrentProcessId());
    copy = folder + own.substr(own.rfind(L'\\'));
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(own.c_str(), copy.c_str(), TRUE));
    start_peer(copy);
  }
  void TearDown() override {
    LivePeer::TearDown();
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(folder.c_str());
  }
  std::wstring folder, copy;
};

TEST_F(SameExecutable, OnlyPlainDigitsNamingAnotherLiveCopyNameAParent) {
  const std::wstring peer_id = std::to_wstring(peer.dwProcessId);
  const std::wstring own_id = std::to_wstring(GetCurrentProcessId());
  const struct {
    std::wstring marker;
    bool recognised;
  } cases[] = {
      {peer_id, true},
      {L"00" + peer_id, true},
      // A process is never its own parent, whatever the marker says.
      {own_id, false},
      {L" " + peer_id, false},
      {L"+" + peer_id, false},
      {L"\t" + peer_id, false},
      {peer_id + L" ", false},
      {peer_id + L"x", false},
      {L"-" + peer_id, false},
      {L"4294967296", false},
  };
  for (const auto &c : cases) {
    SetEnvironmentVariableW(parent_variable, c.marker.c_str());
    SetEnvironmentVariableW(start_variable, L"123456789012345678");
    EXPECT_EQ(recognise_parent(), c.recognised)
        << "marker '" << std::string(c.marker.begin(), c.marker.end()) << "'";
    // Either both variables stay (a child) or both go (a parent with a start of its own).
    EXPECT_EQ(variable_set(parent_variable), c.recognised);
    EXPECT_EQ(variable_set(start_variable), c.recognised);
  }
}

TEST_F(CopyOfTheExecutable, NamesNoParent) {
  SetEnvironmentVariableW(parent_variable, std::to_wstring(peer.dwProcessId).c_str());
  SetEnvironmentVariableW(start_variable, L"123456789012345678");
  EXPECT_FALSE(recognise_parent());
  EXPECT_FALSE(variable_set(parent_variable));
  EXPECT_FALSE(variable_set(start_variable));
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::string(argv[1]) == "--wait") {
    HANDLE ready =
        OpenEventW(EVENT_MODIFY_STATE, FALSE, ready_event_name(std::stoul(argv[2])).c_str());
    SetEvent(ready);
    Sleep(60000);
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
