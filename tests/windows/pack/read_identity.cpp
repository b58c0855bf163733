// read_identity.exe EXE OUT: what Windows itself reads of an image's identity, one line each
// in UTF-8: the version block's texts through VerQueryValueW (the table of its first
// translation), its fixed versions, and for each of four sizes the icon that the icon group
// picks and whether it makes an icon.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

// Writes one image's version strings, fixed file version and icon choices as text lines, asking
// Windows for each of them instead of parsing the file. wmain opens the output and hands the same
// stream to version_lines and then to icon_lines. Each of these writes a "none" line and returns
// when it finds nothing to read, so an image without an identity still ends with 0. Wide text goes
// through utf8 on its way to the narrow stream.
static std::string utf8(const wchar_t *text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // The size counts the terminator, because the length passed is -1: "abc" gives 4 and a string of
  // 3. A failed call gives 0 and so an empty text.
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1)
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

static void version_lines(const wchar_t *exe, FILE *out) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(exe, &ignored);
  std::vector<unsigned char> block(size);
  if (size == 0 || !GetFileVersionInfoW(exe, 0, size, block.data())) {
    fprintf(out, "version none\n");
    return;
  }
  const wchar_t *keys[] = {L"CompanyName",     L"ProductName",      L"ProductVersion",
                           L"FileVersion",     L"OriginalFilename", L"InternalName",
                           L"FileDescription", L"LegalCopyright"};
  // The string table of the block's first translation, as Explorer reads it.
  wchar_t table[16] = L"000004b0";
  // VerQueryValueW gives the length here in bytes, and one translation is two 16-bit words, hence
  // the test for 4. Words 0x0409 and 0x04b0 make "040904b0"; with no translation the default above
  // stays.
  WORD *translation = nullptr;
  UINT translations = 0;
  if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                     reinterpret_cast<void **>(&translation), &translations) &&
      translation && translations >= 4)
    swprintf(table, 16, L"%04x%04x", translation[0], translation[1]);
  for (const wchar_t *key : keys) {
    std::wstring path = std::wstring(L"\\StringFileInfo\\") + table + L"\\" + key;
    // Set to null for each key; a key that the table lacks gives no line.
    wchar_t *value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void **>(&value), &length) &&
        value)
      fprintf(out, "%s=%s\n", utf8(key).c_str(), utf8(value).c_str());
  }
  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT length = 0;
  // Each 32-bit half holds two numbers: 0x00040011 prints as 4.17.
  if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length) && fixed)
    fprintf(out, "fixed=%lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16,
            fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16,
            fixed->dwFileVersionLS & 0xFFFF);
}

static void icon_lines(const wchar_t *exe, FILE *out) {
  HMODULE module = LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  // Only the group numbered 1 is looked up; an image whose icons stand under another name gives
  // "icons none".
  HRSRC group = module ? FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)) : nullptr;
  void *directory = group ? LockResource(LoadResource(module, group)) : nullptr;
  if (!directory) {
    fprintf(out, "icons none\n");
    return;
  }
  for (int size : {16, 32, 48, 256}) {
    // The group holds ids, not pixels, so the chosen id needs a lookup of its own. An id of 0 or a
    // missing image falls through to "not made".
    int id = LookupIconIdFromDirectoryEx(static_cast<BYTE *>(directory), TRUE, size, size,
                                         LR_DEFAULTCOLOR);
    HRSRC image = id ? FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3)) : nullptr;
    void *bits = image ? LockResource(LoadResource(module, image)) : nullptr;
    HICON icon =
        bits ? CreateIconFromResourceEx(static_cast<BYTE *>(bits), SizeofResource(module, image),
                                        TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR)
             : nullptr;
    fprintf(out, "icon %d: id %d, %s\n", size, id, icon ? "made" : "not made");
    if (icon)
      DestroyIcon(icon);
  }
}

int wmain(int argc, wchar_t **argv) {
  if (argc != 3) {
    fwprintf(stderr, L"usage: read_identity EXE OUT\n");
    return 100;
  }
  FILE *out = _wfopen(argv[2], L"wb");
  if (!out)
    return 101;
  version_lines(argv[1], out);
  icon_lines(argv[1], out);
  // Closing flushes what is still buffered, so a write that fails only then gives 102.
  return fclose(out) == 0 ? 0 : 102;
}
