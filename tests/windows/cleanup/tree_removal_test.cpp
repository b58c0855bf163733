// The walk of remove_directory_tree on trees made here: what one attempt leaves when files are
// held open among sibling directories, what a budget stops, and paths it must not touch.
#include "launcher/cleanup/tree_removal.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <vector>

namespace {

class TreeRemoval : public ::testing::Test {
protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root = std::wstring(temp) + L"peltra_tree_test_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(root.c_str(), nullptr);
  }
  void TearDown() override {
    for (HANDLE held : holds)
      CloseHandle(held);
    unsigned long budget = unlimited_removal_budget;
    remove_directory_tree(root.c_str(), &budget);
  }
  // Makes the files and directories (a trailing backslash) of `entries` below the root.
  void make(const std::vector<std::wstring> &entries) {
    for (const std::wstring &entry : entries) {
      std::wstring path = root;
      size_t start = 0;
      for (size_t cut = entry.find(L'\\'); cut != std::wstring::npos;
           cut = entry.find(L'\\', cut + 1)) {
        CreateDirectoryW((root + L"\\" + entry.substr(0, cut)).c_str(), nullptr);
        start = cut + 1;
      }
      if (start < entry.size()) {
        HANDLE file = CreateFileW((root + L"\\" + entry).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
      }
    }
  }
  // Opens the file as a virus scanner would: without delete sharing.
  void hold(const std::wstring &entry) {
    HANDLE file = CreateFileW((root + L"\\" + entry).c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    holds.push_back(file);
  }
  void release_all() {
    for (HANDLE held : holds)
      CloseHandle(held);
    holds.clear();
  }
  // Everything below the root, directories with a trailing backslash.
  std::set<std::wstring> left(const std::wstring &below = L"") const {
    std::set<std::wstring> found;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((root + below + L"\\*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
      return found;
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..")
        continue;
      std::wstring relative = below.empty() ? name : below.substr(1) + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        found.insert(relative + L"\\");
        for (const std::wstring &deeper : left(below + L"\\" + name))
          found.insert(deeper);
      } else {
        found.insert(relative);
      }
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return found;
  }
  bool root_exists() const {
    DWORD attributes = GetFileAttributesW(root.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  bool attempt(unsigned long budget = unlimited_removal_budget) {
    return remove_directory_tree(root.c_str(), &budget);
  }

  std::wstring root;
  std::vector<HANDLE> holds;
};

TEST_F(TreeRemoval, HeldFilesStayAmongSiblingsThatGo) {
  // Held files in the first, a middle and the last of many sibling directories, one level
  // down and deeper: every other entry goes in the same attempt.
  std::vector<std::wstring> entries = {L"top.txt"};
  for (int i = 0; i < 8; ++i) {
    std::wstring directory = L"d" + std::to_wstring(i);
    entries.push_back(directory + L"\\a.txt");
    entries.push_back(directory + L"\\sub\\b.txt");
    entries.push_back(directory + L"\\sub\\deeper\\c.txt");
  }
  make(entries);
  hold(L"d0\\a.txt");
  hold(L"d3\\sub\\deeper\\c.txt");
  hold(L"d7\\sub\\b.txt");
  EXPECT_TRUE(attempt());
  EXPECT_EQ(left(), (std::set<std::wstring>{L"d0\\", L"d0\\a.txt", L"d3\\", L"d3\\sub\\",
                                            L"d3\\sub\\deeper\\", L"d3\\sub\\deeper\\c.txt",
                                            L"d7\\", L"d7\\sub\\", L"d7\\sub\\b.txt"}));
  release_all();
  EXPECT_FALSE(attempt());
  EXPECT_FALSE(root_exists());
}

// More sibling directories than the walk can note at once (700 names of 100 units), each with
// a subdirectory of a 250-unit name that finds no room left on the walk's stack of names, and
// files held in a few of them: every other entry goes in the same attempt.
TEST_F(TreeRemoval, SiblingsBeyondTheWalksNotesGoToo) {
  const std::wstring long_root = L"\\\\?\\" + root;
  auto top = [](int i) { return std::wstring(96, L'a') + std::to_wstring(1000 + i); };
  const std::wstring below = std::wstring(250, L'b');
  const int count = 700;
  for (int i = 0; i < count; ++i) {
    std::wstring directory = long_root + L"\\" + top(i);
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((directory + L"\\" + below).c_str(), nullptr));
    HANDLE file = CreateFileW((directory + L"\\" + below + L"\\f.txt").c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    if (i == 0 || i == 350 || i == count - 1)
      holds.push_back(file);
    else
      CloseHandle(file);
  }
  EXPECT_TRUE(attempt());
  std::set<std::wstring> remaining;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW((long_root + L"\\*").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  do {
    std::wstring name = data.cFileName;
    if (name != L"." && name != L"..")
      remaining.insert(name);
  } while (FindNextFileW(search, &data));
  FindClose(search);
  EXPECT_EQ(remaining, (std::set<std::wstring>{top(0), top(350), top(count - 1)}));
  for (const std::wstring &name : remaining)
    EXPECT_NE(GetFileAttributesW((long_root + L"\\" + name + L"\\" + below + L"\\f.txt").c_str()),
              INVALID_FILE_ATTRIBUTES)
        << "the held file";
  release_all();
  EXPECT_FALSE(attempt());
  EXPECT_FALSE(root_exists());
}

// A tree deeper than the levels whose handles the walk keeps open, a file at every level and
// one held far down: the first attempt leaves only that file and the directories above it, a
// budget spent deep in the tree leaves nothing open that keeps the tree from going, and the
// last attempt deletes it all.
TEST_F(TreeRemoval, TreesDeeperThanTheKeptHandlesGo) {
  const int levels = 150, held = 100;
  std::vector<std::wstring> entries;
  std::wstring path;
  for (int level = 0; level < levels; ++level) {
    path += L"d\\";
    entries.push_back(path + L"f.txt");
  }
  make(entries);
  std::wstring held_directory;
  for (int level = 0; level < held; ++level)
    held_directory += L"d\\";
  hold(held_directory + L"f.txt");
  EXPECT_TRUE(attempt());
  std::set<std::wstring> expected = {held_directory + L"f.txt"};
  for (size_t at = 0; at < held_directory.size(); at += 2)
    expected.insert(held_directory.substr(0, at + 2));
  EXPECT_EQ(left(), expected);
  release_all();
  make(entries);
  // Two entries a level: the budget ends the attempt about sixty levels down.
  EXPECT_TRUE(attempt(120));
  EXPECT_FALSE(left().empty());
  EXPECT_FALSE(attempt());
  EXPECT_FALSE(root_exists());
}

TEST_F(TreeRemoval, ReadOnlyFilesGo) {
  make({L"ro.txt", L"sub\\ro.txt"});
  SetFileAttributesW((root + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  SetFileAttributesW((root + L"\\sub\\ro.txt").c_str(),
                     FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(GetFileAttributesW((root + L"\\sub\\ro.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(attempt());
}

TEST_F(TreeRemoval, EachEntryLookedAtCostsOneUnitOfTheBudget) {
  make({L"1", L"2", L"3", L"4", L"5", L"6"});
  unsigned long budget = 4;
  EXPECT_TRUE(remove_directory_tree(root.c_str(), &budget));
  EXPECT_EQ(budget, 0u);
  EXPECT_EQ(left().size(), 2u);
  budget = 3;
  EXPECT_FALSE(remove_directory_tree(root.c_str(), &budget));
  EXPECT_EQ(budget, 1u);
}

TEST_F(TreeRemoval, ForNoDirectoryNothingHappens) {
  make({L"file.txt"});
  unsigned long budget = unlimited_removal_budget;
  // A file is left alone, and so is a path that names nothing.
  EXPECT_FALSE(remove_directory_tree((root + L"\\file.txt").c_str(), &budget));
  EXPECT_FALSE(remove_directory_tree((root + L"\\none").c_str(), &budget));
  EXPECT_EQ(left(), std::set<std::wstring>{L"file.txt"});
  // A relative path is taken against the current directory.
  wchar_t current[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, current);
  SetCurrentDirectoryW(root.c_str());
  make({L"sub\\x.txt"});
  EXPECT_FALSE(remove_directory_tree(L"sub", &budget));
  SetCurrentDirectoryW(current);
  EXPECT_EQ(left(), std::set<std::wstring>{L"file.txt"});
}

} // namespace
