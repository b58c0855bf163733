// The display's turns come on the extraction's own thread (payload/extraction_progress.h): until
// the delay is over each costs a read of the performance counter; then a console program writes
// its line there, at most ten times a second, and a window program starts the window's thread
// once and takes no further turns.
#include "launcher/progress/progress.h"

#include "launcher/package/console_program.h"
#include "launcher/package/package_settings.h"
#include "launcher/progress/progress_window.h"
#include "paths/package_identity.h"
#include "paths/system_functions.h"
#include "payload/extraction_progress.h"
#include "runtime/runtime.h"

enum : long long {
  // A start still unpacking after this long shows its progress...
  delay_milliseconds = 500,
  // ...unless it is about to be done, by the bytes it has written so far, within this much more:
  // a window that came up for that long would only flash.
  nearly_done_milliseconds = 300,
  // What the written bytes promise is not waited for past this: a tail of many small files
  // takes longer than its bytes say.
  latest_milliseconds = 1000,
  console_update_milliseconds = 100,
};
enum : size_t { product_units_shown = 40 };

static long long ticks_per_millisecond;
static long long armed_at, next_console_update;
static uint64_t content_size;
static bool showing_console_line;
static bool window_opened;
static bool application_in_this_process;

static long long counter_now(void) {
  LARGE_INTEGER counter = {};
  QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}

// Every system the image declares has the counter, whose rate the system fixes at boot.
static bool read_counter_rate(void) {
  typedef BOOL(WINAPI * frequency_query)(LARGE_INTEGER * frequency);
  frequency_query frequency = reinterpret_cast<frequency_query>(
      reinterpret_cast<void *>(find_kernel32_function("QueryPerformanceFrequency")));
  LARGE_INTEGER rate = {};
  if (frequency == nullptr || !frequency(&rate) || rate.QuadPart < 1000)
    return false;
  ticks_per_millisecond = rate.QuadPart / 1000;
  return true;
}

static long long milliseconds_since_armed(void) {
  return (counter_now() - armed_at) / ticks_per_millisecond;
}

static bool nearly_done(long long elapsed) {
  uint64_t done = payload_bytes_written;
  if (content_size == 0 || done == 0 || done >= content_size)
    return false;
  uint64_t remaining = static_cast<uint64_t>(elapsed) * (content_size - done) / done;
  return remaining < static_cast<uint64_t>(nearly_done_milliseconds);
}

static void show_console_line(void) {
  long long now = counter_now();
  if (now < next_console_update)
    return;
  next_console_update = now + console_update_milliseconds * ticks_per_millisecond;
  wchar_t product[product_units_shown + 1];
  const wchar_t *name = identity_product();
  size_t units = 0;
  for (; units < product_units_shown && name[units] != 0; ++units)
    product[units] = name[units];
  product[units] = 0;
  uint64_t done = payload_bytes_written;
  unsigned long percent = content_size > 0 && done < content_size
                              ? static_cast<unsigned long>(done * 100 / content_size)
                              : 100;
  wchar_t line[rt_status_line_capacity + 1];
  int length = content_size > 0
                   ? rt_wformat(line, rt_status_line_capacity + 1, L"Unpacking %ls... %lu%%",
                                product, percent)
                   : rt_wformat(line, rt_status_line_capacity + 1, L"Unpacking %ls...", product);
  if (length > 0)
    rt_show_status_line(line, static_cast<size_t>(length));
}

static void open_window(void) {
  window_opened = open_progress_window(content_size, package_progress() == progress_splash,
                                       !application_in_this_process);
  if (window_opened)
    rt_exit_threads_hook = close_progress_window;
}

static void take_first_turn(void) {
  long long elapsed = milliseconds_since_armed();
  if (elapsed < delay_milliseconds || (elapsed < latest_milliseconds && nearly_done(elapsed)))
    return;
  if (launcher_is_console_program()) {
    showing_console_line = true;
    extraction_progress_hook = show_console_line;
    show_console_line();
    return;
  }
  extraction_progress_hook = nullptr;
  open_window();
}

void arm_progress_display(bool application_runs_here) {
  if (package_progress() == progress_off || !read_counter_rate())
    return;
  application_in_this_process = application_runs_here;
  content_size = payload_content_size();
  armed_at = counter_now();
  extraction_progress_hook = take_first_turn;
}

void show_unpacking_complete(void) {
  extraction_progress_hook = nullptr;
  if (showing_console_line)
    rt_clear_status_line();
  showing_console_line = false;
  if (window_opened)
    mark_progress_window_starting();
}

void hand_progress_over_to(HANDLE process) {
  if (window_opened)
    hand_progress_window_over(process);
}

void dismiss_progress_display(void) {
  extraction_progress_hook = nullptr;
  if (showing_console_line)
    rt_clear_status_line();
  showing_console_line = false;
  if (!window_opened)
    return;
  rt_exit_threads_hook = nullptr;
  window_opened = false;
  close_progress_window();
}
