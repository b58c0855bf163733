// Directories, extraction, the console and the program's own place on Windows.
//
// Whether a name is a link is decided by where it leads, not by its attributes: the name is
// opened, links followed, and the system's final path of what it reached is compared with the
// directory's own final path and the name. That covers symbolic links and junctions alike, and
// also Wine, which shows a Unix symbolic link to a file as a plain file.
#include "tools/pack/errors.h"
#include "tools/pack/names/utf.h"
#include "tools/pack/platform/platform.h"
#include "tools/pack/platform/windows/wide_path.h"

#include <memory>
#include <vector>

namespace peltra::pack::os {

// Lists, examines and creates files and directories by wide path, and writes to the console. The
// final path of an open handle is the measure throughout: list_directory compares it with the real
// directory plus the name to find links, and enter_directory does so to refuse them. Extraction
// builds each path from its parent's real path, so a Directory must hold a final path, and its
// open handle keeps that path valid. Functions that return a string convert the wide path back to
// UTF-8 at the end.
const char *const path_separators = "/\\";

const char *const unconvertible_name_reason =
    "the name holds a UTF-16 unit that is half of a pair only, and has no UTF-8 form; rename it";

namespace {

// Opens for looking only (no data access), sharing everything but deletion.
HANDLE open_to_examine(const std::wstring &path, bool follow, DWORD share) {
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS. Without `follow`, the link
  // itself is opened rather than what it leads to.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING, flags,
                     nullptr);
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// These codes mean that the name exists in the listing but its target cannot be reached, so
// entry_for reports a link without a target. Other codes, such as a denied access, stay errors.
bool leads_nowhere(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_CANT_RESOLVE_FILENAME || code == ERROR_CANT_ACCESS_FILE ||
         code == ERROR_INVALID_NAME;
}

// Wine (8.0) fails GetFinalPathNameByHandleW with ERROR_MORE_DATA for every path longer than
// MAX_PATH, whatever the buffer. Its FileNameInfo is whole: the path below the volume, which
// goes after the volume of the path the handle was opened by.
std::wstring final_path_by_name(HANDLE opened, const std::wstring &opened_by,
                                const std::string &path) {
  // Room for the longest Windows path, 32767 units of two bytes each, behind the structure's
  // header.
  std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + 2 * 32768);
  auto *name = reinterpret_cast<FILE_NAME_INFO *>(buffer.data());
  if (!GetFileInformationByHandleEx(opened, FileNameInfo, name, static_cast<DWORD>(buffer.size())))
    fail_with(GetLastError(), "cannot find the real path of '" + path + "'");
  std::wstring volume(opened_by.size() + 1, L'\0');
  if (!GetVolumePathNameW(opened_by.c_str(), volume.data(), static_cast<DWORD>(volume.size())))
    fail_with(GetLastError(), "cannot find the real path of '" + path + "'");
  volume.resize(wcslen(volume.c_str()));
  // The name from FileNameInfo begins with a backslash, so the volume must not end in one: "C:\"
  // and "\dir\f" give "\\?\C:\dir\f". A share "\\server\share" becomes "\\?\UNC\server\share"
  // below.
  while (!volume.empty() && volume.back() == L'\\')
    volume.pop_back();
  // In the form GetFinalPathNameByHandleW gives, so that the two compare.
  if (volume.compare(0, 4, L"\\\\?\\") != 0)
    volume = volume.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC\\" + volume.substr(2)
                                                : L"\\\\?\\" + volume;
  // FileNameLength counts bytes, and the name need not be terminated, so the length is divided by
  // the size of a unit.
  return volume + std::wstring(name->FileName, name->FileNameLength / sizeof(wchar_t));
}

std::wstring final_path(HANDLE opened, const std::wstring &opened_by, const std::string &path) {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    DWORD length =
        GetFinalPathNameByHandleW(opened, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 && GetLastError() == ERROR_MORE_DATA)
      return final_path_by_name(opened, opened_by, path);
    if (length == 0)
      fail_with(GetLastError(), "cannot find the real path of '" + path + "'");
    // On success the length excludes the terminator and is below the buffer size. Otherwise it is
    // the size needed, terminator included, and the call is repeated with a buffer that large.
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length);
  }
}

BY_HANDLE_FILE_INFORMATION information(HANDLE opened, const std::string &path) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(opened, &info))
    fail_with(GetLastError(), "cannot examine '" + path + "'");
  return info;
}

