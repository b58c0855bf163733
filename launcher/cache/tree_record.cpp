/*
 * Flattens an entry index, its hashes and its last-write times into one run of bytes, checks such
 * bytes when they are read back, and finds files in them by name. Composing walks the index twice
 * with the same loop, first to measure and then to fill, so both passes stop at the same entry.
 * Reading has a fixed order: tree_record_is_sound comes before fill_record_table, which does not
 * check the fields again, and find_record_file needs the filled table. The table holds offsets,
 * not copies, so the record's bytes must outlive it and every hash pointer a lookup gives.
 */
#include "launcher/cache/tree_record.h"

enum : size_t {
  record_header_bytes = 16,
  record_name_units_most = 1023,
  // After a name: its size, its last-write time and its hash.
  record_fields_bytes = 8 + 8 + tree_record_hash_bytes,
  // An index names a file, then its size.
  index_size_bytes = 8,
};

static const unsigned char record_magic[8] = {'P', 'L', 'T', 'R', 'E', 'C', '0', '1'};

static void put_u64(unsigned char *at, uint64_t value) {
  for (int i = 0; i < 8; ++i)
    at[i] = static_cast<unsigned char>(value >> (8 * i));
}

static uint64_t u64_at(const unsigned char *at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = value << 8 | at[i];
  return value;
}

static bool unit_is_zero(const unsigned char *at) {
  return at[0] == 0 && at[1] == 0;
}

// The units of the name at `offset` before its zero unit; false when it does not end within
// `size` bytes or is longer than a name may be.
static bool name_units(const unsigned char *bytes, size_t size, size_t offset, size_t *units) {
  // The bound is inclusive: a name of 1023 units has its zero unit at count 1023.
  for (size_t count = 0; count <= record_name_units_most; ++count) {
    if (offset + 2 * count + 2 > size)
      return false;
    if (unit_is_zero(bytes + offset + 2 * count)) {
      *units = count;
      return true;
    }
  }
  return false;
}

size_t tree_record_size(const unsigned char *index, size_t index_size) {
  size_t total = record_header_bytes, offset = 0, units = 0;
  while (name_units(index, index_size, offset, &units) && units > 0) {
    // A name of 5 units takes 12 + 48 = 60 bytes here but 12 + 8 = 20 in the index, hence two
    // separate running totals.
    total += 2 * units + 2 + record_fields_bytes;
    offset += 2 * units + 2 + index_size_bytes;
  }
  return total;
}

size_t compose_tree_record(unsigned char *out, size_t capacity, const unsigned char *index,
                           size_t index_size, const unsigned char *hashes,
                           const unsigned long long *last_writes) {
  size_t needed = tree_record_size(index, index_size);
  // Checked before the first write, so a buffer that is too small stays untouched.
  if (needed > capacity)
    return 0;
  size_t at = record_header_bytes, offset = 0, units = 0;
  uint64_t count = 0;
  while (name_units(index, index_size, offset, &units) && units > 0) {
    size_t name_bytes = 2 * units + 2;
    for (size_t i = 0; i < name_bytes; ++i)
      out[at + i] = index[offset + i];
    at += name_bytes;
    offset += name_bytes;
    put_u64(out + at, u64_at(index + offset));
    put_u64(out + at + 8, last_writes[count]);
    for (size_t i = 0; i < tree_record_hash_bytes; ++i)
      out[at + 16 + i] = hashes[count * tree_record_hash_bytes + i];
    at += record_fields_bytes;
    offset += index_size_bytes;
    ++count;
  }
  // The header comes last because the count is known only after the loop, which began past its 16
  // bytes.
  for (size_t i = 0; i < sizeof record_magic; ++i)
    out[i] = record_magic[i];
  put_u64(out + 8, count);
  return at;
}

bool tree_record_is_sound(const unsigned char *bytes, size_t size, uint64_t *count) {
  if (size < record_header_bytes)
    return false;
  for (size_t i = 0; i < sizeof record_magic; ++i)
    if (bytes[i] != record_magic[i])
      return false;
  uint64_t files = u64_at(bytes + 8);
  size_t offset = record_header_bytes, units = 0;
  // A count far too large for the bytes ends at the first entry that does not fit, so `size`
  // bounds the loop.
  for (uint64_t i = 0; i < files; ++i) {
    if (!name_units(bytes, size, offset, &units) || units == 0)
      return false;
    offset += 2 * units + 2;
    // name_units has shown that offset is at most size, so the subtraction cannot wrap.
    if (size - offset < record_fields_bytes)
      return false;
    offset += record_fields_bytes;
  }
  *count = files;
  return offset == size;
}

// FNV-1a over the name's bytes.
static uint64_t name_hash(const unsigned char *name, size_t units) {
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < 2 * units; ++i)
    hash = (hash ^ name[i]) * 1099511628211ull;
  return hash;
}

size_t record_table_slot_count(uint64_t count) {
  size_t slots = 16;
  // A power of two lets a mask pick the slot, and at most half the slots fill, so probing always
  // meets an empty one: 8 files get 16 slots, 9 get 32.
  while (slots < 2 * count)
    slots *= 2;
  return slots;
}

// Slots hold a file's offset in the record plus one; zero is an empty slot.
bool fill_record_table(record_table *table, const unsigned char *bytes, size_t size,
                       uint32_t *slots, size_t slot_count) {
  // Every offset plus one must fit a 32-bit slot.
  if (size >= 0xFFFFFFFFu)
    return false;
  table->bytes = bytes;
  table->slots = slots;
  table->slot_count = slot_count;
  for (size_t i = 0; i < slot_count; ++i)
    slots[i] = 0;
  uint64_t files = u64_at(bytes + 8);
  size_t offset = record_header_bytes, units = 0;
  for (uint64_t i = 0; i < files && name_units(bytes, size, offset, &units); ++i) {
    size_t slot = name_hash(bytes + offset, units) & (slot_count - 1);
    // Of two equal names the later lands further along the probe, so a lookup finds the first.
    while (slots[slot] != 0)
      slot = (slot + 1) & (slot_count - 1);
    slots[slot] = static_cast<uint32_t>(offset + 1);
    offset += 2 * units + 2 + record_fields_bytes;
  }
  return true;
}

static bool names_equal(const unsigned char *a, const unsigned char *b, size_t units) {
  for (size_t i = 0; i < 2 * units; ++i)
    if (a[i] != b[i])
      return false;
  // Without this, a name would also match a longer one that begins with it.
  return unit_is_zero(b + 2 * units);
}

bool find_record_file(const record_table *table, const unsigned char *name, size_t units,
                      record_file *file) {
  if (table->slot_count == 0)
    return false;
  size_t slot = name_hash(name, units) & (table->slot_count - 1);
  for (; table->slots[slot] != 0; slot = (slot + 1) & (table->slot_count - 1)) {
    const unsigned char *entry = table->bytes + table->slots[slot] - 1;
    if (!names_equal(name, entry, units))
      continue;
    const unsigned char *fields = entry + 2 * units + 2;
    file->size = u64_at(fields);
    file->last_write = u64_at(fields + 8);
    file->hash = fields + 16;
    return true;
  }
  return false;
}
