// The value buffer of a read (64 KiB) is a local: the launcher image links libgcc's stack probe
// and reserves 1 MiB of stack, and only the main thread reads the environment.
#include "paths/environment.h"

#include "paths/wide_name.h"
#include "runtime/errors.h"
#include "runtime/runtime.h"
#include "runtime/win32.h"

enum : DWORD { value_capacity = 32768 };

wchar_t *get_environment_variable(const char *name) {
  wchar_t wide_name[wide_name_capacity];
  if (!widen_name(wide_name, name))
    return nullptr;
  wchar_t value[value_capacity];
  DWORD result = GetEnvironmentVariableW(wide_name, value, value_capacity);
  // 0: not set or empty. A result of the buffer's size or more is the room the value would
  // need; the buffer then holds nothing usable.
  if (result == 0 || result >= value_capacity)
    return nullptr;
  return duplicate_or_exit(value);
}

void set_environment_variable(const char *name, const wchar_t *value) {
  wchar_t wide_name[wide_name_capacity];
  if (widen_name(wide_name, name))
    SetEnvironmentVariableW(wide_name, value);
}

void remove_environment_variable(const char *name) {
  wchar_t wide_name[wide_name_capacity];
  if (widen_name(wide_name, name))
    SetEnvironmentVariableW(wide_name, nullptr);
}
