// Both executable paths are brought to one canonical form (final path, then the directory
// part in short form) and compared unit for unit.
#include "launcher/roles/identity.h"

#include "launcher/roles/state.h"
#include "paths/canonical_path.h"
#include "paths/system_functions.h"
#include "runtime/runtime.h"

enum : unsigned { parent_path_capacity = 2048 };

static bool canonicalise(wchar_t *path, unsigned capacity) {
  return resolve_final_path(path, capacity) && shorten_directory_part(path, capacity);
}

// Fills own_canonical_path once per process. On failure it stays empty, so that a path that
// was not brought to canonical form is never compared as if it had been.
static bool obtain_own_canonical_path(void) {
  if (own_canonical_path[0] != 0)
    return true;
  DWORD length = GetModuleFileNameW(nullptr, own_canonical_path, own_canonical_path_capacity);
  if (length == 0 || length >= own_canonical_path_capacity - 1 ||
      !canonicalise(own_canonical_path, own_canonical_path_capacity)) {
    own_canonical_path[0] = 0;
    return false;
  }
  return true;
}

// The path of the process's executable; 0 when it cannot be had. Before Windows 7 KERNEL32 has
// no K32GetModuleFileNameExW; QueryFullProcessImageNameW (Windows Vista and later) gives the
// same file, and both paths go through the canonical form before they are compared.
static DWORD query_process_image_path(HANDLE process, wchar_t *path, DWORD capacity) {
  module_file_name_function module_file_name = find_module_file_name();
  if (module_file_name != nullptr)
    return module_file_name(process, nullptr, path, capacity);
  DWORD length = capacity;
  return QueryFullProcessImageNameW(process, 0, path, &length) ? length : 0;
}

bool runs_own_executable(HANDLE process) {
  wchar_t parent_path[parent_path_capacity];
  DWORD length = query_process_image_path(process, parent_path, parent_path_capacity);
  // A result that fills the buffer may be a cut path: it is not compared.
  bool parent_known = length != 0 && length < parent_path_capacity - 1 &&
                      canonicalise(parent_path, parent_path_capacity);
  bool own_known = obtain_own_canonical_path();
  return parent_known && own_known && rt_wcsequal(parent_path, own_canonical_path);
}
