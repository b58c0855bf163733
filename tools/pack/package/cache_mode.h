#pragma once
// What cache mode adds to a package. The launcher unpacks the payload once into a version
// directory named by the payload's hash ("content" in the settings), so that a new build
// never finds an old tree, and later starts use that tree again after checking it against the
// entry index (RT_RCDATA 29): every file of the package with its size, which costs one look at
// each file's size instead of decoding anything. Beside the index, the entry hashes (RT_RCDATA 31):
// with them, a new version's first start shares each file that an earlier version's tree holds
// unchanged (a hard link) instead of writing it.
#include "tools/pack/package/package_image.h"
#include "tools/pack/payload/payload_reader.h"
#include "tools/pack/payload/sha256.h"
#include "tools/pack/platform/platform.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace peltra::pack {

constexpr uint32_t entry_index_resource_id = 29;  // of package_resource_type
constexpr uint32_t entry_hashes_resource_id = 31; // of package_resource_type

struct IndexEntry {
  std::u16string name; // as in the payload, backslash-separated
  uint64_t size;

  bool operator==(const IndexEntry &other) const {
    return name == other.name && size == other.size;
  }
};

// XXH64 (seed 0) of `size` bytes of `file` from `offset`: the whole payload resource.
uint64_t content_hash(const os::File &file, uint64_t offset, uint64_t size,
                      const std::string &name);
// The hash as the settings carry it: 16 lower-case hexadecimal digits.
std::u16string content_text(uint64_t hash);

// Each entry's name in UTF-16LE with a zero unit, then its size as a u64 little-endian; one
// zero unit (an empty name) ends the index.
std::vector<unsigned char> encode_entry_index(const std::vector<IndexEntry> &entries);
// Nothing when `bytes` is not an index of that form, with the reason in `fault`.
std::optional<std::vector<IndexEntry>> decode_entry_index(const std::vector<unsigned char> &bytes,
                                                          std::string &fault);

// The entry hashes: each file's SHA-256, 32 bytes each, in the entry index's order, and nothing
// else.
std::vector<unsigned char> encode_entry_hashes(const std::vector<Sha256Digest> &digests);

// The files an unpacked payload leaves, from its entries as they are decoded: an entry whose
// name is, but for case, one seen before replaces that file (the launcher creates every file
// anew, and Windows compares names without regard to case), so it keeps the first one's name
// and place in the order with the last one's size (and the last one's digest).
class IndexBuilder : public EntrySink {
public:
  // `digests`: also the SHA-256 of each file's bytes.
  explicit IndexBuilder(bool digests = false) : digesting_(digests) {}

  void begin(const std::u16string &name, uint64_t size) override;
  void data(const unsigned char *bytes, size_t count) override;
  void end() override;

  const std::vector<IndexEntry> &entries() const { return entries_; }
  const std::vector<Sha256Digest> &digests() const { return digests_; }
  // Whether an entry replaced the file of an earlier one.
  bool repeats() const { return repeats_; }

private:
  bool digesting_;
  bool repeats_ = false;
  size_t current_ = 0; // the entry being read, as its place in entries_
  Sha256 digest_;
  std::vector<IndexEntry> entries_;
  std::vector<Sha256Digest> digests_;
  std::unordered_map<std::u16string, size_t> places_; // upper-cased name -> index in entries_
};

// Puts the payload's hash into the planned settings and adds them and the entry index to the
// image's edits; with `digests` (one for each entry) the entry hashes too, unless the settings
// turn hard links off. A stub's entry hashes never stay without new ones.
void complete_cache_mode(PackagePlan &plan, uint64_t hash, const std::vector<IndexEntry> &entries,
                         const std::vector<Sha256Digest> *digests);

// What is wrong with a cache-mode package: its content value against the payload's hash, its
// entry index (nothing when it has none) against the payload's entries, and its entry hashes
// (none is sound: a package made before them, or with hard links off) against the digests of
// the payload's files. Empty when sound.
std::vector<std::string> cache_mode_faults(const PackageSettings &settings, uint64_t hash,
                                           const std::optional<std::vector<unsigned char>> &index,
                                           const std::vector<IndexEntry> &entries,
                                           const std::optional<std::vector<unsigned char>> &hashes,
                                           const std::vector<Sha256Digest> &digests);

} // namespace peltra::pack
