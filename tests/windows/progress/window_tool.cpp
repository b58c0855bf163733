// Test helper for the progress window's tests, run in the test's Wine session:
//   window_tool close TITLE   sends the window titled TITLE what its close button sends
//                             (WM_SYSCOMMAND, SC_CLOSE); exit code 1 when there is none
//   window_tool alt-f4 TITLE  sends it Alt+F4 as the keyboard does (WM_SYSKEYDOWN, VK_F4 with
//                             Alt held), which the window's default handling turns into the same
//   window_tool watch LOG STOP
//                             appends to LOG, from one process that looks every 10 ms until a
//                             file exists at STOP (and once more then): "<ms> watching" once,
//                             then "<ms> shown <pid> <left> <top> <client width> <client height>
//                             <title>" whenever a visible window with a title appears or changes
//                             place or size, and "<ms> hidden <title>" when it goes (<ms>:
//                             wall-clock milliseconds since 1970, the host's clock). One process
//                             for a whole run: a Wine process for every look takes seconds on a
//                             loaded machine, and a short-lived window falls between two looks.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <string>

namespace {

// A visible top-level window with a title: "<pid> <left> <top> <client width> <client height>",
// and the title in UTF-8; nothing for any other window.
struct Listed {
  std::string place;
  std::string title;
};

Listed describe(HWND window) {
  wchar_t title[256];
  if (!IsWindowVisible(window) || GetWindowTextW(window, title, 256) == 0)
    return {};
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  RECT outer = {}, client = {};
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  char utf8[1024], place[128];
  WideCharToMultiByte(CP_UTF8, 0, title, -1, utf8, sizeof utf8, nullptr, nullptr);
  snprintf(place, sizeof place, "%lu %ld %ld %ld %ld", process, outer.left, outer.top,
           client.right, client.bottom);
  return {place, utf8};
}

BOOL CALLBACK collect_window(HWND window, LPARAM into) {
  Listed listed = describe(window);
  if (!listed.title.empty())
    (*reinterpret_cast<std::map<std::string, std::string> *>(into))[listed.title] = listed.place;
  return TRUE;
}

unsigned long long wall_milliseconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  unsigned long long ticks =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return (ticks - 116444736000000000ull) / 10000;
}

int watch(const wchar_t *log_path, const wchar_t *stop_path) {
  FILE *log = _wfopen(log_path, L"ab");
  if (log == nullptr)
    return 3;
  std::map<std::string, std::string> before;
  fprintf(log, "%llu watching\n", wall_milliseconds());
  fflush(log);
  for (bool stopping = false; !stopping;) {
    // A look taken after the stop file was seen: the log is complete up to its making.
    stopping = GetFileAttributesW(stop_path) != INVALID_FILE_ATTRIBUTES;
    std::map<std::string, std::string> now;
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&now));
    unsigned long long at = wall_milliseconds();
    for (const auto &[title, place] : now) {
      auto was = before.find(title);
      if (was == before.end() || was->second != place)
        fprintf(log, "%llu shown %s %s\n", at, place.c_str(), title.c_str());
    }
    for (const auto &[title, place] : before)
      if (now.find(title) == now.end())
        fprintf(log, "%llu hidden %s\n", at, title.c_str());
    fflush(log);
    before.swap(now);
    if (!stopping)
      Sleep(10);
  }
  fclose(log);
  return 0;
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc == 4 && wcscmp(argv[1], L"watch") == 0)
    return watch(argv[2], argv[3]);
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
