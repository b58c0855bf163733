// Cache mode: the package's files stay in a version directory named by its content, and a
// start whose tree is in place neither decodes nor writes; it runs the application in its own
// process (no second process: nothing needs deleting at its end).
//
// Beside each version directory <folder>\<version>-<content> lie two lock files:
//   .lock       held by every start that runs from the directory (shared), and taken alone by
//               a start that replaces a damaged tree or removes an old version, so that no
//               tree in use is ever touched;
//   .unpacking  held alone by the one start that unpacks, so that starts at the same moment
//               unpack once and use that one tree.
// Both are opened with delete-on-close where they are taken alone, so a killed start leaves
// no lock behind. A third file, .files, is the tree's record (shared_files.h): what a later
// version's first start needs to share the files the tree holds unchanged instead of writing
// them; it is written once the tree is in place, by the start that put it there. A start unpacks
// into ~staging_<pid>_<time> beside the version directory and renames it into place only when every
// file is complete; what a killed start leaves there (and ~damaged_..., ~removing_... of the same
// form) a later start sweeps.
#include "launcher/cache/cache_run.h"

#include "launcher/cache/entry_index.h"
#include "launcher/cache/shared_files.h"
#include "launcher/cleanup/cache_versions.h"
#include "launcher/cleanup/cleanup.h"
#include "launcher/cleanup/leftovers.h"
#include "launcher/cleanup/tree_removal.h"
#include "launcher/package/package_settings.h"
#include "launcher/package/payload_resource.h"
#include "launcher/progress/progress.h"
#include "launcher/roles/command_line.h"
#include "launcher/roles/roles.h"
#include "launcher/roles/state.h"
#include "paths/bounded.h"
#include "paths/package_identity.h"
#include "paths/path_spec.h"
#include "paths/shell_folders.h"
#include "payload/directories.h"
#include "payload/entry_loop.h"
#include "payload/entry_writers.h"
#include "payload/payload_reader.h"
#include "payload/protected_directory.h"
#include "runtime/errors.h"
#include "runtime/runtime.h"
#include "runtime/win32.h"

enum : unsigned {
  cache_path_capacity = 4096,
  lock_wait_step_milliseconds = 20,
  // A start that replaces or removes a tree holds .lock alone for a moment only.
  lock_wait_milliseconds = 30000,
};

static wchar_t cache_folder[cache_path_capacity];
static wchar_t version_directory[cache_path_capacity];
static wchar_t staging_directory[cache_path_capacity];
static wchar_t aside_directory[cache_path_capacity];
static wchar_t lock_path[cache_path_capacity];
static wchar_t unpacking_path[cache_path_capacity];
static wchar_t record_path[cache_path_capacity];
// Held for the process's life once the tree is in use.
static HANDLE version_lock;
// A start that must run no code a process without elevation could have changed
// (payload/protected_directory.h) takes only a tree that carries its protection.
static bool protects;
// Made and deleted again once, to learn whether this system keeps labels at all.
static wchar_t probe_directory[cache_path_capacity];

[[noreturn]] static void fail_expansion(const wchar_t *spec) {
  rt_print(RT_STDERR, "Error, couldn't runtime expand spec '%ls'.\n", spec);
  rt_abort();
}

static void expand_or_fail(wchar_t *destination, const wchar_t *spec) {
  if (!expand_path_spec(destination, spec, cache_path_capacity))
    fail_expansion(spec);
}

// <folder>\<version>-<content>, and the two lock files' paths beside it.
static void compose_version_directory(void) {
  const wchar_t *spec = cache_folder_spec();
  expand_or_fail(cache_folder, spec);
  bool fits =
      rt_wformat(version_directory, cache_path_capacity, L"%ls\\%ls-%ls", cache_folder,
                 identity_version(), package_content_id()) >= 0 &&
      rt_wformat(lock_path, cache_path_capacity, L"%ls.lock", version_directory) >= 0 &&
      rt_wformat(unpacking_path, cache_path_capacity, L"%ls.unpacking", version_directory) >= 0 &&
      rt_wformat(record_path, cache_path_capacity, L"%ls.files", version_directory) >= 0;
  if (!fits)
    fail_expansion(spec);
}

// A start sets PELTRA_ONEFILE_START as the default mode's {TIME} does, so the application sees
// the same variables.
static void publish_start_time(void) {
  wchar_t time_text[64];
  if (!expand_path_spec(time_text, L"{TIME}", 64))
    fail_expansion(L"{TIME}");
}

// `kind` followed by this process's id and the current time: a name of the form the sweep reads
// back, unique to this start.
static bool compose_aside_name(wchar_t *destination, const wchar_t *kind) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  long long time = static_cast<long long>(
      static_cast<unsigned long long>(now.dwHighDateTime) << 32 | now.dwLowDateTime);
  return rt_wformat(destination, cache_path_capacity, L"%ls\\~%ls_%lu_%lld", cache_folder, kind,
                    static_cast<unsigned long>(GetCurrentProcessId()), time) >= 0;
}

