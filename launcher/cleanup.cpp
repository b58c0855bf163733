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

// One silent, permanent delete of the extraction directory tree. The shell's file operation
// wants a list of paths ended by an empty one, hence the second zero; the record is filled
// afresh for every call.
static void delete_extraction_directory(void) {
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
  delete_extraction_directory();
  for (unsigned retry = 0; retry < delete_retries; ++retry) {
    if (!extraction_directory_exists())
      return;
    Sleep(delete_retry_pause_milliseconds);
    delete_extraction_directory();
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
