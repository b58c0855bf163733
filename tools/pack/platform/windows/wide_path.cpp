/*
 * Converts text between UTF-8 and UTF-16, rewrites paths into their extended-length form and back,
 * and turns system error codes into thrown failures. Both text conversions ask for the length
 * first and then fill a buffer of that size. A path is widened and made absolute before its prefix
 * is chosen, and an error message passes through the narrowing step on its way into the exception.
 */
#include "tools/pack/platform/windows/wide_path.h"

#include "tools/pack/errors.h"

namespace peltra::pack::os {

namespace {

bool starts_with(const std::wstring &text, const wchar_t *prefix) {
  return text.compare(0, wcslen(prefix), prefix) == 0;
}

} // namespace

std::wstring widen(const std::string &text) {
  if (text.empty())
    return {};
  int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string narrow(const std::wstring &text) {
  if (text.empty())
    return {};
  int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), length,
                      nullptr, nullptr);
  return bytes;
}

std::wstring native_path(const std::string &path) {
  std::wstring wide = widen(path);
  if (starts_with(wide, L"\\\\?\\") || starts_with(wide, L"\\\\.\\") || wide.empty())
    return wide;
  std::wstring full(MAX_PATH, L'\0');
  while (true) {
    // On success the result excludes the terminator, so it is below the buffer size; otherwise it
    // is the size needed, terminator included. A 300-character result first returns 301, and the
    // second pass returns 300 and ends the loop.
    DWORD length =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0)
      return wide; // the call that uses it reports the fault
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);
  }
  if (starts_with(full, L"\\\\.\\"))
    return full;
  // A share's two leading backslashes give way to the prefix: \\server\share\f becomes
  // \\?\UNC\server\share\f.
  if (starts_with(full, L"\\\\"))
    return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string shown(const std::wstring &path) {
  // Must be tested before the shorter prefix, which also matches and would leave "UNC\" in the
  // text.
  if (starts_with(path, L"\\\\?\\UNC\\"))
    return "\\\\" + narrow(path.substr(8));
  if (starts_with(path, L"\\\\?\\"))
    return narrow(path.substr(4));
  return narrow(path);
}

std::string error_text(DWORD code) {
  wchar_t *message = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t *>(&message), 0, nullptr);
  std::wstring text = length ? std::wstring(message, length) : std::wstring();
  LocalFree(message);
  // The message's line end and full stop go, because the error number follows on the same line.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.'))
    text.pop_back();
  if (text.empty())
    return "error " + std::to_string(code);
  return narrow(text) + " (error " + std::to_string(code) + ")";
}

void fail_with(DWORD code, const std::string &what) {
  throw Failure(what + ": " + error_text(code));
}

} // namespace peltra::pack::os
