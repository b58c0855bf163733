// The entry index of cache mode: what is a sound index, and the check of a tree against it.
#include "launcher/cache/entry_index.h"
#include "launcher/cleanup/cache_versions.h"
#include "tests/windows/launcher/index_bytes.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// The good index is 58 bytes: 18 for the name main.dll with its zero unit and 8 for its size, 22
// and 8 for the second file, and 2 for the empty name that ends the list. Keeping 20 bytes
// therefore cuts the first size after two of its eight bytes, and dropping the last 2 leaves whole
// entries without an end.
TEST(EntryIndex, SoundAndUnsoundIndexes) {
  bytes good = index_of({{L"main.dll", 10}, {L"data\\a.txt", 0}});
  EXPECT_TRUE(entry_index_is_sound(good.data(), good.size()));
  // An index of no files is just the end marker, two zero bytes, and is sound.
  EXPECT_TRUE(entry_index_is_sound(index_of({}).data(), 2));
  bytes trailing = good;
  trailing.push_back(0);
  // A name may have 1023 units, 1024 with its closing zero; one unit more makes the index unsound.
  bytes long_name = index_of({{std::wstring(1024, L'x'), 1}});
  bytes longest_name = index_of({{std::wstring(1023, L'x'), 1}});
  EXPECT_TRUE(entry_index_is_sound(longest_name.data(), longest_name.size()));
  const bytes unsound[] = {
      bytes(good.begin(), good.end() - 2),    // no end marker
      bytes(good.begin(), good.begin() + 20), // a size cut short
      trailing,
      long_name,
      bytes(),
      bytes{'a'},
  };
  for (const bytes &b : unsound)
    EXPECT_FALSE(entry_index_is_sound(b.data(), b.size())) << b.size();
}

