/*
 * Reads the three-level resource tree of a PE image into memory, then edits or searches that copy.
 * read_resource_tree makes one TreeReader, whose methods call each other down the levels, read by
 * offsets from the root directory and draw on budgets shared by the whole walk. check_data_total
 * has to come after the walk, because it sums the places that data_entry gathered. The put, remove
 * and find functions touch only the tree in memory and match integer names alone. Resource data is
 * not read here: a resource from the image is kept as a file offset and a size.
 */
#include "tools/pack/pe/resource_tree.h"

#include "tools/pack/errors.h"
#include "tools/pack/platform/platform.h"

#include <algorithm>

namespace peltra::pack {

namespace {

// In an entry's first field this bit marks a string name, in its second a subdirectory; the lower
// 31 bits are then an offset from the root directory. 0x80000120 as a target means a subdirectory
// at offset 0x120.
constexpr uint32_t high_bit = 0x80000000u;

class TreeReader {
public:
  TreeReader(const PeImage &image, const os::File &fd, uint32_t rva) : image_(image), fd_(fd) {
    const Section *section = image.section_at(rva);
    if (!section)
      malformed("the resource directory lies outside every section");
    uint32_t inside = rva - section->virtual_address;
    // Offsets in the tree count from the root directory, not from the section's start, so both
    // values are moved up by `inside`: a directory 0x200 bytes into 0x1000 mapped bytes leaves a
    // span of 0xE00.
    base_ = uint64_t{section->raw_offset} + inside;
    span_ = section->mapped_size() - inside;
    // A sound tree holds every 8-byte entry once; more visits than that mean a loop or
    // shared subtrees. Likewise its names: many entries that name one long string would be
    // read (and written again) once for each.
    budget_ = span_ / 8;
    name_budget_ = span_;
  }

  // Resources whose data overlap without being the same bytes are copied each on its own: their
  // sum, which bounds the new resource section, may not exceed the file.
  void check_data_total() {
    // Sorting puts equal places side by side for std::unique, so that entries sharing the very
    // same offset and size count once. Places (100, 50), (100, 50) and (120, 50) add up to 100,
    // not 150.
    std::sort(places_.begin(), places_.end());
    places_.erase(std::unique(places_.begin(), places_.end()), places_.end());
    uint64_t total = 0;
    for (const auto &[offset, size] : places_)
      total += size;
    if (total > image_.file_size)
      malformed("its resources name " + std::to_string(total) +
                " bytes of data in all, more "
                "than the file's " +
                std::to_string(image_.file_size) + ": their data overlap");
  }

  // Reads the 16-byte table header, then its 8-byte entries, string and integer names together, in
  // file order. `level` is 0 for types, 1 for names and 2 for languages; entry calls back here for
  // the next level.
  ResourceDirectory directory(uint32_t offset, int level) {
    std::vector<unsigned char> head = bytes(offset, 16);
    ResourceDirectory dir;
    dir.characteristics = get_u32(head, 0);
    dir.time_stamp = get_u32(head, 4);
    dir.major_version = get_u16(head, 8);
    dir.minor_version = get_u16(head, 10);
    uint32_t count = uint32_t{get_u16(head, 12)} + get_u16(head, 14);
    // Charged before the table is read and not given back, so subtrees reached through several
    // entries use it up. A span of 800 bytes allows 100 entries in the whole tree.
    if (count > budget_)
      malformed("the resource directory has more entries than room for them (a loop?)");
    budget_ -= count;
    std::vector<unsigned char> table = bytes(offset + 16, 8 * count);
    for (uint32_t i = 0; i < count; ++i)
      dir.entries.push_back(entry(get_u32(table, 8 * i), get_u32(table, 8 * i + 4), level));
    return dir;
  }

private:
  [[noreturn]] void malformed(const std::string &reason) const {
    throw Failure("'" + image_.path + "' has a malformed resource section: " + reason);
  }

