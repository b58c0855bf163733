// A version tree's record: its bytes from an index, its hashes and times, what is a sound
// record, the lookup by name; and which trees a start may share files from.
#include "launcher/cache/shared_files.h"
#include "launcher/cache/tree_record.h"
#include "tests/windows/launcher/index_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct file {
  std::wstring name;
  unsigned long long size, time;
  unsigned char hash;
};

const std::vector<file> files = {{L"main.dll", 10, 5, 0x11},
                                 {L"lib\\a.dll", 0, 7, 0x22},
                                 {L"lib\\A.dll", 3, 9, 0x33},
                                 {std::wstring(1023, L'x'), 1, 0, 0x44}};

bytes record_of(const std::vector<file> &list) {
  std::vector<std::pair<std::wstring, unsigned long long>> names;
  for (const file &f : list)
    names.push_back({f.name, f.size});
  bytes index = index_of(names), hashes;
  std::vector<unsigned long long> times;
  for (const file &f : list) {
    hashes.insert(hashes.end(), tree_record_hash_bytes, f.hash);
    times.push_back(f.time);
  }
  bytes record(tree_record_size(index.data(), index.size()));
  size_t made = compose_tree_record(record.data(), record.size(), index.data(), index.size(),
                                    hashes.data(), times.data());
  EXPECT_EQ(made, record.size());
  EXPECT_EQ(compose_tree_record(record.data(), record.size() - 1, index.data(), index.size(),
                                hashes.data(), times.data()),
            0u);
  return record;
}

TEST(TreeRecord, TheBytesAsWritten) {
  bytes record = record_of({files[0], files[1]});
  bytes expected = {'P', 'L', 'T', 'R', 'E', 'C', '0', '1'};
  put_u64(expected, 2);
  put_name(expected, L"main.dll");
  put_u64(expected, 10);
  put_u64(expected, 5);
  expected.insert(expected.end(), 32, 0x11);
  put_name(expected, L"lib\\a.dll");
  put_u64(expected, 0);
  put_u64(expected, 7);
  expected.insert(expected.end(), 32, 0x22);
  EXPECT_EQ(record, expected);
}

TEST(TreeRecord, EachFileIsFoundByItsExactNameAndACutRecordIsNotSound) {
  bytes record = record_of(files);
  uint64_t count = 0;
  ASSERT_TRUE(tree_record_is_sound(record.data(), record.size(), &count));
  ASSERT_EQ(count, files.size());
  std::vector<uint32_t> slots(record_table_slot_count(count));
  record_table table;
  ASSERT_TRUE(fill_record_table(&table, record.data(), record.size(), slots.data(), slots.size()));
  for (const file &f : files) {
    bytes name;
    put_name(name, f.name);
    record_file found;
    ASSERT_TRUE(find_record_file(&table, name.data(), f.name.size(), &found));
    EXPECT_EQ(found.size, f.size);
    EXPECT_EQ(found.last_write, f.time);
    EXPECT_EQ(bytes(found.hash, found.hash + 32), bytes(32, f.hash));
  }
  // Names are compared unit for unit: another case, a prefix or a longer name is another file.
  for (std::wstring other : {L"MAIN.DLL", L"main.dl", L"main.dlls", L"lib/a.dll"}) {
    bytes name;
    put_name(name, other);
    record_file found;
    EXPECT_FALSE(find_record_file(&table, name.data(), other.size(), &found)) << other.size();
  }
  bytes more = record;
  more.push_back(0);
  bytes wrong_count = record;
  wrong_count[8] = 5;
  bytes empty_name = record_of({});
  empty_name[8] = 1;
  empty_name.insert(empty_name.end(), 2 + 48, 0);
  const bytes unsound[] = {bytes(record.begin(), record.end() - 1),    more,       wrong_count,
                           bytes(record.begin(), record.begin() + 12), empty_name, bytes()};
  for (const bytes &b : unsound)
    EXPECT_FALSE(tree_record_is_sound(b.data(), b.size(), &count)) << b.size();
  bytes none = record_of({});
  EXPECT_TRUE(tree_record_is_sound(none.data(), none.size(), &count));
  EXPECT_EQ(count, 0u);
}

// The descriptor goes with a shared file: a protecting start takes only protected trees with a
// protected record where labels are kept, and any where none are (as it runs from any); a start
// that does not protect takes only trees that are not protected.
TEST(SharedFiles, WhichTreesAStartMayShareFrom) {
  struct row {
    bool protects, labels_kept, tree_protected, record_protected, may;
  };
  const row rows[] = {
      {true, true, true, true, true},     {true, true, true, false, false},
      {true, true, false, true, false},   {true, true, false, false, false},
      {true, false, false, false, true},  {true, false, true, true, true},
      {false, true, false, false, true},  {false, true, true, true, false},
      {false, false, false, false, true}, {false, true, false, true, true},
  };
  for (const row &r : rows)
    EXPECT_EQ(may_share_from(r.protects, r.labels_kept, r.tree_protected, r.record_protected),
              r.may)
        << r.protects << r.labels_kept << r.tree_protected << r.record_protected;
}

} // namespace
