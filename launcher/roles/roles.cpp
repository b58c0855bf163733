// Role decision, the parent's publications, the child's entry into the main library, and the
// parent's relaunch and wait.
#include "launcher/roles/roles.h"

#include "launcher/cleanup/cleanup.h"
#include "launcher/cleanup/leftovers.h"
#include "launcher/package/package_settings.h"
#include "launcher/progress/progress.h"
#include "launcher/roles/command_line.h"
#include "launcher/roles/identity.h"
#include "launcher/roles/program.h"
#include "launcher/roles/state.h"
#include "paths/bounded.h"
#include "paths/canonical_path.h"
#include "paths/environment.h"
#include "paths/system_functions.h"
#include "payload/entry_writers.h"
#include "runtime/errors.h"
#include "runtime/runtime.h"

enum : unsigned { own_path_capacity = 4097, process_id_text_capacity = 128 };
enum : DWORD {
  load_flags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
               LOAD_LIBRARY_SEARCH_SYSTEM32,
};

static const char parent_variable[] = "PELTRA_ONEFILE_PARENT";
static const char start_variable[] = "PELTRA_ONEFILE_START";

static wchar_t own_executable_path[own_path_capacity];
static wchar_t own_directory[own_path_capacity];

// Only plain decimal digits name a parent, within the signed 32-bit range. A leading blank or
// a sign would pass a number conversion, but {PID} takes the value as it stands and refuses
// anything but digits, so such a start would end at the extraction directory's expansion.
static bool parse_process_id(const wchar_t *text, DWORD *process_id) {
  if (*text == 0)
    return false;
  uint64_t value = 0;
  for (; *text != 0; ++text) {
    if (!rt_iswdigit(*text))
      return false;
    value = value * 10 + static_cast<unsigned>(*text - L'0');
    if (value > 0x7FFFFFFF)
      return false;
  }
  *process_id = static_cast<DWORD>(value);
  return true;
}

// A process is never its own parent: an inherited marker can hold this process's own id when
// the id of an earlier start has come round again.
static bool names_live_launcher(const wchar_t *value) {
  DWORD process_id = 0;
  if (!parse_process_id(value, &process_id) || process_id == GetCurrentProcessId())
    return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process_id);
  if (process == nullptr)
    return false;
  bool same = runs_own_executable(process);
  CloseHandle(process);
  return same;
}

bool recognise_parent(void) {
  wchar_t *value = get_environment_variable(parent_variable);
  if (value == nullptr)
    return false;
  if (names_live_launcher(value))
    return true;
  remove_environment_variable(parent_variable);
  remove_environment_variable(start_variable);
  return false;
}

void publish_parent_marker(void) {
  char digits[process_id_text_capacity];
  wchar_t text[process_id_text_capacity];
  rt_format(digits, sizeof digits, "%ld", static_cast<long>(GetCurrentProcessId()));
  size_t i = 0;
  for (; digits[i] != 0; ++i)
    text[i] = static_cast<unsigned char>(digits[i]);
  text[i] = 0;
  set_environment_variable(parent_variable, text);
}

void register_console_control_handler(void) {
  if (!SetConsoleCtrlHandler(console_control_handler, TRUE))
    exit_with_message("Error, failed to register signal handler.");
}

