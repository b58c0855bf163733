// A main library linked the ordinary way with g++: it imports mingw-w64's C++ runtime DLLs,
// which users' machines do not have.
#include <string>

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv) {
  std::wstring first = argc > 1 ? argv[1] : L"";
  return static_cast<int>(first.size()) + 20;
}
