// Test helper: a console program that writes through the runtime's streams to its console and
// then reads the console's screen back, line by line, into RESULT_FILE (UTF-16, one line per
// row, trailing blanks dropped). runtime_process_test.py starts it on a pseudo-terminal, which
// Wine turns into a console.
#include "runtime/runtime.h"
#include "runtime/win32.h"

#include <string>

namespace {

std::wstring read_row(HANDLE console, SHORT row) {
  wchar_t cells[80];
  DWORD got = 0;
  if (!ReadConsoleOutputCharacterW(console, cells, 80, COORD{0, row}, &got))
    return L"?";
  std::wstring line(cells, got);
  return line.substr(0, line.find_last_not_of(L' ') + 1);
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc != 2)
    return 100;
  HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode))
    return 101;
  rt_write(RT_STDOUT, "\xC3\xA9\xE2\x82\xAC|", 6);
  rt_write_wide(RT_STDOUT, L"\u03a9\n", 2);
  rt_print(RT_STDOUT, "%ls %s\n", L"w\u00e9", "\xC3\xA9");
  rt_write(RT_STDOUT, "bad\xFF|\n", 6);
  rt_flush();
  rt_write(RT_STDERR, "err\r\n", 5);
  std::wstring screen;
  for (SHORT row = 0; row < 4; ++row)
    screen += read_row(console, row) + L"\n";
  HANDLE file = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, screen.data(), static_cast<DWORD>(screen.size() * sizeof(wchar_t)), &written,
            nullptr);
  CloseHandle(file);
  return 0;
}
