// resolve_final_path and shorten_directory_part on real files in a fresh directory below the
// temporary folder. Wine makes its own short names, so the tests compare round trips and the
// system's own short forms, never fixed names.
#include "paths/canonical_path.h"
#include "tests/windows/paths/guarded_buffer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Runs each path function on a guarded copy of a path and hands the outcome back as plain values.
// The tests call resolve and shorten, which both go through apply; it owns the buffer and checks
// the guard. The fixture builds a small tree for each test and takes it down afterwards. Expected
// paths come from short_form and long_form, which ask Windows directly.
const wchar_t long_directory[] = L"Long Directory Name";
const wchar_t long_file[] = L"Long File Name.txt";

// On success the length leaves out the terminator; with too small a buffer it is the size needed.
// Both that and a failure give an empty string, so callers must check for one before they compare.
std::wstring short_form(const std::wstring &path) {
  std::vector<wchar_t> text(32768);
  DWORD length = GetShortPathNameW(path.c_str(), text.data(), 32768);
  return length == 0 || length >= 32768 ? L"" : std::wstring(text.data(), length);
}

std::wstring long_form(const std::wstring &path) {
  std::vector<wchar_t> text(32768);
  DWORD length = GetLongPathNameW(path.c_str(), text.data(), 32768);
  return length == 0 || length >= 32768 ? L"" : std::wstring(text.data(), length);
}

// The handle shares nothing, so it is closed at once; left open, it would block the opens and
// deletions that follow.
bool create_file(const std::wstring &path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  CloseHandle(file);
  return true;
}

struct operation_result {
  bool completed;
  std::wstring path;
  bool unchanged; // the whole buffer, guard included, as it was before
};

// The function is told the buffer's exact size, so a write past it meets the guard. The snapshot
// is taken before the call, for tests that demand an untouched buffer after a refusal.
template <typename operation>
operation_result apply(operation canonicalise, const std::wstring &path, size_t capacity) {
  guarded_buffer buffer(capacity, path);
  std::wstring before = buffer.units();
  bool completed = canonicalise(buffer.data(), capacity);
  EXPECT_TRUE(buffer.guard_intact()) << "written past capacity: " << path;
  return {completed, buffer.text(), buffer.units() == before};
}

operation_result resolve(const std::wstring &path, size_t capacity = 4097) {
  return apply([](wchar_t *p, size_t c) { return resolve_final_path(p, c); }, path, capacity);
}

operation_result shorten(const std::wstring &path, size_t capacity = 4097) {
  return apply([](wchar_t *p, size_t c) { return shorten_directory_part(p, c); }, path, capacity);
}

