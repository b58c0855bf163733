// The rules by which a final path loses its long-path prefix.
#pragma once

#include <stddef.h>

// In place: "\\?\" is removed when a drive colon follows it at index 5 (whatever stands at
// index 4), and "\\?\UNC\server\..." becomes "\\server\...". Both comparisons are exact and
// case-sensitive; every other path, a volume-name path included, stays as it is. The path never
// grows, so it always fits its buffer of `capacity` units.
void remove_long_path_prefix(wchar_t *path, size_t capacity);
