// The entry index of a cache-mode package (RCDATA 29): every file of the payload, in payload
// order, as its entry name (UTF-16LE, ended by a zero unit) and its size (u64 little-endian),
// ended by an empty name. A later start checks the cached tree against it without decoding
// the payload.
#pragma once

#include <stddef.h>

// Whether `bytes` are a sound index: each name non-empty, ended within the index and at most
// 1023 units, each size whole, the end marker last and nothing after it.
bool entry_index_is_sound(const unsigned char *bytes, size_t size);

// Finds the launcher's own index. False when there is none or it is not sound.
bool find_entry_index(void);

// True when every file the index lists lies below `directory` (a backslash and its name) as a
// file of that size. Stops soon after the first one that does not; looks at nothing else, so a
// file changed in place with its size kept, or a file added, goes unseen. A large index is
// checked on up to eight threads (check_threads_for), which have ended when it returns.
bool tree_matches_entry_index(const wchar_t *directory);

// The same check in two halves, so that the caller does other work while it runs: the begin
// starts its threads and returns at once, the finish waits for them and gives the answer. One
// check at a time; `directory` must stay unchanged until the finish.
void begin_entry_index_check(const wchar_t *directory);
bool finish_tree_check(void);

// The check of tree_matches_entry_index, giving each file's last-write time too, by its place in
// the index, into `last_writes` (one for each file the index lists). False when a file does not
// match.
bool list_entry_index_times(const wchar_t *directory, unsigned long long *last_writes);

// The index found, and the number of files it lists (0 without one).
const unsigned char *entry_index_bytes(size_t *size);
unsigned entry_index_count(void);

// The entry hashes (RCDATA 31) of a cache-mode package: the SHA-256 of each file the index
// lists, entry_hash_bytes each, in the index's order. Null when the package has none (packed
// before them, or with hard links off) or they do not fit the index found.
enum : size_t { entry_hash_bytes = 32 };
const unsigned char *find_entry_hashes(void);

// Whether `units` units of the index name at `name` mean the same file below any directory, as
// kernel32 passes them to the system unchanged: no '/', and no component that is empty, '.' or
// '..', or that ends in a dot or a space (kernel32 removes those).
bool name_passes_unchanged(const unsigned char *name, size_t units);

// The first entry's path below `directory` (the main library's) into `destination`; false when
// there is no index, it lists nothing, or the path does not fit `capacity` units.
bool first_index_entry_path(const wchar_t *directory, wchar_t *destination, size_t capacity);

// The same for an index given as bytes (a sound one), on `threads` threads (at most eight),
// each asking after every `threads`-th file; a share whose thread cannot be started is checked
// by the caller in the finish.
bool tree_matches_index(const unsigned char *bytes, size_t size, const wchar_t *directory,
                        unsigned threads);
void begin_tree_check(const unsigned char *bytes, size_t size, const wchar_t *directory,
                      unsigned threads, unsigned long long *last_writes);
// The threads for checking `files` files in a process that may use `processors` processors:
// one more for every 256 files, at most eight, at most the processors.
unsigned check_threads_for(unsigned files, unsigned processors);
