#pragma once
// What the packer shows: results on standard output, collected and written in large pieces;
// messages and the progress line on standard error, at once.
#include <string>

namespace peltra::pack {

// printf's formatting into a string.
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

void print(const std::string &text);
// Writes what print collected; false when standard output is gone.
bool flush_output();
// Each line of `text` as "peltra-pack: LINE" on standard error.
void tell(const std::string &text);
// `text` on standard error as it is.
void show(const std::string &text);

} // namespace peltra::pack
