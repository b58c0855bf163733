/*
 * Checks a bitmap's header against its byte count: the side limits come first, then the format
 * decides where the pixels begin, then the rows must fit behind that point. The layout is written
 * only on success.
 */
#include "launcher/package/splash_layout.h"

#include "launcher/package/little_endian.h"

enum : unsigned long {
  info_header_bytes = 40,
  v4_header_bytes = 108,
  v5_header_bytes = 124,
  mask_bytes = 12,
  side_most = 4096,
  uncompressed = 0, // BI_RGB
  with_masks = 3,   // BI_BITFIELDS
};

static long read_i32(const unsigned char *at) {
  return static_cast<int>(read_u32(at));
}

// Where the pixel rows begin: behind the header and, for a 40-byte header with masks, the three
// masks that follow it. 0 when the header is of no form the window draws.
static unsigned long pixel_offset(const unsigned char *dib, unsigned long header, unsigned bits,
                                  unsigned long compression) {
  if (header != info_header_bytes && header != v4_header_bytes && header != v5_header_bytes)
    return 0;
  if (read_u16(dib + 12) != 1 || (bits != 24 && bits != 32))
    return 0;
  if (compression == uncompressed)
    return header;
  // The larger headers hold the masks themselves; after a 40-byte one the rows begin at 52.
  if (compression == with_masks && bits == 32)
    return header == info_header_bytes ? header + mask_bytes : header;
  return 0;
}

bool read_splash_layout(const unsigned char *dib, size_t size, splash_layout *layout) {
  if (dib == nullptr || size < info_header_bytes)
    return false;
  unsigned long header = read_u32(dib);
  long width = read_i32(dib + 4), height = read_i32(dib + 8);
  unsigned bits = read_u16(dib + 14);
  // A negative height marks rows stored top down; negating it as unsigned keeps even the lowest
  // value from overflowing.
  unsigned long rows =
      height < 0 ? 0UL - static_cast<unsigned long>(height) : static_cast<unsigned long>(height);
  if (width <= 0 || static_cast<unsigned long>(width) > side_most || rows == 0 ||
      rows > side_most || header > size)
    return false;
  unsigned long offset = pixel_offset(dib, header, bits, read_u32(dib + 16));
  // Rows are padded to four bytes: 5 pixels at 24 bits are 120 bits, so 16 bytes.
  unsigned long row_bytes = (static_cast<unsigned long>(width) * bits + 31) / 32 * 4;
  // Dividing the space left avoids a product that could overflow; row_bytes is at least 4, since
  // width is positive.
  if (offset == 0 || offset > size || (size - offset) / row_bytes < rows)
    return false;
  layout->pixels = offset;
  layout->width = width;
  layout->rows = static_cast<long>(rows);
  return true;
}
