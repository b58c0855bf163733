// The cache folder's version limit: a start removes the oldest versions beyond the package's
// limit that no start uses.
#pragma once

// Version directories are the folder's directories named <version>-<16 hex digits>. Keeps the
// `keep` newest of them, `own_directory` (this start's, a full path) always among them, and
// removes older ones whose .lock no start holds: each is renamed to ~removing_<pid>_<time> (a
// name the sweep knows, should this start end half-way) and then deleted. Keep 0: no limit.
// At most a few versions per start; reports nothing.
void remove_surplus_versions(const wchar_t *folder, const wchar_t *own_directory, unsigned keep);

// Whether `name` is a version directory's name: something, a hyphen, 16 lower-case hex digits.
bool is_version_directory_name(const wchar_t *name);
