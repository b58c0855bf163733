// The launcher's three error routines: a message on standard output, or a message with the
// system's text for an error code on standard error; then exit code 2.
#include "runtime/errors.h"
#include "runtime/runtime.h"
#include "runtime/win32.h"

void (*volatile rt_failure_hook)(void);

void run_failure_hook(void) {
  void (*hook)(void) = reinterpret_cast<void (*)(void)>(
      InterlockedExchangePointer(reinterpret_cast<PVOID volatile *>(&rt_failure_hook), nullptr));
  if (hook != nullptr)
    hook();
}

void exit_with_message(const char *message) {
  run_failure_hook();
  rt_write(RT_STDOUT, message, rt_strlen(message));
  rt_write(RT_STDOUT, "\n", 1);
  rt_exit(2);
}

// The system's texts end with their own CR LF, which stays as it is (the stream adds no second
// CR), so the closing parenthesis starts a new line. When the system has no text for the code,
// the text is empty and the line ends after the parenthesis.
void print_system_error(const char *message, unsigned long code) {
  char *text = nullptr;
  DWORD flags =
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
  DWORD length =
      FormatMessageA(flags, nullptr, code, 1033, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  // One write, so that the line is not interleaved with what another process writes to the
  // same stream. NOTE: rt_print cuts at 16383 bytes, far beyond any system text.
  rt_print(RT_STDERR, "%s ([Error %ld] %s)\n", message, static_cast<long>(code),
           length > 0 && text ? text : "");
  if (text)
    LocalFree(text);
}

void exit_with_system_error(const char *message, unsigned long code) {
  run_failure_hook();
  print_system_error(message, code);
  rt_exit(2);
}

void *allocate_or_exit(size_t bytes) {
  void *block = rt_alloc(bytes);
  if (block == nullptr)
    exit_with_message("Error, couldn't allocate memory.");
  return block;
}

wchar_t *duplicate_or_exit(const wchar_t *text) {
  wchar_t *copy = rt_wcsdup(text);
  if (copy == nullptr)
    exit_with_message("Error, couldn't allocate memory.");
  return copy;
}
