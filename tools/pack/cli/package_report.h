#pragma once
// What list and verify show of a packed file before its entries: the package's identity and
// settings as the launcher takes them (product, company, version, subsystem, execution level,
// main library or program and its fixed arguments, cache mode, directory spec, what a long
// start shows), one "name: value" line each, which a person reads and a script splits at the
// first ": " (what follows a value in parentheses says where it comes from); or, for list
// --json, one JSON object with the entries. A raw payload has no settings and shows none.
#include "tools/pack/package/package_image.h"
#include "tools/pack/payload/payload_locate.h"
#include "tools/pack/pe/pe_image.h"
#include "tools/pack/pe/resource_tree.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace peltra::pack {

// The resources of a packed executable, read from the file on demand.
class PackedImage {
public:
  PackedImage(const os::File &file, const std::string &path);

  ImageResources resources() const;
  std::optional<std::vector<unsigned char>> resource(uint32_t type, uint32_t id) const;
  std::optional<std::vector<unsigned char>> rcdata(uint32_t id) const;
  uint16_t subsystem() const;

private:
  std::vector<unsigned char> bytes(const ResourceData &data) const;

  const os::File &file_;
  const std::string &path_;
  PeImage image_;
  ResourceDirectory tree_;
};

// The settings of a packed executable as the launcher reads them; nothing for a raw payload,
// a package without settings, or settings the launcher would refuse (with the reason in
// `fault`).
std::optional<PackageSettings> settings_of(const PayloadFile &file, const std::string &path,
                                           std::string *fault = nullptr);

// The entries as list shows them: names and sizes in payload order.
using ListedEntries = std::vector<std::pair<std::u16string, uint64_t>>;

// The lines before the entries; empty for a raw payload. `first` is the payload's first entry,
// the main library of a package that names no program.
std::string package_lines(const PayloadFile &file, const std::string &path,
                          const std::u16string &first);

// list --json: the file, its package (null for a raw payload), its entries and their totals.
std::string package_json(const PayloadFile &file, const std::string &path,
                         const ListedEntries &entries, const PayloadReport &report);

} // namespace peltra::pack
