#pragma once
// Lays a resource tree out as the contents of a resource section at a given RVA: directory
// tables, data entries, name strings, then the data of every resource, the payload last so
// that it can be streamed in without being held in memory.
#include "tools/pack/pe/resource_tree.h"

#include <cstdint>
#include <vector>

namespace peltra::pack {

struct ResourceBlob {
  uint32_t offset; // inside the section
  const ResourceData *data;
};

struct ResourceSectionLayout {
  std::vector<unsigned char> head; // tables, data entries and strings
  std::vector<ResourceBlob> blobs; // in ascending offset order
  uint64_t size;                   // of the whole contents
};

// Throws when the contents would not fit the 32-bit fields of the format.
ResourceSectionLayout lay_out_resources(const ResourceDirectory &root, uint32_t rva);

} // namespace peltra::pack
