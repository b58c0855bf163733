// The record that a complete version tree leaves beside it, <version directory>.files: for every
// file of the tree, its entry name, its size, its last-write time when the tree was made ready,
// and its SHA-256 from the package's entry hashes. A later version's first start finds there
// which files it may share with the tree (a hard link) instead of writing them: those of the
// same name, size and hash, whose listing has not changed since (a file written in place since
// then has another last-write time).
//
// Its bytes: the 8 bytes "PLTREC01", the count of files as a u64, then per file its name
// (UTF-16LE, ended by a zero unit), its size and last-write time (u64 each) and its 32-byte
// hash; nothing after the last. All numbers little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum : size_t { tree_record_hash_bytes = 32 };

// The bytes of the record for the files of an entry index (sound, as entry_index_is_sound
// has it), their hashes (tree_record_hash_bytes each, in the index's order) and their
// last-write times: compose_tree_record writes them to `out` when they fit `capacity` and
// returns how many; 0 otherwise.
size_t tree_record_size(const unsigned char *index, size_t index_size);
size_t compose_tree_record(unsigned char *out, size_t capacity, const unsigned char *index,
                           size_t index_size, const unsigned char *hashes,
                           const unsigned long long *last_writes);

// Whether `bytes` are a sound record (each name non-empty and at most 1023 units, every field
// whole, as many files as it says and nothing after them); its count of files into `*count`.
bool tree_record_is_sound(const unsigned char *bytes, size_t size, uint64_t *count);

// What the record says of one file.
struct record_file {
  uint64_t size;
  uint64_t last_write;
  const unsigned char *hash;
};

// A lookup of a sound record's files by name, in `slots` (record_table_slot_count of them,
// from the caller), over the record's bytes, which must stay.
struct record_table {
  const unsigned char *bytes;
  uint32_t *slots;
  size_t slot_count;
};
size_t record_table_slot_count(uint64_t count);
// False when the record is too large for the table's 32-bit offsets.
bool fill_record_table(record_table *table, const unsigned char *bytes, size_t size,
                       uint32_t *slots, size_t slot_count);
// The file of exactly these `units` units (UTF-16LE at `name`), unit for unit; false when the
// record has none.
bool find_record_file(const record_table *table, const unsigned char *name, size_t units,
                      record_file *file);
