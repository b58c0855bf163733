// The names that the last component of an extraction directory spec gives a directory, read
// back: which process id and start time {PID} and {TIME} became. Nothing here touches the
// system.
#pragma once

#include <stddef.h>

struct run_directory_name {
  unsigned long process_id;
  // A FILETIME count: 100 ns units since 1601, as {TIME} writes it.
  unsigned long long start_time;
};

// The part of `spec` after its last separator (backslash or slash): the spec of the directory's
// own name.
const wchar_t *last_spec_component(const wchar_t *spec);

// True when `name` is exactly what `component` expands to with {PID} and {TIME} written as runs of
// decimal digits; their values go to `parsed`. Literal text matches unit for unit. Nothing matches
// unless `component` holds {PID} and {TIME} once each (names compared without regard to ASCII
// case, as the expansion compares them), no other reference and no stray brace, and nothing that
// follows a reference begins with a digit or another reference: so each run of digits can only
// end where its number does. The process id must fit 32 bits, the time 63.
bool read_run_directory_name(const wchar_t *component, const wchar_t *name,
                             run_directory_name *parsed);

// Writes the literal text before the first reference of `component` ("onefile_" for
// "onefile_{PID}_{TIME}") for a directory search. False, with nothing written, when `component`
// matches no name (as above), when that text holds a character no name can hold (* ? < > "),
// or when it does not fit `capacity` units.
bool run_directory_search_prefix(const wchar_t *component, wchar_t *destination, size_t capacity);
