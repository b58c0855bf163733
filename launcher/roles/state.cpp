// Definitions of the module-level state declared in state.h.
#include "launcher/roles/state.h"

wchar_t own_module_path[own_module_path_capacity];
wchar_t child_command_line[child_command_line_capacity];
