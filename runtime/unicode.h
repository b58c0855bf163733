// UTF-16 and UTF-8 one character at a time, for the formatter (%ls into 8-bit text) and the
// streams (UTF-8 to files and pipes, UTF-16 to consoles). Malformed input becomes U+FFFD.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t rt_replacement_character = 0xFFFD;

// Reads the character at text[*position] (*position < units) and advances *position past it:
// one unit, or two for a surrogate pair. A lone surrogate gives U+FFFD and advances by one.
uint32_t rt_next_utf16(const wchar_t *text, size_t units, size_t *position);
// Reads the character at bytes[*position] (*position < count) and advances *position past it.
// A malformed or cut-off sequence gives U+FFFD and advances past its longest valid start (at
// least one byte), so that the following bytes are read afresh.
uint32_t rt_next_utf8(const char *bytes, size_t count, size_t *position);
// Writes the UTF-8 form of `code_point` (at most U+10FFFF, no surrogates) and returns its
// length, 1 to 4 bytes.
size_t rt_encode_utf8(uint32_t code_point, char bytes[4]);
// Writes the UTF-16 form of `code_point` and returns its length, 1 or 2 units.
size_t rt_encode_utf16(uint32_t code_point, wchar_t units[2]);