  // The sum is taken in 64 bits so that it cannot wrap, and the check comes before the allocation,
  // so a false count cannot ask for more memory than the span.
  std::vector<unsigned char> bytes(uint64_t offset, uint64_t count) const {
    if (offset + count > span_)
      malformed("an offset points past the end of the resource section");
    std::vector<unsigned char> out(count);
    os::read_at(fd_, out.data(), out.size(), base_ + offset, image_.path);
    return out;
  }

  ResourceEntry entry(uint32_t name, uint32_t target, int level) {
    ResourceEntry out;
    out.name = entry_name(name);
    bool is_directory = (target & high_bit) != 0;
    // Levels 0 and 1 must point to directories and level 2 to data, which also ends the recursion
    // at the third level.
    if (is_directory != (level < 2))
      malformed("the tree does not have the three levels type, name and language");
    if (is_directory)
      out.directory = std::make_unique<ResourceDirectory>(directory(target & ~high_bit, level + 1));
    else
      out.data = data_entry(target);
    return out;
  }

  // An integer name is the field itself. A string name is an offset to a 16-bit count of UTF-16
  // units, followed by the units without a terminator.
  ResourceName entry_name(uint32_t name) {
    ResourceName out;
    if (!(name & high_bit)) {
      out.id = name;
      return out;
    }
    out.is_string = true;
    uint32_t offset = name & ~high_bit;
    uint16_t length = get_u16(bytes(offset, 2), 0);
    // Compared before the subtraction, since the unsigned budget would otherwise wrap. A name of 4
    // units costs 2 + 8 = 10 bytes each time an entry refers to it.
    if (2 + 2 * uint64_t{length} > name_budget_)
      malformed("its entries' names add up to more than the section holds (one name for many "
                "entries?)");
    name_budget_ -= 2 + 2 * uint32_t{length};
    std::vector<unsigned char> units = bytes(offset + 2, 2 * uint64_t{length});
    for (uint16_t i = 0; i < length; ++i)
      out.text += static_cast<char16_t>(get_u16(units, 2 * i));
    return out;
  }

  ResourceData data_entry(uint32_t offset) {
    std::vector<unsigned char> raw = bytes(offset, 16);
    ResourceData out;
    uint32_t rva = get_u32(raw, 0);
    out.size = get_u32(raw, 4);
    out.code_page = get_u32(raw, 8);
    out.reserved = get_u32(raw, 12);
    // Unlike the other offsets in the tree, this one is an RVA, so it goes through the image's
    // sections to become a file offset.
    std::optional<uint64_t> where = image_.file_offset(rva, out.size);
    if (!where)
      malformed("a resource's data lies outside the image's sections");
    out.file_offset = *where;
    places_.push_back({out.file_offset, out.size});
    return out;
  }

