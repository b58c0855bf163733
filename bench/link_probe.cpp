// What a hard link costs under Wine beside the other calls of a new version's first start, on
// threads of their own, over the files of a tree that is there already (an unpacked corpus):
// for the choice of how a start shares files (bench/README.md, "A new version's first start").
//
// usage: link_probe SOURCE TARGET THREADS [WAY...]
//   Makes TARGET's folders as SOURCE has them (untimed), then times one way over every file of
//   SOURCE, on THREADS threads, each taking every THREADS-th file, into TARGET\wayN (made anew
//   each way) and prints milliseconds in all and a file. Ways (all without a WAY): 0 the listing
//   of the source file (GetFileAttributesExW, as a start looks at it before it links it);
//   1 the source opened and closed; 2 an empty file made with CREATE_NEW and closed (what
//   writing a file costs but its bytes); 3 the file made and its bytes written, as the writers
//   write it; 4 CreateHardLinkW, as a start links it.
//   It also says whether a link under Wine is the file: the same volume and file index through
//   both names, and two links.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::vector<std::wstring> files, folders;
std::wstring source, target;
unsigned threads;
int way;
std::vector<char> bytes;

void walk(const std::wstring &below) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((source + L"\\" + below + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE)
    return;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..")
      continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      folders.push_back(below + name);
      walk(below + name + L"\\");
    } else {
      files.push_back(below + name);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

unsigned long long size_of(const std::wstring &path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
    return 0;
  return static_cast<unsigned long long>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

void one_file(const std::wstring &from, const std::wstring &to) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  HANDLE file = INVALID_HANDLE_VALUE;
  switch (way) {
  case 0:
    GetFileAttributesExW(from.c_str(), GetFileExInfoStandard, &data);
    break;
  case 1:
    file = CreateFileW(from.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
    break;
  case 2:
  case 3:
    file =
        CreateFileW(to.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_NEW, 0, nullptr);
    if (way == 3 && file != INVALID_HANDLE_VALUE) {
      unsigned long long left = size_of(from);
      while (left > 0) {
        DWORD chunk =
            left < bytes.size() ? static_cast<DWORD>(left) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        WriteFile(file, bytes.data(), chunk, &written, nullptr);
        left -= chunk;
      }
    }
    break;
  case 4:
    CreateHardLinkW(to.c_str(), from.c_str(), nullptr);
    break;
  }
  if (file != INVALID_HANDLE_VALUE)
    CloseHandle(file);
}

DWORD WINAPI run_share(void *first) {
  std::wstring into = target + L"\\way" + std::to_wstring(way) + L"\\";
  for (size_t i = reinterpret_cast<size_t>(first); i < files.size(); i += threads)
    one_file(source + L"\\" + files[i], into + files[i]);
  return 0;
}

double time_way(void) {
  std::wstring into = target + L"\\way" + std::to_wstring(way);
  CreateDirectoryW(into.c_str(), nullptr);
  for (const std::wstring &folder : folders)
    CreateDirectoryW((into + L"\\" + folder).c_str(), nullptr);
  LARGE_INTEGER frequency, begin, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  std::vector<HANDLE> running;
  for (size_t i = 0; i < threads; ++i)
    running.push_back(CreateThread(nullptr, 0, run_share, reinterpret_cast<void *>(i), 0, nullptr));
  for (HANDLE thread : running) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  QueryPerformanceCounter(&end);
  return static_cast<double>(end.QuadPart - begin.QuadPart) * 1000.0 / frequency.QuadPart;
}

// Whether the two names are one file, as a handle through each reports it.
void report_identity(void) {
  std::wstring a = target + L"\\identity_a", b = target + L"\\identity_b";
  HANDLE made = CreateFileW(a.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(made);
  DeleteFileW(b.c_str());
  BOOL linked = CreateHardLinkW(b.c_str(), a.c_str(), nullptr);
  BY_HANDLE_FILE_INFORMATION info[2] = {};
  const std::wstring *names[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    HANDLE file = CreateFileW(names[i]->c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    GetFileInformationByHandle(file, &info[i]);
    CloseHandle(file);
  }
  std::printf("link made: %d; one file: %s; links: %lu\n", linked ? 1 : 0,
              info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
                      info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
                      info[0].nFileIndexLow == info[1].nFileIndexLow
                  ? "yes"
                  : "no",
              info[0].nNumberOfLinks);
  DeleteFileW(a.c_str());
  DeleteFileW(b.c_str());
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: link_probe SOURCE TARGET THREADS [WAY...]\n");
    return 2;
  }
  source = argv[1];
  target = argv[2];
  threads = static_cast<unsigned>(_wtoi(argv[3]));
  if (threads == 0)
    threads = 1;
  bytes.assign(1 << 20, 'x');
  walk(L"");
  CreateDirectoryW(target.c_str(), nullptr);
  report_identity();
  static const char *const names[] = {"listing", "open and close", "empty file",
                                      "file with its bytes", "hard link"};
  std::vector<int> ways;
  for (int i = 4; i < argc; ++i)
    ways.push_back(_wtoi(argv[i]));
  if (ways.empty())
    ways = {0, 1, 2, 3, 4};
  for (int each : ways) {
    way = each;
    double ms = time_way();
    std::printf("%-20s %u threads: %zu files, %.1f ms, %.3f ms a file\n", names[way], threads,
                files.size(), ms, ms / static_cast<double>(files.size()));
  }
  return 0;
}
