#pragma once
// The main library checked before it ships: the launcher is a 64-bit program that loads it
// with LoadLibraryEx and calls run_code, so it must be an x64 DLL that exports run_code, and
// every DLL it imports (and every DLL those of the package import in turn) must be found on
// the user's machine: in the package beside it, or in the system.
#include "tools/pack/check/module_info.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace peltra::pack {

// The files of a package as the check sees them. The folder the system looks in for the DLLs
// is the package's top (for a main library, which lies there) or the program's own folder.
class PackageFiles {
public:
  virtual ~PackageFiles() = default;
  // The name of the file directly in that folder that equals `name` but for case; nothing when
  // there is none.
  virtual std::optional<std::string> top_level(const std::string &name) const = 0;
  // A file of that name elsewhere (as "lib/x.dll"), for the hint that it lies in the wrong
  // place.
  virtual std::optional<std::string> deeper(const std::string &name) const = 0;
  // What the loader makes of the top-level file `name` (as top_level returned it).
  virtual ModuleInfo inspect(const std::string &name) = 0;
};

// Every problem found, each one sentence that says what to do; empty when there is none.
std::vector<std::string> check_main_library(const std::string &main_name, PackageFiles &files);

// The same for the program form: `program` (as the package names it, "bin/app.exe") is an x64
// executable of the window or console subsystem, and the DLLs it imports, and theirs, lie in
// its own folder (the files' folder) or the system.
std::vector<std::string> check_program(const std::string &program, PackageFiles &files);

// The case key the package's names are compared by (each UTF-16 unit upper-cased).
std::u16string library_key(const std::string &name);

// A message that lists `problems` for the main library `main_name` (or the program), ending
// with `advice`.
std::string library_problems_message(const std::string &main_name,
                                     const std::vector<std::string> &problems,
                                     const std::string &advice, bool program = false);

} // namespace peltra::pack
