/*
 * Formats byte counts, ratios and a time estimate, and draws them as one status line that
 * overwrites itself. The line is built with the totals, fed running counts through update, and
 * wiped with clear before other output follows. Each redraw starts with a carriage return and ends
 * with what erasure returns, so a shorter text leaves nothing of a longer one behind.
 */
#include "tools/pack/cli/progress.h"

#include "tools/pack/cli/output.h"
#include "tools/pack/platform/platform.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace peltra::pack {

namespace {

std::string time_left(double elapsed, uint64_t done, uint64_t total) {
  // Too early to guess: the first second is mostly start-up of the workers.
  if (done == 0 || elapsed < 1.0)
    return "--:--";
  // Assumes the rest runs at the average speed so far: 100 of 400 bytes in 10 s gives 10 * 300 /
  // 100 = 30 s, shown as 0:30. The subtraction is unsigned, so done must not exceed total.
  double seconds = elapsed * static_cast<double>(total - done) / static_cast<double>(done);
  auto whole = static_cast<unsigned long>(seconds + 0.5);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%lu:%02lu", whole / 60, whole % 60);
  return buffer;
}

} // namespace

std::string human_bytes(uint64_t bytes) {
  static const char *const units[] = {"KiB", "MiB", "GiB", "TiB"};
  char buffer[32];
  if (bytes < 1024) {
    std::snprintf(buffer, sizeof buffer, "%" PRIu64 " B", bytes);
    return buffer;
  }
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  std::snprintf(buffer, sizeof buffer, "%.1f %s", value, units[unit]);
  return buffer;
}

std::string percent(uint64_t part, uint64_t whole) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f%%",
                whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
  return buffer;
}

ProgressLine::ProgressLine(bool enabled, uint64_t total_files, uint64_t total_bytes)
    : enabled_(enabled), total_files_(total_files), total_bytes_(total_bytes), start_(Clock::now()),
      last_draw_(start_) {
  if (enabled_)
    erases_ = os::enable_control_sequences(os::Stream::error);
}

void ProgressLine::update(const PayloadProgress &p) {
  if (!enabled_)
    return;
  Clock::time_point now = Clock::now();
  // The first call always draws, because last_draw_ starts at the construction time and would
  // otherwise hold it back.
  if (drawn_ && now - last_draw_ < std::chrono::milliseconds(100))
    return;
  last_draw_ = now;
  drawn_ = true;
  double elapsed = std::chrono::duration<double>(now - start_).count();
  std::string line =
      format("%" PRIu64 "/%" PRIu64 " files  %s of %s in  %s out  %s  %s left", p.files_done,
             total_files_, human_bytes(p.bytes_in).c_str(), human_bytes(total_bytes_).c_str(),
             human_bytes(p.bytes_out).c_str(), percent(p.bytes_out, p.bytes_in).c_str(),
             time_left(elapsed, p.bytes_in, total_bytes_).c_str());
  show("\r" + line + erasure(line.size()));
}

void ProgressLine::clear() {
  if (drawn_)
    show("\r" + erasure(0) + "\r");
  drawn_ = false;
}

std::string ProgressLine::erasure(size_t length) {
  if (erases_)
    return "\x1b[K";
  // After a line of 60 characters, one of 50 gets 10 blanks. The recorded length only grows, so it
  // covers the longest line drawn.
  std::string blanks(drawn_length_ > length ? drawn_length_ - length : 0, ' ');
  drawn_length_ = std::max(drawn_length_, length);
  return blanks;
}

} // namespace peltra::pack