static HANDLE open_lock(const wchar_t *path, DWORD access, DWORD share, DWORD flags) {
  return CreateFileW(path, access, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | flags,
                     nullptr);
}

// Read access only: a start that asked for delete access too would be refused by every other
// start's handle, which does not share deletion.
static HANDLE take_shared_lock(void) {
  for (unsigned waited = 0;; waited += lock_wait_step_milliseconds) {
    HANDLE lock = open_lock(lock_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    if (lock != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION ||
        waited >= lock_wait_milliseconds)
      return lock;
    Sleep(lock_wait_step_milliseconds);
  }
}

// Alone: no other start holds the lock. Released by closing, which deletes the file.
static HANDLE take_lock_alone(const wchar_t *path) {
  return open_lock(path, GENERIC_READ | DELETE, 0, FILE_FLAG_DELETE_ON_CLOSE);
}

static void release_lock(HANDLE *lock) {
  if (*lock != INVALID_HANDLE_VALUE && *lock != nullptr)
    CloseHandle(*lock);
  *lock = INVALID_HANDLE_VALUE;
}

// A tree this start may run from: complete, and for a protected start made protected, unless
// the system keeps no labels at all (then no start can tell, or protect, anything).
static bool labels_kept_here(void) {
  return !compose_aside_name(probe_directory, L"staging") || labels_are_kept(probe_directory);
}

static bool protection_fits(const wchar_t *directory) {
  return !protects || directory_is_protected(directory) || !labels_kept_here();
}

static bool tree_is_usable(const wchar_t *directory) {
  return tree_matches_entry_index(directory) && protection_fits(directory);
}

// The same question for the tree a start finds in place, with the start's fixed work done while
// the check's threads run: whether the start protects its directories (the token), the tree's
// label and the label probe, and the short form of the launcher's directory. The lock is held
// before the check begins, so that the tree checked is the tree run from. The label probe is
// made even when the check then fails: a start that unpacks takes far longer than the probe.
static bool ready_tree_is_usable(void) {
  begin_entry_index_check(version_directory);
  protects = start_protects_directories(cache_folder);
  bool fits = protection_fits(version_directory);
  work_out_own_directory();
  return finish_tree_check() && fits;
}

static void remove_tree(const wchar_t *directory) {
  unsigned long budget = unlimited_removal_budget;
  remove_directory_tree(directory, &budget);
}

// The whole payload into the staging directory, with the default mode's messages (the files an
// earlier version's tree holds unchanged linked from there); a failure deletes the staging
// directory before the process ends. The complete tree's record is made before any
// application can run from it.
static void unpack_into_staging(void) {
  if (!compose_aside_name(staging_directory, L"staging") ||
      !copy_bounded(extraction_directory, staging_directory, extraction_directory_capacity))
    fail_expansion(cache_folder_spec());
  prepare_shared_files(cache_folder, version_directory, protects, protects && labels_kept_here());
  open_payload(payload_resource_start, payload_resource_size);
  arm_cleanup_at_exit();
  arm_progress_display(true);
  extract_payload_entries(false);
  end_shared_files();
  finish_payload_frame();
  close_payload();
  make_tree_record(staging_directory);
  // The staging tree is complete: closing the progress window no longer ends the start.
  complete_extraction();
  show_unpacking_complete();
  disarm_cleanup_at_exit();
}

// The version directory holds a tree that fails the check. Replaced only when no start uses it:
// set aside under a name the sweep knows, then deleted. Returns false when it is in use.
static bool replace_damaged_tree(void) {
  release_lock(&version_lock);
  HANDLE alone = take_lock_alone(lock_path);
  bool replaced = false;
  if (alone != INVALID_HANDLE_VALUE) {
    replaced = compose_aside_name(aside_directory, L"damaged") &&
               MoveFileExW(version_directory, aside_directory, 0) &&
               MoveFileExW(staging_directory, version_directory, 0);
    if (replaced)
      write_tree_record(record_path);
    release_lock(&alone);
  }
  version_lock = take_shared_lock();
  if (replaced)
    remove_tree(aside_directory);
  return replaced;
}

// Puts the staging tree in place, or takes the one another start put there. A tree that another
// start is using and that is damaged stays; this start then runs from its own staging tree,
// which a later start sweeps.
static void move_into_place(void) {
  // The staging directory of a protected start is held open, which would refuse its move.
  release_directory_hold();
  if (MoveFileExW(staging_directory, version_directory, 0)) {
    write_tree_record(record_path);
    copy_bounded(extraction_directory, version_directory, extraction_directory_capacity);
    return;
  }
  if (tree_is_usable(version_directory)) {
    remove_tree(staging_directory);
    copy_bounded(extraction_directory, version_directory, extraction_directory_capacity);
    return;
  }
  if (replace_damaged_tree())
    copy_bounded(extraction_directory, version_directory, extraction_directory_capacity);
}

// One start unpacks; the others wait for it and then find the tree in place.
static void unpack_unless_another_start_did(void) {
  HANDLE unpacking;
  for (;;) {
    unpacking = take_lock_alone(unpacking_path);
    if (unpacking != INVALID_HANDLE_VALUE)
      break;
    if (GetLastError() != ERROR_SHARING_VIOLATION)
      break;
    Sleep(lock_wait_step_milliseconds);
    if (tree_is_usable(version_directory))
      return;
  }
  if (tree_is_usable(version_directory)) {
    release_lock(&unpacking);
    return;
  }
  unpack_into_staging();
  move_into_place();
  release_lock(&unpacking);
}

// What earlier starts left, and versions beyond the package's limit: on a thread of its own, so
// that the application does not wait. The process may end before it is through; what stays is
// taken up by a later start.
static DWORD WINAPI tidy_cache_folder(void *) {
  static const wchar_t *const kinds[] = {L"staging", L"damaged", L"removing"};
  for (const wchar_t *kind : kinds) {
    wchar_t own[cache_path_capacity];
    wchar_t spec[32];
    if (!compose_aside_name(own, kind) || rt_wformat(spec, 32, L"~%ls_{PID}_{TIME}", kind) < 0)
      continue;
    sweep_leftover_directories(own, spec);
  }
  remove_surplus_versions(cache_folder, version_directory, package_keep_versions());
  return 0;
}

static void tidy_in_background(void) {
  HANDLE thread = CreateThread(nullptr, 0, tidy_cache_folder, nullptr, 0, nullptr);
  if (thread != nullptr)
    CloseHandle(thread);
}

// The main library's path from the index's first entry, which is the payload's.
static void compose_main_library_path(void) {
  if (!first_index_entry_path(extraction_directory, main_library_path,
                              main_library_path_capacity)) {
    rt_print(RT_STDERR, "Error, failed to open '%ls' for writing.\n", extraction_directory);
    rt_exit(2);
  }
}

// A program outlives this process when this process is ended first, and runs from the tree all
// the same: it inherits a handle of the version's lock, which keeps the tree from being
// replaced or removed until the program has ended too.
static void share_lock_with_program(void) {
  HANDLE self = GetCurrentProcess();
  HANDLE inherited = nullptr;
  if (version_lock != INVALID_HANDLE_VALUE && version_lock != nullptr)
    DuplicateHandle(self, version_lock, self, &inherited, 0, TRUE, DUPLICATE_SAME_ACCESS);
}

// A protected start holds the tree it runs from open, so that nobody moves it away and puts
// another in its place; the tree it holds must then still be one it may use.
static void hold_tree_in_use(void) {
  if (!protects)
    return;
  if (!hold_directory(extraction_directory) ||
      (!held_directory_is_protected() && labels_kept_here())) {
    rt_print(RT_STDERR, "Error, failed to open '%ls' for writing.\n", extraction_directory);
    rt_exit(2);
  }
}

// The application sees argv[0] as the default mode's child does: the launcher's full path. The
// tidy thread starts once the main library is loaded, so that neither its start (every loaded
// DLL's thread attach, under the loader's lock) nor its searches compete with that load.
static int run_application(int argc, wchar_t **argv) {
  publish_application_variables(argc > 0 ? argv[0] : L"");
  // The tidy thread starts once the program is created, so that it does not compete with that
  // start.
  if (package_program()[0] != 0) {
    share_lock_with_program();
    return run_program_and_wait(tidy_in_background);
  }
  if (argc > 0 && obtain_own_module_path())
    argv[0] = own_module_path;
  compose_main_library_path();
  hand_progress_over_to(nullptr);
  run_code_function run_code = load_main_library_entry();
  tidy_in_background();
  return run_code(argc, argv);
}

int run_from_cache(int argc, wchar_t **argv) {
  // A start whose tree is ready should cost little more than loading the main library; the
  // shell's folder query alone would cost it SHELL32's loading. A folder that differs from the
  // shell's (a variable changed since logon) only means a cache of its own, unpacked again.
  take_shell_folders_from_environment();
  compose_version_directory();
  publish_start_time();
  find_payload_resource();
  if (!find_entry_index())
    exit_with_message("Error, couldn't find attached data header.");
  copy_bounded(extraction_directory, version_directory, extraction_directory_capacity);
  // The folder exists once any start has run, so only a start that finds no lock makes it.
  version_lock = take_shared_lock();
  if (version_lock == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND) {
    ensure_parent_directories(version_directory);
    version_lock = take_shared_lock();
  }
  if (!ready_tree_is_usable())
    unpack_unless_another_start_did();
  hold_tree_in_use();
  return run_application(argc, argv);
}
