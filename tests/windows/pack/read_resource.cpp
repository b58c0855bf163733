// read_resource.exe MODE EXE OUT: loads EXE as a data file ("datafile") or as an image
// resource ("image"), looks up RT_RCDATA 27 as the launcher does and writes its bytes to OUT.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t **argv) {
  if (argc != 4) {
    fwprintf(stderr, L"usage: read_resource datafile|image EXE OUT\n");
    return 100;
  }
  DWORD flags =
      wcscmp(argv[1], L"image") == 0 ? LOAD_LIBRARY_AS_IMAGE_RESOURCE : LOAD_LIBRARY_AS_DATAFILE;
  HMODULE module = LoadLibraryExW(argv[2], nullptr, flags);
  if (!module) {
    fwprintf(stderr, L"read_resource: LoadLibraryExW failed: %lu\n", GetLastError());
    return 101;
  }
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(27), MAKEINTRESOURCEA(10));
  if (!found)
    return 102;
  HGLOBAL loaded = LoadResource(module, found);
  DWORD size = SizeofResource(module, found);
  const void *bytes = LockResource(loaded);
  if (!loaded || (!bytes && size > 0))
    return 103;
  FILE *out = _wfopen(argv[3], L"wb");
  if (!out || fwrite(bytes, 1, size, out) != size || fclose(out) != 0)
    return 104;
  return 0;
}
