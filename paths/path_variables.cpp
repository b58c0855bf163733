// Values of {TEMP}, {PROGRAM}, {PROGRAM_BASE}, {PROGRAM_DIR}, {PID}, {HOME}, {CACHE_DIR},
// {COMPANY}, {PRODUCT}, {VERSION} and {TIME}.
#include "paths/path_variables.h"

#include "paths/bounded.h"
#include "paths/environment.h"
#include "paths/package_identity.h"
#include "paths/shell_folders.h"
#include "paths/wide_name.h"
#include "runtime/runtime.h"
#include "runtime/win32.h"

enum : size_t { process_id_text_capacity = 128, time_text_capacity = 1024 };

static wchar_t *output_end(const spec_output *output) {
  return output->text + output->length;
}

static size_t output_room(const spec_output *output) {
  return output->capacity - output->length;
}

static bool append_value(spec_output *output, const wchar_t *value) {
  return append_bounded(output->text, value, output->capacity);
}

// GetTempPathW writes straight into the output. A failed call, or a directory that would not
// fit, fails the expansion instead of leaving {TEMP} with whatever the call left there.
static bool write_temp(spec_output *output) {
  size_t room = output_room(output);
  DWORD length = room > MAXDWORD ? MAXDWORD : static_cast<DWORD>(room);
  DWORD written = GetTempPathW(length, output_end(output));
  if (written == 0 || written >= length) {
    *output_end(output) = 0;
    return false;
  }
  return true;
}

// Element 0 of the argument vector as the runtime parsed it, not the module's path.
static bool write_program(spec_output *output) {
  if (rt_wargv == nullptr || rt_wargv[0] == nullptr)
    return false;
  return append_value(output, rt_wargv[0]);
}

static bool write_program_base(spec_output *output) {
  wchar_t *value = output_end(output);
  if (!write_program(output))
    return false;
  size_t length = rt_wcslen(value);
  if (length >= 4 && rt_wcsicmp(value + length - 4, L".exe") == 0)
    value[length - 4] = 0;
  return true;
}

static bool write_program_dir(spec_output *output) {
  wchar_t *value = output_end(output);
  if (!write_program(output))
    return false;
  wchar_t *last_backslash = nullptr;
  for (wchar_t *unit = value; *unit != 0; ++unit)
    if (*unit == L'\\')
      last_backslash = unit;
  if (last_backslash != nullptr)
    *last_backslash = 0;
  return true;
}

static bool is_all_digits(const wchar_t *value) {
  for (; *value != 0; ++value)
    if (!rt_iswdigit(*value))
      return false;
  return true;
}

// {PID} and {TIME} values that come from the environment end up in a directory name, so
// anything but decimal digits is refused.
static bool append_inherited_digits(spec_output *output, wchar_t *value) {
  bool appended = is_all_digits(value) && append_value(output, value);
  rt_free(value);
  return appended;
}

static bool write_pid(spec_output *output) {
  wchar_t *inherited = get_environment_variable("PELTRA_ONEFILE_PARENT");
  if (inherited != nullptr)
    return append_inherited_digits(output, inherited);
  char digits[process_id_text_capacity];
  if (rt_format(digits, sizeof digits, "%ld", static_cast<long>(GetCurrentProcessId())) < 0)
    return false;
  for (const char *digit = digits; *digit != 0; ++digit)
    if (!append_widened_character(output->text, *digit, output->capacity))
      return false;
  return true;
}

static long long current_file_time(void) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  unsigned long long count =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<long long>(count);
}

// The first {TIME} of a process fixes the value for every later one, here and in every process
// that inherits the environment: it publishes the time before it uses it.
static bool write_time(spec_output *output) {
  wchar_t *inherited = get_environment_variable("PELTRA_ONEFILE_START");
  if (inherited != nullptr)
    return append_inherited_digits(output, inherited);
  wchar_t text[time_text_capacity];
  if (rt_wformat(text, time_text_capacity, L"%lld", current_file_time()) < 0)
    return false;
  set_environment_variable("PELTRA_ONEFILE_START", text);
  return append_value(output, text);
}

static bool write_home(spec_output *output) {
  return append_shell_folder(output->text, CSIDL_PROFILE, output->capacity);
}

static bool write_cache_dir(spec_output *output) {
  return append_shell_folder(output->text, CSIDL_LOCAL_APPDATA, output->capacity);
}

static bool write_company(spec_output *output) {
  return append_value(output, identity_company());
}

static bool write_product(spec_output *output) {
  return append_value(output, identity_product());
}

static bool write_version(spec_output *output) {
  return append_value(output, identity_version());
}

struct path_variable {
  const wchar_t *name;
  bool (*write)(spec_output *output);
  bool trims_trailing_backslashes;
};

// Names are compared in this order; the first match wins.
static const path_variable path_variables[] = {
    {L"TEMP", write_temp, true},
    {L"PROGRAM", write_program, false},
    {L"PROGRAM_BASE", write_program_base, false},
    {L"PROGRAM_DIR", write_program_dir, false},
    {L"PID", write_pid, false},
    {L"HOME", write_home, true},
    {L"CACHE_DIR", write_cache_dir, true},
    {L"COMPANY", write_company, false},
    {L"PRODUCT", write_product, false},
    {L"VERSION", write_version, false},
    {L"TIME", write_time, false},
};

// So that a literal backslash after {TEMP} does not double the directory's own.
static void trim_trailing_backslashes(spec_output *output) {
  while (output->length > 0 && output->text[output->length - 1] == L'\\')
    output->text[--output->length] = 0;
}

bool write_variable_value(spec_output *output, const wchar_t *name) {
  for (const path_variable &variable : path_variables) {
    if (rt_wcsicmp(name, variable.name) != 0)
      continue;
    if (!variable.write(output))
      return false;
    output->length += rt_wcslen(output_end(output));
    if (variable.trims_trailing_backslashes)
      trim_trailing_backslashes(output);
    return true;
  }
  return false;
}

bool is_package_text_variable(const wchar_t *name) {
  return rt_wcsicmp(name, L"COMPANY") == 0 || rt_wcsicmp(name, L"PRODUCT") == 0 ||
         rt_wcsicmp(name, L"VERSION") == 0;
}
