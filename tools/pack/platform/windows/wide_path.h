#pragma once
// What the Windows side of the platform shares: text between UTF-8 and UTF-16, paths in the
// form the wide file functions take, and failures with the system's reason.
#include <windows.h>

#include <string>

namespace peltra::pack::os {

// Invalid UTF-8 (which no path the packer builds holds) becomes U+FFFD.
std::wstring widen(const std::string &text);
// An unpaired surrogate becomes U+FFFD.
std::string narrow(const std::wstring &text);

// `path` as an absolute path with the \\?\ prefix, so that no MAX_PATH limit applies: made
// absolute against the current directory (also "C:name", relative to drive C's), both
// separators taken, "." and ".." resolved. Device names (\\.\) and \\?\ paths stay as given.
std::wstring native_path(const std::string &path);
// Without the \\?\ or \\?\UNC\ prefix, for messages.
std::string shown(const std::wstring &path);

std::string error_text(DWORD code);
[[noreturn]] void fail_with(DWORD code, const std::string &what);

} // namespace peltra::pack::os
