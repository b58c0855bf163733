/*
 * Reads an .ico file into its directory entries and images, and builds the icon group resource
 * from them. IconReader first places every entry's image within the file, then refuses overlaps,
 * then copies the images, and last compares each with the size its entry states. Entries that name
 * the same bytes share one image. A fault at any step throws a Failure that names the file, so a
 * returned IconGroup has passed all the checks.
 */
#include "tools/pack/pe/icon_file.h"

#include "tools/pack/errors.h"

#include <cstdint>
#include <cstring>
#include <map>

namespace peltra::pack {

namespace {

constexpr size_t directory_header = 6;
constexpr size_t directory_entry = 16;
constexpr unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t bitmap_header_size = 40; // BITMAPINFOHEADER

uint32_t le16(const unsigned char *p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8;
}

uint32_t le32(const unsigned char *p) {
  return le16(p) | le16(p + 2) << 16;
}

// PNG stores its numbers big-endian, unlike the icon directory and bitmaps.
uint32_t be32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// The directory writes 256 pixels as 0.
uint32_t stated_pixels(unsigned char byte) {
  return byte == 0 ? 256 : byte;
}

// Holds references to the file's bytes and its path, and so must not outlive them.
class IconReader {
public:
  IconReader(const std::vector<unsigned char> &file, const std::string &path)
      : file_(file), path_(path) {}

  IconGroup read() {
    if (file_.size() < directory_header)
      fail("it is too short for an icon directory (" + std::to_string(file_.size()) + " bytes)");
    const unsigned char *head = file_.data();
    if (le16(head) != 0 || (le16(head + 2) != 1 && le16(head + 2) != 2))
      fail("it does not begin with an icon directory (not an .ico file)");
    if (le16(head + 2) == 2)
      fail("it is a cursor (.cur), not an icon");
    size_t count = le16(head + 4);
    if (count == 0)
      fail("its directory lists no image");
    // The count has 16 bits, so this is at most 6 + 16 * 65535 and cannot overflow. Once it fits
    // the file, every entry can be read without a further bounds check.
    size_t table_end = directory_header + directory_entry * count;
    if (table_end > file_.size())
      fail("its directory of " + std::to_string(count) + " images runs past the end of the file");
    IconGroup group;
    std::map<std::pair<uint32_t, uint32_t>, size_t> named; // (offset, size) -> image
    for (size_t i = 0; i < count; ++i) {
      const unsigned char *entry = file_.data() + directory_header + directory_entry * i;
      std::string which = "image " + std::to_string(i + 1) + " of " + std::to_string(count);
      std::pair<uint32_t, uint32_t> place = image_place(entry, table_end, which);
      // The index offered is the one a new image would get. When the place is already known,
      // emplace keeps the old index and no image is added, so both entries point to the same one.
      auto [at, fresh] = named.emplace(place, group.images.size());
      if (fresh)
        group.images.emplace_back();
      IconGroup::Entry out;
      std::memcpy(out.fields.data(), entry, out.fields.size());
      out.image = at->second;
      group.entries.push_back(out);
    }
    // Must come before the copying: with overlaps ruled out, the copies together are no larger
    // than the file, however many entries there are.
    refuse_overlaps(named);
    for (const auto &[place, image] : named)
      group.images[image].assign(file_.begin() + place.first,
                                 file_.begin() + place.first + place.second);
    // Goes by entry, not by image, because entries that share an image may state different sizes,
    // and each must agree with it.
    for (size_t i = 0; i < count; ++i)
      check_image(group.entries[i], group.images[group.entries[i].image],
                  "image " + std::to_string(i + 1) + " of " + std::to_string(count));
    return group;
  }

private:
  [[noreturn]] void fail(const std::string &reason) const {
    throw Failure("'" + path_ + "' is not a usable icon file: " + reason +
                  "; save it again as an .ico with an icon editor, nothing was written");
  }

  // Where an entry's image lies, checked to lie inside the file's images.
  std::pair<uint32_t, uint32_t> image_place(const unsigned char *entry, size_t table_end,
                                            const std::string &which) const {
    uint32_t size = le32(entry + 8);
    uint32_t offset = le32(entry + 12);
    if (size == 0)
      fail(which + " is empty");
    // Testing the offset against the file size first keeps the subtraction from wrapping. In a
    // file of 1000 bytes, an image of 200 at offset 900 has only 100 left and is refused as lying
    // at 900 to 1100.
    if (offset < table_end || offset > file_.size() || size > file_.size() - offset)
      fail(which + " is said to lie at bytes " + std::to_string(offset) + " to " +
           std::to_string(uint64_t{offset} + size) + ", outside the file's images (" +
           std::to_string(table_end) + " to " + std::to_string(file_.size()) + ")");
    return {offset, size};
  }

  // Entries that name one image name the same bytes; two images that share some of theirs
  // would be stored as two, each as large as the file allows.
  void refuse_overlaps(const std::map<std::pair<uint32_t, uint32_t>, size_t> &named) const {
    // The map is sorted by offset, so comparing neighbours is enough. Bytes 100 to 150 followed by
    // an image at 140 overlap, while one at 150 just touches. Two sizes at one offset are refused
    // too, since no image is empty.
    const std::pair<uint32_t, uint32_t> *before = nullptr;
    for (const auto &[place, image] : named) {
      if (before && uint64_t{before->first} + before->second > place.first)
        fail("two of its images overlap in the file (bytes " + std::to_string(before->first) +
             " to " + std::to_string(uint64_t{before->first} + before->second) + " and " +
             std::to_string(place.first) + " to " +
             std::to_string(uint64_t{place.first} + place.second) +
             "); each entry must name an image of its own, or the very same bytes as another");
      before = &place;
    }
  }

