/*
 * Decides from a DLL's name alone whether Windows supplies it, and words the advice for compiler
 * runtimes that a package must carry or link in. Both questions lower the name's ASCII letters and
 * then compare it with fixed tables, the system list by whole name and the runtimes by prefix.
 * Nothing is looked up on the build machine, so the answer does not depend on what is installed
 * there.
 */
#include "tools/pack/check/system_libraries.h"

#include <algorithm>
#include <cstring>

namespace peltra::pack {

namespace {

// Entries are compared with a lowered name, so one written with a capital letter would never
// match.
const char *const system_libraries[] = {
#include "tools/pack/check/system_libraries.inc"
};

// Changes A to Z only, whatever the locale; other bytes stay as they are.
std::string lower(std::string_view name) {
  std::string out(name);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A text shorter than the prefix compares unequal, so no length test is needed.
bool starts_with(const std::string &text, const char *prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

struct Runtime {
  const char *prefix;
  const char *what;
  bool mingw; // the fix is a link option of mingw-w64's
};

// The first matching row wins, and prefixes must be in lower case. They stop before the version,
// so "msvcp1" covers msvcp140.dll; the digit in "msvcr1" keeps the system's msvcrt.dll out.
// "libc++" takes in libc++abi.dll too.
const Runtime runtimes[] = {
    {"libstdc++-", "the C++ runtime of mingw-w64's g++", true},
    {"libgcc_s_", "the GCC support library of mingw-w64", true},
    {"libwinpthread-", "mingw-w64's threads library (winpthreads)", true},
    {"libgomp-", "GCC's OpenMP runtime", true},
    {"libssp-", "GCC's stack protector library", true},
    {"libatomic-", "GCC's atomics library", true},
    {"libquadmath-", "GCC's quad-precision maths library", true},
    {"libgfortran-", "the Fortran runtime of mingw-w64's gfortran", true},
    {"libobjc-", "GCC's Objective-C runtime", true},
    {"libc++", "the C++ runtime of LLVM's mingw toolchain", true},
    {"libunwind", "the unwinder of LLVM's mingw toolchain", true},
    {"vcruntime", "the Visual C++ runtime", false},
    {"msvcp1", "the Visual C++ standard library runtime", false},
    {"msvcr1", "an old Visual C++ runtime", false},
    {"concrt1", "the Visual C++ concurrency runtime", false},
    {"vcomp1", "the Visual C++ OpenMP runtime", false},
};

} // namespace

bool is_system_library(std::string_view name) {
  std::string key = lower(name);
  if (starts_with(key, "api-ms-win-") || starts_with(key, "ext-ms-"))
    return true;
  // The key is a std::string, so == compares the characters and not the pointers.
  return std::any_of(std::begin(system_libraries), std::end(system_libraries),
                     [&](const char *known) { return key == known; });
}

std::string runtime_library_advice(std::string_view name, std::string_view importer) {
  std::string key = lower(name);
  for (const Runtime &runtime : runtimes) {
    if (!starts_with(key, runtime.prefix))
      continue;
    // The message shows the name as the import table spells it, not the lowered key.
    std::string shown(name), by(importer);
    std::string head = "'" + shown + "', " + runtime.what +
                       ", which users' machines do not have: link '" + by + "' ";
    if (runtime.mingw)
      return head + "with -static (or -static-libgcc -static-libstdc++), or copy '" + shown +
             "' from the toolchain's bin folder directly into the application directory";
    return head + "with the static runtime (/MT), or copy '" + shown +
           "' from the Visual C++ redistributable directly into the application directory";
  }
  return {};
}

} // namespace peltra::pack
