// The parent's writer threads. The main thread decodes the payload and makes every directory;
// the writers create, write and close the files, so that the cost of opening and closing files
// is paid on several threads at once. What a run shows stays as with one thread: the same files
// with the same contents, directories before their files, every file closed before the entry
// loop returns, and on failure the message of the first failing entry in payload order.
#pragma once

#include <stdint.h>

#include "runtime/win32.h"

// Writers for a process that may run on `processors` processors and unpacks `content_bytes`
// (0 when the payload does not say): none for one processor, whose entry loop writes every file
// itself; one more for a package of at least 1 GiB.
unsigned writer_count_for(unsigned processors, uint64_t content_bytes);
// The same for a start that shares entries' files (share_entry_files): its writers mostly
// make links, which need no buffers, so more of them run.
unsigned sharing_writer_count_for(unsigned processors);
// The processors this process may run on (at least 1).
unsigned usable_processors(void);

// Opens the entry file at `path` for writing, empty, as CREATE_ALWAYS does. A file that is not
// there yet is made with CREATE_NEW: under Wine, CREATE_ALWAYS cuts every file it opens to zero
// length, also a new one, and ext4 starts writing a file that was cut so out to the disk when it
// is closed, so that each close paid for its file's write-out (bench/README.md, "the first start
// of a large package"). A later entry of a name (the file is there already), and every other
// failure of CREATE_NEW, goes the CREATE_ALWAYS way, with its result.
// While entries' files are shared (share_entry_files), a file that is there already and has
// other names too (a link to another tree's file) is never opened for writing: the open fails.
HANDLE open_entry_file(const wchar_t *path);

// Shared files. A start that may link entries' files from another tree (cache mode) calls
// share_entry_files before its entry loop: the first `count` entries in payload order may be
// linked, `link` tries entry `index` (makes its directories and links its file into place,
// using `scratch` of link_scratch_capacity units) and answers whether the file is there, and
// `matches` answers whether the entry loop's entry `index` (its name and size) is the one that
// `link` tried. Writers that have no file to write go through those entries in order, ahead of
// the entry loop, each taking a run of them at a time (the entries from `index` up to
// `run_end(index)`, say those of one directory, which it tries one after another, so that their
// directory is made once), on more threads than a start that writes everything
// (sharing_writer_limit);
// for an entry among them the entry loop asks entry_file_is_linked, which waits while a writer
// tries it, makes it the loop's own to write as usual when none has begun it, and answers true
// when its file is linked into place, its data then to be passed over. Without writers, the
// entry loop tries each itself. end_entry_file_sharing once the entry loop is through.
enum : unsigned { link_scratch_capacity = 8192, sharing_writer_limit = 4 };
struct entry_sharing {
  uint64_t count;
  bool (*link)(uint64_t index, wchar_t *scratch);
  bool (*matches)(uint64_t index, const wchar_t *name, uint64_t size);
  uint64_t (*run_end)(uint64_t index);
};
void share_entry_files(const entry_sharing *sharing);
bool entry_file_is_linked(uint64_t index, const wchar_t *name, uint64_t size);
void end_entry_file_sharing(void);
// Whether entries' files are shared in this extraction.
bool entry_files_shared(void);

// Starts up to `count` writers and their buffers. False when not one of them could start (or
// `count` is 0): the entry loop then writes every file itself.
bool start_entry_writers(unsigned count);
// Writes the entry at `index` (0 for the first) with `size` data bytes still to be read from
// the payload: its directories on this thread, its file on a writer. `name` is the entry's name,
// `path` its target path. Every failure ends the process with the message of the first failing
// entry.
void write_entry_in_parallel(uint64_t index, const wchar_t *name, const wchar_t *path,
                             uint64_t size);
// Waits until every file handed over is written and closed, reports the first failure if there
// was one, and ends the writers.
void finish_entry_writers(void);
// Before a failure of the main thread's own is reported: hands over what the entry being read
// has so far, as writing it alone would have written it, waits for every file handed over, and
// reports the first failure among them instead, if there was one. Nothing when no writer runs.
void settle_entry_writers(void);

// The entry loop's own directories and files, on the main thread, lie between these two calls,
// and so does the start of the child, which must not come after a clean-up has looked for it.
// The first does not return once the extraction has been stopped.
void begin_extraction_output(void);
void end_extraction_output(void);
// From its return on, nothing more is created below the extraction directory: writers finish
// the file they are at and take no other, and the entry loop stops before its next directory or
// file and waits for the process to end (the caller ends it). Any thread may call it, at any
// time, more than once.
void stop_extraction(void);
// The files are complete, and what follows (the application's start) is not to be undone: from
// its return on, stop_extraction_unless_complete stops nothing. Does not return once the
// extraction has been stopped.
void complete_extraction(void);
// stop_extraction, unless complete_extraction came first; returns whether it stopped.
bool stop_extraction_unless_complete(void);
