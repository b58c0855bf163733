// The fixed arguments come from the packer as they go onto the command line, each quoted by the
// launcher's own rules, an argument that names the extraction directory always in quotes. The
// directory holds no double quote and never ends with a backslash, so putting it in place of
// {EXTRACTION_DIR} changes no argument's splitting.
//
// The user's arguments go on as the user's command line holds them, behind its program name:
// the program's runtime splits them as it would have had the user started it, and nothing has
// to split them here (which would need SHELL32's splitter, and could only give back a quoting
// of its own).
#include "launcher/roles/program.h"

#include "launcher/package/package_settings.h"
#include "launcher/roles/command_line.h"
#include "launcher/roles/state.h"
#include "paths/bounded.h"
#include "payload/extraction_state.h"
#include "runtime/runtime.h"

wchar_t program_path[program_path_capacity];

static const wchar_t directory_variable[] = L"{EXTRACTION_DIR}";

static bool compose_program_path(void) {
  return copy_bounded(program_path, extraction_directory, program_path_capacity) &&
         append_bounded(program_path, L"\\", program_path_capacity) &&
         append_bounded(program_path, package_program(), program_path_capacity);
}

static bool starts_with(const wchar_t *text, const wchar_t *prefix) {
  for (; *prefix != 0; ++text, ++prefix)
    if (*text != *prefix)
      return false;
  return true;
}

// Appends the fixed arguments behind a blank, each {EXTRACTION_DIR} expanded.
static bool append_fixed_arguments(void) {
  const wchar_t *fixed = package_program_arguments();
  if (*fixed == 0)
    return true;
  const size_t variable_length = sizeof directory_variable / sizeof directory_variable[0] - 1;
  const size_t directory_length = rt_wcslen(extraction_directory);
  size_t at = rt_wcslen(child_command_line);
  if (at + 1 >= child_command_line_capacity)
    return false;
  child_command_line[at++] = L' ';
  while (*fixed != 0) {
    const wchar_t *piece = fixed;
    size_t piece_length = 1;
    if (starts_with(fixed, directory_variable)) {
      piece = extraction_directory;
      piece_length = directory_length;
      fixed += variable_length;
    } else {
      ++fixed;
    }
    if (at + piece_length >= child_command_line_capacity)
      return false;
    for (size_t i = 0; i < piece_length; ++i)
      child_command_line[at++] = piece[i];
  }
  child_command_line[at] = 0;
  return true;
}

// The program name ends as wWinMain's command line begins: a quoted name at its closing quote,
// any other at the first blank.
static bool append_user_arguments(void) {
  const wchar_t *typed = rt_skip_program_name(GetCommandLineW());
  if (*typed == 0)
    return true;
  size_t at = rt_wcslen(child_command_line);
  if (at + 1 + rt_wcslen(typed) >= child_command_line_capacity)
    return false;
  child_command_line[at++] = L' ';
  return copy_bounded(child_command_line + at, typed, child_command_line_capacity - at);
}

static bool build_line(void) {
  const wchar_t *const name[] = {program_path};
  if (!compose_program_path() ||
      !join_command_line(child_command_line, child_command_line_capacity, name, 1))
    return false;
  return append_fixed_arguments() && append_user_arguments();
}

bool compose_program_command_line(void) {
  if (build_line())
    return true;
  child_command_line[0] = 0;
  return false;
}

DWORD program_start_failure(DWORD exit_status) {
  static const struct {
    DWORD status;
    DWORD error;
  } failures[] = {
      {0xC0000135, ERROR_MOD_NOT_FOUND},   // a DLL it imports is missing
      {0xC0000139, ERROR_PROC_NOT_FOUND},  // a function it imports is missing from its DLL
      {0xC0000138, ERROR_INVALID_ORDINAL}, // an ordinal it imports is missing
      {0xC000007B, ERROR_BAD_EXE_FORMAT},  // a DLL of the wrong machine, or damaged
      {0xC0000142, ERROR_DLL_INIT_FAILED}, // a DLL's initialisation failed
  };
  for (const auto &failure : failures)
    if (failure.status == exit_status)
      return failure.error;
  return 0;
}
