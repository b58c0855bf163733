#pragma once
// One self-overwriting status line on standard error while packing: files, bytes in and out,
// ratio and time left. Only for a terminal; redrawn at most ten times a second.
#include "tools/pack/payload/payload_writer.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace peltra::pack {

std::string human_bytes(uint64_t bytes);
std::string percent(uint64_t part, uint64_t whole);

class ProgressLine {
public:
  ProgressLine(bool enabled, uint64_t total_files, uint64_t total_bytes);
  void update(const PayloadProgress &progress);
  void clear();

private:
  // What follows a line of `length` characters to wipe out the rest of the last one.
  std::string erasure(size_t length);

  using Clock = std::chrono::steady_clock;
  bool enabled_;
  uint64_t total_files_;
  uint64_t total_bytes_;
  Clock::time_point start_;
  Clock::time_point last_draw_;
  bool drawn_ = false;
  bool erases_ = true;      // the terminal takes the control sequence that clears a line
  size_t drawn_length_ = 0; // otherwise blanks cover what was drawn
};

} // namespace peltra::pack
