// Test helper for the progress window's tests, run in the test's Wine session:
//   window_tool list          one line per visible top-level window with a title:
//                             "<pid> <left> <top> <client width> <client height> <title>"
//   window_tool close TITLE   sends the window titled TITLE what its close button sends
//                             (WM_SYSCOMMAND, SC_CLOSE); exit code 1 when there is none
//   window_tool alt-f4 TITLE  sends it Alt+F4 as the keyboard does (WM_SYSKEYDOWN, VK_F4 with
//                             Alt held), which the window's default handling turns into the same
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

BOOL CALLBACK print_window(HWND window, LPARAM) {
  wchar_t title[256];
  if (!IsWindowVisible(window) || GetWindowTextW(window, title, 256) == 0)
    return TRUE;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  RECT outer = {}, client = {};
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  char utf8[1024];
  WideCharToMultiByte(CP_UTF8, 0, title, -1, utf8, sizeof utf8, nullptr, nullptr);
  printf("%lu %ld %ld %ld %ld %s\n", process, outer.left, outer.top, client.right, client.bottom,
         utf8);
  return TRUE;
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc == 2 && wcscmp(argv[1], L"list") == 0) {
    EnumWindows(print_window, 0);
    return 0;
  }
  if (argc != 3)
    return 2;
  HWND window = FindWindowW(nullptr, argv[2]);
  if (window == nullptr)
    return 1;
  if (wcscmp(argv[1], L"close") == 0)
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  else if (wcscmp(argv[1], L"alt-f4") == 0)
    PostMessageW(window, WM_SYSKEYDOWN, VK_F4, 1 | 1u << 29);
  else
    return 2;
  return 0;
}
