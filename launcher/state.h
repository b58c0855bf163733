// The launcher's module-level state: static, zero at process start, never reset.
// Sizes are in UTF-16 units with the terminating zero included.
#pragma once

#include "runtime/win32.h"

enum : unsigned {
  extraction_directory_capacity = 4096,
  own_module_path_capacity = 4096,
  own_canonical_path_capacity = 4097,
  child_command_line_capacity = 32768,
};

// Written once when the extraction directory spec is expanded; read by the entry loop, the
// child's library search set-up and the clean-up (also on the console handler's thread).
extern wchar_t extraction_directory[extraction_directory_capacity];
// The launcher's own executable path as GetModuleFileNameW reports it; obtained once, by
// whichever of the relaunch and the child command line needs it first.
extern wchar_t own_module_path[own_module_path_capacity];
// The launcher's own executable path in canonical form, for the identity check.
extern wchar_t own_canonical_path[own_canonical_path_capacity];
extern wchar_t child_command_line[child_command_line_capacity];
// The payload resource as the lookup found it: no start and size 0 when it is absent.
extern const unsigned char *payload_resource_start;
extern DWORD payload_resource_size;
// Set just before the first payload entry is read; never cleared.
extern volatile bool extraction_started;
// The running child, or null.
extern HANDLE volatile child_process;
