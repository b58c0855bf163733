// The long-path prefix: the rules by which a final path loses it, and how a full path gains it.
#pragma once

#include <stddef.h>

// In place: "\\?\" is removed when a drive colon follows it at index 5 (whatever stands at
// index 4), and "\\?\UNC\server\..." becomes "\\server\...". Both comparisons are exact and
// case-sensitive; every other path, a volume-name path included, stays as it is. The path never
// grows, so it always fits its buffer of `capacity` units.
void remove_long_path_prefix(wchar_t *path, size_t capacity);

// Writes the form of the full path `path` that the system takes at any length: "\\?\" before a
// drive path ("C:\..."), "\\?\UNC\" in place of the two backslashes of a UNC path
// ("\\server\share\..."); a path that already names the "\\?\" or "\\.\" namespace is copied as it
// stands. False, with nothing written, for any other path (relative, "C:name", "\name") and
// when the result does not fit `capacity` units. The system does not normalise such a path, so
// `path` should be a full path as GetFullPathNameW gives it.
bool add_long_path_prefix(wchar_t *destination, const wchar_t *path, size_t capacity);
