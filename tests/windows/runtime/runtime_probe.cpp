// Test program linked like the launcher (own entry point, own memory and heap functions, no C
// runtime): its first argument picks one runtime routine to run, so that
// runtime_process_test.py can check what the whole process writes and how it ends.
#include "runtime/errors.h"
#include "runtime/runtime.h"
#include "runtime/win32.h"

#include <stdlib.h>

extern "C" uintptr_t __stack_chk_guard;

namespace {

bool is(const wchar_t *argument, const wchar_t *name) {
  return argument && rt_wcsicmp(argument, name) == 0;
}

long number_argument(int index) {
  return index < rt_argc ? rt_wcstol(rt_wargv[index], nullptr, nullptr) : 0;
}

// The system's own text for a code, written as FormatMessageA gives it, past the runtime's
// streams: the reference for the error routines' lines.
int write_system_text(unsigned long code) {
  char *text = nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                    FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                nullptr, code, 1033, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  DWORD written = 0;
  if (length)
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, nullptr);
  LocalFree(text);
  return 0;
}

int write_lines(void) {
  // The CR at the end of one write and the LF at the start of the next make one CR LF.
  rt_write(RT_STDOUT, "a\nb\r\nc\r", 7);
  rt_write(RT_STDOUT, "\nd\n\n", 4);
  rt_write(RT_STDERR, "e\r", 2);
  rt_write(RT_STDERR, "\nf\n", 3);
  return 0;
}

int write_text(void) {
  rt_print(RT_STDOUT, "%ls|%s|%ld\n", L"\u00e9\u20ac\U0001F600\xD800", "\xC3\xA9", -42L);
  rt_write_wide(RT_STDERR, L"w\u00e9\r\n\U0001F600\n", 7);
  return 0;
}

// More than standard output's buffer holds, with line feeds at every distance from its end.
int write_long(void) {
  char chunk[97];
  for (int i = 0; i < 96; ++i)
    chunk[i] = static_cast<char>(i % 7 == 6 ? '\n' : 'a' + i % 26);
  for (int i = 0; i < 200; ++i)
    rt_write(RT_STDOUT, chunk, static_cast<size_t>(i % 96) + 1);
  return 0;
}

int write_arguments(LPWSTR command_line, int show) {
  rt_print(RT_STDOUT, "argc=%ld show=%ld\n", static_cast<long>(rt_argc), static_cast<long>(show));
  for (int i = 0; i < rt_argc; ++i)
    rt_print(RT_STDOUT, "[%ls]\n", rt_wargv[i]);
  rt_print(RT_STDOUT, "line=[%ls]\n", command_line);
  return rt_wargv[rt_argc] == nullptr ? 0 : 1;
}

__attribute__((noinline)) void overrun_local_buffer(size_t length) {
  char buffer[16];
  volatile char *p = buffer;
  for (size_t i = 0; i < length; ++i)
    p[i] = 'x';
}

int check_heap(void) {
  unsigned char *block = static_cast<unsigned char *>(calloc(1000, 4));
  if (!block)
    return 10;
  for (int i = 0; i < 4000; ++i)
    if (block[i] != 0)
      return 11;
  if (reinterpret_cast<uintptr_t>(block) % 16 != 0)
    return 12;
  block[3999] = 0x5A;
  block = static_cast<unsigned char *>(realloc(block, 100000));
  if (!block || block[3999] != 0x5A)
    return 13;
  if (realloc(block, 0) != nullptr)
    return 14;
  volatile size_t half_the_address_space = static_cast<size_t>(-1) / 2;
  if (calloc(half_the_address_space, 3) != nullptr)
    return 15;
  void *small = malloc(0);
  free(small);
  free(nullptr);
  block = static_cast<unsigned char *>(realloc(nullptr, 64));
  if (!block)
    return 16;
  free(block);
  return 0;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR command_line, int show) {
  const wchar_t *mode = rt_argc > 1 ? rt_wargv[1] : nullptr;
  if (is(mode, L"message"))
    exit_with_message("Error, couldn't find attached data header.");
  if (is(mode, L"print-system-error")) {
    print_system_error("Error, load DLL.", static_cast<unsigned long>(number_argument(2)));
    return 7;
  }
  if (is(mode, L"exit-with-system-error")) {
    rt_write(RT_STDOUT, "flushed\n", 8);
    exit_with_system_error("Error, couldn't launch child",
                           static_cast<unsigned long>(number_argument(2)));
  }
  if (is(mode, L"system-text"))
    return write_system_text(static_cast<unsigned long>(number_argument(2)));
  if (is(mode, L"abort")) {
    rt_write(RT_STDOUT, "lost\n", 5);
    rt_write(RT_STDERR, "Error, couldn't runtime expand spec '{HOME}'.\n", 46);
    rt_abort();
  }
  if (is(mode, L"lines"))
    return write_lines();
  if (is(mode, L"text"))
    return write_text();
  if (is(mode, L"long"))
    return write_long();
  if (is(mode, L"arguments"))
    return write_arguments(command_line, show);
  if (is(mode, L"exit-code"))
    return static_cast<int>(number_argument(2));
  if (is(mode, L"guard")) {
    rt_print(RT_STDOUT, "%lld\n", static_cast<long long>(__stack_chk_guard));
    return 0;
  }
  if (is(mode, L"overrun")) {
    rt_write(RT_STDOUT, "lost\n", 5);
    overrun_local_buffer(static_cast<size_t>(number_argument(2)));
    return 0;
  }
  if (is(mode, L"heap"))
    return check_heap();
  return 100;
}
