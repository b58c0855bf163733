// A DLL that a main library imports: the package must carry it beside the main library.
extern "C" __declspec(dllexport) int helper_value() {
  return 11;
}
