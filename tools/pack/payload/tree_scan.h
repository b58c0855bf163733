#pragma once
// Finds the files of an application directory and gives them their entry names, in the fixed
// order of the payload: the main library first, then every other file in a depth-first walk
// that takes each directory's names in byte order of their UTF-8 (code point order), files
// and directories mixed.
#include "tools/pack/platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace peltra::pack {

struct SourceFile {
  std::string display; // below the application directory, '/'-separated, as the user knows it
  std::string path;    // where to read it
  std::u16string name; // the entry name
  uint64_t size;
  os::FileId id; // the file it is, whatever name leads to it
};

struct ApplicationTree {
  std::vector<SourceFile> files;
  std::vector<std::string> skipped; // neither regular files nor directories (FIFOs, sockets...)
};

// What goes first: the main library, a plain file name directly in the application directory,
// or in the program form the program, an entry name anywhere below it (found without regard to
// case, as Windows finds it). The command line checks both names.
struct FirstEntry {
  std::u16string name;
  bool program = false;
};

// Whether `real` is `real_root` or lies below it (both real paths, os::real_path).
bool lies_within(const std::string &real, const std::string &real_root);

// Throws one Failure that lists every refused name, so that all of them can be fixed at once.
ApplicationTree scan_application(const std::string &app_dir, const FirstEntry &first);

} // namespace peltra::pack
