// Bounded copy and append of zero-terminated UTF-16 strings. `capacity` is the destination's
// size in units, terminating zero included.
#pragma once

#include <stddef.h>

// Copies `source` and its terminator to `destination`, unit by unit from the front, so the
// source may lie later in the same buffer (that is how a prefix is removed). Returns false when
// the copy and its terminator would need more than `capacity` units; the destination is then
// left exactly as it was (nothing is written at all).
bool copy_bounded(wchar_t *destination, const wchar_t *source, size_t capacity);

// Copies `source` behind the string already in `destination`. Returns false when the whole
// string and its terminator would need more than `capacity` units, or when `destination` holds
// no terminator within `capacity`; the destination is then left exactly as it was. The source
// must not lie inside the destination's string.
bool append_bounded(wchar_t *destination, const wchar_t *source, size_t capacity);
