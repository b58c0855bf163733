// The writer pool: a ring of jobs, one per file, taken by the writers in payload order, and a
// fixed set of buffers that carry each file's bytes to its writer in order. A file that fits one
// buffer travels in one; a larger one is streamed through as many as it needs, while its writer
// writes the first ones. One lock guards it all; the system calls run outside it.
//
// Order that the file system can see is kept where it matters: a job waits, before its
// directories are made, until no file still being written may be the same object as its file or
// one of its directories (target_keys.h); so a later entry of a name still replaces the earlier
// one's file, and a file that is in the way of a directory still is when the directory is made.
//
// Failures: a writer does not report; it records its entry's index, and the first in payload
// order is reported by the main thread once every earlier file is done. A writer skips the files
// after a recorded failure.
#include "payload/entry_writers.h"

#include "paths/bounded.h"
#include "payload/directories.h"
#include "payload/extraction_progress.h"
#include "payload/payload_reader.h"
#include "payload/target_keys.h"
#include "runtime/errors.h"
#include "runtime/runtime.h"
#include "runtime/win32.h"

// The sizes are measured ones (bench/README.md, "the writer count" and "a third writer for a
// large package"): under Wine, starts of app-1x, app-4x and tiny were no sooner with a third
// writer than with two, and 4 MiB of buffers do as well as 8. app-16x (1415 MiB, a folder of
// 5440 files) started sooner with three, 0.89 of two writers' time: Wine reads the whole folder
// at each new name, and on the disk those reads overlap (4000 files in one folder took 4.5 s
// on one thread, 2.6 s on two, 2.1 s on three). A fourth writer was not steadily sooner there.
// With the temporary folder on tmpfs the third writer made app-16x slower (1.07). A writer's
// thread costs the process about 1 MiB under Wine, so with the third one the pool has a quarter
// fewer buffers, and a large package's start peaks where it did with two writers: app-16x
// started as soon with 48 buffers as with 64 (0.96 of their time, inside the rounds' noise).
// A start that shares files mostly links, which Wine's server answers at about the cost of a new
// file's creation: on the real node_modules tree four writers linked its 9518 files sooner than
// eight (0.91 of their time, whole starts in turns), and sixteen were slower still.
enum : unsigned {
  small_package_writers = 2,
  writer_limit = sharing_writer_limit,
  large_package_writers = 3,
  job_capacity = 64,
  buffer_count = 64,
  third_writer_buffer_count = 48,
  job_path_capacity = 4096,
  no_buffer = buffer_count,
};
enum : DWORD {
  buffer_bytes = 65536,
  // The pieces in which the payload is read: where a read fails, the bytes before it are
  // written as one thread writing 32768 bytes at a time would have written them.
  read_piece_bytes = 32768,
  writer_stack_bytes = 65536,
  stopped_writer_grace_milliseconds = 20,
  // How long the main thread waits for the writers at a time while a display of the progress
  // wants its turns.
  progress_turn_milliseconds = 50,
};

enum job_state : unsigned char { job_idle, job_queued, job_writing };
enum failure_kind : unsigned char { no_failure, open_failure, write_failure };

struct entry_job {
  uint64_t index;
  uint64_t key;
  bool reaches_anything;
  // Every byte of the file has been handed over; then where its entry ends in the content.
  bool complete;
  uint64_t content_end;
  job_state state;
  // The buffers handed over and not yet written, oldest first; no_buffer when none.
  unsigned first_buffer, last_buffer;
  wchar_t path[job_path_capacity];
};