// Builds a small real tree in the temporary folder for each test: main.dll with 10 bytes and an
// empty data\a.txt. The process id in the folder's name keeps test programs that run at the same
// time apart.
class IndexedTree : public ::testing::Test {
protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW ends its path with a backslash, so the folder name can follow directly.
    root = std::wstring(temp) + L"peltra_index_test_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW((root + L"\\data").c_str(), nullptr);
    write(L"main.dll", "0123456789");
    write(L"data\\a.txt", "");
  }
  // Removes the contents before the folders, since RemoveDirectoryW takes only empty ones. A test
  // may have left a.txt as a file or as a directory, so both removals are tried and the one that
  // does not apply simply fails.
  void TearDown() override {
    DeleteFileW((root + L"\\main.dll").c_str());
    DeleteFileW((root + L"\\data\\a.txt").c_str());
    RemoveDirectoryW((root + L"\\data\\a.txt").c_str());
    RemoveDirectoryW((root + L"\\data").c_str());
    RemoveDirectoryW(root.c_str());
  }
  // Creates the file or replaces its whole content: CREATE_ALWAYS empties an existing file, so
  // writing a shorter text is how tests cut one. The file is opened without sharing, so the handle
  // has to be closed before a tree is checked.
  void write(const std::wstring &name, const std::string &text) {
    HANDLE file = CreateFileW((root + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
  }
  // The same answer on one thread and on several.
  bool matches() {
    bytes index = index_of({{L"main.dll", 10}, {L"data\\a.txt", 0}});
    bool one = tree_matches_index(index.data(), index.size(), root.c_str(), 1);
    for (unsigned threads = 2; threads <= 8; ++threads)
      EXPECT_EQ(tree_matches_index(index.data(), index.size(), root.c_str(), threads), one);
    return one;
  }
  std::wstring root;
};

TEST_F(IndexedTree, WholeTreeMatches) {
  EXPECT_TRUE(matches());
}

TEST_F(IndexedTree, MissingCutOrReplacedFilesDoNot) {
  write(L"main.dll", "012345678"); // cut
  EXPECT_FALSE(matches());
  // Makes main.dll whole again, so that the next mismatch can only come from a.txt.
  write(L"main.dll", "0123456789");
  DeleteFileW((root + L"\\data\\a.txt").c_str()); // gone
  EXPECT_FALSE(matches());
  // The index expects 0 bytes here, so a directory might pass if sizes alone were compared.
  CreateDirectoryW((root + L"\\data\\a.txt").c_str(), nullptr); // a directory in its place
  EXPECT_FALSE(matches());
}

// Names as the payload may spell them: each means the file that kernel32 makes of it when the
// tree is written, and a cut file is found whichever way its name is spelled.
TEST_F(IndexedTree, NamesSpelledOtherwiseMeanTheSameFiles) {
  // Windows path rules bring all of these to one file: letter case is ignored, slashes become
  // backslashes, doubled separators collapse, and a trailing dot or blank is dropped. The step
  // through x\.. is resolved in the text alone, so no folder x has to exist.
  const wchar_t *spellings[] = {L"data\\a.txt",  L"DATA\\A.TXT",    L"data/a.txt",
                                L"data\\a.txt.", L"data\\.\\a.txt", L"x\\..\\data\\a.txt",
                                L"data\\a.txt ", L"data\\\\a.txt"};
  for (const wchar_t *name : spellings) {
    bytes index = index_of({{L"main.dll", 10}, {name, 0}});
    // Expects one byte of a file that has none. Its refusal shows that the spelled name was really
    // looked up and its size compared, not passed over.
    bytes cut = index_of({{L"main.dll", 10}, {name, 1}});
    for (unsigned threads = 1; threads <= 2; ++threads) {
      EXPECT_TRUE(tree_matches_index(index.data(), index.size(), root.c_str(), threads)) << name;
      EXPECT_FALSE(tree_matches_index(cut.data(), cut.size(), root.c_str(), threads)) << name;
    }
  }
  // A name that no spelling turns into the file's.
  bytes other = index_of({{L"main.dll", 10}, {L"data\\a.txt.x", 0}});
  EXPECT_FALSE(tree_matches_index(other.data(), other.size(), root.c_str(), 1));
}

// A tree of 1200 files, checked on one to eight threads: a file gone or cut anywhere (first,
// in each thread's share, last) is found by every count of threads.
TEST_F(IndexedTree, ADamagedFileIsFoundWhicheverThreadChecksIt) {
  // Sizes run from 0 to 6 bytes in turn, so neighbouring files differ and empty ones occur
  // throughout.
  std::vector<std::pair<std::wstring, unsigned long long>> files;
  for (int i = 0; i < 1200; ++i) {
    std::wstring name = L"data\\f" + std::to_wstring(i) + L".bin";
    write(name, std::string(i % 7, 'x'));
    files.push_back({name, static_cast<unsigned long long>(i % 7)});
  }
  // The index does not list main.dll and a.txt, which are still in the tree; the check must pass
  // all the same, as only listed files count.
  bytes index = index_of(files);
  for (unsigned threads = 1; threads <= 8; ++threads)
    EXPECT_TRUE(tree_matches_index(index.data(), index.size(), root.c_str(), threads)) << threads;
  for (int damaged : {0, 1, 2, 3, 4, 5, 601, 1198, 1199}) {
    std::wstring path = root + L"\\" + files[damaged].first;
    // Odd numbers are cut by a byte, even ones deleted: file 601 has 601 % 7 = 6 bytes and is left
    // with 5, while file 1198 goes. The test for a size above 0 keeps the unsigned subtraction
    // below from wrapping.
    bool cut = damaged % 2 == 1 && files[damaged].second > 0;
    if (cut)
      write(files[damaged].first, std::string(files[damaged].second - 1, 'x'));
    else
      DeleteFileW(path.c_str());
    for (unsigned threads = 1; threads <= 8; ++threads)
      EXPECT_FALSE(tree_matches_index(index.data(), index.size(), root.c_str(), threads))
          << "file " << damaged << (cut ? " cut" : " gone") << ", " << threads << " threads";
    // Restores the file, so that each round has exactly one damaged file to find.
    write(files[damaged].first, std::string(files[damaged].second, 'x'));
  }
  // The fixture removes only its own two files, and the data folder could not be removed with
  // these still in it.
  for (const auto &file : files)
    DeleteFileW((root + L"\\" + file.first).c_str());
}

// The rows fit one thread plus one more for each full 256 files, held to 8 and to the number of
// processors, but at least 1. So 1791 files give 6 + 1 = 7 threads, 1792 give 8, and an unknown
// count of 0 processors still gives one.
TEST(EntryIndex, CheckThreads) {
  const struct {
    unsigned files, processors, threads;
  } cases[] = {
      {0, 8, 1},      {255, 8, 1},   {256, 8, 2},   {1004, 8, 4},  {16049, 8, 8},
      {16049, 15, 8}, {2048, 15, 8}, {1792, 15, 8}, {1791, 15, 7}, {16049, 1, 1},
      {16049, 2, 2},  {16049, 0, 1}, {600, 3, 3},
  };
  for (const auto &c : cases)
    EXPECT_EQ(check_threads_for(c.files, c.processors), c.threads)
        << c.files << " files, " << c.processors << " processors";
}

// A version directory is some text, a hyphen and 16 lower-case hex digits with nothing behind
// them. A leading tilde rules a name out even if the rest fits, which keeps staging folders from
// being taken for versions.
TEST(CacheVersions, VersionDirectoryNames) {
  EXPECT_TRUE(is_version_directory_name(L"1.2.0-0123456789abcdef"));
  EXPECT_TRUE(is_version_directory_name(L"x-0123456789abcdef"));
  EXPECT_FALSE(is_version_directory_name(L"-0123456789abcdef"));
  EXPECT_FALSE(is_version_directory_name(L"1.2.0-0123456789ABCDEF"));
  EXPECT_FALSE(is_version_directory_name(L"1.2.0_0123456789abcdef"));
  EXPECT_FALSE(is_version_directory_name(L"~staging_1_2"));
  EXPECT_FALSE(is_version_directory_name(L"~1.2.0-0123456789abcdef"));
  EXPECT_FALSE(is_version_directory_name(L"1.2.0-0123456789abcdef.lock"));
}

} // namespace
