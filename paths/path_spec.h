// Path specs: UTF-16 templates with variable references in braces ({TEMP}, {PID}, ...), expanded
// at run time. There is no escape, so a spec holds no literal brace.
#pragma once

#include <stddef.h>

// A folder name that {COMPANY}, {PRODUCT} or {VERSION} ends (a backslash or the spec's end
// follows) loses the value's trailing dots and blanks, as Windows would drop them.
// Expands `spec` into `destination` (`capacity` units, terminator included), never writing past
// `capacity` units. Returns false when the expansion cannot complete: an unknown or empty
// variable name, a closing brace with no reference open, a value or literal that does not fit,
// a {PID} or {TIME} value from the environment that is not all decimal digits, no program name,
// no temporary directory or shell folder, or capacity 0. On false the destination holds the
// empty string (with capacity 0 it is not touched). A reference that is still open at the end of
// the spec is dropped.
bool expand_path_spec(wchar_t *destination, const wchar_t *spec, size_t capacity);