// The extraction directory becomes the process's DLL directory: that takes the current
// directory out of every later search (Wine keeps it after SetDllDirectoryW(L"")) and lets the
// application's own plain LoadLibraryW calls find packaged libraries. Where the system has no
// AddDllDirectory it has no LOAD_LIBRARY_SEARCH_* flags either (both came with KB2533623): the
// main library's own folder then leads the search for its imports by the older rule, which goes
// on to PATH after the package and the system folders.
static HMODULE load_main_library(void) {
  SetDllDirectoryW(extraction_directory);
  add_dll_directory_function add_dll_directory = find_add_dll_directory();
  if (add_dll_directory != nullptr) {
    add_dll_directory(extraction_directory);
    return LoadLibraryExW(main_library_path, nullptr, load_flags);
  }
  return LoadLibraryExW(main_library_path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

run_code_function load_main_library_entry(void) {
  HMODULE library = load_main_library();
  if (library == nullptr)
    exit_with_system_error("Error, load DLL.", GetLastError());
  FARPROC entry = GetProcAddress(library, "run_code");
  if (entry == nullptr)
    exit_with_message("Error, DLL entry point not found.");
  return reinterpret_cast<run_code_function>(reinterpret_cast<void *>(entry));
}

int enter_main_library(int argc, wchar_t **argv) {
  return load_main_library_entry()(argc, argv);
}

void exit_without_main_library(void) {
  exit_with_system_error("Error, load DLL.", ERROR_MOD_NOT_FOUND);
}

// PELTRA_ONEFILE_DIRECTORY: the executable's directory with its directory part in short form
// and no trailing backslash. Should the path not be available in full, the directory is left
// out rather than published wrong: own_directory then stays empty.
static bool own_directory_worked_out;

void work_out_own_directory(void) {
  if (own_directory_worked_out)
    return;
  own_directory_worked_out = true;
  DWORD length = GetModuleFileNameW(nullptr, own_executable_path, own_path_capacity);
  if (length == 0 || length >= own_path_capacity - 1)
    return;
  // Without a short form the long one serves: it names the same directory.
  shorten_directory_part(own_executable_path, own_path_capacity);
  copy_bounded(own_directory, own_executable_path, own_path_capacity);
  size_t end = rt_wcslen(own_directory);
  while (end > 0 && own_directory[end - 1] != L'\\')
    --end;
  if (end > 0)
    own_directory[end - 1] = 0;
}

static void publish_own_directory(void) {
  work_out_own_directory();
  if (own_directory[0] != 0)
    set_environment_variable("PELTRA_ONEFILE_DIRECTORY", own_directory);
}

// A child that could not recognise this process would take the parent role and start a child
// of its own, without end. The reasons it could fail for good (a path too long for the check's
// buffers, a file that cannot be opened for its final path) are properties of this same
// executable, so the parent runs the child's check against itself first.
static bool child_would_recognise_parent(void) {
  HANDLE self =
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, GetCurrentProcessId());
  if (self == nullptr)
    return false;
  bool recognised = runs_own_executable(self);
  CloseHandle(self);
  return recognised;
}

static void fail_launch(DWORD fallback_code) {
  DWORD code = GetLastError();
  exit_with_system_error("Error, couldn't launch child", code != 0 ? code : fallback_code);
}

// Standard handles as the system gives them, inherited handles, the user's current directory
// and environment, normal priority.
static HANDLE create_process(const wchar_t *application, wchar_t *command_line) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(application, command_line, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS,
                      nullptr, nullptr, &startup, &started))
    exit_with_system_error("Error, couldn't launch child", GetLastError());
  CloseHandle(started.hThread);
  return started.hProcess;
}

static HANDLE start_child(void) {
  if (!obtain_own_module_path())
    fail_launch(ERROR_FILENAME_EXCED_RANGE);
  if (!child_would_recognise_parent())
    fail_launch(ERROR_BAD_PATHNAME);
  SetLastError(0);
  if (!build_child_command_line())
    fail_launch(ERROR_FILENAME_EXCED_RANGE);
  return create_process(own_module_path, child_command_line);
}

// The program is not the launcher: no child has to recognise this process.
static HANDLE start_program(void) {
  SetLastError(0);
  if (!compose_program_command_line())
    fail_launch(ERROR_FILENAME_EXCED_RANGE);
  return create_process(program_path, child_command_line);
}

static bool runs_program(void) {
  return package_program()[0] != 0;
}

// A program that the system's loader could not start ends as one that could not be created.
static void report_program_that_never_ran(DWORD exit_status) {
  DWORD failure = program_start_failure(exit_status);
  if (failure != 0)
    exit_with_system_error("Error, couldn't launch child", failure);
}

static DWORD wait_for_exit_code(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process, &exit_code))
    exit_code = 1;
  return exit_code;
}

// Ctrl+C and Ctrl+Break reach the program, which decides what they mean; this process waits
// and ends with the program's exit code. Other events end it as the system's handler does.
static BOOL WINAPI leave_interrupts_to_program(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

int run_program_and_wait(void (*started)(void)) {
  SetConsoleCtrlHandler(leave_interrupts_to_program, TRUE);
  HANDLE program = start_program();
  hand_progress_over_to(program);
  if (started != nullptr)
    started();
  DWORD exit_code = wait_for_exit_code(program);
  CloseHandle(program);
  report_program_that_never_ran(exit_code);
  return static_cast<int>(exit_code);
}

void publish_application_variables(const wchar_t *typed_program_name) {
  publish_own_directory();
  set_environment_variable("PELTRA_ORIGINAL_ARGV0", typed_program_name);
  // Where the application's files are: the main library's directory, for an application that
  // looks for its data without asking the system for its own module's path.
  set_environment_variable("PELTRA_ONEFILE_EXTRACTION_DIRECTORY", extraction_directory);
}

int relaunch_and_wait(const wchar_t *typed_program_name) {
  publish_application_variables(typed_program_name);
  // A console event from here on finds either no child and nothing of it, or the child with
  // its handle shared.
  begin_extraction_output();
  HANDLE child = runs_program() ? start_program() : start_child();
  share_child_with_cleanup(child);
  end_extraction_output();
  hand_progress_over_to(child);
  // While the application starts, not before.
  sweep_leftover_directories(extraction_directory, extraction_directory_spec());
  DWORD exit_code = wait_for_exit_code(child);
  withdraw_child_from_cleanup();
  CloseHandle(child);
  // The message first, then the clean-up at exit, as for every failure after unpacking.
  if (runs_program())
    report_program_that_never_ran(exit_code);
  shutdown_cleanup();
  return static_cast<int>(exit_code);
}
