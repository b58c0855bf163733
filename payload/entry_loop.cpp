// extract_payload_entries: names one unit per read, sizes in one 8-byte read; data through the
// fixed write_buffer when this thread writes every file itself, through the writers' buffers
// otherwise (payload/entry_writers.h). No allocation per entry.
#include "payload/entry_loop.h"

#include "paths/bounded.h"
#include "payload/directories.h"
#include "payload/entry_writers.h"
#include "payload/extraction_progress.h"
#include "payload/extraction_state.h"
#include "payload/payload_reader.h"
#include "payload/protected_directory.h"
#include "runtime/errors.h"
#include "runtime/runtime.h"
#include "runtime/win32.h"

enum : unsigned {
  entry_name_capacity = 1024,
  target_path_capacity = 4096,
};
static const DWORD write_buffer_size = 32768;

wchar_t extraction_directory[extraction_directory_capacity];
volatile bool extraction_started;
wchar_t main_library_path[main_library_path_capacity];

// The file being written, or null: a failure ends the process with it open, and the clean-up
// at exit closes it first, or it could not delete the file.
static HANDLE entry_file;
static wchar_t entry_name[entry_name_capacity];
static wchar_t target_path[target_path_capacity];
static unsigned char write_buffer[write_buffer_size];
static bool writer_count_fixed;
static unsigned fixed_writer_count;
void (*volatile extraction_underway_hook)(void);

// Reads one name into entry_name. Returns false at the end marker (an empty name). A name
// that does not fit entry_name is a broken payload: it ends the process like any other
// undecodable stream, before anything is written for it.
static bool read_entry_name(void) {
  unsigned length = 0;
  for (;;) {
    wchar_t unit;
    read_payload_bytes(&unit, sizeof unit);
    if (unit == 0)
      break;
    if (length + 1 >= entry_name_capacity)
      exit_with_message("Error, couldn't decode attached data.");
    entry_name[length++] = unit;
  }
  entry_name[length] = 0;
  return length > 0;
}

// The extraction directory, a backslash and the name; the separator is added even when the
// directory already ends with one. A path that does not fit cannot be opened, so it is
// reported as the open failure, quoting the path it would have been.
static void compose_target_path(void) {
  bool fits = copy_bounded(target_path, extraction_directory, target_path_capacity) &&
              append_bounded(target_path, L"\\", target_path_capacity) &&
              append_bounded(target_path, entry_name, target_path_capacity);
  if (!fits) {
    settle_entry_writers();
    rt_print(RT_STDERR, "Error, failed to open '%ls\\%ls' for writing.\n", extraction_directory,
             entry_name);
    rt_exit(2);
  }
}

static uint64_t read_entry_size(void) {
  unsigned char bytes[8];
  read_payload_bytes(bytes, sizeof bytes);
  uint64_t size = 0;
  for (int i = 7; i >= 0; --i)
    size = size << 8 | bytes[i];
  return size;
}

static void write_entry_file(uint64_t size) {
  begin_extraction_output();
  ensure_parent_directories(target_path);
  HANDLE file = open_entry_file(target_path);
  if (file == INVALID_HANDLE_VALUE) {
    rt_print(RT_STDERR, "Error, failed to open '%ls' for writing.\n", target_path);
    rt_exit(2);
  }
  entry_file = file;
  for (uint64_t remaining = size; remaining > 0;) {
    DWORD chunk = remaining < write_buffer_size ? static_cast<DWORD>(remaining) : write_buffer_size;
    read_payload_bytes(write_buffer, chunk);
    DWORD written = 0;
    if (!WriteFile(file, write_buffer, chunk, &written, nullptr))
      exit_with_system_error("Error, couldn't unpack file to target path.", GetLastError());
    remaining -= chunk;
    advance_bytes_written(payload_bytes_delivered());
  }
  close_entry_file();
  advance_bytes_written(payload_bytes_delivered());
  end_extraction_output();
}

void close_entry_file(void) {
  if (entry_file == nullptr)
    return;
  CloseHandle(entry_file);
  entry_file = nullptr;
}

void fix_entry_writer_count(unsigned count) {
  writer_count_fixed = true;
  fixed_writer_count = count;
}

static bool start_writers(void) {
  if (writer_count_fixed)
    return start_entry_writers(fixed_writer_count);
  unsigned processors = usable_processors();
  return start_entry_writers(entry_files_shared()
                                 ? sharing_writer_count_for(processors)
                                 : writer_count_for(processors, payload_content_size()));
}

// An entry whose file is linked into place already: its data are decoded and passed over.
static void pass_over_entry(uint64_t size) {
  pass_over_payload_bytes(size);
  advance_bytes_written(payload_bytes_delivered());
}

entry_loop_result extract_payload_entries(bool stop_at_main_library) {
  extraction_started = true;
  if (!stop_at_main_library && !make_extraction_directory(extraction_directory)) {
    rt_print(RT_STDERR, "Error, failed to open '%ls' for writing.\n", extraction_directory);
    rt_exit(2);
  }
  // The child reads one name and writes nothing.
  const bool parallel = !stop_at_main_library && start_writers();
  if (parallel && extraction_underway_hook != nullptr)
    extraction_underway_hook();
  uint64_t index = 0;
  for (;;) {
    give_progress_turn();
    if (!read_entry_name())
      break;
    compose_target_path();
    if (main_library_path[0] == 0) {
      // The main library's path must be whole: a cut path would load some other file.
      if (!copy_bounded(main_library_path, target_path, main_library_path_capacity)) {
        rt_print(RT_STDERR, "Error, failed to open '%ls' for writing.\n", target_path);
        rt_exit(2);
      }
      if (stop_at_main_library)
        return main_library_reached;
    }
    uint64_t size = read_entry_size();
    if (entry_file_is_linked(index, entry_name, size))
      pass_over_entry(size);
    else if (parallel)
      write_entry_in_parallel(index, entry_name, target_path, size);
    else
      write_entry_file(size);
    ++index;
  }
  if (parallel)
    finish_entry_writers();
  return entries_written;
}
