#pragma once
// An icon file (.ico) read for the icon resources: each image becomes an RT_ICON and the
// directory an RT_GROUP_ICON that names them by id. The shell picks an image by the size and
// depth the group states, so every directory entry is checked against the image it describes.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace peltra::pack {

// An icon group as the resources hold it: every image once, as RT_ICON 1, 2, ... in the order
// the entries first name them, and the group's entries, of which several may name one image.
struct IconGroup {
  struct Entry {
    // The directory entry's first twelve bytes as the group repeats them: width, height,
    // colour count, reserved, planes, bits per pixel, size in bytes.
    std::array<unsigned char, 12> fields;
    size_t image; // of `images`
  };
  std::vector<Entry> entries;
  std::vector<std::vector<unsigned char>> images; // a PNG image, or a BITMAPINFOHEADER and pixels

  bool empty() const { return entries.empty(); }
};

// The packer reads no icon file larger than this.
constexpr uint64_t largest_icon_file = 64u << 20;

// Throws a Failure that says what is wrong with `file` (named `path`) and what to do. Entries
// that give the same place in the file name one image, stored once; images that overlap
// otherwise are refused.
IconGroup read_icon_file(const std::vector<unsigned char> &file, const std::string &path);

// The group resource for `group`, its images as RT_ICON 1, 2, ... in their order.
std::vector<unsigned char> icon_group(const IconGroup &group);

} // namespace peltra::pack
