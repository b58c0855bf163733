// A variant of the launcher image for tests, whose calls to a few system functions pass
// through here: the link wraps their import slots (-Wl,--wrap=__imp_<name>), so the launcher's
// code is the product's, unchanged. Environment variables choose what goes wrong, in every
// process of a start (the child inherits them):
//   PELTRA_SEAM_FAIL=Name:code[,Name:code...]  CreateProcessW, SetConsoleCtrlHandler,
//                                              CreateThread or CreateHardLinkW fails with that
//                                              system error code (the last one logs a line)
//   PELTRA_SEAM_MISSING=Name[,Name...]         GetProcAddress finds no function of that name
//   PELTRA_SEAM_FAIL_ALLOCATION=N              the Nth heap allocation of the process fails
//   PELTRA_SEAM_VISTA_SEARCH=1                 FindFirstFileExW refuses what Windows Vista
//                                              refuses: FindExInfoBasic and
//                                              FIND_FIRST_EX_LARGE_FETCH (ERROR_INVALID_PARAMETER)
//   PELTRA_SEAM_PROCESSORS=N                   GetProcessAffinityMask gives N processors, and
//                                              each CreateThread call logs a line
//   PELTRA_SEAM_FAIL_WRITE=suffix:code         every WriteFile to a file opened under a path
//                                              that ends with `suffix` fails with that code,
//                                              after 100 ms (time for other threads to fail)
//                                              (CreateThread may fail through PELTRA_SEAM_FAIL)
//   PELTRA_SEAM_SLOW_CREATE=ms                 every CreateFileW that creates a file for
//                                              writing waits that long first: a slow file
//                                              system, such as one whose virus scanner reads
//                                              every new file
//   PELTRA_SEAM_HOLD_CREATE=path               every such CreateFileW waits until a file exists
//                                              at `path`: the test holds the extraction where it
//                                              is until it has seen what it waits for, however
//                                              slowly a loaded machine runs it
//   PELTRA_SEAM_TOKEN=limited                  NtQueryInformationToken (as looked up) tells of a
//                                              token without elevation at medium integrity, as
//                                              a start without elevation has on Windows
//   PELTRA_SEAM_LOG=path                       each injected failure and missing function, and
//                                              what each CreateProcessW call asked for, append
//                                              a line (Wine ignores a priority class given at
//                                              creation, so the class asked for is all a test
//                                              can see)
//   PELTRA_SEAM_LOG_LOADS=1                    each library the launcher loads itself
//                                              (LoadLibraryExW) appends a line too
// Built like the launcher: no C runtime, nothing allocated here.
#include "runtime/win32.h"

