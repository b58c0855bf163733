// A main library for the progress window's tests: an application that shows a window of its
// own. run_code writes a report to the file PELTRA_TEST_REPORT names, waits --show-after=MS,
// then shows a window titled "Application window" for --stay=MS and returns 0. Built with
// SHOWING_PROGRAM it is a window program instead (showing_program.exe), whose wmain does the
// same: the program form's application.
#include <windows.h>

#include <cwchar>

static LRESULT CALLBACK plain_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_DESTROY)
    PostQuitMessage(0);
  return DefWindowProcW(window, message, w, l);
}

static DWORD option(int argc, wchar_t **argv, const wchar_t *name) {
  size_t length = wcslen(name);
  for (int i = 1; i < argc; ++i)
    if (wcsncmp(argv[i], name, length) == 0)
      return static_cast<DWORD>(_wtoi(argv[i] + length));
  return 0;
}

static void report_start(void) {
  wchar_t path[1024];
  if (GetEnvironmentVariableW(L"PELTRA_TEST_REPORT", path, 1024) == 0)
    return;
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, "{\"started\": true}", 17, &written, nullptr);
  CloseHandle(file);
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv) {
  report_start();
  Sleep(option(argc, argv, L"--show-after="));
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = plain_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"ApplicationWindow";
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  RegisterClassW(&window_class);
  HWND window =
      CreateWindowExW(0, L"ApplicationWindow", L"Application window", WS_OVERLAPPEDWINDOW, 40, 40,
                      300, 200, nullptr, nullptr, window_class.hInstance, nullptr);
  if (window == nullptr)
    return 1;
  ShowWindow(window, SW_SHOWNORMAL);
  SetTimer(window, 1, option(argc, argv, L"--stay="), nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER)
      DestroyWindow(window);
    DispatchMessageW(&message);
  }
  return 0;
}

#ifdef SHOWING_PROGRAM
int wmain(int argc, wchar_t **argv) {
  return run_code(argc, argv);
}
#endif
