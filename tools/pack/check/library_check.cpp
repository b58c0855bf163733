/*
 * Walks the import graph of a packed program or main library, breadth first, and collects a
 * sentence for each thing that would stop it from loading on a user's machine. The form of the
 * main module is checked first, as a program or as a DLL; then its imports are sorted into system
 * DLLs, packaged DLLs to inspect in turn, and failures. The files are reached through PackageFiles
 * alone, so the same walk serves a directory and a decoded payload. Module names are compared by
 * library_key, and the findings come out in the order of the walk.
 */
#include "tools/pack/check/library_check.h"

#include "tools/pack/check/system_libraries.h"
#include "tools/pack/names/names.h"
#include "tools/pack/names/utf.h"

#include <deque>
#include <set>

namespace peltra::pack {

namespace {

constexpr uint16_t subsystem_window = 2;
constexpr uint16_t subsystem_console = 3;

// The folder of an entry name as the package shows it ("bin/app.exe" gives "bin/").
std::string folder_of(const std::string &name) {
  // A name without a slash lies at the top and gives an empty folder, which the messages word as
  // the application directory.
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

// One check of one main module. The object keeps a reference to the package's files, so these must
// outlive it, and run is meant to be called once, as the problems and the visited set are never
// cleared.
class Checker {
public:
  Checker(const std::string &main_name, PackageFiles &files, bool program)
      : main_(main_name), files_(files), program_(program) {}

  // Returns the problems in the order found. A main module that cannot be mapped ends the check
  // with that single problem, since neither its form nor its imports would mean anything.
  std::vector<std::string> run() {
    ModuleInfo main = files_.inspect(main_);
    if (!usable(main_, main, ""))
      return problems_;
    if (program_)
      check_executable(main);
    else
      check_library(main);
    // The main module counts as visited from the start, so a DLL that imports it back does not
    // queue it a second time.
    visited_.insert(library_key(main_));
    follow(main_, main);
    while (!queue_.empty()) {
      // The pair is copied out before pop_front destroys the queue's element.
      auto [importer, name] = queue_.front();
      queue_.pop_front();
      ModuleInfo info = files_.inspect(name);
      // A faulty DLL is reported with its first importer, and its imports are not followed: they
      // may be unread or belong to another machine type.
      if (usable(name, info, importer))
        follow(name, info);
    }
    return problems_;
  }

private:
  void check_executable(const ModuleInfo &program) {
    if (program.is_dll)
      problem("'" + main_ +
              "' is a DLL, not a program (IMAGE_FILE_DLL is set): give the program's .exe with "
              "--program, or pack a DLL that exports run_code with --main");
    else if (program.subsystem != subsystem_window && program.subsystem != subsystem_console)
      problem("'" + main_ + "' is a program of subsystem " + std::to_string(program.subsystem) +
              ", not a Windows window or console program (subsystem 2 or 3), which the "
              "launcher cannot start: give the program's Windows .exe");
  }

  void check_library(const ModuleInfo &main) {
    if (!main.is_dll)
      problem("'" + main_ +
              "' is a program, not a DLL (IMAGE_FILE_DLL is not set): build it "
              "as a shared library (-shared)");
    // Tested apart from the DLL flag, so a module that fails both tests gets both messages in one
    // run.
    if (!main.exports_run_code)
      problem("'" + main_ +
              "' exports no function 'run_code', which the launcher calls: "
              "export it, as extern \"C\" __declspec(dllexport) int run_code(int argc, "
              "wchar_t **argv)");
  }

  void problem(const std::string &text) { problems_.push_back(text); }

  // Whether the loader can map it at all; says why not.
  bool usable(const std::string &name, const ModuleInfo &info, const std::string &importer) {
    // Gives "'a.dll'" for the main module and "'b.dll', which 'a.dll' imports," for one reached
    // through an import, so that either can be followed by the rest of the sentence.
    std::string who =
        "'" + name + "'" + (importer.empty() ? "" : ", which '" + importer + "' imports,");
    if (!info.fault.empty()) {
      problem(who + " cannot be loaded: " + info.fault);
      return false;
    }
    if (info.machine != machine_x64) {
      problem(who + " is built for " + machine_name(info.machine) +
              (program_ ? ", but the packed program must be an x64 one, and so must its DLLs: "
                        : ", but the launcher is a 64-bit program and loads only x64 DLLs: ") +
              "build it for x86-64 (x86_64-w64-mingw32, or an x64 Visual C++ configuration)");
      return false;
    }
    return true;
  }

  // Sorts each import by the first case that fits: system DLL, file in the searched folder, known
  // compiler runtime, file elsewhere in the package, missing. The order matters, as each later
  // message assumes that the earlier cases did not hold.
  void follow(const std::string &importer, const ModuleInfo &info) {
    for (const std::string &import : info.imports) {
      if (is_system_library(import))
        continue;
      if (std::optional<std::string> packaged = files_.top_level(import)) {
        // The insert succeeds only for a key not seen before, which ends import cycles and reports
        // a shared DLL once. With a importing b and c, and both importing d, d is queued by b
        // alone.
        if (visited_.insert(library_key(*packaged)).second)
          queue_.emplace_back(importer, *packaged);
        continue;
      }
      // Asked only after the package was searched, so a runtime DLL that is shipped in the right
      // folder is accepted like any other.
      std::string advice = runtime_library_advice(import, importer);
      if (!advice.empty()) {
        problem("'" + importer + "' imports " + advice);
        continue;
      }
      if (std::optional<std::string> deeper = files_.deeper(import)) {
        std::string folder = folder_of(main_);
        problem("'" + importer + "' imports '" + import + "', which the package holds as '" +
                *deeper + "'; the system looks for it " +
                (program_ ? "in the program's folder only: move it to " +
                                (folder.empty() ? "the top of the application directory"
                                                : "'" + folder + "'")
                          : "beside the main library only: move it to the top of the "
                            "application directory"));
        continue;
      }
      problem("'" + importer + "' imports '" + import + "', which is neither in the package " +
              "beside it nor a DLL that every Windows has: copy it directly into the " +
              (program_ && !folder_of(main_).empty() ? "program's folder '" + folder_of(main_) + "'"
                                                     : "application directory") +
              " (or link it in statically)");
    }
  }

  std::string main_;
  PackageFiles &files_;
  bool program_;
  std::vector<std::string> problems_;
  // Keys of the modules already queued or checked, the main one included.
  std::set<std::u16string> visited_;
  // Pairs of importer and DLL still to inspect; the importer is kept only for the message.
  std::deque<std::pair<std::string, std::string>> queue_;
};

} // namespace

// Upper-cases one UTF-16 unit at a time, so the key has as many units as the converted name.
// "Zlib1.dll" and "ZLIB1.DLL" both give "ZLIB1.DLL".
std::u16string library_key(const std::string &name) {
  std::optional<std::u16string> wide = utf8_to_utf16(name);
  std::u16string key;
  if (wide) {
    key = *wide;
  } else {
    // A name that is not valid UTF-8 is widened byte by byte, so it still gets a key: byte 0xE9
    // becomes unit 0x00E9.
    for (unsigned char c : name) // the import table's names are in the build's ANSI code page
      key += static_cast<char16_t>(c);
  }
  for (char16_t &unit : key)
    unit = upper_case_unit(unit);
  return key;
}

std::vector<std::string> check_main_library(const std::string &main_name, PackageFiles &files) {
  return Checker(main_name, files, false).run();
}

std::vector<std::string> check_program(const std::string &program, PackageFiles &files) {
  return Checker(program, files, true).run();
}

std::string library_problems_message(const std::string &main_name,
                                     const std::vector<std::string> &problems,
                                     const std::string &advice, bool program) {
  std::string text = std::string(program ? "the program '" : "the main library '") + main_name +
                     "' would fail on the user's machine (" + std::to_string(problems.size()) +
                     " problem" + (problems.size() == 1 ? "" : "s") + "):\n";
  // The names inside a problem come from import tables and may hold any bytes, so each line goes
  // through printable.
  for (const std::string &problem : problems)
    text += "  " + printable(problem) + "\n";
  return text + advice;
}

} // namespace peltra::pack
