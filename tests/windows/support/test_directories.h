// Removes a test's scratch directory with everything below it. The shell's delete: a test's own
// tidying, independent of the launcher's delete that some of the tests check.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>

inline void remove_test_tree(const std::wstring &root) {
  SHFILEOPSTRUCTW operation = {};
  std::wstring from = root + L'\0';
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  SHFileOperationW(&operation);
}
