// shutdown_cleanup and console_control_handler.
//
// The handler runs on a thread of the system's making while the main thread may be waiting
// for the child. They never share a handle: the main thread waits on the handle that
// CreateProcessW gave it and closes only that one; child_process holds a duplicate that is
// meant for the clean-up. Whichever thread first exchanges child_process for null owns the
// duplicate and is the only one to wait on, terminate and close it. So every handle is closed
// exactly once and no thread waits on, or asks for the exit code of, a handle that the other
// has closed.
#include "launcher/cleanup.h"

#include "launcher/state.h"
#include "paths/bounded.h"
#include "runtime/runtime.h"

enum : unsigned {
  child_grace_milliseconds = 5000,
  delete_retries = 20,
  delete_retry_pause_milliseconds = 100,
};

static HANDLE take_child_process(void) {
  return InterlockedExchangePointer(const_cast<PVOID volatile *>(&child_process), nullptr);
}

static void end_child(HANDLE child) {
  if (WaitForSingleObject(child, child_grace_milliseconds) != WAIT_OBJECT_0)
    TerminateProcess(child, 0);
  CloseHandle(child);
}

// Wine's shell delete composes every path below the directory in a buffer of MAX_PATH units; a
// path that does not fit comes out empty, and the delete then carries on in the current
// directory, deleting the user's files there. So a tree is handed to the shell only when every
// path in it, with the "\*" that a search appends, fits MAX_PATH. `path` is a buffer of
// MAX_PATH units holding a directory path of `length` units; it is left as it was found.
static bool tree_fits_shell_delete(wchar_t *path, size_t length) {
  if (length + 2 >= MAX_PATH)
    return false;
  path[length] = L'\\';
  path[length + 1] = L'*';
  path[length + 2] = 0;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(path, &found);
  bool fits = true;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const wchar_t *name = found.cFileName;
      if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0)))
        continue;
      size_t end = length + 1 + rt_wcslen(name);
      fits = end + 2 < MAX_PATH && copy_bounded(path + length + 1, name, MAX_PATH - length - 1);
      // A link is deleted as a link; what it points to is not part of the tree.
      bool descend = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                     (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
      if (fits && descend)
        fits = tree_fits_shell_delete(path, end);
    } while (fits && FindNextFileW(search, &found));
    FindClose(search);
  }
  path[length] = 0;
  return fits;
}

static bool extraction_tree_fits_shell_delete(void) {
  wchar_t path[MAX_PATH];
  return copy_bounded(path, extraction_directory, MAX_PATH) &&
         tree_fits_shell_delete(path, rt_wcslen(path));
}

// One silent, permanent delete of the extraction directory tree. The shell's file operation
// wants a list of paths ended by an empty one, hence the second zero; the record is filled
// afresh for every call. Returns false, having deleted nothing, for a tree that the shell's
// delete cannot be trusted with; such a tree stays as it is.
static bool delete_extraction_directory(void) {
  if (!extraction_tree_fits_shell_delete())
    return false;
  wchar_t from[extraction_directory_capacity + 1];
  copy_bounded(from, extraction_directory, extraction_directory_capacity);
  from[rt_wcslen(from) + 1] = 0;
  SHFILEOPSTRUCTW operation = {};
  operation.hwnd = nullptr;
  operation.wFunc = FO_DELETE;
  operation.pFrom = from;
  operation.pTo = L"";
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  operation.fAnyOperationsAborted = FALSE;
  operation.hNameMappings = nullptr;
  operation.lpszProgressTitle = L"";
  SHFileOperationW(&operation);
  return true;
}

static bool extraction_directory_exists(void) {
  DWORD attributes = GetFileAttributesW(extraction_directory);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void shutdown_cleanup(void) {
  HANDLE child = take_child_process();
  if (child != nullptr)
    end_child(child);
  if (!extraction_started)
    return;
  if (!delete_extraction_directory())
    return;
  for (unsigned retry = 0; retry < delete_retries; ++retry) {
    if (!extraction_directory_exists())
      return;
    Sleep(delete_retry_pause_milliseconds);
    if (!delete_extraction_directory())
      return;
  }
}

BOOL WINAPI console_control_handler(DWORD event) {
  switch (event) {
  case CTRL_C_EVENT:
  case CTRL_BREAK_EVENT:
  case CTRL_CLOSE_EVENT:
  case CTRL_LOGOFF_EVENT:
  case CTRL_SHUTDOWN_EVENT:
    shutdown_cleanup();
    break;
  default:
    break;
  }
  // Let the next handler run: the system's default one ends the process.
  return FALSE;
}
