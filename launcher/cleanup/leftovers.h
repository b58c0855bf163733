// The sweep: a start deletes the directories that earlier starts left behind, when their
// starts are provably over, within fixed bounds per start.
#pragma once

enum process_presence {
  // No process has the id (or the one that had it has ended).
  process_absent,
  // A process with the id runs; `created` is its creation time.
  process_running,
  // The system would not say (access refused, for one): as good as running.
  process_unknown,
};

struct process_facts {
  process_presence presence;
  // FILETIME count, as the directory names' times.
  unsigned long long created;
};

// Whether the start that made a directory whose name holds `name_time` is over, given what is
// known of the process with the id in the name and the directory's own time (its creation, or
// under Wine its last change). A process with that id is the same start unless it was created
// after both times: then the id has been given to another process since.
bool owner_is_gone(process_facts owner, unsigned long long name_time,
                   unsigned long long directory_time);

// Whether `process`, which names the gone owner's id as its parent, may be the child of that
// start: the application runs on when its parent is killed, and its directory is in use. Not
// when it was created before the start's time, or after the process that has the owner's id
// now (whose own child it is).
bool may_be_child_of_start(process_facts process, process_facts owner,
                           unsigned long long name_time);

// The bounds of one sweep.
enum : unsigned {
  // Entries of the folder (those the search for the names' literal beginning returns) looked at.
  sweep_entry_limit = 4096,
  // Directories of the right form whose owner is asked after.
  sweep_owner_limit = 64,
  // Leftover directories deleted.
  sweep_directory_limit = 16,
};
// Entries that the deletions of one sweep look at, all together.
enum : unsigned long { sweep_removal_budget = 4096 };

// Deletes leftover directories beside `extraction_directory`: only directories (never files or
// links) whose names are of exactly the form that the last component of `spec` (the extraction
// directory spec) gives, never this start's own, only when owner_is_gone holds and no process
// may be a child of that start (may_be_child_of_start), and only within the bounds above. A
// spec whose last component does not hold {PID} and {TIME} sweeps nothing. Reports nothing.
void sweep_leftover_directories(const wchar_t *extraction_directory, const wchar_t *spec);
