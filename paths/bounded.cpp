// Both operations measure before they write, so a copy that cannot complete writes nothing and
// no caller can be handed a cut string.
#include "paths/bounded.h"

// The position of the terminator, or `limit` when there is none among the first `limit` units.
static size_t length_within(const wchar_t *text, size_t limit) {
  size_t length = 0;
  while (length < limit && text[length] != 0)
    ++length;
  return length;
}

bool copy_bounded(wchar_t *destination, const wchar_t *source, size_t capacity) {
  size_t length = length_within(source, capacity);
  if (length >= capacity)
    return false;
  for (size_t i = 0; i <= length; ++i)
    destination[i] = source[i];
  return true;
}

bool append_bounded(wchar_t *destination, const wchar_t *source, size_t capacity) {
  size_t end = length_within(destination, capacity);
  if (end >= capacity)
    return false;
  return copy_bounded(destination + end, source, capacity - end);
}