namespace {

bool read_variable(const char *name, char *value, DWORD capacity) {
  DWORD length = GetEnvironmentVariableA(name, value, capacity);
  return length > 0 && length < capacity;
}

bool same_text(const char *left, const char *left_end, const char *right) {
  for (; left < left_end; ++left, ++right)
    if (*right == 0 || *left != *right)
      return false;
  return *right == 0;
}

unsigned long parse_number(const char *text) {
  unsigned long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    value = value * 10 + static_cast<unsigned long>(*text - '0');
  return value;
}

// Looks `name` up in a list "A:1,B:2" (or "A,B" when codes are not wanted). Returns whether it
// is there, with its code.
bool listed(const char *variable, const char *name, unsigned long *code) {
  char list[1024];
  if (!read_variable(variable, list, sizeof list))
    return false;
  for (const char *item = list; *item != 0;) {
    const char *end = item;
    while (*end != 0 && *end != ',' && *end != ':')
      ++end;
    bool match = same_text(item, end, name);
    if (*end == ':') {
      if (match && code != nullptr)
        *code = parse_number(end + 1);
      while (*end != 0 && *end != ',')
        ++end;
    }
    if (match)
      return true;
    item = *end == ',' ? end + 1 : end;
  }
  return false;
}

void append_log_line(const char *line, DWORD length) {
  char log[1024];
  if (!read_variable("PELTRA_SEAM_LOG", log, sizeof log))
    return;
  HANDLE file = CreateFileA(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return;
  DWORD written = 0;
  WriteFile(file, line, length, &written, nullptr);
  CloseHandle(file);
}

// "name 0x0000002a\n" into `line` (room for 48 characters).
DWORD describe_hex(char *line, const char *name, unsigned long value) {
  DWORD length = 0;
  for (; *name != 0; ++name)
    line[length++] = *name;
  line[length++] = ' ';
  line[length++] = '0';
  line[length++] = 'x';
  for (int shift = 28; shift >= 0; shift -= 4)
    line[length++] = "0123456789abcdef"[(value >> shift) & 0xF];
  line[length++] = '\n';
  return length;
}

void log_value(const char *name, unsigned long value) {
  char line[48];
  append_log_line(line, describe_hex(line, name, value));
}

// "name path\n", the path's units taken as Latin-1 (the test paths are ASCII).
void log_path(const char *name, const wchar_t *path) {
  char line[1024];
  DWORD length = 0;
  for (; *name != 0; ++name)
    line[length++] = *name;
  line[length++] = ' ';
  for (; path != nullptr && *path != 0 && length < sizeof line - 1; ++path)
    line[length++] = static_cast<char>(*path);
  line[length++] = '\n';
  append_log_line(line, length);
}

// Counts this process's allocations and says whether this one is the one to fail.
bool allocation_fails(void) {
  static volatile LONG allocations;
  char wanted[32];
  if (!read_variable("PELTRA_SEAM_FAIL_ALLOCATION", wanted, sizeof wanted))
    return false;
  LONG number = InterlockedIncrement(&allocations);
  if (static_cast<unsigned long>(number) != parse_number(wanted))
    return false;
  log_value("allocation failed:", static_cast<unsigned long>(number));
  return true;
}

// The handles of the files whose writes fail.
HANDLE volatile failing_files[16];

bool ends_with(const wchar_t *text, const char *suffix) {
  size_t text_length = 0, suffix_length = 0;
  while (text[text_length] != 0)
    ++text_length;
  while (suffix[suffix_length] != 0)
    ++suffix_length;
  if (suffix_length > text_length)
    return false;
  for (size_t i = 0; i < suffix_length; ++i)
    if (text[text_length - suffix_length + i] != static_cast<unsigned char>(suffix[i]))
      return false;
  return true;
}

// The suffix and the code of PELTRA_SEAM_FAIL_WRITE, split at its last colon.
bool failing_write(const wchar_t *path, unsigned long *code) {
  char wanted[512];
  if (!read_variable("PELTRA_SEAM_FAIL_WRITE", wanted, sizeof wanted))
    return false;
  char *colon = nullptr;
  for (char *at = wanted; *at != 0; ++at)
    if (*at == ':')
      colon = at;
  if (colon == nullptr)
    return false;
  *colon = 0;
  *code = parse_number(colon + 1);
  return path == nullptr || ends_with(path, wanted);
}

bool is_failing_file(HANDLE file) {
  for (HANDLE volatile &slot : failing_files)
    if (slot == file)
      return true;
  return false;
}

void remember_failing_file(HANDLE file) {
  for (HANDLE volatile &slot : failing_files)
    if (InterlockedCompareExchangePointer(&slot, file, nullptr) == nullptr)
      return;
}

void forget_failing_file(HANDLE file) {
  for (HANDLE volatile &slot : failing_files)
    InterlockedCompareExchangePointer(&slot, nullptr, file);
}

} // namespace

extern "C" {

extern void *__real___imp_CreateProcessW;
extern void *__real___imp_SetConsoleCtrlHandler;
extern void *__real___imp_GetProcAddress;
extern void *__real___imp_HeapAlloc;
extern void *__real___imp_HeapReAlloc;
extern void *__real___imp_FindFirstFileExW;
extern void *__real___imp_GetProcessAffinityMask;
extern void *__real___imp_CreateThread;
extern void *__real___imp_CreateFileW;
extern void *__real___imp_WriteFile;
extern void *__real___imp_CloseHandle;
extern void *__real___imp_LoadLibraryExW;
extern void *__real___imp_CreateHardLinkW;

static BOOL WINAPI seam_create_process(LPCWSTR application, LPWSTR command_line,
                                       LPSECURITY_ATTRIBUTES process_attributes,
                                       LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit,
                                       DWORD flags, LPVOID environment, LPCWSTR directory,
                                       LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information) {
  log_value("CreateProcessW flags", flags);
  log_value("CreateProcessW inherit", static_cast<unsigned long>(inherit));
  log_value("CreateProcessW startup flags", startup->dwFlags);
  unsigned long code = 0;
  if (listed("PELTRA_SEAM_FAIL", "CreateProcessW", &code)) {
    SetLastError(code);
    return FALSE;
  }
  return reinterpret_cast<decltype(&CreateProcessW)>(__real___imp_CreateProcessW)(
      application, command_line, process_attributes, thread_attributes, inherit, flags, environment,
      directory, startup, information);
}

static BOOL WINAPI seam_set_console_ctrl_handler(PHANDLER_ROUTINE handler, BOOL add) {
  unsigned long code = 0;
  if (listed("PELTRA_SEAM_FAIL", "SetConsoleCtrlHandler", &code)) {
    SetLastError(code);
    return FALSE;
  }
  return reinterpret_cast<decltype(&SetConsoleCtrlHandler)>(__real___imp_SetConsoleCtrlHandler)(
      handler, add);
}

typedef LONG(NTAPI *token_information_function)(HANDLE, TOKEN_INFORMATION_CLASS, void *, ULONG,
                                                ULONG *);
static token_information_function real_token_information;

// The real answer, with the elevation and the integrity of a token without elevation.
static LONG NTAPI seam_token_information(HANDLE token, TOKEN_INFORMATION_CLASS kind,
                                         void *information, ULONG length, ULONG *needed) {
  LONG status = real_token_information(token, kind, information, length, needed);
  bool read = status == 0;
  if (read && kind == TokenElevation)
    static_cast<TOKEN_ELEVATION *>(information)->TokenIsElevated = 0;
  if (read && kind == TokenIntegrityLevel) {
    unsigned char *sid =
        static_cast<unsigned char *>(static_cast<TOKEN_MANDATORY_LABEL *>(information)->Label.Sid);
    unsigned char *last = sid + 8 + 4 * (sid[1] - 1);
    last[0] = 0x00;
    last[1] = 0x20; // SECURITY_MANDATORY_MEDIUM_RID
    last[2] = last[3] = 0;
  }
  return status;
}

static bool limited_token(void) {
  char wanted[16];
  return read_variable("PELTRA_SEAM_TOKEN", wanted, sizeof wanted) &&
         lstrcmpA(wanted, "limited") == 0;
}

static FARPROC WINAPI seam_get_proc_address(HMODULE module, LPCSTR name) {
  // Names only: an ordinal is a small number in the pointer's place.
  bool by_name = reinterpret_cast<ULONG_PTR>(name) > 0xFFFF;
  if (by_name && listed("PELTRA_SEAM_MISSING", name, nullptr)) {
    char line[128];
    DWORD length = 0;
    for (const char *text = "missing "; *text != 0; ++text)
      line[length++] = *text;
    for (const char *unit = name; *unit != 0 && length < sizeof line - 1; ++unit)
      line[length++] = *unit;
    line[length++] = '\n';
    append_log_line(line, length);
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  FARPROC found =
      reinterpret_cast<decltype(&GetProcAddress)>(__real___imp_GetProcAddress)(module, name);
  if (by_name && found != nullptr && lstrcmpA(name, "NtQueryInformationToken") == 0 &&
      limited_token()) {
    real_token_information =
        reinterpret_cast<token_information_function>(reinterpret_cast<void *>(found));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(seam_token_information));
  }
  return found;
}

static LPVOID WINAPI seam_heap_alloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (allocation_fails())
    return nullptr;
  return reinterpret_cast<decltype(&HeapAlloc)>(__real___imp_HeapAlloc)(heap, flags, bytes);
}

static LPVOID WINAPI seam_heap_realloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes) {
  if (allocation_fails())
    return nullptr;
  return reinterpret_cast<decltype(&HeapReAlloc)>(__real___imp_HeapReAlloc)(heap, flags, block,
                                                                            bytes);
}

