#include "launcher/package/payload_resource.h"

const unsigned char *payload_resource_start;
DWORD payload_resource_size;

void find_payload_resource(void) {
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(27), MAKEINTRESOURCEA(10));
  if (found == nullptr)
    return;
  HGLOBAL loaded = LoadResource(nullptr, found);
  if (loaded == nullptr)
    return;
  const void *start = LockResource(loaded);
  if (start == nullptr)
    return;
  // The resource stays mapped with the image until the process ends; it is never freed.
  payload_resource_start = static_cast<const unsigned char *>(start);
  payload_resource_size = SizeofResource(nullptr, found);
}
