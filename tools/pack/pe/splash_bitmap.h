#pragma once
// A splash image (.bmp) read for the splash resource (RT_RCDATA 30), which the launcher's
// progress window draws in place of its plain face: the bitmap as a packed device-independent
// bitmap, the form the system draws from memory (the info header, the colour masks where the
// format keeps them behind it, the pixel rows at once after them).
#include <cstdint>
#include <string>
#include <vector>

namespace peltra::pack {

constexpr uint32_t splash_resource_id = 30; // of package_resource_type
// The launcher draws no splash image larger than this a side.
constexpr uint32_t splash_side_limit = 4096;

// The packer reads no splash file larger than this: 4096 by 4096 pixels at 32 bits a pixel are
// 64 MiB, and a file's header, masks and a gap before its rows may come on top.
constexpr uint64_t largest_splash_file = 80u << 20;

struct SplashBitmap {
  uint32_t width = 0, height = 0, bits = 0;
  std::vector<unsigned char> dib; // the resource's bytes
};

// The bitmap of `file` (a .bmp file named `path`): uncompressed, 24 or 32 bits a pixel (32 with
// colour masks too), at most splash_side_limit pixels a side. Throws a Failure that says what is
// wrong and what to do.
SplashBitmap read_splash_file(const std::vector<unsigned char> &file, const std::string &path);

// Checks a splash resource as the launcher reads it; the reason it would not draw it, or empty.
std::string splash_resource_fault(const std::vector<unsigned char> &dib, SplashBitmap *found);

} // namespace peltra::pack