static HANDLE WINAPI seam_find_first_file_ex(LPCWSTR pattern, FINDEX_INFO_LEVELS level,
                                             LPVOID found, FINDEX_SEARCH_OPS operation,
                                             LPVOID filter, DWORD flags) {
  char vista[8];
  if (read_variable("PELTRA_SEAM_VISTA_SEARCH", vista, sizeof vista) &&
      (level != FindExInfoStandard || (flags & FIND_FIRST_EX_LARGE_FETCH) != 0)) {
    log_value("FindFirstFileExW refused, flags", flags);
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return reinterpret_cast<decltype(&FindFirstFileExW)>(__real___imp_FindFirstFileExW)(
      pattern, level, found, operation, filter, flags);
}

static BOOL WINAPI seam_get_process_affinity_mask(HANDLE process, PDWORD_PTR process_mask,
                                                  PDWORD_PTR system_mask) {
  char wanted[32];
  if (!read_variable("PELTRA_SEAM_PROCESSORS", wanted, sizeof wanted))
    return reinterpret_cast<decltype(&GetProcessAffinityMask)>(__real___imp_GetProcessAffinityMask)(
        process, process_mask, system_mask);
  unsigned long count = parse_number(wanted);
  DWORD_PTR mask =
      count >= 64 ? ~static_cast<DWORD_PTR>(0) : (static_cast<DWORD_PTR>(1) << count) - 1;
  *process_mask = mask;
  *system_mask = mask;
  return TRUE;
}

static HANDLE WINAPI seam_create_thread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack,
                                        LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                                        LPDWORD id) {
  unsigned long code = 0;
  if (listed("PELTRA_SEAM_FAIL", "CreateThread", &code)) {
    log_value("CreateThread failed with", code);
    SetLastError(code);
    return nullptr;
  }
  char processors[32];
  if (read_variable("PELTRA_SEAM_PROCESSORS", processors, sizeof processors))
    log_value("CreateThread stack", static_cast<unsigned long>(stack));
  return reinterpret_cast<decltype(&CreateThread)>(__real___imp_CreateThread)(
      attributes, stack, start, parameter, flags, id);
}

