// A main library that imports pack_helper.dll and returns what it gives.
extern "C" __declspec(dllimport) int helper_value();

extern "C" __declspec(dllexport) int run_code(int, wchar_t **) {
  return helper_value();
}