static SRWLOCK pool_lock;
// Writers wait for a job, the writer of the file being read for its next buffer, and the main
// thread (and a thread that stops the extraction) for a writer's progress.
static CONDITION_VARIABLE job_ready, buffer_ready, progress;
static entry_job jobs[job_capacity];
// Jobs ever queued and ever taken; a job's slot is its number modulo job_capacity.
static unsigned long long jobs_queued, jobs_taken;
static unsigned jobs_in_flight;
static unsigned char *buffer_block;
static unsigned next_buffer[buffer_count];
static DWORD buffer_length[buffer_count];
// Where each buffer's bytes end in the frame's content.
static uint64_t buffer_content_end[buffer_count];
static unsigned free_buffers;
// Writer threads made for this extraction, those of them that have begun to run, and their
// handles, for the wait until they have ended (see run_writer).
static unsigned writers_started, writers_ready;
static HANDLE writer_threads[writer_limit];
static bool writers_retiring;
// Between start_entry_writers and finish_entry_writers.
static bool pool_open;
// Writers between taking a job and being done with it.
static unsigned writers_busy;
static bool extraction_stopped;
static bool extraction_complete;
// The main thread's own directories and files (begin/end_extraction_output).
static bool output_busy;
static DWORD output_thread;
static failure_kind first_failure;
static uint64_t first_failure_index;
static DWORD first_failure_code;
static wchar_t first_failure_path[job_path_capacity];

// The main thread's side: the job whose bytes it is reading, and the buffer it fills.
static entry_job *feeding_job;
static bool have_feeding_buffer;
static unsigned feeding_buffer;
static DWORD feeding_length;
static name_levels entry_levels;

// Between the largest package measured without a gain from the third writer (app-4x, 356 MiB)
// and the smallest with one (app-16x, 1415 MiB).
static constexpr uint64_t large_package_bytes = 1ull << 30;

unsigned writer_count_for(unsigned processors, uint64_t content_bytes) {
  if (processors <= 1)
    return 0;
  unsigned limit =
      content_bytes >= large_package_bytes ? large_package_writers : small_package_writers;
  return processors < limit ? processors : limit;
}

unsigned sharing_writer_count_for(unsigned processors) {
  if (processors <= 1)
    return 0;
  return processors < sharing_writer_limit ? processors : sharing_writer_limit;
}

// Shared files: what share_entry_files was given, each entry's state, and the next entry for
// an idle writer to try.
enum link_state : unsigned char { link_untried, link_trying, link_made, link_not_made, link_left };
static entry_sharing sharing;
static unsigned char *link_states;
static uint64_t next_link;
// Room for `link`: one for each writer, one for the entry loop.
static wchar_t link_scratch[writer_limit + 1][link_scratch_capacity];

bool entry_files_shared(void) {
  return link_states != nullptr;
}

// Whether the file at `path` has another name as well: cutting it to zero length would change
// that other tree's file.
static bool has_other_names(const wchar_t *path) {
  HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION information;
  bool other = !GetFileInformationByHandle(file, &information) || information.nNumberOfLinks > 1;
  CloseHandle(file);
  return other;
}

HANDLE open_entry_file(const wchar_t *path) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_NEW, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE)
    return file;
  if (entry_files_shared() && has_other_names(path)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
}

unsigned usable_processors(void) {
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
    return 1;
  unsigned count = 0;
  for (; process_mask != 0; process_mask &= process_mask - 1)
    ++count;
  return count > 0 ? count : 1;
}

static void lock_pool(void) {
  AcquireSRWLockExclusive(&pool_lock);
}

static void unlock_pool(void) {
  ReleaseSRWLockExclusive(&pool_lock);
}

static void wait_in_pool(CONDITION_VARIABLE *condition) {
  SleepConditionVariableSRW(condition, &pool_lock, INFINITE, 0);
}

// The main thread's wait for a writer's progress, which may be long when the file system is
// slow (a virus scanner that reads every new file): a display of the progress still gets its
// turns meanwhile. The callers wait in loops that test their condition again.
static void wait_for_writers(void) {
  if (extraction_progress_hook == nullptr) {
    wait_in_pool(&progress);
    return;
  }
  // A turn after every wake as well: the writers may wake this thread more often than the
  // timeout would.
  SleepConditionVariableSRW(&progress, &pool_lock, progress_turn_milliseconds, 0);
  unlock_pool();
  give_progress_turn();
  lock_pool();
}

// With the lock held. Whoever stopped the extraction ends the process; until then this thread
// waits, holding nothing that the stop waits for.
[[noreturn]] static void wait_for_the_end(void) {
  if (output_busy && output_thread == GetCurrentThreadId()) {
    output_busy = false;
    WakeAllConditionVariable(&progress);
  }
  unlock_pool();
  for (;;)
    Sleep(INFINITE);
}

