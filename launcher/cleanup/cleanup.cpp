// shutdown_cleanup, console_control_handler and the clean-up at a failing exit.
//
// The handler runs on a thread of the system's making while the main thread may be waiting
// for the child. They never share a handle: the main thread waits on the handle that
// CreateProcessW gave it and closes only that one; child_process holds a duplicate that is
// meant for the clean-up. Whichever thread first exchanges child_process for null owns the
// duplicate and is the only one to wait on, terminate and close it. So every handle is closed
// exactly once and no thread waits on, or asks for the exit code of, a handle that the other
// has closed.
#include "launcher/cleanup/cleanup.h"

#include "launcher/cleanup/tree_removal.h"
#include "launcher/package/console_program.h"
#include "paths/system_functions.h"
#include "payload/entry_loop.h"
#include "payload/entry_writers.h"
#include "payload/extraction_state.h"
#include "payload/protected_directory.h"
#include "runtime/runtime.h"

enum : unsigned {
  child_grace_milliseconds = 5000,
  // The system ends a console process 5 s after a close event (its hung-application time-out)
  // and gives interactive programs no more at log-off and shut-down. 1500 ms for the child
  // leave the deletion, whose retries take up to 2 s, room within that.
  child_grace_before_termination_milliseconds = 1500,
  delete_retries = 20,
  ended_thread_grace_milliseconds = 20,
  delete_retry_pause_milliseconds = 100,
};

HANDLE volatile child_process;

void share_child_with_cleanup(HANDLE child) {
  HANDLE duplicate = nullptr;
  HANDLE self = GetCurrentProcess();
  if (DuplicateHandle(self, child, self, &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS))
    child_process = duplicate;
}

void withdraw_child_from_cleanup(void) {
  HANDLE duplicate =
      InterlockedExchangePointer(const_cast<PVOID volatile *>(&child_process), nullptr);
  if (duplicate != nullptr)
    CloseHandle(duplicate);
}

static HANDLE take_child_process(void) {
  return InterlockedExchangePointer(const_cast<PVOID volatile *>(&child_process), nullptr);
}

static void end_child(HANDLE child, DWORD grace_milliseconds) {
  if (WaitForSingleObject(child, grace_milliseconds) != WAIT_OBJECT_0)
    TerminateProcess(child, 0);
  CloseHandle(child);
}

// One attempt at the whole tree; true while the extraction directory still stands.
static bool delete_extraction_directory(void) {
  // A protected directory is held open against being moved; that would stop its own delete.
  release_directory_hold();
  unsigned long budget = unlimited_removal_budget;
  return remove_directory_tree(extraction_directory, &budget);
}

// Returns whether it found a running child (which it has ended, or seen end).
static bool clean_up_within(DWORD grace_milliseconds) {
  HANDLE child = take_child_process();
  if (child != nullptr)
    end_child(child, grace_milliseconds);
  // Before the flag is read: an extraction that is stopped now makes nothing more.
  stop_extraction();
  // No thread of the launcher's may be loading libraries when the process ends; a thread that
  // has only just ended gets the writers' pause (payload/entry_writers.cpp).
  if (finish_loading_shell32())
    Sleep(ended_thread_grace_milliseconds);
  if (!extraction_started)
    return child != nullptr;
  bool remains = delete_extraction_directory();
  for (unsigned retry = 0; retry < delete_retries && remains; ++retry) {
    Sleep(delete_retry_pause_milliseconds);
    remains = delete_extraction_directory();
  }
  return child != nullptr;
}

void shutdown_cleanup(void) {
  clean_up_within(child_grace_milliseconds);
}

// No child runs before the extraction is complete, so there is none to wait for. The process
// ends on this thread, as the system's default handler ends it after a console event: the main
// thread is held at its next step, and the writers have ended.
void cancel_unpacking(UINT exit_code) {
  if (!stop_extraction_unless_complete())
    return;
  clean_up_within(0);
  ExitProcess(exit_code);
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

// Ctrl+C and Ctrl+Break reach every process of the console, the child among them: the
// application decides what they mean. A console launcher whose child was running then stays
// (TRUE: handled) and, once the child has ended, ends with the child's exit code on the main
// thread, as at a normal end. Otherwise the next handler runs: the system's default one ends
// the process. A window program has no console and receives no events at all.
BOOL WINAPI console_control_handler(DWORD event) {
  DWORD grace = child_grace_milliseconds;
  switch (event) {
  case CTRL_C_EVENT:
  case CTRL_BREAK_EVENT:
    break;
  case CTRL_CLOSE_EVENT:
  case CTRL_LOGOFF_EVENT:
  case CTRL_SHUTDOWN_EVENT:
    grace = child_grace_before_termination_milliseconds;
    break;
  default:
    return FALSE;
  }
  // First, so that a child being started is shared before the clean-up looks for it, and no
  // file or child comes after the delete.
  stop_extraction();
  bool child_was_running = clean_up_within(grace);
  bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  return interrupt && child_was_running && launcher_is_console_program() ? TRUE : FALSE;
}
