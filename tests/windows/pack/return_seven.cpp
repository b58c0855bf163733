// A main library for the launcher: run_code ends the application with 7.
extern "C" __declspec(dllexport) int run_code(int, wchar_t **) {
  return 7;
}