FileInfo info_of(const BY_HANDLE_FILE_INFORMATION &info) {
  FileInfo out;
  // Whatever is not a directory counts as regular. Kind::other appears in a listing only as the
  // default of an entry that leads nowhere.
  out.kind = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? Kind::directory : Kind::regular;
  out.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  // Volume serial and file index together identify the file, so two paths to one directory give
  // equal ids.
  out.id = {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  return out;
}

// unique_ptr skips the deleter only for null, and a failed CreateFileW gives INVALID_HANDLE_VALUE,
// so a Held is made only after that check.
struct HandleCloser {
  void operator()(void *opened) const { CloseHandle(opened); }
};
using Held = std::unique_ptr<void, HandleCloser>;

std::wstring join(const std::wstring &directory, const std::wstring &name) {
  if (!directory.empty() && (directory.back() == L'\\' || directory.back() == L'/'))
    return directory + name;
  return directory + L"\\" + name;
}

// UTF-8, except that a unit without its pair is written in the three-byte form a UTF-8 decoder
// refuses: the name is then refused rather than packed as something else.
std::string name_bytes(const std::wstring &name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t unit = static_cast<char16_t>(name[i]);
    // A high surrogate counts as paired only when a low one follows; `++i` below then consumes
    // both units.
    bool paired = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < name.size() &&
                  name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF;
    std::u16string piece =
        paired ? std::u16string{unit, static_cast<char16_t>(name[++i])} : std::u16string(1, unit);
    if (std::optional<std::string> utf8 = utf16_to_utf8(piece)) {
      out += *utf8;
    } else {
      // For a lone 0xD800 this writes the bytes ED A0 80.
      out += static_cast<char>(0xE0 | (unit >> 12));
      out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return out;
}

// `directory` is the path used for opening and `real_directory` its final path. In "\\?\C:\data",
// the name "a" is no link when it leads to "\\?\C:\data\a", and is one when it leads to
// "\\?\D:\x".
DirectoryEntry entry_for(const std::wstring &directory, const std::wstring &real_directory,
                         const std::wstring &name) {
  DirectoryEntry entry;
  entry.name = name_bytes(name);
  std::wstring path = join(directory, name);
  // Links are followed, so the info below is that of the target.
  HANDLE opened = open_to_examine(path, true, share_all);
  if (opened == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (!leads_nowhere(code))
      fail_with(code, "cannot examine '" + shown(path) + "'");
    entry.is_link = true;
    return entry;
  }
  Held held(opened);
  entry.info = info_of(information(opened, shown(path)));
  std::wstring real = final_path(opened, path, shown(path));
  if (real != join(real_directory, name)) {
    entry.is_link = true;
    entry.target = narrow(real);
  }
  return entry;
}

} // namespace

std::vector<DirectoryEntry> list_directory(const std::string &path) {
  std::wstring directory = native_path(path);
  // entry_for needs the final path of the directory itself. Otherwise, in a directory reached
  // through a link, every name would seem to lead elsewhere.
  std::wstring real_directory = widen(real_path(path));
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(join(directory, L"*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE)
    fail_with(GetLastError(), "cannot read the directory '" + path + "'");
  // real_path gives an empty string when it cannot open the directory. The search handle has no
  // owner object, so it is closed by hand before throwing.
  if (real_directory.empty()) {
    FindClose(search);
    fail_with(ERROR_PATH_NOT_FOUND, "cannot read the directory '" + path + "'");
  }
  std::vector<std::wstring> names;
  // The first call has already delivered one entry, so the loop handles an entry before asking for
  // the next.
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..")
      names.push_back(name);
  } while (FindNextFileW(search, &found));
  // Read before FindClose, which may change the last error. Only ERROR_NO_MORE_FILES means that
  // the listing is complete.
  DWORD code = GetLastError();
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES)
    fail_with(code, "cannot read the directory '" + path + "'");
  std::vector<DirectoryEntry> entries;
  for (const std::wstring &name : names)
    entries.push_back(entry_for(directory, real_directory, name));
  return entries;
}

FileInfo examine(const std::string &path) {
  HANDLE opened = open_to_examine(native_path(path), true, share_all);
  if (opened == INVALID_HANDLE_VALUE)
    fail_with(GetLastError(), "cannot examine '" + path + "'");
  Held held(opened);
  return info_of(information(opened, path));
}

std::string real_path(const std::string &path) {
  std::wstring native = native_path(path);
  HANDLE opened = open_to_examine(native, true, share_all);
  // Every failure to open gives an empty string, whatever the code; errors after the open are
  // thrown.
  if (opened == INVALID_HANDLE_VALUE)
    return {};
  Held held(opened);
  return narrow(final_path(opened, native, path));
}

std::string join_path(const std::string &directory, const std::string &name) {
  return narrow(join(widen(directory), widen(name)));
}

std::string shown_path(const std::string &real) {
  return shown(widen(real));
}

namespace {

// Where the file's own name begins: after the last separator, or after a drive's colon.
size_t name_start(const std::string &path) {
  size_t cut = path.find_last_of("/\\");
  if (cut != std::string::npos)
    return cut + 1;
  return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

} // namespace

std::string folder_of(const std::string &path) {
  size_t start = name_start(path);
  if (start == 0)
    return ".";
  // A root (\, C:\) or a drive's current folder (C:) keeps its last character.
  bool root = start == 1 || path[start - 1] == ':' || path[start - 2] == ':';
  // "C:\app.exe" has start 3 and keeps "C:\", "C:app.exe" keeps "C:", and "dir\app.exe" loses its
  // separator and gives "dir". The test for start 1 comes first, so that start - 2 is not taken
  // below zero.
  return path.substr(0, root ? start : start - 1);
}

std::string file_name_of(const std::string &path) {
  return path.substr(name_start(path));
}

Directory open_or_create_directory(const std::string &path) {
  std::wstring native = native_path(path);
  // ERROR_ALREADY_EXISTS is returned for a file of that name too, so the attributes are checked
  // once it is open.
  if (!CreateDirectoryW(native.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    fail_with(GetLastError(), "cannot create '" + path + "'");
  // A link given by the user is followed here. Deletion is not shared, so the directory cannot be
  // renamed or removed while the Directory lives.
  HANDLE opened = open_to_examine(native, true, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (opened == INVALID_HANDLE_VALUE)
    fail_with(GetLastError(), "cannot open the directory '" + path + "'");
  // The File takes the handle before the checks, so a throw below closes it.
  File held(reinterpret_cast<intptr_t>(opened));
  if (!(information(opened, path).dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    fail_with(ERROR_DIRECTORY, "cannot open the directory '" + path + "'");
  // The final path, not the one given, because enter_directory compares against paths built from
  // it.
  std::string real = narrow(final_path(opened, native, path));
  return Directory(std::move(held), real);
}

std::optional<Directory> enter_directory(const Directory &parent, const std::string &name,
                                         const std::string &shown_name) {
  std::wstring path = join(widen(parent.path()), widen(name));
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    fail_with(GetLastError(), "cannot create '" + shown_name + "'");
  // Without FILE_SHARE_DELETE: while this handle is open, nobody can rename or remove the
  // directory and put a link in its place.
  HANDLE opened = open_to_examine(path, false, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (opened == INVALID_HANDLE_VALUE)
    fail_with(GetLastError(), "cannot open '" + shown_name + "'");
  File held(reinterpret_cast<intptr_t>(opened));
  DWORD attributes = information(opened, shown_name).dwFileAttributes;
  // The attributes catch links and files that Windows marks as such. The comparison of paths also
  // catches a name that leads elsewhere without being marked; it works because the parent's path
  // is itself a final path.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      final_path(opened, path, shown_name) != path)
    return std::nullopt;
  return Directory(std::move(held), narrow(path));
}

std::optional<File> create_new_file(const Directory &parent, const std::string &name,
                                    const std::string &shown_name) {
  std::wstring path = join(widen(parent.path()), widen(name));
  // CREATE_NEW tests for the name and creates it in one step. A share mode of 0 keeps others from
  // opening the file until it is closed.
  HANDLE created = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (created == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
      return std::nullopt;
    fail_with(code, "cannot create '" + shown_name + "'");
  }
  return File(reinterpret_cast<intptr_t>(created));
}

namespace {

HANDLE standard(Stream stream) {
  return GetStdHandle(stream == Stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

} // namespace

bool write_text(Stream stream, const std::string &text) {
  HANDLE out = standard(stream);
  if (out == nullptr || out == INVALID_HANDLE_VALUE)
    return true; // started without that stream: nobody to tell
  DWORD mode;
  // This call succeeds only for a console. Output sent to a file or a pipe fails it and gets the
  // UTF-8 bytes unchanged.
  if (GetConsoleMode(out, &mode)) {
    std::wstring wide = widen(text);
    for (size_t done = 0; done < wide.size();) {
      DWORD wrote = 0;
      // Text of 10000 units goes out as 8192 and 1808; if the 8192nd unit is the first half of a
      // pair, as 8191 and 1809.
      size_t want = std::min<size_t>(wide.size() - done, 8192);
      // A pair of surrogates goes in one piece.
      if (want > 1 && done + want < wide.size() && wide[done + want - 1] >= 0xD800 &&
          wide[done + want - 1] <= 0xDBFF)
        --want;
      // Zero units written counts as a failure, or the loop would never end.
      if (!WriteConsoleW(out, wide.data() + done, static_cast<DWORD>(want), &wrote, nullptr) ||
          wrote == 0)
        return false;
      done += wrote;
    }
    return true;
  }
  for (size_t done = 0; done < text.size();) {
    DWORD wrote = 0;
    // At most 1 MiB per call, which also keeps the count within a DWORD.
    DWORD want = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 20));
    if (!WriteFile(out, text.data() + done, want, &wrote, nullptr))
      return false;
    done += wrote;
  }
  return true;
}

bool is_terminal(Stream stream) {
  DWORD mode;
  return GetConsoleMode(standard(stream), &mode) != 0;
}

bool enable_control_sequences(Stream stream) {
  DWORD mode;
  HANDLE console = standard(stream);
  // The new flag is added to the present mode, so the other settings stay. A stream that is not a
  // console fails the first call and gives false.
  return GetConsoleMode(console, &mode) &&
         SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

std::string own_directory() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0)
      fail_with(GetLastError(), "cannot find the directory of peltra-pack itself (pass --stub)");
    // A path that does not fit is cut off, and the returned length then equals the buffer size.
    // The buffer doubles from 260 to 520 and so on until the length is smaller.
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(2 * buffer.size());
  }
  return narrow(buffer.substr(0, buffer.find_last_of(L"\\/") + 1));
}

int processor_count() {
  // Counts the processors of all groups, since one group holds at most 64. Zero means failure and
  // gives 1.
  DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count > 0 ? static_cast<int>(count) : 1;
}

} // namespace peltra::pack::os