  const PeImage &image_;
  const os::File &fd_;
  uint64_t base_ = 0;
  uint32_t span_ = 0;
  uint32_t budget_ = 0;
  uint32_t name_budget_ = 0;
  std::vector<std::pair<uint64_t, uint32_t>> places_; // each resource's data: offset, size
};

// Windows looks up integer names by binary search: they must stay in ascending order, after
// all string names.
ResourceEntry &child_with_id(ResourceDirectory &dir, uint32_t id) {
  // The first integer name not below `id` is either the match or the place to insert: with 3 and
  // 16 present, 10 goes in before 16. This relies on the integer names already ascending. The
  // reference returned lasts until the next insertion into or removal from `dir.entries`.
  auto at = std::find_if(dir.entries.begin(), dir.entries.end(), [&](const ResourceEntry &e) {
    return !e.name.is_string && e.name.id >= id;
  });
  if (at != dir.entries.end() && at->name.id == id)
    return *at;
  ResourceEntry fresh;
  fresh.name.id = id;
  return *dir.entries.insert(at, std::move(fresh));
}

} // namespace

ResourceDirectory read_resource_tree(const PeImage &image, const os::File &fd) {
  DataDirectory where = image.directory(pe::resource_directory);
  if (where.address == 0)
    return {};
  TreeReader reader(image, fd, where.address);
  ResourceDirectory root = reader.directory(0, 0);
  reader.check_data_total();
  return root;
}

namespace {

// A fresh name directory for `type` `id` with one language neutral entry, returned.
ResourceData &fresh_neutral_entry(ResourceDirectory &root, uint32_t type, uint32_t id) {
  ResourceEntry &type_entry = child_with_id(root, type);
  if (!type_entry.directory)
    type_entry.directory = std::make_unique<ResourceDirectory>();
  ResourceEntry &name = child_with_id(*type_entry.directory, id);
  // A new directory drops every language the resource had, while other names of the same type
  // stay. The entry added next keeps its default name, integer 0, which is the neutral language.
  name.directory = std::make_unique<ResourceDirectory>();
  name.directory->entries.emplace_back();
  return name.directory->entries.back().data;
}

// A plain scan that needs no ordering and, unlike child_with_id, adds nothing when the name is
// missing.
const ResourceEntry *child_named(const ResourceDirectory &dir, uint32_t id) {
  for (const ResourceEntry &e : dir.entries)
    if (!e.name.is_string && e.name.id == id)
      return &e;
  return nullptr;
}

} // namespace

void put_payload_resource(ResourceDirectory &root, uint32_t size) {
  ResourceData &data = fresh_neutral_entry(root, payload_resource_type, payload_resource_id);
  data.is_payload = true;
  data.size = size;
}

void put_made_resource(ResourceDirectory &root, uint32_t type, uint32_t id,
                       std::vector<unsigned char> bytes) {
  // Checked before the tree is touched, so a refusal leaves the old resource in place.
  if (bytes.size() > 0xFFFFFFFFu)
    throw Failure("a resource of " + std::to_string(bytes.size()) +
                  " bytes does not fit a PE image");
  ResourceData &data = fresh_neutral_entry(root, type, id);
  // The size has to be taken before `bytes` is moved from on the next line.
  data.size = static_cast<uint32_t>(bytes.size());
  data.made = std::make_shared<const std::vector<unsigned char>>(std::move(bytes));
}

// Works on a directory of any level: remove_resource passes it a type's directory, where the
// number matched is the resource's id.
void remove_resource_type(ResourceDirectory &root, uint32_t type) {
  root.entries.erase(std::remove_if(root.entries.begin(), root.entries.end(),
                                    [&](const ResourceEntry &e) {
                                      return !e.name.is_string && e.name.id == type;
                                    }),
                     root.entries.end());
}

void remove_resource(ResourceDirectory &root, uint32_t type, uint32_t id) {
  for (ResourceEntry &entry : root.entries)
    if (!entry.name.is_string && entry.name.id == type && entry.directory) {
      remove_resource_type(*entry.directory, id);
      // A type left without names is dropped too. The return must follow at once, because erasing
      // from `root.entries` invalidates the iterators of this loop.
      if (entry.directory->entries.empty())
        return remove_resource_type(root, type);
    }
}

std::optional<ResourceData> find_resource(const ResourceDirectory &root, uint32_t type,
                                          uint32_t id) {
  const ResourceEntry *type_entry = child_named(root, type);
  if (!type_entry || !type_entry->directory)
    return std::nullopt;
  const ResourceEntry *name = child_named(*type_entry->directory, id);
  if (!name || !name->directory || name->directory->entries.empty())
    return std::nullopt;
  const ResourceEntry *neutral = child_named(*name->directory, 0);
  return neutral ? neutral->data : name->directory->entries.front().data;
}

std::optional<ResourceData> find_payload_resource(const ResourceDirectory &root) {
  return find_resource(root, payload_resource_type, payload_resource_id);
}

} // namespace peltra::pack
