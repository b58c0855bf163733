#include "tools/pack/pe/program_identity.h"

#include "tools/pack/errors.h"
#include "tools/pack/pe/pe_image.h"
#include "tools/pack/pe/resource_tree.h"
#include "tools/pack/platform/platform.h"

namespace peltra::pack {

namespace {

constexpr size_t group_header_size = 6;
constexpr size_t group_entry_size = 14;
// Far more than any real resource; what a damaged tree could claim is not read whole.
constexpr uint32_t largest_resource = 16u << 20;

const ResourceEntry *type_entry(const ResourceDirectory &root, uint32_t type) {
  for (const ResourceEntry &entry : root.entries)
    if (!entry.name.is_string && entry.name.id == type && entry.directory)
      return &entry;
  return nullptr;
}

class Reader {
public:
  Reader(const os::File &file, const std::string &path) : file_(file), path_(path) {}

  std::vector<unsigned char> bytes(const ResourceData &data) const {
    if (data.size > largest_resource)
      throw Failure("a resource of " + std::to_string(data.size) + " bytes");
    std::vector<unsigned char> out(data.size);
    os::read_at(file_, out.data(), out.size(), data.file_offset, path_);
    return out;
  }

  // The first group in the tree's order (named groups first, then by number), as the shell
  // takes it for the file's icon; in its first language.
  std::vector<IconImage> first_icon_group(const ResourceDirectory &root) const {
    const ResourceEntry *groups = type_entry(root, rt_group_icon);
    if (!groups || groups->directory->entries.empty())
      return {};
    const ResourceEntry &group = groups->directory->entries.front();
    if (!group.directory || group.directory->entries.empty())
      return {};
    std::vector<unsigned char> directory = bytes(group.directory->entries.front().data);
    if (directory.size() < group_header_size)
      return {};
    size_t count = directory[4] | directory[5] << 8;
    std::vector<IconImage> images;
    for (size_t i = 0; i < count; ++i) {
      size_t at = group_header_size + i * group_entry_size;
      if (at + group_entry_size > directory.size())
        break;
      uint32_t id = directory[at + 12] | directory[at + 13] << 8;
      std::optional<ResourceData> icon = find_resource(root, rt_icon, id);
      if (!icon)
        continue; // a group entry without its image shows nothing
      IconImage image;
      std::copy(directory.begin() + static_cast<long>(at),
                directory.begin() + static_cast<long>(at) + 12, image.entry.begin());
      image.data = bytes(*icon);
      for (size_t k = 0; k < 4; ++k)
        image.entry[8 + k] = static_cast<unsigned char>(image.data.size() >> (8 * k));
      images.push_back(std::move(image));
    }
    return images;
  }

  std::optional<std::vector<unsigned char>> first(const ResourceDirectory &root,
                                                  uint32_t type) const {
    const ResourceEntry *entries = type_entry(root, type);
    if (!entries || entries->directory->entries.empty())
      return std::nullopt;
    const ResourceEntry &name = entries->directory->entries.front();
    if (!name.directory || name.directory->entries.empty())
      return std::nullopt;
    return bytes(name.directory->entries.front().data);
  }

private:
  const os::File &file_;
  const std::string &path_;
};

} // namespace

ProgramIdentity read_program_identity(const std::string &path, const std::string &shown) {
  ProgramIdentity identity;
  try {
    os::File file = os::open_for_reading(path);
    PeImage image = read_pe_image(file, path);
    identity.subsystem = get_u16(image.headers, image.optional_offset + pe::opt_subsystem);
    ResourceDirectory root = read_resource_tree(image, file);
    Reader reader(file, path);
    identity.icons = reader.first_icon_group(root);
    identity.version_block = reader.first(root, rt_version);
    if (std::optional<ResourceData> manifest = find_resource(root, rt_manifest, 1))
      identity.manifest = reader.bytes(*manifest);
  } catch (const Failure &failure) {
    identity = {};
    identity.fault = "the resources of '" + shown + "' cannot be read (" + failure.what() +
                     "), so the package keeps the launcher's";
  }
  return identity;
}

} // namespace peltra::pack
