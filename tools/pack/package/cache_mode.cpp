/*
 * Makes the settings value and resources of a cache-mode package, and checks those of a finished
 * one. An IndexBuilder, told of each payload entry through begin, data and end, gathers the names,
 * sizes and, if asked, digests of the files that remain. complete_cache_mode turns these and the
 * payload's hash into resource edits. cache_mode_faults goes the other way: it decodes the stored
 * index and compares it, the content value and the entry hashes with what the payload gives.
 * Index, digests and stored hashes share one order, so position i means the same file in each.
 */
#include "tools/pack/package/cache_mode.h"

#include "tools/pack/names/names.h"
#include "tools/pack/names/utf.h"
#include "tools/pack/payload/payload_format.h"

// zstd's own copy of xxHash, compiled into the packer's zstd library under the ZSTD_ prefix:
// the hash comes with the compressor, and no second copy of it is needed.
#define XXH_STATIC_LINKING_ONLY
#include <common/xxhash.h>

#include <algorithm>

namespace peltra::pack {

namespace {

std::string entry_text(const IndexEntry &entry) {
  return "'" + printable(entry.name) + "' (" + std::to_string(entry.size) + " bytes)";
}

// Makes the lookup key for IndexBuilder; the index itself keeps the name as the payload spells it.
std::u16string upper_case(const std::u16string &name) {
  std::u16string out = name;
  for (char16_t &unit : out)
    unit = upper_case_unit(unit);
  return out;
}

} // namespace

uint64_t content_hash(const os::File &file, uint64_t offset, uint64_t size,
                      const std::string &name) {
  // The seed is part of the stored value: with another one, the content of packages already made
  // would no longer match their payload.
  XXH64_state_t state;
  XXH64_reset(&state, 0);
  std::vector<unsigned char> buffer(1 << 20);
  while (size > 0) {
    // The minimum is taken in 64 bits before narrowing, so a size beyond size_t is not cut. A
    // payload of 2.5 MiB is read as 1, 1 and 0.5 MiB.
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size));
    os::read_at(file, buffer.data(), chunk, offset, name);
    XXH64_update(&state, buffer.data(), chunk);
    offset += chunk;
    size -= chunk;
  }
  return XXH64_digest(&state);
}

std::u16string content_text(uint64_t hash) {
  std::u16string text(content_digits, u'0');
  // Fills from the last digit to the first, so leading zeros stay: 0x1F becomes 000000000000001f.
  for (size_t i = content_digits; i-- > 0; hash >>= 4)
    text[i] = u"0123456789abcdef"[hash & 0xF];
  return text;
}

// A file "a" of 5 bytes becomes 61 00, 00 00, 05 and seven zero bytes, then 00 00 for the end: 14
// bytes. The names must not be empty, since decode_entry_index takes an empty name for the end
// marker.
std::vector<unsigned char> encode_entry_index(const std::vector<IndexEntry> &entries) {
  std::vector<unsigned char> bytes;
  auto unit = [&](char16_t u) {
    bytes.push_back(static_cast<unsigned char>(u));
    bytes.push_back(static_cast<unsigned char>(u >> 8));
  };
  for (const IndexEntry &entry : entries) {
    for (char16_t u : entry.name)
      unit(u);
    unit(0);
    unsigned char size[8];
    store_u64_le(size, entry.size);
    bytes.insert(bytes.end(), size, size + sizeof size);
  }
  unit(0);
  return bytes;
}

std::optional<std::vector<IndexEntry>> decode_entry_index(const std::vector<unsigned char> &bytes,
                                                          std::string &fault) {
  std::vector<IndexEntry> entries;
  size_t at = 0;
  while (true) {
    std::u16string name;
    while (true) {
      // `at` stays at or below the size throughout, so the subtraction cannot wrap. Stopping
      // exactly between two entries means that the end marker is absent; a single odd byte left
      // over counts as a cut name.
      if (bytes.size() - at < 2) {
        fault = name.empty() && at == bytes.size()
                    ? "has no end marker (it stops after " + std::to_string(entries.size()) +
                          " entries)"
                    : "ends inside the name of entry " + std::to_string(entries.size() + 1);
        return std::nullopt;
      }
      char16_t unit = static_cast<char16_t>(bytes[at] | bytes[at + 1] << 8);
      at += 2;
      if (unit == 0)
        break;
      // Tested before the unit is added, so a name of exactly max_name_units still passes: its
      // zero unit has left the loop by then.
      if (name.size() == max_name_units) {
        fault = "names entry " + std::to_string(entries.size() + 1) + " with more than " +
                std::to_string(max_name_units) + " UTF-16 units, the launcher's limit";
        return std::nullopt;
      }
      name += unit;
    }
    if (name.empty())
      break;
    if (bytes.size() - at < 8) {
      fault = "ends inside the size of entry " + std::to_string(entries.size() + 1) + " ('" +
              printable(name) + "')";
      return std::nullopt;
    }
    entries.push_back({name, load_u64_le(bytes.data() + at)});
    at += 8;
  }
  if (at != bytes.size()) {
    fault = "has " + std::to_string(bytes.size() - at) + " bytes after its end marker";
    return std::nullopt;
  }
  return entries;
}

std::vector<unsigned char> encode_entry_hashes(const std::vector<Sha256Digest> &digests) {
  std::vector<unsigned char> bytes;
  for (const Sha256Digest &digest : digests)
    bytes.insert(bytes.end(), digest.begin(), digest.end());
  return bytes;
}

