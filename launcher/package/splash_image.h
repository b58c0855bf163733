// The package's splash image: resource RT_RCDATA 30, a device-independent bitmap as a BMP file
// holds it after its 14-byte file header (the info header, the colour masks where the format has
// them, then the pixel rows), which the packer checks when it writes it.
#pragma once

#include "runtime/win32.h"

struct splash_image {
  const BITMAPINFO *info;
  const void *pixels;
  LONG width, height;
};

// Finds the splash image; false when the package has none or it is not one the window can draw
// (read_splash_layout).
bool find_splash_image(splash_image *image);