  // The content decides between PNG and bitmap, as the directory does not say. Data too short for
  // the PNG signature goes to check_bitmap, which refuses it for its length.
  void check_image(const IconGroup::Entry &entry, const std::vector<unsigned char> &data,
                   const std::string &which) const {
    uint32_t width = stated_pixels(entry.fields[0]);
    uint32_t height = stated_pixels(entry.fields[1]);
    if (data.size() >= sizeof png_signature &&
        std::memcmp(data.data(), png_signature, sizeof png_signature) == 0)
      check_png(data, width, height, which);
    else
      check_bitmap(data, width, height, which);
  }

  void check_png(const std::vector<unsigned char> &data, uint32_t width, uint32_t height,
                 const std::string &which) const {
    // The signature, then the IHDR chunk: length 13, type, width, height.
    if (data.size() < 8 + 8 + 13 || be32(data.data() + 8) != 13 ||
        std::memcmp(data.data() + 12, "IHDR", 4) != 0)
      fail(which + " is a PNG image without its IHDR header");
    // Stated sizes run from 1 to 256, so a larger PNG cannot match and is refused here.
    uint32_t png_width = be32(data.data() + 16), png_height = be32(data.data() + 20);
    if (png_width != width || png_height != height)
      fail(which + " is a PNG image of " + std::to_string(png_width) + "x" +
           std::to_string(png_height) + " pixels, but the directory says " + std::to_string(width) +
           "x" + std::to_string(height));
  }

  void check_bitmap(const std::vector<unsigned char> &data, uint32_t width, uint32_t height,
                    const std::string &which) const {
    // This length check covers the field reads below, the last of which ends at byte 36.
    if (data.size() < bitmap_header_size || le32(data.data()) != bitmap_header_size)
      fail(which + " is neither a PNG image nor a bitmap with a BITMAPINFOHEADER");
    const unsigned char *h = data.data();
    uint32_t bmp_width = le32(h + 4), bmp_height = le32(h + 8);
    uint32_t planes = le16(h + 12), bits = le16(h + 14), compression = le32(h + 16);
    uint32_t colours = le32(h + 32);
    // An icon bitmap is twice as high as the image: the colour rows, then the mask rows.
    if (bmp_width != width || bmp_height != 2 * height)
      fail(which + " is a bitmap of " + std::to_string(bmp_width) + "x" +
           std::to_string(bmp_height / 2) + " pixels, but the directory says " +
           std::to_string(width) + "x" + std::to_string(height));
    if (planes != 1 || compression != 0 ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
      fail(which + " is a bitmap of a kind icons do not use (" + std::to_string(planes) +
           " planes, " + std::to_string(bits) + " bits per pixel, compression " +
           std::to_string(compression) + ")");
    // Up to 8 bits per pixel, a colour count of 0 means the full palette, such as 16 colours at 4
    // bits; above that, the count is taken as it stands.
    uint64_t palette = bits <= 8 ? (colours != 0 ? colours : 1u << bits) : colours;
    // Rows are padded to whole 4-byte units. At 32x32 and 4 bits, a colour row takes 16 bytes and
    // a mask row 4, so the image needs 40 + 4 * 16 + 20 * 32 = 744 bytes.
    uint64_t colour_row = (uint64_t{width} * bits + 31) / 32 * 4;
    uint64_t mask_row = (uint64_t{width} + 31) / 32 * 4;
    uint64_t needed = bitmap_header_size + 4 * palette + (colour_row + mask_row) * height;
    if (data.size() < needed)
      fail(which + " is a bitmap of " + std::to_string(data.size()) + " bytes, where its " +
           std::to_string(width) + "x" + std::to_string(height) + " pixels at " +
           std::to_string(bits) + " bits need " + std::to_string(needed));
  }

  const std::vector<unsigned char> &file_;
  const std::string &path_;
};

} // namespace

IconGroup read_icon_file(const std::vector<unsigned char> &file, const std::string &path) {
  return IconReader(file, path).read();
}

// Lays out the group as the file's directory is laid out, except that each entry ends in a 16-bit
// resource id instead of a file offset. The header gives type 1, an icon, and the number of
// entries, low byte first.
std::vector<unsigned char> icon_group(const IconGroup &group) {
  std::vector<unsigned char> out = {0,
                                    0,
                                    1,
                                    0,
                                    static_cast<unsigned char>(group.entries.size()),
                                    static_cast<unsigned char>(group.entries.size() >> 8)};
  for (const IconGroup::Entry &entry : group.entries) {
    out.insert(out.end(), entry.fields.begin(), entry.fields.end());
    // Ids start at 1, so the images must be stored under their index plus one for the group to
    // find them. Entries that share an image repeat its id. For a group from read_icon_file the id
    // fits 16 bits, as there are at most 65535 images.
    size_t id = entry.image + 1;
    out.push_back(static_cast<unsigned char>(id));
    out.push_back(static_cast<unsigned char>(id >> 8));
  }
  return out;
}

} // namespace peltra::pack
