// The quoting is the inverse of the splitting rules: 2n backslashes and a quote give n
// backslashes and a quote that opens or closes, 2n + 1 backslashes and a quote give n
// backslashes and a literal quote, and other backslashes stand for themselves. An empty
// argument is written as a pair of double quotes: written as nothing, it would be lost, and
// `app.exe -separator "" x` would reach the application as `-separator x`.
#include "launcher/roles/command_line.h"

#include "launcher/roles/state.h"
#include "paths/system_functions.h"
#include "runtime/win32.h"

struct line_writer {
  wchar_t *text;
  size_t capacity;
  size_t length;
};

// Every write leaves the text terminated, so a line that stops short is still a string.
static bool write_units(line_writer *line, wchar_t unit, size_t count) {
  if (line->capacity - line->length <= count)
    return false;
  for (size_t i = 0; i < count; ++i)
    line->text[line->length++] = unit;
  line->text[line->length] = 0;
  return true;
}

static bool needs_quotes(const wchar_t *argument) {
  if (*argument == 0)
    return true;
  for (; *argument != 0; ++argument)
    switch (*argument) {
    case L' ':
    case L'\t':
    case L'\n':
    case L'\v':
    case L'"':
      return true;
    default:
      break;
    }
  return false;
}

static bool write_plain(line_writer *line, const wchar_t *argument) {
  for (; *argument != 0; ++argument)
    if (!write_units(line, *argument, 1))
      return false;
  return true;
}

// One step of the walk: a run of backslashes and the unit after it. Returns the position
// behind what was written, or null when it did not fit.
static const wchar_t *write_quoted_step(line_writer *line, const wchar_t *unit) {
  size_t backslashes = 0;
  while (unit[backslashes] == L'\\')
    ++backslashes;
  const wchar_t *next = unit + backslashes;
  if (*next == 0)
    return write_units(line, L'\\', 2 * backslashes) ? next : nullptr;
  if (*next == L'"')
    backslashes = 2 * backslashes + 1;
  if (!write_units(line, L'\\', backslashes) || !write_units(line, *next, 1))
    return nullptr;
  return next + 1;
}

static bool write_quoted(line_writer *line, const wchar_t *argument) {
  if (!write_units(line, L'"', 1))
    return false;
  for (const wchar_t *unit = argument; *unit != 0;) {
    unit = write_quoted_step(line, unit);
    if (unit == nullptr)
      return false;
  }
  return write_units(line, L'"', 1);
}

static bool write_argument(line_writer *line, const wchar_t *argument) {
  return needs_quotes(argument) ? write_quoted(line, argument) : write_plain(line, argument);
}

bool join_command_line(wchar_t *destination, size_t capacity, const wchar_t *const *arguments,
                       size_t count) {
  if (capacity == 0)
    return false;
  destination[0] = 0;
  line_writer line = {destination, capacity, 0};
  for (size_t i = 0; i < count; ++i) {
    if ((i > 0 && !write_units(&line, L' ', 1)) || !write_argument(&line, arguments[i])) {
      destination[0] = 0;
      return false;
    }
  }
  return true;
}

bool obtain_own_module_path(void) {
  if (own_module_path[0] != 0)
    return true;
  DWORD length = GetModuleFileNameW(nullptr, own_module_path, own_module_path_capacity);
  // A result of the buffer's size is a cut path.
  if (length == 0 || length >= own_module_path_capacity) {
    own_module_path[0] = 0;
    return false;
  }
  return true;
}

// The vector is released here: every argument has been copied into the line by then.
bool build_child_command_line(void) {
  child_command_line[0] = 0;
  int count = 0;
  command_line_split_function split = find_command_line_split();
  wchar_t **arguments = split != nullptr ? split(GetCommandLineW(), &count) : nullptr;
  if (arguments == nullptr)
    return false;
  bool built = false;
  if (count > 0 && obtain_own_module_path()) {
    arguments[0] = own_module_path;
    built = join_command_line(child_command_line, child_command_line_capacity, arguments,
                              static_cast<size_t>(count));
  }
  LocalFree(arguments);
  return built;
}
