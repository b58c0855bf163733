#pragma once
// Which DLLs a main library may import without carrying them, and which it must never expect
// on the user's machine although the build machine has them.
#include <string>
#include <string_view>

namespace peltra::pack {

// Every Windows has it: one of the packer's list (system_libraries.inc) or an API set
// (api-ms-win-*, ext-ms-*). Compared without regard to ASCII case.
bool is_system_library(std::string_view name);

// When `name` is a compiler's runtime DLL that build machines have and users' machines do
// not (mingw-w64's libstdc++-6.dll, the Visual C++ runtime...): "'name', what it is, ...: how
// `importer` can do without it"; empty otherwise.
std::string runtime_library_advice(std::string_view name, std::string_view importer);

} // namespace peltra::pack
