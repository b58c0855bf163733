/*
 * Checks BMP images and turns a BMP file into a packed bitmap without its file header.
 * read_splash_file and splash_resource_fault both rely on info_fault, which judges the info
 * header, fills an InfoHeader and returns a reason, empty on success. The first hands it the bytes
 * behind the file header and throws on a fault; the second hands it the whole resource and returns
 * the reason. info_fault only computes how many bytes the pixel rows need, so each caller compares
 * that with what it holds.
 */
#include "tools/pack/pe/splash_bitmap.h"

#include "tools/pack/errors.h"

namespace peltra::pack {

namespace {

constexpr size_t file_header_size = 14;
constexpr uint32_t info_header_sizes[] = {40, 108, 124};
constexpr uint32_t os2_header_size = 12;
// Three 32-bit masks, for red, green and blue.
constexpr size_t mask_bytes = 12;
constexpr uint32_t uncompressed = 0, with_masks = 3;
// A V5 header's colour space, and where it names a profile (offsets in the header).
constexpr size_t colour_space_at = 56, profile_at = 112;
constexpr uint32_t embedded_profile = 0x4D424544, linked_profile = 0x4C494E4B;
constexpr uint32_t standard_rgb = 0x73524742;

// Built from single bytes, so neither alignment nor the host's byte order matters. The caller must
// have checked that the bytes are there.
uint32_t le16(const unsigned char *p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8;
}

uint32_t le32(const unsigned char *p) {
  return le16(p) | le16(p + 2) << 16;
}

void put32(unsigned char *p, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<unsigned char>(value >> (8 * i));
}

struct InfoHeader {
  uint32_t size = 0, width = 0, rows = 0, bits = 0;
  size_t masks = 0; // bytes of colour masks behind a 40-byte header
  uint64_t pixel_bytes = 0;
};

// Methods 0 to 5 get a name as well as the number, so 1 gives "RLE8, method 1" and 9 gives just
// "method 9".
std::string compression_name(uint32_t compression) {
  const char *const names[] = {"BI_RGB", "RLE8", "RLE4", "BI_BITFIELDS", "JPEG", "PNG"};
  return compression < 6
             ? std::string(names[compression]) + ", method " + std::to_string(compression)
             : "method " + std::to_string(compression);
}

bool known_size(uint32_t size) {
  for (uint32_t known : info_header_sizes)
    if (size == known)
      return true;
  return false;
}

// Why the info header at `info`, with `available` bytes from there, is not one the launcher
// draws; empty when it is, with what it says in `header`.
std::string info_fault(const unsigned char *info, size_t available, InfoHeader &header) {
  // The size field needs four bytes before it can be read, and the whole header must be present
  // before the other fields are. The checks below depend on this order.
  if (available < 4)
    return "it ends before its bitmap header";
  header.size = le32(info);
  if (header.size == os2_header_size)
    return "it has an OS/2 bitmap header";
  if (!known_size(header.size))
    return "its bitmap header is " + std::to_string(header.size) +
           " bytes long, none of the Windows forms (40, 108 or 124)";
  if (available < header.size)
    return "it ends inside its bitmap header";
  int32_t width = static_cast<int32_t>(le32(info + 4)),
          height = static_cast<int32_t>(le32(info + 8));
  header.bits = le16(info + 14);
  uint32_t compression = le32(info + 16);
  // A negative height means rows stored from the top down. It is widened before the negation
  // because the lowest 32-bit value has no positive counterpart in 32 bits. The sign is left out
  // of `header.rows` only; the header bytes keep it.
  int64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
  if (width <= 0 || rows == 0 || width > static_cast<int32_t>(splash_side_limit) ||
      rows > splash_side_limit)
    return "it is " + std::to_string(width) + " by " + std::to_string(rows) +
           " pixels; the launcher draws splash images of 1 to " +
           std::to_string(splash_side_limit) + " pixels a side";
  if (le16(info + 12) != 1)
    return "its header gives " + std::to_string(le16(info + 12)) + " planes, not 1";
  if (header.bits != 24 && header.bits != 32)
    return "it has " + std::to_string(header.bits) + (header.bits == 1 ? " bit" : " bits") +
           " a pixel" + (header.bits >= 1 && header.bits <= 8 ? ", with a palette" : "");
  // Comes before the compression check, which lets masks pass.
  if (compression == with_masks && header.bits == 24)
    return "it has colour masks (BI_BITFIELDS) with 24 bits a pixel, which only 32 bits a pixel "
           "may have";
  if (compression != uncompressed && compression != with_masks)
    return "it is compressed (" + compression_name(compression) + ")";
  header.width = static_cast<uint32_t>(width);
  header.rows = static_cast<uint32_t>(rows);
  // The 108 and 124-byte headers hold the masks within themselves, so only the 40-byte form has
  // extra bytes behind it.
  header.masks = compression == with_masks && header.size == 40 ? mask_bytes : 0;
  // Each row is rounded up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) /
  // 32 = 4 words, so 16 bytes a row.
  header.pixel_bytes = (uint64_t{header.width} * header.bits + 31) / 32 * 4 * header.rows;
  return {};
}

[[noreturn]] void refuse(const std::string &path, const std::string &reason) {
  throw Failure("'" + path + "' is not a splash image the launcher can show: " + reason +
                "; save it as a BMP with 24 or 32 bits a pixel, uncompressed, nothing was "
                "written");
}

} // namespace

SplashBitmap read_splash_file(const std::vector<unsigned char> &file, const std::string &path) {
  // The size test comes first because the signature, the offset at byte 10 and the pointer past
  // the file header all need these 14 bytes.
  if (file.size() < file_header_size || file[0] != 'B' || file[1] != 'M')
    refuse(path, "it does not begin with 'BM' (not a BMP file)");
  InfoHeader header;
  std::string fault =
      info_fault(file.data() + file_header_size, file.size() - file_header_size, header);
  if (!fault.empty())
    refuse(path, fault);
  uint64_t pixels_at = le32(file.data() + 10);
  uint64_t header_end = file_header_size + header.size + header.masks;
  if (header_end > file.size())
    refuse(path, "it ends inside its colour masks");
  if (pixels_at < header_end)
    refuse(path, "its pixel rows begin inside its header");
  // Tells a wrong offset from a truncated file. With 200 bytes, a header end of 54 and an offset
  // of 150, rows of 100 bytes would fit right behind the header (154), so the offset is blamed;
  // rows of 160 would not (214), so the file is called cut short.
  if (pixels_at + header.pixel_bytes > file.size() &&
      header_end + header.pixel_bytes <= file.size())
    refuse(path, "its header says the pixel rows begin at byte " + std::to_string(pixels_at) +
                     ", but the " + std::to_string(header.pixel_bytes) +
                     " bytes they need do not fit there in the file's " +
                     std::to_string(file.size()) +
                     " bytes (the offset in its file header is "
                     "wrong)");
  if (pixels_at + header.pixel_bytes > file.size())
    refuse(path, "it is cut short: its rows need " + std::to_string(header.pixel_bytes) +
                     " bytes from offset " + std::to_string(pixels_at) + ", and the file has " +
                     std::to_string(file.size()) + " bytes");
  SplashBitmap bitmap;
  bitmap.width = header.width;
  bitmap.height = header.rows;
  bitmap.bits = header.bits;
  bitmap.dib.assign(file.begin() + file_header_size, file.begin() + header_end);
  // A colour profile is found by its offset from the header, which packing the rows up to the
  // header would move: the bitmap is drawn as standard RGB instead.
  uint32_t space = header.size == 124 ? le32(bitmap.dib.data() + colour_space_at) : 0;
  if (space == embedded_profile || space == linked_profile) {
    put32(bitmap.dib.data() + colour_space_at, standard_rgb);
    // Clears the profile's offset and size, so that the header no longer refers to one.
    put32(bitmap.dib.data() + profile_at, 0);
    put32(bitmap.dib.data() + profile_at + 4, 0);
  }
  // The rows go straight behind the header and masks; a gap before them in the file, and whatever
  // follows them, is left out.
  bitmap.dib.insert(bitmap.dib.end(), file.begin() + static_cast<std::ptrdiff_t>(pixels_at),
                    file.begin() + static_cast<std::ptrdiff_t>(pixels_at + header.pixel_bytes));
  return bitmap;
}

// `found` may be null. It is filled only when there is no fault, and its `dib` is not touched.
std::string splash_resource_fault(const std::vector<unsigned char> &dib, SplashBitmap *found) {
  InfoHeader header;
  std::string fault = info_fault(dib.data(), dib.size(), header);
  if (!fault.empty())
    return fault;
  // Bytes beyond the rows are accepted; only too few are a fault.
  if (header.size + header.masks + header.pixel_bytes > dib.size())
    return "its rows need " + std::to_string(header.pixel_bytes) + " bytes, more than it holds";
  if (found) {
    found->width = header.width;
    found->height = header.rows;
    found->bits = header.bits;
  }
  return {};
}

} // namespace peltra::pack
