/*
 * Builds a small compressed payload file, reads it back through read_payload and compares the
 * entries received with those put in. entry_list lays out the entries, PayloadFixture compresses
 * them and keeps the file for the test, and Recorder gathers what the reader hands over.
 */
#include "tools/pack/payload/payload_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>
#include <zstd.h>

namespace peltra::pack {
namespace {

struct Entry {
  std::u16string name;
  std::string data;
  bool operator==(const Entry &other) const { return name == other.name && data == other.data; }
};

class Recorder : public EntrySink {
public:
  void begin(const std::u16string &name, uint64_t) override { entries.push_back({name, ""}); }
  // May be called several times for one entry, so it appends; begin must have come first, or there
  // is no last entry.
  void data(const unsigned char *bytes, size_t count) override {
    entries.back().data.append(reinterpret_cast<const char *>(bytes), count);
  }
  void end() override {}
  std::vector<Entry> entries;
};

// Each entry is its name in little-endian UTF-16, a zero unit, an 8-byte size and the data. A lone
// zero unit, in the place of a name, ends the list.
std::string entry_list(const std::vector<Entry> &entries) {
  std::string out;
  for (const Entry &e : entries) {
    for (char16_t unit : e.name)
      out += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    out += std::string(2, '\0');
    for (int i = 0; i < 8; ++i)
      out += static_cast<char>(static_cast<uint64_t>(e.data.size()) >> (8 * i));
    out += e.data;
  }
  return out + std::string(2, '\0');
}

// A payload file with its trailer, for the reader to decode.
class PayloadFixture {
public:
  explicit PayloadFixture(const std::string &decoded) {
    std::string frame(ZSTD_compressBound(decoded.size()), '\0');
    frame.resize(ZSTD_compress(frame.data(), frame.size(), decoded.data(), decoded.size(), 3));
    std::string payload = "QJZ" + frame + std::string(3, '\0');
    // Taken before the loop, which makes payload longer as it runs.
    uint64_t stated = payload.size() + 8 - 8;
    for (int i = 0; i < 8; ++i)
      payload += static_cast<char>(stated >> (8 * i));
    path_ = testing::TempDir() + "payload-fixture.bin";
    // The unnamed stream is closed at the end of this statement, so the file is complete before it
    // is opened for reading.
    std::ofstream(path_, std::ios::binary) << payload;
    file_ = os::open_for_reading(path_);
    size_ = payload.size();
  }
  ~PayloadFixture() {
    // Closes the file first, as Windows does not normally remove one that is open.
    file_ = os::File();
    std::remove(path_.c_str());
  }
  // Points into this fixture, which must outlive the range.
  PayloadRange range() const { return {&file_, 0, size_, "fixture"}; }

private:
  std::string path_;
  os::File file_;
  uint64_t size_;
};

// The decoder hands out at most 128 KiB at a time; every field of the second entry is put
// across that boundary in turn.
TEST(PayloadReader, SplitsEntriesWhereverTheDecodedPiecesEnd) {
  for (size_t shift = 0; shift < 40; ++shift) {
    // The first entry has 20 bytes before its data, so the second starts at 131076 - shift. At
    // shift 4 that is the boundary itself, at 22 its size field meets it, and at 30 its data.
    std::vector<Entry> entries{{u"first", std::string(131072 - 16 - shift, 'a')},
                               {u"second\\\u00e9", "xyz"},
                               {u"empty", ""}};
    PayloadFixture payload(entry_list(entries));
    Recorder recorder;
    PayloadReport report = read_payload(payload.range(), recorder);
    ASSERT_EQ(recorder.entries, entries) << shift;
    EXPECT_EQ(report.entries, 3u);
    EXPECT_EQ(report.trailer_fault, "");
  }
}

} // namespace
} // namespace peltra::pack
