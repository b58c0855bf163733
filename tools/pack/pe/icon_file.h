#pragma once
// An icon file (.ico) read for the icon resources: each image becomes an RT_ICON and the
// directory an RT_GROUP_ICON that names them by id. The shell picks an image by the size and
// depth the group states, so every directory entry is checked against the image it describes.
#include <array>
#include <string>
#include <vector>

namespace peltra::pack {

struct IconImage {
  // The directory entry's first twelve bytes as the group repeats them: width, height,
  // colour count, reserved, planes, bits per pixel, size in bytes.
  std::array<unsigned char, 12> entry;
  std::vector<unsigned char> data; // a PNG image or a BITMAPINFOHEADER and its pixels
};

// Throws a Failure that says what is wrong with `file` (named `path`) and what to do.
std::vector<IconImage> read_icon_file(const std::vector<unsigned char> &file,
                                      const std::string &path);

// The group resource for `images` as RT_ICON 1, 2, ... in their order.
std::vector<unsigned char> icon_group(const std::vector<IconImage> &images);

} // namespace peltra::pack
