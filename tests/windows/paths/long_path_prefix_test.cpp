// The long-path prefix rules on their own, as the final-path query could return them.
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

} // namespace
