// The smallest application these tests pack: its result tells the test that the launcher
// found the export and passed the command line on (one argument after the program name).
extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv) {
  return argc == 2 && argv[1][0] == L'x' && argv[1][1] == 0 ? 42 : 1;
}
