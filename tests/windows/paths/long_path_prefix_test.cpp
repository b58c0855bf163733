// The long-path prefix rules on their own: removing it from what the final-path query could
// return, and adding it to full paths.
#include "paths/long_path_prefix.h"
#include "tests/windows/paths/guarded_buffer.h"

#include <gtest/gtest.h>

namespace {

TEST(LongPathPrefix, RemovesItForDrivesAndUncPathsOnly) {
  const struct {
    const wchar_t *path;
    const wchar_t *expected;
  } cases[] = {
      {L"\\\\?\\C:\\Apps\\tool.exe", L"C:\\Apps\\tool.exe"},
      {L"\\\\?\\UNC\\server\\share\\tool.exe", L"\\\\server\\share\\tool.exe"},
      // The unit at index 4 is not examined; only the colon at index 5 counts.
      {L"\\\\?\\1:\\tool.exe", L"1:\\tool.exe"},
      {L"\\\\?\\\u00e9:", L"\u00e9:"},
      {L"\\\\?\\Volume{0b1e0f3a-0000-0000-0000-100000000000}\\tool.exe",
       L"\\\\?\\Volume{0b1e0f3a-0000-0000-0000-100000000000}\\tool.exe"},
      {L"\\\\?\\unc\\server\\share\\tool.exe", L"\\\\?\\unc\\server\\share\\tool.exe"},
      {L"\\\\?\\Unc\\server\\share\\tool.exe", L"\\\\?\\Unc\\server\\share\\tool.exe"},
      {L"\\\\?\\UNC\\", L"\\\\"},
      {L"\\\\?\\C", L"\\\\?\\C"},
      {L"\\\\?\\", L"\\\\?\\"},
      {L"\\\\.\\C:\\tool.exe", L"\\\\.\\C:\\tool.exe"},
      {L"//?/C:/tool.exe", L"//?/C:/tool.exe"},
      {L"C:\\Apps\\tool.exe", L"C:\\Apps\\tool.exe"},
      {L"\\\\server\\share\\tool.exe", L"\\\\server\\share\\tool.exe"},
      {L"", L""},
  };
  for (const auto &c : cases) {
    std::wstring path = c.path;
    guarded_buffer buffer(path.size() + 1, path);
    remove_long_path_prefix(buffer.data(), buffer.capacity());
    EXPECT_EQ(buffer.text(), c.expected) << c.path;
    EXPECT_TRUE(buffer.guard_intact()) << c.path;
  }
}

TEST(LongPathPrefix, IsAddedToFullDrivePathsAndUncPaths) {
  const struct {
    const wchar_t *path;
    const wchar_t *expected; // null: refused
  } cases[] = {
      {L"C:\\Users\\u\\Temp\\onefile_1_2", L"\\\\?\\C:\\Users\\u\\Temp\\onefile_1_2"},
      {L"Z:\\", L"\\\\?\\Z:\\"},
      {L"\\\\server\\share\\dir", L"\\\\?\\UNC\\server\\share\\dir"},
      // Already in the long-path or the device namespace.
      {L"\\\\?\\C:\\dir", L"\\\\?\\C:\\dir"},
      {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
      {L"\\\\.\\C:\\dir", L"\\\\.\\C:\\dir"},
      // Not full paths: the system would resolve them against something, the prefix would not.
      {L"C:dir", nullptr},
      {L"C:", nullptr},
      {L"\\dir", nullptr},
      {L"dir\\file", nullptr},
      {L"\\\\", nullptr},
      {L"\\\\\\server", nullptr},
      {L"", nullptr},
  };
  for (const auto &c : cases) {
    guarded_buffer buffer(64, L"stale");
    bool added = add_long_path_prefix(buffer.data(), c.path, buffer.capacity());
    EXPECT_EQ(added, c.expected != nullptr) << c.path;
    EXPECT_EQ(buffer.text(), c.expected != nullptr ? c.expected : L"stale") << c.path;
    EXPECT_TRUE(buffer.guard_intact()) << c.path;
  }
}

TEST(LongPathPrefix, AddedOnlyWhenTheWholeResultFits) {
  // "\\?\\C:\\ab" is 9 units and its terminator.
  for (size_t capacity : {9u, 10u}) {
    guarded_buffer buffer(capacity, L"stale");
    bool added = add_long_path_prefix(buffer.data(), L"C:\\ab", buffer.capacity());
    EXPECT_EQ(added, capacity == 10) << capacity;
    EXPECT_EQ(buffer.text(), added ? L"\\\\?\\C:\\ab" : L"stale") << capacity;
    EXPECT_TRUE(buffer.guard_intact()) << capacity;
  }
  guarded_buffer unc(12, L"stale");
  EXPECT_FALSE(add_long_path_prefix(unc.data(), L"\\\\srv\\s", unc.capacity()));
  EXPECT_EQ(unc.text(), L"stale");
}

} // namespace
