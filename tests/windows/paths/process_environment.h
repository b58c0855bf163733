// The test process's own variables and shell folders, for the path spec tests.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <shlobj.h>

#include <string>
#include <vector>

// Sets `name` to `value`; null removes it.
inline void set_variable(const wchar_t *name, const wchar_t *value) {
  ASSERT_TRUE(SetEnvironmentVariableW(name, value) || value == nullptr) << name;
}

// The variable's value; empty when it is absent.
inline std::wstring variable(const wchar_t *name) {
  std::vector<wchar_t> value(32768);
  DWORD length = GetEnvironmentVariableW(name, value.data(), 32768);
  return std::wstring(value.data(), length < 32768 ? length : 0);
}

// The shell's answer for `folder`, without trailing backslashes; empty when it has none.
inline std::wstring shell_folder(int folder) {
  wchar_t path[MAX_PATH];
  if (SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK)
    return L"";
  std::wstring text = path;
  while (!text.empty() && text.back() == L'\\')
    text.pop_back();
  return text;
}