static unsigned char *buffer_bytes_of(unsigned buffer) {
  return buffer_block + static_cast<size_t>(buffer) * buffer_bytes;
}

static void release_buffer(unsigned buffer) {
  next_buffer[buffer] = free_buffers;
  free_buffers = buffer;
  WakeAllConditionVariable(&progress);
}

// Writer side -------------------------------------------------------------------------------

static bool job_is_void(const entry_job *job) {
  return extraction_stopped || (first_failure != no_failure && first_failure_index < job->index);
}

static void record_failure(const entry_job *job, failure_kind kind, DWORD code) {
  if (first_failure != no_failure && first_failure_index <= job->index)
    return;
  first_failure = kind;
  first_failure_index = job->index;
  first_failure_code = code;
  copy_bounded(first_failure_path, job->path, job_path_capacity);
}

// Waits for the job's next buffer and takes it; false when the file has no more (or the
// extraction was stopped).
static bool take_next_buffer(entry_job *job, unsigned *buffer) {
  while (job->first_buffer == no_buffer && !job->complete && !extraction_stopped)
    wait_in_pool(&buffer_ready);
  if (job->first_buffer == no_buffer)
    return false;
  *buffer = job->first_buffer;
  job->first_buffer = next_buffer[*buffer];
  return true;
}

// With the lock held, as on return: opens the file, writes what is handed over as it comes,
// closes the file.
static void write_job(entry_job *job) {
  HANDLE file = INVALID_HANDLE_VALUE;
  if (!job_is_void(job)) {
    unlock_pool();
    file = open_entry_file(job->path);
    lock_pool();
    if (file == INVALID_HANDLE_VALUE)
      record_failure(job, open_failure, 0);
  }
  bool writing = file != INVALID_HANDLE_VALUE;
  unsigned buffer;
  while (take_next_buffer(job, &buffer)) {
    if (writing && !job_is_void(job)) {
      unlock_pool();
      DWORD written = 0;
      BOOL wrote =
          WriteFile(file, buffer_bytes_of(buffer), buffer_length[buffer], &written, nullptr);
      DWORD code = wrote ? 0 : GetLastError();
      lock_pool();
      if (!wrote) {
        record_failure(job, write_failure, code);
        writing = false;
      }
    }
    if (writing)
      advance_bytes_written(buffer_content_end[buffer]);
    release_buffer(buffer);
  }
  if (file != INVALID_HANDLE_VALUE) {
    unlock_pool();
    CloseHandle(file);
    lock_pool();
    if (writing)
      advance_bytes_written(job->content_end);
  }
}

// Under Wine a thread that is alive when the process ends is ended with it on the host side, and
// that can put a line that is not the launcher's on standard error: an assertion of the host's
// dynamic linker (seen once in about 1,500 runs under load), and for a thread that is starting
// or ending at that moment, a broken connection to Wine's server, with the exit code lost (seen
// once in 10,000). So writers start before the extraction goes on, and they end before the
// process does: after a complete extraction, long before; after a failure or a stop, which
// end the process soon, with a pause after their end.
// With the lock held: whether an entry is there for an idle writer to try linking.
static bool link_is_waiting(void) {
  return link_states != nullptr && next_link < sharing.count && !extraction_stopped &&
         first_failure == no_failure;
}

// With the lock held, as on return: tries entry `index` unless another has taken it.
static void try_link(uint64_t index, unsigned slot) {
  if (link_states[index] != link_untried || extraction_stopped || first_failure != no_failure)
    return;
  link_states[index] = link_trying;
  ++writers_busy;
  unlock_pool();
  bool made = sharing.link(index, link_scratch[slot]);
  lock_pool();
  --writers_busy;
  link_states[index] = made ? link_made : link_not_made;
  WakeAllConditionVariable(&progress);
}

