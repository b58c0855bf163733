#pragma once
// Thin, checked wrappers over POSIX file descriptors. Every failure throws a Failure that
// names the file.
#include <cstddef>
#include <cstdint>
#include <string>

namespace peltra::pack {

class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd &&other) noexcept : fd_(other.release()) {}
  Fd &operator=(Fd &&other) noexcept;
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();

private:
  int fd_ = -1;
};

Fd open_for_reading(const std::string &path);
uint64_t file_size(int fd, const std::string &path);

// Reads up to `count` bytes; fewer only at the end of the file.
size_t read_up_to(int fd, void *buffer, size_t count, const std::string &path);
// Reads exactly `count` bytes at `offset`, or fails naming what was being read.
void read_at(int fd, void *buffer, size_t count, uint64_t offset, const std::string &path);
void write_all(int fd, const void *buffer, size_t count, const std::string &path);
// Copies `count` bytes from `source` at `offset` to the current position of `target`.
void copy_range(int source, uint64_t offset, uint64_t count, int target, const std::string &from,
                const std::string &to);

} // namespace peltra::pack