// What the slow creation and the hold apply to: a file made for writing.
static bool creates_for_writing(DWORD access, DWORD disposition) {
  return (access & GENERIC_WRITE) != 0 &&
         (disposition == CREATE_ALWAYS || disposition == CREATE_NEW);
}

static HANDLE WINAPI seam_create_file(LPCWSTR path, DWORD access, DWORD share,
                                      LPSECURITY_ATTRIBUTES attributes, DWORD disposition,
                                      DWORD flags, HANDLE template_file) {
  if (creates_for_writing(access, disposition)) {
    char slow[32], hold[1024];
    if (read_variable("PELTRA_SEAM_SLOW_CREATE", slow, sizeof slow))
      Sleep(parse_number(slow));
    if (read_variable("PELTRA_SEAM_HOLD_CREATE", hold, sizeof hold))
      while (GetFileAttributesA(hold) == INVALID_FILE_ATTRIBUTES)
        Sleep(10);
  }
  HANDLE file = reinterpret_cast<decltype(&CreateFileW)>(__real___imp_CreateFileW)(
      path, access, share, attributes, disposition, flags, template_file);
  unsigned long code = 0;
  if (file != INVALID_HANDLE_VALUE && (access & GENERIC_WRITE) != 0 && failing_write(path, &code))
    remember_failing_file(file);
  return file;
}

static BOOL WINAPI seam_write_file(HANDLE file, LPCVOID data, DWORD bytes, LPDWORD written,
                                   LPOVERLAPPED overlapped) {
  unsigned long code = 0;
  if (is_failing_file(file) && failing_write(nullptr, &code)) {
    Sleep(100);
    SetLastError(code);
    return FALSE;
  }
  return reinterpret_cast<decltype(&WriteFile)>(__real___imp_WriteFile)(file, data, bytes, written,
                                                                        overlapped);
}

static BOOL WINAPI seam_close_handle(HANDLE handle) {
  forget_failing_file(handle);
  return reinterpret_cast<decltype(&CloseHandle)>(__real___imp_CloseHandle)(handle);
}

static HMODULE WINAPI seam_load_library_ex(LPCWSTR path, HANDLE file, DWORD flags) {
  char wanted[8];
  if (read_variable("PELTRA_SEAM_LOG_LOADS", wanted, sizeof wanted))
    log_path("LoadLibraryExW", path);
  return reinterpret_cast<decltype(&LoadLibraryExW)>(__real___imp_LoadLibraryExW)(path, file,
                                                                                  flags);
}

static BOOL WINAPI seam_create_hard_link(LPCWSTR link, LPCWSTR existing,
                                         LPSECURITY_ATTRIBUTES attributes) {
  unsigned long code = 0;
  if (listed("PELTRA_SEAM_FAIL", "CreateHardLinkW", &code)) {
    log_value("CreateHardLinkW failed with", code);
    SetLastError(code);
    return FALSE;
  }
  return reinterpret_cast<decltype(&CreateHardLinkW)>(__real___imp_CreateHardLinkW)(link, existing,
                                                                                    attributes);
}

void *__wrap___imp_CreateProcessW = reinterpret_cast<void *>(&seam_create_process);
void *__wrap___imp_SetConsoleCtrlHandler = reinterpret_cast<void *>(&seam_set_console_ctrl_handler);
void *__wrap___imp_GetProcAddress = reinterpret_cast<void *>(&seam_get_proc_address);
void *__wrap___imp_HeapAlloc = reinterpret_cast<void *>(&seam_heap_alloc);
void *__wrap___imp_HeapReAlloc = reinterpret_cast<void *>(&seam_heap_realloc);
void *__wrap___imp_FindFirstFileExW = reinterpret_cast<void *>(&seam_find_first_file_ex);
void *__wrap___imp_GetProcessAffinityMask =
    reinterpret_cast<void *>(&seam_get_process_affinity_mask);
void *__wrap___imp_CreateThread = reinterpret_cast<void *>(&seam_create_thread);
void *__wrap___imp_CreateFileW = reinterpret_cast<void *>(&seam_create_file);
void *__wrap___imp_WriteFile = reinterpret_cast<void *>(&seam_write_file);
void *__wrap___imp_CloseHandle = reinterpret_cast<void *>(&seam_close_handle);
void *__wrap___imp_LoadLibraryExW = reinterpret_cast<void *>(&seam_load_library_ex);
void *__wrap___imp_CreateHardLinkW = reinterpret_cast<void *>(&seam_create_hard_link);
}
