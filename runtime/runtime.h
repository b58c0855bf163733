// The launcher's own small C runtime: entry point and argument vector, standard streams,
// exit and abort, heap, wide-string helpers and formatting. The launcher imports KERNEL32 (and
// at most SHELL32), so nothing here may use the C runtime DLL.
//
// Two libraries carry it (runtime/CMakeLists.txt): peltra_runtime holds everything below and
// is linked by the launcher and by the tests; peltra_runtime_crt holds the entry point, the
// libc memory and heap symbols (memcpy, malloc, ...) and the stack protector, and is linked by
// the launcher image only, since test executables use mingw's C runtime for those.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// Process arguments, parsed once by the entry point from GetCommandLineW(). A program without
// the runtime's entry point (a unit test) finds 0 and null here unless it sets them.
extern int rt_argc;
extern wchar_t **rt_wargv;

// Command-line splitting exactly as the Microsoft C runtime does it for argv (program name
// rules included). rt_measure_command_line counts the arguments and the UTF-16 units their
// text needs, terminators included; rt_split_command_line then fills `argv` (room for
// argument_count + 1 pointers; the last is set to null) and `text` (text_units units).
void rt_measure_command_line(const wchar_t *line, size_t *argument_count, size_t *text_units);
void rt_split_command_line(const wchar_t *line, wchar_t **argv, wchar_t *text);
// wWinMain's command line as the C runtime finds it: `line` after the program name and the
// blanks (all units up to U+0020) that follow it.
const wchar_t *rt_skip_program_name(const wchar_t *line);

// Standard streams. A console gets UTF-16 through WriteConsoleW, a file or pipe gets UTF-8.
// Either way a line feed is written as CR LF (the C runtime's text mode) unless a CR already
// stands before it. Standard output is buffered until rt_exit (or until its buffer is full);
// standard error is written at once.
enum rt_stream { RT_STDOUT = 1, RT_STDERR = 2 };
void rt_write(rt_stream stream, const char *utf8, size_t bytes);
void rt_write_wide(rt_stream stream, const wchar_t *text, size_t units);
// Formats as rt_format does (at most 16383 bytes, longer output is cut) and writes the result.
void rt_print(rt_stream stream, const char *format, ...) __attribute__((format(gnu_printf, 2, 3)));
void rt_flush(void);
// A line of status on standard error's console, written over itself in place (at most
// rt_status_line_capacity units; the cursor stays at its end). The next write to either stream
// and rt_clear_status_line erase it first, so that nothing else is written behind it. Nothing
// when standard error is not a console: the line never reaches a file or a pipe.
enum : size_t { rt_status_line_capacity = 78 };
void rt_show_status_line(const wchar_t *text, size_t units);
void rt_clear_status_line(void);

// Ends the process with `code` after flushing the streams and running rt_exit_hook, if one is set.
[[noreturn]] void rt_exit(int code);
// Run once by rt_exit, after the streams are flushed and before the process ends: the one way a
// layer above can act on every normal exit without the runtime knowing it. Null unless set;
// rt_abort does not run it.
extern void (*volatile rt_exit_hook)(void);
// Run once by rt_exit before rt_exit_hook, for a layer with a thread of its own that must have
// ended before the process does (under Wine a thread alive at the end can cost the exit code).
// Null unless set; rt_abort does not run it.
extern void (*volatile rt_exit_threads_hook)(void);
// The C runtime's abort: exit code 3, nothing flushed.
[[noreturn]] void rt_abort(void);

// Process heap. rt_alloc returns null on failure; rt_free accepts null.
void *rt_alloc(size_t bytes);
void rt_free(void *block);
// Heap copy of a zero-terminated UTF-16 string, or null when memory is short.
wchar_t *rt_wcsdup(const wchar_t *text);

size_t rt_wcslen(const wchar_t *text);
size_t rt_strlen(const char *text);
// Comparison without regard to case as the C locale does it (only A-Z and a-z fold).
// Returns <0, 0 or >0 like wcsicmp.
int rt_wcsicmp(const wchar_t *left, const wchar_t *right);
// Exact comparison, unit for unit up to and including the terminator.
bool rt_wcsequal(const wchar_t *left, const wchar_t *right);
// Base-10 conversion as wcstol: optional leading white space, optional sign, digits. `end`
// (may be null) receives the position after the last digit, or `text` itself when there are
// no digits. White space and digits are those of the C locale (ASCII only). A number outside the
// range of long (32-bit) gives LONG_MIN/LONG_MAX and sets *out_of_range (may be null) to true;
// otherwise it is set to false.
long rt_wcstol(const wchar_t *text, const wchar_t **end, bool *out_of_range);
// The wide-character decimal-digit class of the C locale: '0' to '9'.
bool rt_iswdigit(wchar_t unit);
// mbstowcs in the C locale: converts the zero-terminated 8-bit string `source`, writing at most
// `max_units` units to `destination` (a terminator included when room is left). Returns the
// number of wide characters converted, terminator not counted, or (size_t)-1. A null
// `destination` only counts. In the C locale no byte fails to convert.
size_t rt_mbstowcs(wchar_t *destination, const char *source, size_t max_units);

// Formatting into a buffer of `capacity` elements, never past its end. Formats: %s (narrow
// string), %ls (wide string; UTF-8 in narrow output), %ld, %lld, %lu, %%. The output is always
// zero-terminated when capacity > 0. Returns the length written (terminator not counted), or
// -1 when the output had to be cut (capacity 0 included); a cut output keeps what fitted, up to
// the last whole character. A null string argument gives "(null)"; any other directive takes no
// argument and is copied as it stands.
int rt_format(char *destination, size_t capacity, const char *format, ...)
    __attribute__((format(gnu_printf, 3, 4)));
int rt_vformat(char *destination, size_t capacity, const char *format, va_list arguments);
// The same into UTF-16: %s takes a narrow string (each byte widened), %ls a wide one.
int rt_wformat(wchar_t *destination, size_t capacity, const wchar_t *format, ...);
int rt_vwformat(wchar_t *destination, size_t capacity, const wchar_t *format, va_list arguments);
