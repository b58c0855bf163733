/*
 * Text for standard output gathers in one shared buffer that print writes out once it holds 64
 * KiB, so the caller must end with flush_output or the rest is lost. Messages for standard error
 * skip the buffer.
 */
#include "tools/pack/cli/output.h"

#include "tools/pack/platform/platform.h"

#include <cstdarg>
#include <cstdio>

namespace peltra::pack {

namespace {

std::string pending;
bool output_failed = false;

constexpr size_t flush_size = 64 * 1024;

} // namespace

std::string format(const char *pattern, ...) {
  va_list args;
  va_start(args, pattern);
  // The first vsnprintf uses up args, so the second pass needs its own copy.
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, pattern, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0)
    std::vsnprintf(text.data(), text.size() + 1, pattern, again);
  va_end(again);
  return text;
}

void print(const std::string &text) {
  pending += text;
  if (pending.size() >= flush_size)
    flush_output();
}

bool flush_output() {
  // After one failed write, later text is dropped and every call returns false.
  if (!pending.empty() && !output_failed)
    output_failed = !os::write_text(os::Stream::output, pending);
  pending.clear();
  return !output_failed;
}

void tell(const std::string &text) {
  std::string lines;
  size_t start = 0;
  // A text that ends in a newline gives one more line with the prefix alone.
  while (true) {
    size_t end = text.find('\n', start);
    lines +=
        "peltra-pack: " + text.substr(start, end == std::string::npos ? end : end - start) + "\n";
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  os::write_text(os::Stream::error, lines);
}

void show(const std::string &text) {
  os::write_text(os::Stream::error, text);
}

} // namespace peltra::pack
