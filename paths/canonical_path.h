// One canonical spelling of an executable's path, so that two spellings of one file compare
// equal unit for unit. Both operations rewrite a caller's buffer of `capacity` units in place;
// when they return false the buffer holds exactly what it held before. Without memory for their
// work buffers they end the process with "Error, couldn't allocate memory.".
#pragma once

#include <stddef.h>

// The final path under which the file system opens the file, without the long-path prefix where
// the path has a drive letter or is a UNC path. Without the system's final-path query, or when
// the query fails, only the prefix rules apply. False when the file cannot be opened (missing,
// a directory, access refused), or when the final path does not fit.
bool resolve_final_path(wchar_t *path, unsigned long capacity);

// Replaces everything before the last backslash by its short (8.3) form and keeps the last
// component as it is. A directory part with no short form (missing, or a volume without short
// names) leaves the path unchanged, and that counts as done. False when the result does not
// fit.
bool shorten_directory_part(wchar_t *path, size_t capacity);
