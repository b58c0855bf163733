#pragma once
// Bytes at offsets, from an open file or from memory: what the PE readers take, so that an
// image can be read from the disk (the stub, a library being packed) or from a payload being
// decoded (a library being verified).
#include "tools/pack/platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace peltra::pack {

class ByteSource {
public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Exactly `count` bytes at `offset`, or a Failure that names the source.
  virtual void read(void *buffer, size_t count, uint64_t offset) const = 0;
};

class FileBytes final : public ByteSource {
public:
  FileBytes(const os::File &file, const std::string &path);
  uint64_t size() const override { return size_; }
  void read(void *buffer, size_t count, uint64_t offset) const override;

private:
  const os::File &file_;
  const std::string &path_;
  uint64_t size_;
};

class MemoryBytes final : public ByteSource {
public:
  MemoryBytes(const std::vector<unsigned char> &bytes, const std::string &name)
      : bytes_(bytes), name_(name) {}
  uint64_t size() const override { return bytes_.size(); }
  void read(void *buffer, size_t count, uint64_t offset) const override;

private:
  const std::vector<unsigned char> &bytes_;
  const std::string &name_;
};

} // namespace peltra::pack
