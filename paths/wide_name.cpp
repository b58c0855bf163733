/*
 * Converts 8-bit text one character at a time, so each must stand alone as a single UTF-16 unit.
 */
#include "paths/wide_name.h"

#include "paths/bounded.h"
#include "runtime/runtime.h"

bool append_widened_character(wchar_t *destination, char character, size_t capacity) {
  const char single[2] = {character, 0};
  wchar_t converted[2] = {0, 0};
  // A zero character converts to no unit and is refused here as well.
  if (rt_mbstowcs(converted, single, 2) != 1)
    return false;
  converted[1] = 0;
  return append_bounded(destination, converted, capacity);
}

bool widen_name(wchar_t *destination, const char *name) {
  destination[0] = 0;
  for (; *name != 0; ++name)
    if (!append_widened_character(destination, *name, wide_name_capacity))
      return false;
  return true;
}
