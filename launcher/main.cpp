// The launcher's main routine: one fixed run sequence for both roles. Every reported failure
// ends the process at the stage that reports it.
#include "launcher/cache/cache_run.h"
#include "launcher/cleanup/cleanup.h"
#include "launcher/package/package_settings.h"
#include "launcher/package/payload_resource.h"
#include "launcher/progress/progress.h"
#include "launcher/roles/roles.h"
#include "paths/path_spec.h"
#include "paths/system_functions.h"
#include "payload/entry_loop.h"
#include "payload/entry_writers.h"
#include "payload/extraction_state.h"
#include "payload/payload_reader.h"
#include "runtime/runtime.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  // 1: the argument vector as the runtime parsed it.
  int argc = rt_argc;
  wchar_t **argv = rt_wargv;
  // 2: the current directory leaves the library search order.
  SetDllDirectoryW(L"");
  // 3, 4
  const bool is_child = recognise_parent();
  if (!is_child)
    publish_parent_marker();
  // The package's own directory spec and identity, which stage 5 expands. Settings that cannot
  // be read make the package unusable: the header check reports it before anything is written.
  bool settings_usable = read_package_settings();
  // A package in cache mode runs from its cache, in this process.
  if (settings_usable && package_cache_mode()) {
    int exit_code = run_from_cache(argc, argv);
    dismiss_progress_display();
    return exit_code;
  }
  // 5: {PID} and {TIME} read the variables the parent published, so both roles get one name.
  const wchar_t *spec = extraction_directory_spec();
  bool expanded = expand_path_spec(extraction_directory, spec, extraction_directory_capacity);
  // 6
  if (settings_usable)
    find_payload_resource();
  // 7
  if (!expanded) {
    rt_print(RT_STDERR, "Error, couldn't runtime expand spec '%ls'.\n", spec);
    rt_abort();
  }
  // 8
  if (!is_child)
    register_console_control_handler();
  // 9
  open_payload(payload_resource_start, payload_resource_size);
  // From here on a failing parent deletes what it has extracted before it exits, and a long
  // extraction shows its progress.
  if (!is_child) {
    arm_cleanup_at_exit();
    arm_progress_display(false);
  }
  // The child's command line needs SHELL32, whose loading (about 30 ms under Wine) then runs
  // beside the writers instead of before the child's start; the program form starts no child.
  if (!is_child && package_program()[0] == 0)
    extraction_underway_hook = begin_loading_shell32;
  // 10
  if (extract_payload_entries(is_child) == main_library_reached)
    return package_program()[0] != 0 ? run_program_and_wait(nullptr)
                                     : enter_main_library(argc, argv);
  // A child must never go on to relaunch the executable once more.
  if (is_child)
    exit_without_main_library();
  // The frame's checksum vouches for what was written before the child may load any of it.
  finish_payload_frame();
  // 11
  close_payload();
  // What follows starts the application, which closing the progress window no longer undoes.
  complete_extraction();
  show_unpacking_complete();
  // 12
  int exit_code = relaunch_and_wait(argc > 0 ? argv[0] : L"");
  disarm_cleanup_at_exit();
  dismiss_progress_display();
  return exit_code;
}
