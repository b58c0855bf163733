/*
 * Opens a file and works out which of its bytes are the payload: the whole of a raw file, or the
 * payload resource of an executable, told apart by the first two bytes.
 */
#include "tools/pack/payload_locate.h"

#include "tools/pack/errors.h"
#include "tools/pack/pe_image.h"
#include "tools/pack/resource_tree.h"

namespace peltra::pack {

namespace {

bool starts_with_mz(int fd, uint64_t size, const std::string &path) {
  // A file too short for the signature counts as raw, rather than failing in the read.
  if (size < 2)
    return false;
  unsigned char magic[2];
  read_at(fd, magic, sizeof magic, 0, path);
  return magic[0] == 'M' && magic[1] == 'Z';
}

} // namespace

PayloadFile open_payload_file(const std::string &path) {
  PayloadFile file;
  file.fd = open_for_reading(path);
  // The range borrows this descriptor, which file.fd owns, so it is usable only while the
  // PayloadFile's descriptor stays open.
  int fd = file.fd.get();
  uint64_t size = file_size(fd, path);
  file.range = {fd, 0, size, path};
  if (!starts_with_mz(fd, size, path))
    return file;
  PeImage image = read_pe_image(fd, path);
  std::optional<ResourceData> payload = find_payload_resource(read_resource_tree(image, fd));
  if (!payload)
    throw Failure("'" + path + "' is an executable without a payload resource (RT_RCDATA 27)");
  file.range.offset = payload->file_offset;
  file.range.size = payload->size;
  return file;
}

} // namespace peltra::pack
