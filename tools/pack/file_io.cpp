/*
 * Wraps POSIX file calls so that callers see complete transfers or an exception. The loops
 * continue after short transfers and retry when a signal interrupts a call. Fd owns one
 * descriptor, with -1 meaning none, and closes it on destruction; the free functions take plain
 * descriptors and leave them open.
 */
#include "tools/pack/file_io.h"

#include "tools/pack/errors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace peltra::pack {

// Reads errno, so it must be called before another system call can change it.
void fail_errno(const std::string &what) {
  throw Failure(what + ": " + std::strerror(errno));
}

Fd &Fd::operator=(Fd &&other) noexcept {
  // Without this test, moving an Fd onto itself would close the descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0)
    ::close(fd_);
}

// Hands ownership to the caller: the destructor then finds -1 and closes nothing.
int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Fd open_for_reading(const std::string &path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    fail_errno("cannot open '" + path + "'");
  return Fd(fd);
}

uint64_t file_size(int fd, const std::string &path) {
  struct stat st;
  if (::fstat(fd, &st) != 0)
    fail_errno("cannot examine '" + path + "'");
  if (!S_ISREG(st.st_mode))
    throw Failure("'" + path + "' is not a regular file");
  return static_cast<uint64_t>(st.st_size);
}

size_t read_up_to(int fd, void *buffer, size_t count, const std::string &path) {
  auto *out = static_cast<unsigned char *>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd, out + done, count - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      fail_errno("cannot read '" + path + "'");
    // Zero means the end of the file; the caller learns of it from a count smaller than requested.
    if (n == 0)
      break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void read_at(int fd, void *buffer, size_t count, uint64_t offset, const std::string &path) {
  auto *out = static_cast<unsigned char *>(buffer);
  size_t done = 0;
  while (done < count) {
    // pread leaves the file position alone, so read_at can be mixed with sequential reads on the
    // same descriptor.
    ssize_t n = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      fail_errno("cannot read '" + path + "'");
    if (n == 0)
      throw Failure("'" + path + "' ends early: wanted " + std::to_string(count) +
                    " bytes at offset " + std::to_string(offset));
    done += static_cast<size_t>(n);
  }
}

void write_all(int fd, const void *buffer, size_t count, const std::string &path) {
  const auto *in = static_cast<const unsigned char *>(buffer);
  while (count > 0) {
    ssize_t n = ::write(fd, in, count);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      fail_errno("cannot write '" + path + "'");
    in += n;
    count -= static_cast<size_t>(n);
  }
}

void copy_range(int source, uint64_t offset, uint64_t count, int target, const std::string &from,
                const std::string &to) {
  // Copies through a buffer of 1 MiB, so 2.5 MiB go in three steps of 1, 1 and 0.5 MiB. A source
  // that ends early throws after the earlier chunks were already written.
  std::vector<unsigned char> buffer(1 << 20);
  while (count > 0) {
    size_t chunk = count < buffer.size() ? static_cast<size_t>(count) : buffer.size();
    read_at(source, buffer.data(), chunk, offset, from);
    write_all(target, buffer.data(), chunk, to);
    offset += chunk;
    count -= chunk;
  }
}

} // namespace peltra::pack