// With the lock held, as on return: the next run of entries that nobody has taken, one after
// another; the entry loop may take those not yet begun meanwhile.
static void try_next_links(unsigned slot) {
  uint64_t start = next_link, end = sharing.run_end(start);
  if (end <= start)
    end = start + 1;
  if (end > sharing.count)
    end = sharing.count;
  next_link = end;
  for (uint64_t index = start; index < end; ++index)
    try_link(index, slot);
}

static DWORD WINAPI run_writer(void *parameter) {
  unsigned slot = static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(parameter));
  lock_pool();
  ++writers_ready;
  WakeAllConditionVariable(&progress);
  for (;;) {
    while (!writers_retiring && jobs_taken == jobs_queued && !link_is_waiting())
      wait_in_pool(&job_ready);
    if (writers_retiring) {
      unlock_pool();
      return 0;
    }
    // A file to write comes first: the entry loop waits for its buffers.
    if (jobs_taken == jobs_queued) {
      try_next_links(slot);
      continue;
    }
    entry_job *job = &jobs[jobs_taken++ % job_capacity];
    job->state = job_writing;
    ++writers_busy;
    write_job(job);
    --writers_busy;
    job->state = job_idle;
    --jobs_in_flight;
    WakeAllConditionVariable(&progress);
  }
}

// Main thread's side ------------------------------------------------------------------------

bool start_entry_writers(unsigned count) {
  if (count == 0)
    return false;
  if (count > writer_limit)
    count = writer_limit;
  unsigned buffers = count == large_package_writers ? third_writer_buffer_count : buffer_count;
  // Without the buffers, or without a single writer, one thread writes everything, as always.
  void *block = rt_alloc(static_cast<size_t>(buffers) * buffer_bytes);
  if (block == nullptr)
    return false;
  unsigned started = 0;
  for (; started < count; ++started) {
    HANDLE thread = CreateThread(nullptr, writer_stack_bytes, run_writer,
                                 reinterpret_cast<void *>(static_cast<ULONG_PTR>(started)),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr)
      break;
    writer_threads[started] = thread;
  }
  lock_pool();
  writers_started = started;
  // Every writer runs before anything can end the process (see run_writer).
  while (writers_ready < writers_started)
    wait_in_pool(&progress);
  if (writers_started == 0) {
    unlock_pool();
    rt_free(block);
    return false;
  }
  buffer_block = static_cast<unsigned char *>(block);
  free_buffers = no_buffer;
  for (unsigned buffer = buffers; buffer-- > 0;) {
    next_buffer[buffer] = free_buffers;
    free_buffers = buffer;
  }
  first_failure = no_failure;
  pool_open = true;
  unlock_pool();
  rt_failure_hook = settle_entry_writers;
  return true;
}

static bool may_meet(const name_levels *levels, const entry_job *job) {
  if (levels->reaches_anything || job->reaches_anything)
    return true;
  for (unsigned i = 0; i < levels->count; ++i)
    if (levels->level[i] == job->key)
      return true;
  return false;
}

static bool meets_a_job_in_flight(const name_levels *levels) {
  for (unsigned slot = 0; slot < job_capacity; ++slot)
    if (jobs[slot].state != job_idle && may_meet(levels, &jobs[slot]))
      return true;
  return false;
}

[[noreturn]] static void report_failure(failure_kind kind, DWORD code) {
  if (kind == open_failure) {
    rt_print(RT_STDERR, "Error, failed to open '%ls' for writing.\n", first_failure_path);
    rt_exit(2);
  }
  exit_with_system_error("Error, couldn't unpack file to target path.", code);
}

static void complete_feeding_job(void);

// With the lock held, as on return: hands the file being read over as far as it goes, and waits
// until every file handed over is done. Its failure, if any, is then the first in payload order:
// every earlier entry's file is done, and no later one has been handed over.
static failure_kind drain_pool(void) {
  complete_feeding_job();
  while (jobs_in_flight > 0 && !extraction_stopped)
    wait_for_writers();
  if (extraction_stopped)
    wait_for_the_end();
  return first_failure;
}

// With the lock held and a failure recorded.
[[noreturn]] static void report_first_failure(void) {
  failure_kind kind = drain_pool();
  DWORD code = first_failure_code;
  unlock_pool();
  report_failure(kind, code);
}

