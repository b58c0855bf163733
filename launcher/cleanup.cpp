// shutdown_cleanup, console_control_handler and the clean-up at a failing exit.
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
#include "launcher/tree_removal.h"
#include "payload/entry_loop.h"
#include "payload/entry_writers.h"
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

// One attempt at the whole tree; true while the extraction directory still stands.
static bool delete_extraction_directory(void) {
  unsigned long budget = unlimited_removal_budget;
  return remove_directory_tree(extraction_directory, &budget);
}

void shutdown_cleanup(void) {
  HANDLE child = take_child_process();
  if (child != nullptr)
    end_child(child);
  // Before the flag is read: an extraction that is stopped now makes nothing more.
  stop_extraction();
  if (!extraction_started)
    return;
  bool remains = delete_extraction_directory();
  for (unsigned retry = 0; retry < delete_retries && remains; ++retry) {
    Sleep(delete_retry_pause_milliseconds);
    remains = delete_extraction_directory();
  }
}

// A failure may come in the middle of a file, whose handle would keep it from being deleted.
static void cleanup_at_exit(void) {
  close_entry_file();
  shutdown_cleanup();
}

void arm_cleanup_at_exit(void) {
  rt_exit_hook = cleanup_at_exit;
}

void disarm_cleanup_at_exit(void) {
  rt_exit_hook = nullptr;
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
