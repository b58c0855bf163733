// Widening 8-bit text character by character in the runtime's locale, as the environment
// names and the own process id's digits are widened.
#pragma once

#include <stddef.h>

enum : size_t { wide_name_capacity = 40 };

// Appends the one UTF-16 unit that `character` converts to behind the string in `destination`
// (`capacity` units, terminator included). False, with the destination unchanged, when the
// character does not convert to exactly one unit or the result would not fit.
bool append_widened_character(wchar_t *destination, char character, size_t capacity);

// Widens `name` into `destination` (wide_name_capacity units). False when a character does not
// widen or the name has more than 39 characters; the destination then holds a string that no
// caller may use.
bool widen_name(wchar_t *destination, const char *name);