// With the lock held, as on return: ends here once the extraction is stopped or a writer has
// failed, rather than read on.
static void check_pool(void) {
  if (extraction_stopped)
    wait_for_the_end();
  if (first_failure != no_failure)
    report_first_failure();
}

static void wait_for_earlier_files(const name_levels *levels) {
  lock_pool();
  for (check_pool(); meets_a_job_in_flight(levels); check_pool())
    wait_for_writers();
  unlock_pool();
}

static void queue_job(uint64_t index, const wchar_t *path, const name_levels *levels) {
  lock_pool();
  entry_job *job = &jobs[jobs_queued % job_capacity];
  for (check_pool(); job->state != job_idle; check_pool())
    wait_for_writers();
  job->index = index;
  job->key = file_key(levels);
  job->reaches_anything = levels->reaches_anything;
  job->complete = false;
  job->first_buffer = no_buffer;
  job->last_buffer = no_buffer;
  copy_bounded(job->path, path, job_path_capacity);
  job->state = job_queued;
  ++jobs_queued;
  ++jobs_in_flight;
  feeding_job = job;
  WakeConditionVariable(&job_ready);
  unlock_pool();
}

static unsigned char *take_free_buffer(void) {
  lock_pool();
  for (check_pool(); free_buffers == no_buffer; check_pool())
    wait_for_writers();
  feeding_buffer = free_buffers;
  free_buffers = next_buffer[feeding_buffer];
  have_feeding_buffer = true;
  feeding_length = 0;
  unlock_pool();
  return buffer_bytes_of(feeding_buffer);
}

// With the lock held: the buffer being filled goes to the job being read (or back, if empty).
static void hand_over_feeding_buffer(void) {
  if (!have_feeding_buffer)
    return;
  have_feeding_buffer = false;
  if (feeding_length == 0) {
    release_buffer(feeding_buffer);
    return;
  }
  buffer_length[feeding_buffer] = feeding_length;
  buffer_content_end[feeding_buffer] = payload_bytes_delivered();
  next_buffer[feeding_buffer] = no_buffer;
  if (feeding_job->first_buffer == no_buffer)
    feeding_job->first_buffer = feeding_buffer;
  else
    next_buffer[feeding_job->last_buffer] = feeding_buffer;
  feeding_job->last_buffer = feeding_buffer;
  WakeAllConditionVariable(&buffer_ready);
}

// With the lock held.
static void complete_feeding_job(void) {
  if (feeding_job == nullptr)
    return;
  hand_over_feeding_buffer();
  feeding_job->content_end = payload_bytes_delivered();
  feeding_job->complete = true;
  feeding_job = nullptr;
  WakeAllConditionVariable(&buffer_ready);
}

static void feed_job(uint64_t size) {
  for (uint64_t remaining = size; remaining > 0;) {
    unsigned char *buffer = take_free_buffer();
    while (feeding_length < buffer_bytes && remaining > 0) {
      DWORD piece = remaining < read_piece_bytes ? static_cast<DWORD>(remaining) : read_piece_bytes;
      read_payload_bytes(buffer + feeding_length, piece);
      feeding_length += piece;
      remaining -= piece;
    }
    lock_pool();
    hand_over_feeding_buffer();
    unlock_pool();
  }
  lock_pool();
  complete_feeding_job();
  check_pool();
  unlock_pool();
}

void write_entry_in_parallel(uint64_t index, const wchar_t *name, const wchar_t *path,
                             uint64_t size) {
  fold_entry_name(name, &entry_levels);
  wait_for_earlier_files(&entry_levels);
  begin_extraction_output();
  ensure_parent_directories(path);
  end_extraction_output();
  queue_job(index, path, &entry_levels);
  feed_job(size);
}

void settle_entry_writers(void) {
  if (!pool_open)
    return;
  lock_pool();
  if (drain_pool() != no_failure)
    report_first_failure();
  unlock_pool();
}

