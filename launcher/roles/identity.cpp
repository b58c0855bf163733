// Two executables are the same file when the file system gives both the same volume serial
// number and file index: a question it answers from the open handle, where bringing both paths
// to one spelling (final path, short form) costs a walk over every component of each path
// (about 11 ms of a child's start under Wine). Two names of one file (links, short and long
// forms, a drive letter and a UNC path) compare equal; a copy of the file, under any name,
// does not.
#include "launcher/roles/identity.h"

#include "paths/system_functions.h"
#include "runtime/runtime.h"

enum : unsigned { parent_path_capacity = 2048, own_path_capacity = 4097 };

struct file_identity {
  DWORD volume;
  DWORD index_high;
  DWORD index_low;
};

static file_identity own_identity;
static bool own_identity_known;

// False when the file cannot be opened (missing, a directory, access refused) or the system
// does not say.
static bool identify_file(const wchar_t *path, file_identity *identity) {
  // No access and no backup semantics: links are followed and a directory cannot be opened.
  HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION information;
  bool known = GetFileInformationByHandle(file, &information) != 0;
  CloseHandle(file);
  if (!known)
    return false;
  identity->volume = information.dwVolumeSerialNumber;
  identity->index_high = information.nFileIndexHigh;
  identity->index_low = information.nFileIndexLow;
  return true;
}

// Once per process. A path that fills the buffer may be a cut one and is not used.
static bool obtain_own_identity(void) {
  if (own_identity_known)
    return true;
  static wchar_t own_path[own_path_capacity];
  DWORD length = GetModuleFileNameW(nullptr, own_path, own_path_capacity);
  own_identity_known =
      length != 0 && length < own_path_capacity - 1 && identify_file(own_path, &own_identity);
  return own_identity_known;
}

// The path of the process's executable; 0 when it cannot be had. Before Windows 7 KERNEL32 has
// no K32GetModuleFileNameExW; QueryFullProcessImageNameW (Windows Vista and later) gives the
// same file.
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
  file_identity parent = {};
  // A result that fills the buffer may be a cut path: it is not compared.
  bool parent_known =
      length != 0 && length < parent_path_capacity - 1 && identify_file(parent_path, &parent);
  bool own_known = obtain_own_identity();
  return parent_known && own_known && parent.volume == own_identity.volume &&
         parent.index_high == own_identity.index_high && parent.index_low == own_identity.index_low;
}
