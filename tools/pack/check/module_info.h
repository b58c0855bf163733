#pragma once
// What the system's loader will make of a DLL or a program: its machine, whether it is a DLL,
// its subsystem, whether it exports run_code, and the DLLs it imports (delay-loaded ones are not
// among them: they load only when first called, and a program may do without them).
#include "tools/pack/pe/byte_source.h"

#include <cstdint>
#include <string>
#include <vector>

namespace peltra::pack {

constexpr uint16_t machine_x64 = 0x8664;

struct ModuleInfo {
  std::string fault; // why the loader cannot take it at all; empty when it can
  uint16_t machine = 0;
  bool is_dll = false;
  uint16_t subsystem = 0; // IMAGE_SUBSYSTEM_WINDOWS_GUI 2, _CUI 3, ...
  bool exports_run_code = false;
  std::vector<std::string> imports; // as the import table names them
};

// Never throws for a malformed image: what is wrong goes to `fault`.
ModuleInfo inspect_module(const ByteSource &source, const std::string &name);

// "x86 (32-bit)", "ARM64"... for messages.
std::string machine_name(uint16_t machine);

} // namespace peltra::pack