// Asks every writer to end and waits until each has; false when there was none.
static bool end_writer_threads(void) {
  HANDLE threads[writer_limit];
  lock_pool();
  unsigned count = writers_started;
  for (unsigned i = 0; i < count; ++i)
    threads[i] = writer_threads[i];
  writers_retiring = count > 0;
  writers_started = 0;
  WakeAllConditionVariable(&job_ready);
  unlock_pool();
  if (count == 0)
    return false;
  for (unsigned i = 0; i < count; ++i) {
    WaitForSingleObject(threads[i], INFINITE);
    CloseHandle(threads[i]);
  }
  lock_pool();
  writers_ready = 0;
  writers_retiring = false;
  unlock_pool();
  return true;
}

void finish_entry_writers(void) {
  settle_entry_writers();
  rt_failure_hook = nullptr;
  lock_pool();
  rt_free(buffer_block);
  buffer_block = nullptr;
  pool_open = false;
  unlock_pool();
  end_writer_threads();
}

void share_entry_files(const entry_sharing *given) {
  link_states = nullptr;
  if (given->count == 0)
    return;
  unsigned char *states = static_cast<unsigned char *>(rt_alloc(given->count));
  if (states == nullptr)
    return;
  for (uint64_t i = 0; i < given->count; ++i)
    states[i] = link_untried;
  lock_pool();
  sharing = *given;
  next_link = 0;
  link_states = states;
  unlock_pool();
}

// Without writers the entry loop tries the entry itself, as output of its own.
static bool link_in_entry_loop(uint64_t index) {
  link_states[index] = link_trying;
  unlock_pool();
  begin_extraction_output();
  bool made = sharing.link(index, link_scratch[writer_limit]);
  end_extraction_output();
  lock_pool();
  link_states[index] = made ? link_made : link_not_made;
  return made;
}

bool entry_file_is_linked(uint64_t index, const wchar_t *name, uint64_t size) {
  if (link_states == nullptr || index >= sharing.count)
    return false;
  lock_pool();
  check_pool();
  if (link_states[index] == link_untried) {
    if (writers_started > 0) {
      link_states[index] = link_left;
      unlock_pool();
      return false;
    }
    link_in_entry_loop(index);
  }
  for (; link_states[index] == link_trying; check_pool())
    wait_for_writers();
  bool made = link_states[index] == link_made;
  unlock_pool();
  return made && sharing.matches(index, name, size);
}

void end_entry_file_sharing(void) {
  lock_pool();
  unsigned char *states = link_states;
  link_states = nullptr;
  unlock_pool();
  rt_free(states);
}

void begin_extraction_output(void) {
  lock_pool();
  if (extraction_stopped)
    wait_for_the_end();
  output_busy = true;
  output_thread = GetCurrentThreadId();
  unlock_pool();
}

void end_extraction_output(void) {
  lock_pool();
  output_busy = false;
  WakeAllConditionVariable(&progress);
  unlock_pool();
}

void complete_extraction(void) {
  lock_pool();
  if (extraction_stopped)
    wait_for_the_end();
  extraction_complete = true;
  unlock_pool();
}

// With the lock held, as on return.
static void stop_with_lock_held(void) {
  extraction_stopped = true;
  WakeAllConditionVariable(&buffer_ready);
  WakeAllConditionVariable(&progress);
  // The thread that stops may be the entry loop's own, on its way out after a failure: its
  // output is over.
  DWORD self = GetCurrentThreadId();
  while (writers_busy > 0 || (output_busy && output_thread != self))
    wait_in_pool(&progress);
}

// The process ends soon after a stop. Under Wine the host side of an ended thread may still be
// at work after its handle is signalled; the pause leaves it that moment (see run_writer).
static void end_stopped_writers(void) {
  if (end_writer_threads())
    Sleep(stopped_writer_grace_milliseconds);
}

void stop_extraction(void) {
  lock_pool();
  stop_with_lock_held();
  unlock_pool();
  end_stopped_writers();
}

bool stop_extraction_unless_complete(void) {
  lock_pool();
  bool stopping = !extraction_complete;
  if (stopping)
    stop_with_lock_held();
  unlock_pool();
  if (stopping)
    end_stopped_writers();
  return stopping;
}
