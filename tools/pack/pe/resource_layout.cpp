#include "tools/pack/pe/resource_layout.h"

#include "tools/pack/errors.h"

#include <map>
#include <unordered_map>

namespace peltra::pack {

namespace {

constexpr uint32_t high_bit = 0x80000000u;
constexpr uint32_t data_alignment = 8;

// Offsets of every piece, decided before anything is written.
class Planner {
public:
  explicit Planner(const ResourceDirectory &root) {
    // Tables breadth first, as resource compilers lay them out.
    std::vector<const ResourceDirectory *> level{&root};
    while (!level.empty()) {
      std::vector<const ResourceDirectory *> next;
      for (const ResourceDirectory *dir : level) {
        table_offsets_[dir] = cursor_;
        cursor_ += 16 + 8 * static_cast<uint64_t>(dir->entries.size());
        for (const ResourceEntry &e : dir->entries)
          if (e.directory)
            next.push_back(e.directory.get());
          else
            leaves_.push_back(&e.data);
      }
      level = std::move(next);
    }
    for (const ResourceData *leaf : leaves_) {
      data_entry_offsets_[leaf] = cursor_;
      cursor_ += 16;
    }
    place_strings(root);
    head_size_ = cursor_;
    place_blobs();
  }

  uint64_t table(const ResourceDirectory *dir) const { return table_offsets_.at(dir); }
  uint64_t data_entry(const ResourceData *data) const { return data_entry_offsets_.at(data); }
  uint64_t string(const ResourceName *name) const { return string_offsets_.at(name); }
  uint32_t blob(const ResourceData *data) const { return blob_offsets_.at(data); }
  uint64_t head_size() const { return head_size_; }
  uint64_t size() const { return cursor_; }
  const std::vector<ResourceBlob> &blobs() const { return blobs_; }

private:
  void place_strings(const ResourceDirectory &dir) {
    for (const ResourceEntry &e : dir.entries) {
      if (e.name.is_string) {
        string_offsets_[&e.name] = cursor_;
        cursor_ += 2 + 2 * static_cast<uint64_t>(e.name.text.size());
      }
      if (e.directory)
        place_strings(*e.directory);
    }
  }

  void place_blobs() {
    for (int payload = 0; payload < 2; ++payload)
      for (const ResourceData *leaf : leaves_)
        if (leaf->is_payload == (payload == 1))
          place_blob(leaf);
  }

  // Resources of the stub that name the same bytes of its file share them in the new section
  // too, so that the section is never larger than the data the stub holds.
  void place_blob(const ResourceData *leaf) {
    bool shared = !leaf->is_payload && !leaf->made;
    if (shared) {
      auto found = stub_places_.find({leaf->file_offset, leaf->size});
      if (found != stub_places_.end()) {
        blob_offsets_[leaf] = found->second;
        return;
      }
    }
    cursor_ = (cursor_ + data_alignment - 1) & ~uint64_t{data_alignment - 1};
    if (cursor_ > 0xFFFFFFFFu)
      throw Failure("the resources do not fit a PE image's 32-bit offsets");
    uint32_t offset = static_cast<uint32_t>(cursor_);
    blobs_.push_back({offset, leaf});
    blob_offsets_[leaf] = offset;
    if (shared)
      stub_places_.emplace(std::make_pair(leaf->file_offset, leaf->size), offset);
    cursor_ += leaf->size;
  }

  std::unordered_map<const ResourceDirectory *, uint64_t> table_offsets_;
  std::unordered_map<const ResourceData *, uint64_t> data_entry_offsets_;
  std::unordered_map<const ResourceName *, uint64_t> string_offsets_;
  std::vector<const ResourceData *> leaves_;
  std::vector<ResourceBlob> blobs_; // each written once
  std::unordered_map<const ResourceData *, uint32_t> blob_offsets_;
  std::map<std::pair<uint64_t, uint32_t>, uint32_t> stub_places_; // (file offset, size)
  uint64_t cursor_ = 0;
  uint64_t head_size_ = 0;
};

void put32(std::vector<unsigned char> &out, uint64_t at, uint64_t value) {
  for (int i = 0; i < 4; ++i)
    out[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

void put16(std::vector<unsigned char> &out, uint64_t at, uint64_t value) {
  out[at] = static_cast<unsigned char>(value);
  out[at + 1] = static_cast<unsigned char>(value >> 8);
}

class Writer {
public:
  Writer(const Planner &plan, uint32_t rva) : plan_(plan), rva_(rva), out_(plan.head_size()) {}

  void directory(const ResourceDirectory &dir) {
    uint64_t at = plan_.table(&dir);
    put32(out_, at, dir.characteristics);
    put32(out_, at + 4, dir.time_stamp);
    put16(out_, at + 8, dir.major_version);
    put16(out_, at + 10, dir.minor_version);
    uint64_t named = 0;
    for (const ResourceEntry &e : dir.entries)
      named += e.name.is_string ? 1 : 0;
    put16(out_, at + 12, named);
    put16(out_, at + 14, dir.entries.size() - named);
    for (size_t i = 0; i < dir.entries.size(); ++i)
      entry(dir.entries[i], at + 16 + 8 * i);
  }

  std::vector<unsigned char> take() { return std::move(out_); }

private:
  void entry(const ResourceEntry &e, uint64_t at) {
    if (e.name.is_string) {
      uint64_t s = plan_.string(&e.name);
      put32(out_, at, high_bit | s);
      put16(out_, s, e.name.text.size());
      for (size_t i = 0; i < e.name.text.size(); ++i)
        put16(out_, s + 2 + 2 * i, e.name.text[i]);
    } else {
      put32(out_, at, e.name.id);
    }
    if (e.directory) {
      put32(out_, at + 4, high_bit | plan_.table(e.directory.get()));
      directory(*e.directory);
    } else {
      uint64_t d = plan_.data_entry(&e.data);
      put32(out_, at + 4, d);
      put32(out_, d, uint64_t{rva_} + plan_.blob(&e.data));
      put32(out_, d + 4, e.data.size);
      put32(out_, d + 8, e.data.code_page);
      put32(out_, d + 12, e.data.reserved);
    }
  }

  const Planner &plan_;
  uint32_t rva_;
  std::vector<unsigned char> out_;
};

} // namespace

ResourceSectionLayout lay_out_resources(const ResourceDirectory &root, uint32_t rva) {
  Planner plan(root);
  if (uint64_t{rva} + plan.size() > 0xFFFFFFFFu)
    throw Failure("the resources (" + std::to_string(plan.size()) +
                  " bytes) do not fit a PE image's 32-bit address space");
  Writer writer(plan, rva);
  writer.directory(root);
  return {writer.take(), plan.blobs(), plan.size()};
}

} // namespace peltra::pack
