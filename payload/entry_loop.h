// The entry loop: reads the decoded entry list and writes each entry below the extraction
// directory.
#pragma once

enum entry_loop_result {
  // Every entry was written and the end marker read.
  entries_written,
  // Child role: the first entry's name is known and its target path is in main_library_path;
  // nothing of it was read beyond the name and nothing was written.
  main_library_reached,
};

// In the parent role (`stop_at_main_library` false) writes every entry, with writer threads
// where the process may use more than one processor; in the child role stops at the first
// entry. Every failure ends the process with its message.
entry_loop_result extract_payload_entries(bool stop_at_main_library);
// Called once by the parent role's entry loop when its writers have started (never without
// writers, nor in the child role): work that may run beside the extraction begins there, after
// the writers' threads, whose start it would otherwise hold up.
extern void (*volatile extraction_underway_hook)(void);
// For measurements and tests: the parent role's entry loop uses `count` writers (0: it writes
// every file itself) instead of a number chosen by the processors.
void fix_entry_writer_count(unsigned count);
// Closes the file that the loop is writing, if any; for a process that is about to end on a
// failure in the middle of a file and wants to delete what it wrote.
void close_entry_file(void);
