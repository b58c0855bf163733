// A main library without run_code, for the missing entry point failure.
extern "C" __declspec(dllexport) int not_run_code(int, wchar_t **) {
  return 0;
}
