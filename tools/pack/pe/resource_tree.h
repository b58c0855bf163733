#pragma once
// An image's resource tree (type, name, language), read with every offset checked. The data
// of each resource stays in the file; the tree only says where it lies, so that attaching
// copies it unchanged.
#include "tools/pack/pe/pe_image.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace peltra::pack {

// Resource types by number, as the format defines them.
constexpr uint32_t rt_icon = 3;
constexpr uint32_t rt_group_icon = 14;
constexpr uint32_t rt_version = 16;
constexpr uint32_t rt_manifest = 24;

// Resource type RT_RCDATA and the payload's integer name.
constexpr uint16_t payload_resource_type = 10;
constexpr uint16_t payload_resource_id = 27;

struct ResourceName {
  bool is_string = false;
  uint32_t id = 0;
  std::u16string text;
};

struct ResourceData {
  bool is_payload = false; // the bytes come from the payload file, not from the image
  // Bytes the packer made (an icon, a version block): they come from memory.
  std::shared_ptr<const std::vector<unsigned char>> made;
  uint64_t file_offset = 0;
  uint32_t size = 0;
  uint32_t code_page = 0;
  uint32_t reserved = 0;
};

struct ResourceDirectory;

struct ResourceEntry {
  ResourceName name;
  std::unique_ptr<ResourceDirectory> directory; // levels one and two
  ResourceData data;                            // level three
};

struct ResourceDirectory {
  uint32_t characteristics = 0;
  uint32_t time_stamp = 0;
  uint16_t major_version = 0;
  uint16_t minor_version = 0;
  std::vector<ResourceEntry> entries;
};

// The image's tree; an empty root when it has none.
ResourceDirectory read_resource_tree(const PeImage &image, const os::File &file);

// Makes RT_RCDATA 27, language neutral, the payload's, in place of what was there.
void put_payload_resource(ResourceDirectory &root, uint32_t size);

// Makes resource `type` `id`, language neutral, hold `bytes`, in place of every language
// that was there.
void put_made_resource(ResourceDirectory &root, uint32_t type, uint32_t id,
                       std::vector<unsigned char> bytes);

// Drops every resource of `type`.
void remove_resource_type(ResourceDirectory &root, uint32_t type);
// Removes the resource of `type` and `id` (every language of it), if there is one.
void remove_resource(ResourceDirectory &root, uint32_t type, uint32_t id);

// Resource `type` `id` with an integer name, if any: language neutral, or else the first
// language, as the system's lookup finds it for a neutral user.
std::optional<ResourceData> find_resource(const ResourceDirectory &root, uint32_t type,
                                          uint32_t id);

// The payload resource of a tree, if any.
std::optional<ResourceData> find_payload_resource(const ResourceDirectory &root);

} // namespace peltra::pack
