/*
 * Opens a file and works out where its payload lies: the whole file when it does not begin with
 * "MZ", otherwise the payload resource inside the executable.
 */
#include "tools/pack/payload/payload_locate.h"

#include "tools/pack/errors.h"
#include "tools/pack/pe/pe_image.h"
#include "tools/pack/pe/resource_tree.h"

namespace peltra::pack {

namespace {

bool starts_with_mz(const os::File &file, uint64_t size, const std::string &path) {
  // A file too short for the two magic bytes counts as raw, so an empty file is left for
  // read_payload to refuse.
  if (size < 2)
    return false;
  unsigned char magic[2];
  os::read_at(file, magic, sizeof magic, 0, path);
  return magic[0] == 'M' && magic[1] == 'Z';
}

} // namespace

PayloadFile open_payload_file(const std::string &path) {
  PayloadFile file;
  file.file = os::open_for_reading(path);
  uint64_t size = os::file_size(file.file, path);
  file.size = size;
  file.name = path;
  if (!starts_with_mz(file.file, size, path))
    return file;
  PeImage image = read_pe_image(file.file, path);
  std::optional<ResourceData> payload = find_payload_resource(read_resource_tree(image, file.file));
  if (!payload)
    throw Failure("'" + path + "' is an executable without a payload resource (RT_RCDATA 27)");
  file.in_image = true;
  file.offset = payload->file_offset;
  file.size = payload->size;
  return file;
}

} // namespace peltra::pack
