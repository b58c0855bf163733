#include "tools/pack/pe/program_identity.h"

#include "tools/pack/errors.h"
#include "tools/pack/pe/pe_image.h"
#include "tools/pack/pe/resource_tree.h"
#include "tools/pack/platform/platform.h"

#include <map>
#include <set>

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

// Every icon of the tree by its integer id: language neutral, or else the first language, as
// find_resource takes it (which, once for each of thousands of ids, would search as often).
std::map<uint32_t, ResourceData> icons_by_id(const ResourceDirectory &root) {
  std::map<uint32_t, ResourceData> out;
  std::set<uint32_t> seen;
  const ResourceEntry *icons = type_entry(root, rt_icon);
  if (!icons)
    return out;
  for (const ResourceEntry &name : icons->directory->entries) {
    if (name.name.is_string || !seen.insert(name.name.id).second || !name.directory ||
        name.directory->entries.empty())
      continue;
    const ResourceData *data = &name.directory->entries.front().data;
    for (const ResourceEntry &language : name.directory->entries)
      if (!language.name.is_string && language.name.id == 0) {
        data = &language.data;
        break;
      }
    out.emplace(name.name.id, *data);
  }
  return out;
}

class Reader {
public:
  Reader(const os::File &file, const std::string &path, uint64_t file_size)
      : file_(file), path_(path), file_size_(file_size) {}

  std::vector<unsigned char> bytes(const ResourceData &data) const {
    if (data.size > largest_resource)
      throw Failure("a resource of " + std::to_string(data.size) + " bytes");
    std::vector<unsigned char> out(data.size);
    os::read_at(file_, out.data(), out.size(), data.file_offset, path_);
    return out;
  }

  // The first group in the tree's order (named groups first, then by number), as the shell
  // takes it for the file's icon; in its first language. An icon the group names more than
  // once, or two names of the same bytes, are read and stored once.
  IconGroup first_icon_group(const ResourceDirectory &root) const {
    const ResourceEntry *groups = type_entry(root, rt_group_icon);
    if (!groups || groups->directory->entries.empty())
      return {};
    const ResourceEntry &group = groups->directory->entries.front();
    if (!group.directory || group.directory->entries.empty())
      return {};
    std::vector<unsigned char> directory = bytes(group.directory->entries.front().data);
    if (directory.size() < group_header_size)
      return {};
    std::map<uint32_t, ResourceData> icons = icons_by_id(root);
    size_t count = directory[4] | directory[5] << 8;
    IconGroup out;
    std::map<uint32_t, size_t> by_id;                         // id -> image
    std::map<std::pair<uint64_t, uint32_t>, size_t> by_place; // (offset, size) -> image
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) {
      size_t at = group_header_size + i * group_entry_size;
      if (at + group_entry_size > directory.size())
        break;
      uint32_t id = directory[at + 12] | directory[at + 13] << 8;
      auto icon = icons.find(id);
      if (icon == icons.end())
        continue; // a group entry without its image shows nothing
      auto named = by_id.find(id);
      if (named == by_id.end()) {
        const ResourceData &data = icon->second;
        auto [place, fresh] =
            by_place.emplace(std::make_pair(data.file_offset, data.size), out.images.size());
        if (fresh) {
          // Distinct images that overlap would be read as often as the group names them.
          total += data.size;
          if (total > file_size_)
            throw Failure("its first icon group names images of " + std::to_string(total) +
                          " bytes in all, more than its file holds: they overlap");
          out.images.push_back(bytes(data));
        }
        named = by_id.emplace(id, place->second).first;
      }
      IconGroup::Entry entry;
      std::copy(directory.begin() + static_cast<long>(at),
                directory.begin() + static_cast<long>(at) + 12, entry.fields.begin());
      entry.image = named->second;
      for (size_t k = 0; k < 4; ++k)
        entry.fields[8 + k] = static_cast<unsigned char>(out.images[entry.image].size() >> (8 * k));
      out.entries.push_back(entry);
    }
    return out;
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
  uint64_t file_size_;
};

} // namespace

ProgramIdentity read_program_identity(const std::string &path, const std::string &shown) {
  ProgramIdentity identity;
  try {
    os::File file = os::open_for_reading(path);
    PeImage image = read_pe_image(file, path);
    identity.subsystem = get_u16(image.headers, image.optional_offset + pe::opt_subsystem);
    ResourceDirectory root = read_resource_tree(image, file);
    Reader reader(file, path, os::file_size(file, path));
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
