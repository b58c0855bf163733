// A new version's first start shares with an earlier version's tree every file that tree holds
// unchanged, by a hard link in place of writing it; and every tree it makes leaves a record
// (launcher/cache/tree_record.h) for a later version to share from. Only for a package with entry
// hashes (RCDATA 31) whose settings do not turn hard links off. Nothing here reports: where a
// file cannot be shared (another volume, a file system without links, a link refused, a file
// changed since its tree was made ready) it is written as it would have been.
#pragma once

// Whether a start may share files with a tree. The files' descriptors go with them, so a start
// that protects its directories (payload/protected_directory.h) takes only a protected tree
// whose record carries the protection too (on a system that keeps labels; where none are kept
// it takes any, as it runs from any), and a start that does not protect its directories takes
// only a tree that is not protected.
bool may_share_from(bool protects, bool labels_kept, bool tree_protected, bool record_protected);

// Before a start unpacks: finds the newest earlier version in `cache_folder` (a record beside a
// version directory other than `own_directory`) that the start may share from, holds that tree
// open so that it is not moved away meanwhile, reads its record and has the writers share the
// files it may (share_entry_files, payload/entry_writers.h). `protects`: whether this start
// protects its directories; `labels_kept`: whether this system keeps labels.
void prepare_shared_files(const wchar_t *cache_folder, const wchar_t *own_directory, bool protects,
                          bool labels_kept);
// Once the entry loop is through: the sharing ended, the earlier tree let go.
void end_shared_files(void);

// Lists the tree just unpacked at `directory` (the staging tree, before any application can run
// from it) into the record that write_tree_record writes: each file's last-write time (a shared
// file that changed meanwhile gets 0, which no listing gives: it is never shared in turn).
// False, and no record, for a package without entry hashes or with hard links off, or when a
// file is not as the index says. After end_shared_files.
bool make_tree_record(const wchar_t *directory);
// Writes the record made to `path`, once the tree is in place.
void write_tree_record(const wchar_t *path);
