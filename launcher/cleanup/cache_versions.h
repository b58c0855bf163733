// The cache folder's version limit: a start removes the oldest versions beyond the package's
// limit that no start uses. And the listing of the folder's versions that it works from.
#pragma once

#include "runtime/win32.h"

// Version directories are the folder's directories named <version>-<16 hex digits>. Keeps the
// `keep` newest of them, `own_directory` (this start's, a full path) always among them, and
// removes older ones whose .lock no start holds: each is renamed to ~removing_<pid>_<time> (a
// name the sweep knows, should this start end half-way) and then deleted. Keep 0: no limit.
// At most a few versions per start; reports nothing.
void remove_surplus_versions(const wchar_t *folder, const wchar_t *own_directory, unsigned keep);

// Whether `name` is a version directory's name: something, a hyphen, 16 lower-case hex digits.
bool is_version_directory_name(const wchar_t *name);

struct version_entry {
  wchar_t name[MAX_PATH];
  unsigned long long time;
};
// The versions of `folder` other than that of `own_directory` (a full path), newest first (by
// the later of creation and last change), at most `limit`, into `entries`; returns how many. By
// their directories, or with `suffix` by their files of that name beside them
// (`<version directory><suffix>`, say their records, ".files"); either way `name` is the
// version directory's. Looks at the first few thousand entries of the folder only.
unsigned list_versions(const wchar_t *folder, const wchar_t *own_directory, const wchar_t *suffix,
                       version_entry *entries, unsigned limit);
