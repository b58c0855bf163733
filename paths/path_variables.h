// The eleven variables a path spec may refer to, and how their values are written.
#pragma once

#include <stddef.h>

// An expansion's output: `text` holds `length` units and its terminator, within `capacity`.
struct spec_output {
  wchar_t *text;
  size_t capacity;
  size_t length;
};

// Writes the value of the variable called `name` (compared without regard to ASCII case) at the
// output's end and advances `length` past it. False when `name` is none of the eleven names or
// the value cannot be written in full; the output is then still zero-terminated within capacity
// but may hold part of the value.
bool write_variable_value(spec_output *output, const wchar_t *name);

// True for {COMPANY}, {PRODUCT} and {VERSION}: texts of the package's that may end in dots or
// blanks, which Windows would drop from a folder name that they end.
bool is_package_text_variable(const wchar_t *name);
