// Files through Win32 handles, by wide \\?\ paths.
#include "tools/pack/errors.h"
#include "tools/pack/platform/platform.h"
#include "tools/pack/platform/windows/wide_path.h"

namespace peltra::pack::os {

namespace {

// Does the file transfers with Win32 handles kept as integers in a File, whose empty value -1 is
// also INVALID_HANDLE_VALUE. Each transfer is a loop of calls of at most 1 GiB, which goes on
// until everything is moved, the file ends or a call fails. The positioned ones pass the offset in
// an OVERLAPPED and hold a KeepPosition, so that sequential transfers on the same handle go on
// where they were.
HANDLE handle(const File &file) {
  return reinterpret_cast<HANDLE>(file.native());
}

// One ReadFile or WriteFile moves at most this much, well inside a DWORD.
constexpr size_t most_per_call = 1 << 30;

// The offset is split into two 32-bit halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
OVERLAPPED at_offset(uint64_t offset) {
  OVERLAPPED where = {};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

// A positioned transfer on a handle opened for synchronous use moves its file position too;
// put it back, so that positioned and sequential transfers can share a file.
class KeepPosition {
public:
  KeepPosition(const File &file, const std::string &path) : file_(file) {
    // Moving by zero from the current position changes nothing and reports where the position is.
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(handle(file), zero, &position_, FILE_CURRENT))
      fail_with(GetLastError(), "cannot examine '" + path + "'");
  }
  ~KeepPosition() { SetFilePointerEx(handle(file_), position_, nullptr, FILE_BEGIN); }

private:
  // Only a reference, so the File must outlive this object; in read_at and write_at it is the
  // caller's.
  const File &file_;
  LARGE_INTEGER position_;
};

} // namespace

std::string system_error_text() {
  return error_text(GetLastError());
}

// The handle held so far is closed first, and release() empties `other`, so each handle keeps one
// owner. The self check keeps an object from closing the handle it is about to keep.
File &File::operator=(File &&other) noexcept {
  if (this != &other) {
    if (valid())
      CloseHandle(handle(*this));
    native_ = other.release();
  }
  return *this;
}

File::~File() {
  if (valid())
    CloseHandle(handle(*this));
}

intptr_t File::release() {
  intptr_t native = native_;
  native_ = invalid;
  return native;
}

void File::close(const std::string &name) {
  // The object is emptied before the result is looked at, so the destructor does not close the
  // handle again when this throws.
  if (!CloseHandle(reinterpret_cast<HANDLE>(release())))
    fail_with(GetLastError(), "cannot write '" + name + "'");
}

File open_for_reading(const std::string &path) {
  // Sharing everything lets others read, write, rename or delete the file while it is open here.
  HANDLE opened = CreateFileW(native_path(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (opened == INVALID_HANDLE_VALUE)
    fail_with(GetLastError(), "cannot open '" + path + "'");
  return File(reinterpret_cast<intptr_t>(opened));
}

uint64_t file_size(const File &file, const std::string &path) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle(file), &info))
    fail_with(GetLastError(), "cannot examine '" + path + "'");
  // The attribute rules out directories, and the file type rules out consoles and pipes.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ||
      GetFileType(handle(file)) != FILE_TYPE_DISK)
    throw Failure("'" + path + "' is not a regular file");
  return (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

size_t read_up_to(const File &file, void *buffer, size_t count, const std::string &path) {
  auto *out = static_cast<unsigned char *>(buffer);
  size_t done = 0;
  while (done < count) {
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min(count - done, most_per_call));
    if (!ReadFile(handle(file), out + done, want, &got, nullptr))
      fail_with(GetLastError(), "cannot read '" + path + "'");
    // A successful read of zero bytes is the end of the file.
    if (got == 0)
      break;
    done += got;
  }
  return done;
}

void read_at(const File &file, void *buffer, size_t count, uint64_t offset,
             const std::string &path) {
  // Declared before the loop, so the position is restored also when a read below throws.
  KeepPosition keep(file, path);
  auto *out = static_cast<unsigned char *>(buffer);
  size_t done = 0;
  while (done < count) {
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min(count - done, most_per_call));
    OVERLAPPED where = at_offset(offset + done);
    if (!ReadFile(handle(file), out + done, want, &got, &where)) {
      DWORD code = GetLastError();
      // With an OVERLAPPED, a read that starts at the end fails with ERROR_HANDLE_EOF instead of
      // succeeding with zero bytes. Both are brought to got == 0, so they give the same "ends
      // early" message.
      if (code != ERROR_HANDLE_EOF)
        fail_with(code, "cannot read '" + path + "'");
      got = 0;
    }
    if (got == 0)
      throw Failure("'" + path + "' ends early: wanted " + std::to_string(count) +
                    " bytes at offset " + std::to_string(offset));
    done += got;
  }
}

void write_all(const File &file, const void *buffer, size_t count, const std::string &path) {
  const auto *in = static_cast<const unsigned char *>(buffer);
  while (count > 0) {
    DWORD wrote = 0;
    DWORD want = static_cast<DWORD>(std::min(count, most_per_call));
    if (!WriteFile(handle(file), in, want, &wrote, nullptr))
      fail_with(GetLastError(), "cannot write '" + path + "'");
    in += wrote;
    count -= wrote;
  }
}

void write_at(const File &file, const void *buffer, size_t count, uint64_t offset,
              const std::string &path) {
  KeepPosition keep(file, path);
  const auto *in = static_cast<const unsigned char *>(buffer);
  while (count > 0) {
    DWORD wrote = 0;
    DWORD want = static_cast<DWORD>(std::min(count, most_per_call));
    // Built anew for each call from the advanced offset; the call does not step it forward. For 3
    // GiB at offset 0 the full-sized calls start at 0, 1 GiB and 2 GiB.
    OVERLAPPED where = at_offset(offset);
    if (!WriteFile(handle(file), in, want, &wrote, &where))
      fail_with(GetLastError(), "cannot write '" + path + "'");
    in += wrote;
    offset += wrote;
    count -= wrote;
  }
}

} // namespace peltra::pack::os
