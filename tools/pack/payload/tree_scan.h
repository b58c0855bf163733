#pragma once
// Finds the files of an application directory and gives them their entry names, in the fixed
// order of the payload: the main library first, then every other file in a depth-first walk
// that takes each directory's names in byte order of their UTF-8 (code point order), files
// and directories mixed.
#include <cstdint>
#include <string>
#include <vector>

namespace peltra::pack {

struct SourceFile {
  std::string display; // below the application directory, '/'-separated, as the user knows it
  std::string path;    // where to read it
  std::u16string name; // the entry name
  uint64_t size;
};

struct ApplicationTree {
  std::vector<SourceFile> files;
  std::vector<std::string> skipped; // neither regular files nor directories (FIFOs, sockets...)
};

// `main_name` is a plain file name (the command line checks it). Throws one Failure that lists
// every refused name, so that all of them can be fixed at once.
ApplicationTree scan_application(const std::string &app_dir, const std::string &main_name);

} // namespace peltra::pack
