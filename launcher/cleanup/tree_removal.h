// Deleting a directory tree with the launcher's own walk, for the clean-up and the sweep.
#pragma once

#include "runtime/win32.h"

// A budget that no tree exhausts.
enum : unsigned long { unlimited_removal_budget = 0xFFFFFFFFul };

// One attempt to delete the directory `directory` with everything below it, at any depth. An
// entry that is a link (junction, symbolic link, mount point) is deleted as the link and never
// entered; nothing is deleted unless the file system reports the object it opened under the
// path the walk found it at (trailing dots and blanks of the components below the root aside),
// so a link that the system will only open as its target stays, and so does what it points to.
// Read-only entries are made writable and deleted; whatever cannot be deleted now (a file that
// another process holds open) stays. Every entry the walk looks at costs one unit of `*budget`, and
// the attempt ends when it is spent. Safe to call from several threads: attempts run one after
// another. Returns true while `directory` still names a directory afterwards.
bool remove_directory_tree(const wchar_t *directory, unsigned long *budget);

// FindFirstFileExW without short names and with the larger buffer where the system has them
// (Windows 7 and later); Windows Vista refuses both, and gets the standard search.
HANDLE find_first_entry(const wchar_t *pattern, WIN32_FIND_DATAW *data);
