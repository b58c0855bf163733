// Directory creation for the entry loop, with a cache of directories known to exist.
#pragma once

// True when the directory `path` exists afterwards (or counts as existing: a drive designator).
bool ensure_directory(const wchar_t *path);
// Makes sure every directory above the file path `path` exists; the directory that holds the
// file is tried first, and the walk upwards happens only when that fails.
bool ensure_parent_directories(const wchar_t *path);
