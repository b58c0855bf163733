// Where a splash image's pixel rows lie in its bytes (a device-independent bitmap as a BMP file
// holds it after its 14-byte file header: the info header, the colour masks where the format
// has them, then the rows), as the progress window draws it. Pure: the packer's own check of a
// splash image is held to this reading by a test that runs both on the same bytes.
#pragma once

#include <stddef.h>

struct splash_layout {
  size_t pixels; // where the rows begin
  long width;
  long rows;
};

// False when `dib` is not one the window can draw: 24 or 32 bits a pixel, uncompressed or (at
// 32 bits) with colour masks, 1 to 4096 pixels a side, every row within its `size` bytes.
bool read_splash_layout(const unsigned char *dib, size_t size, splash_layout *layout);
