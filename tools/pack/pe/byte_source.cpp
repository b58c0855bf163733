/*
 * Serves reads at given offsets from an open file or a byte vector, both of which the caller must
 * keep alive.
 */
#include "tools/pack/pe/byte_source.h"

#include "tools/pack/errors.h"

#include <cstring>

namespace peltra::pack {

FileBytes::FileBytes(const os::File &file, const std::string &path)
    : file_(file), path_(path), size_(os::file_size(file, path)) {}

void FileBytes::read(void *buffer, size_t count, uint64_t offset) const {
  os::read_at(file_, buffer, count, offset, path_);
}

void MemoryBytes::read(void *buffer, size_t count, uint64_t offset) const {
  // Subtracting after the first test avoids the overflow that offset + count could run into.
  if (offset > bytes_.size() || count > bytes_.size() - offset)
    throw Failure("'" + name_ + "' ends before byte " + std::to_string(offset + count));
  if (count > 0)
    std::memcpy(buffer, bytes_.data() + offset, count);
}

} // namespace peltra::pack
