// Temporary files beside their target. Each is marked for deletion from the moment it exists,
// so that the system removes it however the run ends (an error, Ctrl+C, the console closed,
// the process killed); the mark is lifted only to rename the complete file into place.
#include "tools/pack/errors.h"
#include "tools/pack/platform/platform.h"
#include "tools/pack/platform/windows/wide_path.h"

namespace peltra::pack::os {

namespace {

HANDLE handle(const File &file) {
  return reinterpret_cast<HANDLE>(file.native());
}

// The directory of `path`, made absolute, and its last component.
std::pair<std::wstring, std::wstring> split(const std::string &path) {
  std::wstring full = native_path(path);
  size_t separator = full.find_last_of(L'\\');
  return {full.substr(0, separator), full.substr(separator + 1)};
}

bool mark_for_deletion(const File &file, bool doomed) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = doomed ? TRUE : FALSE;
  return SetFileInformationByHandle(handle(file), FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

// A new file "<directory>\<prefix><unique>", opened for reading and writing.
std::pair<File, std::wstring> create_unique(const std::wstring &directory,
                                            const std::wstring &prefix, DWORD flags,
                                            const std::string &beside, const char *what) {
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t unique[32];
    swprintf(unique, 32, L".%08lx%04x",
             static_cast<unsigned long>(GetTickCount()) ^ (GetCurrentProcessId() << 12),
             ++counter & 0xFFFF);
    std::wstring path = directory + L"\\" + prefix + unique;
    HANDLE created = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                 FILE_SHARE_READ, nullptr, CREATE_NEW, flags, nullptr);
    if (created != INVALID_HANDLE_VALUE)
      return {File(reinterpret_cast<intptr_t>(created)), path};
    DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
      fail_with(code, std::string("cannot create ") + what + " beside '" + beside + "'");
  }
  fail_with(ERROR_FILE_EXISTS, std::string("cannot create ") + what + " beside '" + beside + "'");
}

} // namespace

TempFile::TempFile(const std::string &target) : target_(target) {
  auto [directory, name] = split(target);
  auto [file, path] =
      create_unique(directory, L"." + name, FILE_ATTRIBUTE_NORMAL, target, "a file");
  file_ = std::move(file);
  path_ = narrow(path);
  // Where the file system cannot mark it, the destructor still removes it on every failure
  // that is not an interruption.
  cleanup_ = mark_for_deletion(file_, true) ? 1 : 0;
}

TempFile::~TempFile() {
  if (path_.empty())
    return;
  file_ = File();
  DeleteFileW(widen(path_).c_str());
}

void TempFile::commit(bool) {
  if (!FlushFileBuffers(handle(file_)))
    fail_with(GetLastError(), "cannot write '" + path_ + "'");
  if (cleanup_ == 1 && !mark_for_deletion(file_, false))
    fail_with(GetLastError(), "cannot keep '" + path_ + "'");
  file_.close(path_);
  if (!MoveFileExW(widen(path_).c_str(), native_path(target_).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    fail_with(GetLastError(), "cannot rename '" + path_ + "' to '" + target_ + "'");
  path_.clear();
}

File scratch_file_near(const std::string &beside) {
  std::wstring directory = split(beside).first;
  // Temporary: the system keeps it in memory as far as it can and writes it out only when it
  // must.
  return create_unique(directory, L".peltra-pack-scratch",
                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, beside,
                       "a scratch file")
      .first;
}

} // namespace peltra::pack::os
