// Reading a run directory's name back through the spec that made it. The spec is walked as a
// list of parts: literal units, and the two references, each of which stands for one run of
// digits.
#include "paths/run_directory_name.h"

#include "runtime/runtime.h"

enum reference_kind { reference_none, reference_pid, reference_time };

enum : size_t { reference_name_capacity = 8 };

static const unsigned long long largest_process_id = 0xFFFFFFFFull;
static const unsigned long long largest_time = 0x7FFFFFFFFFFFFFFFull;

const wchar_t *last_spec_component(const wchar_t *spec) {
  const wchar_t *component = spec;
  for (const wchar_t *unit = spec; *unit != 0; ++unit)
    if (*unit == L'\\' || *unit == L'/')
      component = unit + 1;
  return component;
}

// `at` points at an opening brace. Tells which reference it opens and sets `after` behind its
// closing brace; reference_none for any other name, a name without its closing brace, or a
// brace inside the name.
static reference_kind read_reference(const wchar_t *at, const wchar_t **after) {
  wchar_t name[reference_name_capacity];
  size_t length = 0;
  const wchar_t *unit = at + 1;
  for (; *unit != L'}'; ++unit) {
    if (*unit == 0 || *unit == L'{' || length + 1 >= reference_name_capacity)
      return reference_none;
    name[length++] = *unit;
  }
  name[length] = 0;
  *after = unit + 1;
  if (rt_wcsicmp(name, L"PID") == 0)
    return reference_pid;
  if (rt_wcsicmp(name, L"TIME") == 0)
    return reference_time;
  return reference_none;
}

static bool is_usable_pattern(const wchar_t *component) {
  unsigned pid_count = 0, time_count = 0;
  for (const wchar_t *unit = component; *unit != 0;) {
    if (*unit == L'}')
      return false;
    if (*unit != L'{') {
      ++unit;
      continue;
    }
    reference_kind kind = read_reference(unit, &unit);
    if (kind == reference_none)
      return false;
    (kind == reference_pid ? pid_count : time_count) += 1;
    if (*unit == L'{' || rt_iswdigit(*unit))
      return false;
  }
  return pid_count == 1 && time_count == 1;
}

// Reads the run of digits at `*name`, advancing past it. False for no digit or a value above
// `largest`.
static bool read_digits(const wchar_t **name, unsigned long long largest,
                        unsigned long long *value) {
  const wchar_t *unit = *name;
  unsigned long long number = 0;
  for (; rt_iswdigit(*unit); ++unit) {
    unsigned digit = static_cast<unsigned>(*unit - L'0');
    if (number > (largest - digit) / 10)
      return false;
    number = number * 10 + digit;
  }
  if (unit == *name)
    return false;
  *name = unit;
  *value = number;
  return true;
}

bool read_run_directory_name(const wchar_t *component, const wchar_t *name,
                             run_directory_name *parsed) {
  if (!is_usable_pattern(component))
    return false;
  unsigned long long process_id = 0, start_time = 0;
  const wchar_t *at = name;
  for (const wchar_t *unit = component; *unit != 0;) {
    if (*unit != L'{') {
      if (*at != *unit)
        return false;
      ++at;
      ++unit;
      continue;
    }
    bool is_pid = read_reference(unit, &unit) == reference_pid;
    if (!read_digits(&at, is_pid ? largest_process_id : largest_time,
                     is_pid ? &process_id : &start_time))
      return false;
  }
  if (*at != 0)
    return false;
  parsed->process_id = static_cast<unsigned long>(process_id);
  parsed->start_time = start_time;
  return true;
}

bool run_directory_search_prefix(const wchar_t *component, wchar_t *destination, size_t capacity) {
  if (!is_usable_pattern(component))
    return false;
  size_t length = 0;
  for (; component[length] != L'{'; ++length) {
    wchar_t unit = component[length];
    if (unit == L'*' || unit == L'?' || unit == L'<' || unit == L'>' || unit == L'"')
      return false;
  }
  if (length >= capacity)
    return false;
  for (size_t i = 0; i < length; ++i)
    destination[i] = component[i];
  destination[length] = 0;
  return true;
}
