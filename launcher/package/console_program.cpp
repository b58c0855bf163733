#include "launcher/package/console_program.h"

#include "launcher/package/little_endian.h"
#include "runtime/win32.h"

unsigned image_subsystem(const unsigned char *image) {
  if (image == nullptr || read_u16(image) != IMAGE_DOS_SIGNATURE)
    return 0;
  const unsigned char *nt = image + read_u32(image + 0x3C);
  if (read_u32(nt) != IMAGE_NT_SIGNATURE)
    return 0;
  // The optional header follows the 4-byte signature and the 20-byte file header; the
  // subsystem lies at offset 68 in it, for PE32 and PE32+ alike.
  return read_u16(nt + 4 + 20 + 68);
}

bool launcher_is_console_program(void) {
  const unsigned char *image = reinterpret_cast<const unsigned char *>(GetModuleHandleW(nullptr));
  return image_subsystem(image) == IMAGE_SUBSYSTEM_WINDOWS_CUI;
}