// emplace leaves a known name's place as it is, so "A.txt" of 10 bytes followed by "a.txt" of 20
// gives one entry, "A.txt" of 20. A new entry gets a blank digest at once, which keeps digests_ as
// long as entries_ even when no digests are made.
void IndexBuilder::begin(const std::u16string &name, uint64_t size) {
  auto [place, added] = places_.emplace(upper_case(name), entries_.size());
  current_ = place->second;
  if (added) {
    entries_.push_back({name, size});
    digests_.emplace_back();
  } else {
    entries_[current_].size = size;
    repeats_ = true;
  }
}

// May be called several times between begin and end. There is one running digest, so entries must
// come one after another and not interleaved.
void IndexBuilder::data(const unsigned char *bytes, size_t count) {
  if (digesting_)
    digest_.update(bytes, count);
}

void IndexBuilder::end() {
  // For a repeated name this overwrites the earlier file's digest, to go with the size that begin
  // replaced.
  if (digesting_)
    digests_[current_] = digest_.finish();
}

void complete_cache_mode(PackagePlan &plan, uint64_t hash, const std::vector<IndexEntry> &entries,
                         const std::vector<Sha256Digest> *digests) {
  // Must come before encode_settings, or the settings resource would go out without the content
  // value.
  put_setting(plan.settings, setting::content, content_text(hash));
  plan.edits.resources.push_back(
      {package_resource_type, settings_resource_id, encode_settings(plan.settings)});
  plan.edits.resources.push_back(
      {package_resource_type, entry_index_resource_id, encode_entry_index(entries)});
  // It is the presence of the hard_links setting that counts here; its value is not read.
  if (digests && !find_setting(plan.settings, setting::hard_links))
    plan.edits.resources.push_back(
        {package_resource_type, entry_hashes_resource_id, encode_entry_hashes(*digests)});
  else
    plan.edits.removed_resources.push_back({package_resource_type, entry_hashes_resource_id});
}

namespace {

// The entry hashes against the digests of the files the payload leaves (`listed` of them in the
// index, which matches the payload's entries).
std::string entry_hashes_fault(const std::vector<unsigned char> &hashes,
                               const std::vector<IndexEntry> &entries,
                               const std::vector<Sha256Digest> &digests) {
  // The length is checked first because the loop relies on it to stay inside `hashes`: 3 files
  // need 96 bytes. `digests` must hold at least one digest per entry. The first file that differs
  // ends the search.
  const size_t digest_bytes = std::tuple_size<Sha256Digest>::value;
  if (hashes.size() != digest_bytes * entries.size())
    return "the entry hashes (RT_RCDATA 31) are " + std::to_string(hashes.size()) +
           " bytes, where the index's " + std::to_string(entries.size()) + " files need " +
           std::to_string(digest_bytes * entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    if (!std::equal(digests[i].begin(), digests[i].end(), hashes.begin() + digest_bytes * i))
      return "the entry hashes (RT_RCDATA 31) give entry " + std::to_string(i + 1) + " " +
             entry_text(entries[i]) +
             " another SHA-256 than its bytes have: a new version's start would share another "
             "file in its place";
  return {};
}

} // namespace

std::vector<std::string> cache_mode_faults(const PackageSettings &settings, uint64_t hash,
                                           const std::optional<std::vector<unsigned char>> &index,
                                           const std::vector<IndexEntry> &entries,
                                           const std::optional<std::vector<unsigned char>> &hashes,
                                           const std::vector<Sha256Digest> &digests) {
  // A fault in the content value does not stop the checks, so it can be reported together with one
  // in the index. An index that is absent or cannot be decoded does stop them, as nothing after it
  // could be compared.
  std::vector<std::string> faults;
  const std::u16string *content = find_setting(settings, setting::content);
  std::u16string actual = content_text(hash);
  if (!content)
    faults.push_back("the package is in cache mode but its settings give no 'content', the "
                     "payload's hash that names its version directory");
  else if (*content != actual)
    faults.push_back("the settings' content is '" + printable(*content) +
                     "', but the payload's hash is '" + printable(actual) +
                     "': the launcher would take another package's tree for this one's");
  if (!index) {
    faults.push_back("the package is in cache mode but has no entry index (RT_RCDATA 29)");
    return faults;
  }
  std::string fault;
  std::optional<std::vector<IndexEntry>> listed = decode_entry_index(*index, fault);
  if (!listed) {
    faults.push_back("the entry index (RT_RCDATA 29) " + fault);
    return faults;
  }
  // With both ends given, the search stops at the end of the shorter list, so one list may be the
  // beginning of the other. For an index of a, b, c and a payload of a, c it stops at entry 2,
  // with b against c.
  auto mismatch = std::mismatch(listed->begin(), listed->end(), entries.begin(), entries.end());
  if (mismatch.first == listed->end() && mismatch.second == entries.end()) {
    // The stored hashes carry no names and follow the index's order, so comparing them makes sense
    // only once the index equals the payload's entries.
    std::string fault = hashes ? entry_hashes_fault(*hashes, entries, digests) : "";
    if (!fault.empty())
      faults.push_back(fault);
    return faults;
  }
  std::string where = "entry " + std::to_string(mismatch.first - listed->begin() + 1);
  std::string text = "the entry index (RT_RCDATA 29) lists " + std::to_string(listed->size()) +
                     " files and the payload has " + std::to_string(entries.size()) + "; " + where +
                     " of the index is ";
  // Either side may have run out here, and then there is no entry to print.
  text += mismatch.first == listed->end() ? "missing" : entry_text(*mismatch.first);
  text += ", where the payload has ";
  text += mismatch.second == entries.end() ? "no more entries" : entry_text(*mismatch.second);
  faults.push_back(text);
  return faults;
}

} // namespace peltra::pack
