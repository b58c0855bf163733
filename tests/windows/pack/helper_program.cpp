// A program that imports pack_helper.dll and ends with what it gives: the system looks for the
// DLL beside the program.
extern "C" __declspec(dllimport) int helper_value();

int main() {
  return helper_value();
}
