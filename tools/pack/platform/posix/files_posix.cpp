// Files through POSIX descriptors.
#include "tools/pack/errors.h"
#include "tools/pack/platform/platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace peltra::pack::os {

namespace {

// Wraps open, read, write and close so that callers see either a finished transfer or an
// exception. The loops carry on after short transfers and after EINTR. read_at and write_at use
// pread and pwrite, so they leave the position that read_up_to and write_all advance. A File owns
// one descriptor, and moving it leaves -1 behind, so two owners never close the same one.
int fd(const File &file) {
  return static_cast<int>(file.native());
}

} // namespace

std::string system_error_text() {
  return std::strerror(errno);
}

// Without the self check, an object assigned to itself would close its descriptor and then keep
// the dead number.
File &File::operator=(File &&other) noexcept {
  if (this != &other) {
    if (valid())
      ::close(fd(*this));
    native_ = other.release();
  }
  return *this;
}

File::~File() {
  if (valid())
    ::close(fd(*this));
}

intptr_t File::release() {
  intptr_t native = native_;
  native_ = invalid;
  return native;
}

// release() empties the object before the result is known, so when this throws, the destructor
// does not close the descriptor a second time.
void File::close(const std::string &name) {
  if (::close(static_cast<int>(release())) != 0)
    fail_system("cannot write '" + name + "'");
}

File open_for_reading(const std::string &path) {
  int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (opened < 0)
    fail_system("cannot open '" + path + "'");
  return File(opened);
}

uint64_t file_size(const File &file, const std::string &path) {
  struct stat st;
  if (::fstat(fd(file), &st) != 0)
    fail_system("cannot examine '" + path + "'");
  // st_size is a usable length only for regular files; a directory or a pipe is refused here.
  if (!S_ISREG(st.st_mode))
    throw Failure("'" + path + "' is not a regular file");
  return static_cast<uint64_t>(st.st_size);
}

size_t read_up_to(const File &file, void *buffer, size_t count, const std::string &path) {
  auto *out = static_cast<unsigned char *>(buffer);
  size_t done = 0;
  while (done < count) {
    // One read may return less than asked: of 100 bytes, 60 may come first and the remaining 40 on
    // the next turn.
    ssize_t n = ::read(fd(file), out + done, count - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      fail_system("cannot read '" + path + "'");
    if (n == 0)
      break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void read_at(const File &file, void *buffer, size_t count, uint64_t offset,
             const std::string &path) {
  auto *out = static_cast<unsigned char *>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd(file), out + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      fail_system("cannot read '" + path + "'");
    // End of file before `count` bytes is a Failure with its own text, since pread reports no
    // error and errno would say nothing about it.
    if (n == 0)
      throw Failure("'" + path + "' ends early: wanted " + std::to_string(count) +
                    " bytes at offset " + std::to_string(offset));
    done += static_cast<size_t>(n);
  }
}

void write_all(const File &file, const void *buffer, size_t count, const std::string &path) {
  const auto *in = static_cast<const unsigned char *>(buffer);
  while (count > 0) {
    ssize_t n = ::write(fd(file), in, count);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      fail_system("cannot write '" + path + "'");
    in += n;
    count -= static_cast<size_t>(n);
  }
}

void write_at(const File &file, const void *buffer, size_t count, uint64_t offset,
              const std::string &path) {
  const auto *in = static_cast<const unsigned char *>(buffer);
  while (count > 0) {
    ssize_t n = ::pwrite(fd(file), in, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      fail_system("cannot write '" + path + "'");
    in += n;
    // pwrite does not advance anything itself, so the offset has to move along with the buffer.
    offset += static_cast<uint64_t>(n);
    count -= static_cast<size_t>(n);
  }
}

} // namespace peltra::pack::os
