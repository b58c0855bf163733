/*
 * Hands out the bitmap embedded in the executable for drawing, once its bytes pass the layout
 * check; the result points into the mapped resource and copies nothing.
 */
#include "launcher/package/splash_image.h"

#include "launcher/package/splash_layout.h"

enum : unsigned { splash_resource_id = 30 };

bool find_splash_image(splash_image *image) {
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(splash_resource_id), MAKEINTRESOURCEA(10));
  if (found == nullptr)
    return false;
  HGLOBAL loaded = LoadResource(nullptr, found);
  // A failed load or lock gives null here, which read_splash_layout turns down.
  const unsigned char *dib =
      static_cast<const unsigned char *>(loaded != nullptr ? LockResource(loaded) : nullptr);
  splash_layout layout;
  if (!read_splash_layout(dib, SizeofResource(nullptr, found), &layout))
    return false;
  image->info = reinterpret_cast<const BITMAPINFO *>(dib);
  image->pixels = dib + layout.pixels;
  image->width = layout.width;
  image->height = layout.rows;
  return true;
}