class CanonicalPath : public testing::Test {
protected:
  void SetUp() override {
    wchar_t temporary[MAX_PATH + 1];
    ASSERT_NE(GetTempPathW(MAX_PATH + 1, temporary), 0u);
    // GetTempPathW ends its path with a backslash, so none is added. The process id keeps runs at
    // the same time apart.
    base_ = std::wstring(temporary) + L"peltra canonical " + std::to_wstring(GetCurrentProcessId());
    directory_ = base_ + L"\\" + long_directory;
    file_ = directory_ + L"\\" + long_file;
    ASSERT_TRUE(CreateDirectoryW(base_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(directory_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((base_ + L"\\x y").c_str(), nullptr));
    ASSERT_TRUE(create_file(file_));
    ASSERT_TRUE(create_file(base_ + L"\\x y\\f"));
    short_directory_ = short_form(directory_);
    // Without short names the long and short spellings would be equal and the tests would prove
    // nothing, so the setup fails instead.
    ASSERT_NE(short_directory_, L"");
    ASSERT_NE(short_directory_, directory_) << "the volume gives no short names";
  }

  void TearDown() override {
    // Windows does not remove a directory that is a process's current one, and two tests move into
    // base_. Files go before their directories, since RemoveDirectoryW takes only empty ones.
    SetCurrentDirectoryW(L"C:\\");
    DeleteFileW(file_.c_str());
    DeleteFileW((base_ + L"\\x y\\f").c_str());
    RemoveDirectoryW((base_ + L"\\x y").c_str());
    RemoveDirectoryW(directory_.c_str());
    RemoveDirectoryW(base_.c_str());
  }

  std::wstring base_, directory_, file_, short_directory_;
};

TEST_F(CanonicalPath, LongAndShortSpellingsOfOneFileBecomeOnePath) {
  std::wstring spellings[] = {file_, short_directory_ + L"\\" + long_file};
  std::wstring canonical[2];
  for (int i = 0; i < 2; ++i) {
    operation_result resolved = resolve(spellings[i]);
    ASSERT_TRUE(resolved.completed) << spellings[i];
    EXPECT_NE(resolved.path.substr(0, 4), L"\\\\?\\") << resolved.path;
    operation_result shortened = shorten(resolved.path);
    ASSERT_TRUE(shortened.completed) << resolved.path;
    canonical[i] = shortened.path;
  }
  EXPECT_EQ(canonical[0], canonical[1]);
  // Only the directory part may be short in the canonical path; the file's own name must still be
  // the long one.
  std::wstring name = std::wstring(L"\\") + long_file;
  ASSERT_GT(canonical[0].size(), name.size());
  EXPECT_EQ(canonical[0].substr(canonical[0].size() - name.size()), name);
  // Ignores case, as the two spellings of a path may differ in it and still name one file.
  EXPECT_EQ(CompareStringOrdinal(long_form(canonical[0]).c_str(), -1, file_.c_str(), -1, TRUE),
            CSTR_EQUAL)
      << long_form(canonical[0]);
}

TEST_F(CanonicalPath, ResolveCannotOpenDirectoriesOrMissingFiles) {
  const std::wstring refused[] = {directory_, directory_ + L"\\", base_ + L"\\missing.txt", L""};
  for (const std::wstring &path : refused) {
    operation_result result = resolve(path);
    EXPECT_FALSE(result.completed) << path;
    EXPECT_TRUE(result.unchanged) << path;
  }
}

TEST_F(CanonicalPath, ResolvedPathMayFillTheCapacityExactly) {
  HANDLE file = CreateFileW(file_.c_str(), 0, 7, nullptr, OPEN_EXISTING, 0x80, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::vector<wchar_t> final_path(4097);
  DWORD length = GetFinalPathNameByHandleW(file, final_path.data(), 4097, 0);
  CloseHandle(file);
  ASSERT_GT(length, file_.size()) << "the input must fit where the final path does not";

  operation_result fits = resolve(file_, length + 1);
  EXPECT_TRUE(fits.completed);
  EXPECT_EQ(fits.path, resolve(file_).path);
  operation_result too_long = resolve(file_, length);
  EXPECT_FALSE(too_long.completed);
  EXPECT_TRUE(too_long.unchanged);
}

TEST_F(CanonicalPath, ShortensTheDirectoryPartAndKeepsTheLastComponent) {
  // Must come before the table, whose short_form(long_directory) is looked up from the current
  // directory.
  ASSERT_TRUE(SetCurrentDirectoryW(base_.c_str()));
  // Where no short form can be had, the call still completes and the path stays as it was. In the
  // case with a forward slash the last backslash stands before the long directory, so only base_
  // is shortened.
  const struct {
    std::wstring path;
    std::wstring expected;
  } cases[] = {
      {file_, short_directory_ + L"\\" + long_file},
      {directory_ + L"\\", short_directory_ + L"\\"},
      // No backslash: the whole path is shortened (relative to the current directory).
      {long_directory, short_form(long_directory)},
      // A forward slash is no separator.
      {directory_ + L"/" + long_file,
       short_form(base_) + L"\\" + long_directory + L"/" + long_file},
      {base_ + L"\\missing directory\\" + long_file, base_ + L"\\missing directory\\" + long_file},
      {L"Q:\\no such drive\\x", L"Q:\\no such drive\\x"},
      {L"", L""},
  };
  for (const auto &c : cases) {
    // An empty expectation otherwise means that short_form failed; only the empty path may expect
    // one.
    if (!c.path.empty()) {
      ASSERT_NE(c.expected, L"") << "no short form to compare with: " << c.path;
    }
    operation_result result = shorten(c.path);
    EXPECT_TRUE(result.completed) << c.path;
    EXPECT_EQ(result.path, c.expected) << c.path;
  }
  // Shows that the case without a backslash had something to shorten.
  EXPECT_NE(short_form(long_directory), long_directory);
}

TEST_F(CanonicalPath, ShortenedPathMayFillTheCapacityExactly) {
  // "x y" is no 8.3 name, and its short form is longer than the name itself.
  ASSERT_TRUE(SetCurrentDirectoryW(base_.c_str()));
  std::wstring expected = short_form(L"x y") + L"\\f";
  // A longer result means that the input with its terminator still fits in the smaller capacity
  // below, so the refusal there is due to the result alone.
  ASSERT_GT(expected.size(), std::wstring(L"x y\\f").size());
  operation_result fits = shorten(L"x y\\f", expected.size() + 1);
  EXPECT_TRUE(fits.completed);
  EXPECT_EQ(fits.path, expected);
  operation_result too_long = shorten(L"x y\\f", expected.size());
  EXPECT_FALSE(too_long.completed);
  EXPECT_TRUE(too_long.unchanged);
}

} // namespace
