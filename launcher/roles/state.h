// The roles' module-level state: static, zero at process start, never reset. Sizes are in
// UTF-16 units with the terminating zero included. The entry loop's share of the state
// (extraction directory, extraction_started, main_library_path) is in
// payload/extraction_state.h, the payload resource in launcher/package/payload_resource.h and
// the child's handle for the clean-up in launcher/cleanup/cleanup.h.
#pragma once

#include "payload/extraction_state.h"
#include "runtime/win32.h"

enum : unsigned {
  own_module_path_capacity = 4096,
  child_command_line_capacity = 32768,
};

// The launcher's own executable path as GetModuleFileNameW reports it; obtained once, by
// whichever of the relaunch and the child command line needs it first.
extern wchar_t own_module_path[own_module_path_capacity];
extern wchar_t child_command_line[child_command_line_capacity];
