/*
 * Builds a packed PE image from a stub by giving it a new resource section that holds the payload
 * and any edited resources. Constructing a Stub reads the image and settles where the section goes
 * and which trailing bytes are kept; edit() changes only the resource tree and subsystem in
 * memory, so it has to come before write_with_payload(). That last step computes all sizes,
 * patches a copy of the headers, and streams everything front to back. The headers are written
 * before the data they describe, so the writer must reach exactly the offsets computed beforehand;
 * the checksum is stored at the very end.
 */
#include "tools/pack/pe/pe_attach.h"

#include "tools/pack/errors.h"
#include "tools/pack/pe/pe_checksum.h"
#include "tools/pack/pe/resource_layout.h"

#include <algorithm>
#include <cstring>

namespace peltra::pack {

namespace {

constexpr uint32_t u32_max = 0xFFFFFFFFu;

// Writes the new image front to back, summing its checksum on the way.
class ImageWriter {
public:
  // Holds references to both arguments, which must outlive the writer. The 1 MiB buffer is shared
  // by zeros_to() and copy().
  ImageWriter(const os::File &fd, const std::string &name)
      : fd_(fd), name_(name), buffer_(1 << 20) {}

  // Everything the writer puts out passes through here, which keeps the checksum and position_ in
  // step with the file.
  void bytes(const unsigned char *data, size_t count) {
    os::write_all(fd_, data, count, name_);
    checksum_.add(data, count);
    position_ += count;
  }

  void zeros_to(uint64_t offset) {
    // The buffer may still hold data from copy(), so it is cleared each time. Nothing is written
    // when the position is already at or past `offset`; this cannot go back.
    std::fill(buffer_.begin(), buffer_.end(), 0);
    while (position_ < offset)
      bytes(buffer_.data(),
            static_cast<size_t>(std::min<uint64_t>(buffer_.size(), offset - position_)));
  }

  void copy(const os::File &from, uint64_t offset, uint64_t count, const std::string &from_name) {
    // Works in pieces of at most one buffer, so a payload of any size takes the same memory.
    while (count > 0) {
      size_t chunk = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), count));
      os::read_at(from, buffer_.data(), chunk, offset, from_name);
      bytes(buffer_.data(), chunk);
      offset += chunk;
      count -= chunk;
    }
  }

  uint64_t position() const { return position_; }
  uint32_t checksum() const { return checksum_.value(); }

private:
  const os::File &fd_;
  const std::string &name_;
  std::vector<unsigned char> buffer_;
  PeChecksum checksum_;
  uint64_t position_ = 0;
};

bool lies_in(uint32_t rva, const Section &s) {
  return rva >= s.virtual_address && rva < s.virtual_end();
}

// The resource section can be rewritten in place only when nothing follows it, in memory or
// in the file, and it holds nothing that another data directory points at.
const Section *replaceable_resource_section(const PeImage &image) {
  DataDirectory resources = image.directory(pe::resource_directory);
  const Section *s = resources.address ? image.section_at(resources.address) : nullptr;
  // The resources must start exactly where their section does, or bytes in front of them would be
  // lost. A null result makes the Stub constructor append a section instead.
  if (!s || s->virtual_address != resources.address || s->raw_offset < image.size_of_headers)
    return nullptr;
  for (const Section &other : image.sections) {
    if (&other == s)
      continue;
    // The new contents may be longer than the old, and would then run into a section at a higher
    // address.
    if (other.virtual_address >= s->virtual_address)
      return nullptr;
    // Sections without bytes in the file are passed over, since their raw offset marks no place
    // that could be overwritten.
    if (other.raw_size > 0 && s->raw_size > 0 && other.raw_offset >= s->raw_offset)
      return nullptr;
  }
  for (uint32_t i = 0; i < image.directory_count; ++i) {
    DataDirectory d = image.directory(static_cast<int>(i));
    // The certificate directory is left out because its address is a file offset, not an RVA, and
    // comparing it with a section's addresses would mean nothing.
    if (i != pe::resource_directory && i != pe::certificate_directory && d.address != 0 &&
        lies_in(d.address, *s))
      return nullptr;
  }
  return s;
}

uint64_t end_of_image(const PeImage &image) {
  // Takes the highest end rather than the last section's, so the order of the section table does
  // not matter.
  uint64_t end = image.size_of_headers;
  for (const Section &s : image.sections)
    end = std::max(end, s.virtual_end());
  return end;
}

Placement replace_in_place(const PeImage &image, const Section &s) {
  Placement p;
  p.replaces = true;
  p.header_offset = s.header_offset;
  p.rva = s.virtual_address;
  // A section without bytes in the file has no place to reuse, so its contents go after the last
  // section's, aligned.
  p.file_offset =
      s.raw_size > 0 ? s.raw_offset : align_up(image.end_of_sections(), image.file_alignment);
  // Where copying from the stub stops. Any gap from here to file_offset is filled with zeros by
  // the writer.
  p.keep_end = s.raw_size > 0 ? s.raw_offset : image.end_of_sections();
  p.old_raw_size = s.raw_size;
  p.characteristics = s.characteristics;
  return p;
}

Placement append_section(const PeImage &image) {
  uint32_t at = image.section_table_end();
  // The header room ends at size_of_headers or at the first section's bytes in the file, whichever
  // comes first.
  uint64_t room = image.size_of_headers;
  for (const Section &s : image.sections)
    if (s.raw_size > 0)
      room = std::min<uint64_t>(room, s.raw_offset);
  bool free = uint64_t{at} + pe::section_header_size <= room;
  // The room must also be all zero, since a linker may keep other data behind the section table.
  // The new header would overwrite it.
  for (uint32_t i = 0; free && i < pe::section_header_size; ++i)
    free = image.headers[at + i] == 0;
  if (!free)
    throw Failure("'" + image.path +
                  "' has no free room in its headers for one more section "
                  "header; link the stub with its resources in the last section, or with more "
                  "header room");
  Placement p;
  p.header_offset = at;
  p.rva = static_cast<uint32_t>(align_up(end_of_image(image), image.section_alignment));
  p.file_offset = align_up(image.end_of_sections(), image.file_alignment);
  p.keep_end = image.end_of_sections();
  return p;
}

std::vector<OverlayPiece> overlay_pieces(const PeImage &image, const AttachOptions &options) {
  // What lies past the last section is the overlay; it is not mapped, but is carried over to the
  // new file.
  uint64_t start = image.end_of_sections();
  DataDirectory certificate = image.directory(pe::certificate_directory);
  if (certificate.size == 0)
    return {{start, image.file_size - start}};
  if (!options.strip_signature)
    throw Failure("'" + image.path +
                  "' carries an Authenticode signature, which attaching "
                  "would break; attach to the unsigned stub and sign the packed file "
                  "afterwards, or pass --strip-signature");
  // Added in 64 bits, so a large address and size cannot wrap around and pass the test below.
  uint64_t cert_end = uint64_t{certificate.address} + certificate.size;
  if (certificate.address < start || cert_end > image.file_size)
    throw Failure("'" + image.path +
                  "' is not a usable PE32+ image: its certificate table "
                  "does not lie after the sections");
  // The parts before and after the certificate, either of which may be empty. With sections ending
  // at 1000, a certificate of 300 bytes at 1200 and a file of 1600, they are {1000, 200} and
  // {1500, 100}.
  return {{start, certificate.address - start}, {cert_end, image.file_size - cert_end}};
}

void put_section_header(std::vector<unsigned char> &headers, const Placement &p, uint64_t size,
                        uint64_t raw_size) {
  uint32_t h = p.header_offset;
  // A replaced section keeps the name it had; only an appended one is named here.
  if (!p.replaces) {
    static const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
    std::memcpy(headers.data() + h, name, sizeof name);
  }
  // The virtual size is the exact length of the contents, while the size in the file is rounded up
  // to the file alignment.
  put_u32(headers, h + 8, static_cast<uint32_t>(size));
  put_u32(headers, h + 12, p.rva);
  put_u32(headers, h + 16, static_cast<uint32_t>(raw_size));
  put_u32(headers, h + 20, raw_size > 0 ? static_cast<uint32_t>(p.file_offset) : 0);
  std::memset(headers.data() + h + 24, 0, 12); // no relocations or line numbers
  put_u32(headers, h + 36, p.characteristics);
}

// A COFF symbol table (left in unstripped images) lies in the overlay and moves with it.
void move_symbol_table(std::vector<unsigned char> &headers, const PeImage &image,
                       const std::vector<OverlayPiece> &overlay, uint64_t overlay_start) {
  // Past the 4-byte signature, the COFF header holds the symbol table's file offset at byte 8.
  uint32_t at = image.pe_offset + 4 + 8;
  uint32_t old = get_u32(headers, at);
  if (old == 0 || old < image.end_of_sections())
    return;
  // Runs through the pieces in the order they will be written. With the pieces {1000, 200} and
  // {1500, 100} and a new overlay at 5000, a table at 1550 is 50 into the second piece and lands
  // at 5000 + 200 + 50 = 5250.
  uint64_t moved = overlay_start;
  for (const OverlayPiece &piece : overlay) {
    if (old >= piece.offset && old - piece.offset < piece.size) {
      put_u32(headers, at, static_cast<uint32_t>(moved + (old - piece.offset)));
      return;
    }
    moved += piece.size;
  }
  put_u32(headers, at, 0); // it was inside the certificate table that is dropped
}

struct NewSection {
  uint64_t size;     // of the resource contents
  uint64_t raw_size; // in the file, aligned
  uint64_t image_size;
  uint64_t overlay_start;
};

NewSection size_section(const PeImage &image, const Placement &p, uint64_t size) {
  NewSection section;
  section.size = size;
  section.raw_size = align_up(size, image.file_alignment);
  // The new section is the last in memory in both placements, so its end is the end of the image.
  section.image_size = align_up(uint64_t{p.rva} + size, image.section_alignment);
  section.overlay_start = p.file_offset + section.raw_size;
  // Checked before the headers are patched, so the section's sizes and offsets fit the 32-bit
  // fields they are cast to there.
  if (section.overlay_start > u32_max || section.image_size > u32_max)
    throw Failure("the packed image would exceed the 4 GiB that PE offsets can address");
  return section;
}

// The stub's headers as the new image needs them; the checksum is left zero, to be summed
// over as such.
std::vector<unsigned char> patch_headers(const PeImage &image, const Placement &p,
                                         const std::vector<OverlayPiece> &overlay,
                                         const NewSection &section, uint16_t subsystem) {
  std::vector<unsigned char> headers = image.headers;
  // Zero means the stub's own subsystem stays.
  if (subsystem != 0)
    put_u16(headers, image.optional_offset + pe::opt_subsystem, subsystem);
  put_section_header(headers, p, section.size, section.raw_size);
  if (!p.replaces)
    put_u16(headers, image.pe_offset + 6, static_cast<uint16_t>(image.sections.size() + 1));
  uint32_t o = image.optional_offset;
  put_u32(headers, o + pe::opt_size_of_image, static_cast<uint32_t>(section.image_size));
  uint32_t initialized = get_u32(headers, o + pe::opt_initialized_data);
  // The old section's share is taken out and the new one put in: 0x3000 with 0x400 replaced by
  // 0x1200 becomes 0x3E00. For an appended section old_raw_size is not set by append_section().
  put_u32(headers, o + pe::opt_initialized_data,
          static_cast<uint32_t>(initialized - p.old_raw_size + section.raw_size));
  uint32_t directories = o + pe::opt_directories;
  put_u32(headers, directories + 8 * pe::resource_directory, p.rva);
  put_u32(headers, directories + 8 * pe::resource_directory + 4,
          static_cast<uint32_t>(section.size));
  // The certificate is not copied, so its entry must not point at whatever now lies there. An
  // image with fewer directories has no such entry, and writing one would hit other header bytes.
  if (image.directory_count > pe::certificate_directory) {
    put_u32(headers, directories + 8 * pe::certificate_directory, 0);
    put_u32(headers, directories + 8 * pe::certificate_directory + 4, 0);
  }
  move_symbol_table(headers, image, overlay, section.overlay_start);
  put_u32(headers, o + pe::opt_checksum, 0);
  return headers;
}

void store_checksum(const os::File &out, const std::string &out_name, uint32_t offset,
                    uint32_t checksum) {
  unsigned char bytes[4];
  // PE fields are little-endian: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<unsigned char>(checksum >> (8 * i));
  os::write_at(out, bytes, sizeof bytes, offset, out_name);
}

} // namespace

Stub::Stub(const std::string &path, const AttachOptions &options)
    : path_(path), fd_(os::open_for_reading(path)), image_(read_pe_image(fd_, path)),
      tree_(read_resource_tree(image_, fd_)) {
  // patch_headers() writes the resource entry without a test of its own and relies on this one.
  if (image_.directory_count <= pe::resource_directory)
    throw Failure("'" + path +
                  "' is not a usable PE32+ image: the image has no resource "
                  "directory entry");
  // Also the point where a signed stub is refused unless the options allow its signature to be
  // dropped.
  overlay_ = overlay_pieces(image_, options);
  const Section *old = replaceable_resource_section(image_);
  placement_ = old ? replace_in_place(image_, *old) : append_section(image_);
}

std::vector<unsigned char> Stub::resource_bytes(const ResourceData &data) const {
  std::vector<unsigned char> bytes(data.size);
  // Reads from the stub's file, so it is meant for resources that came with the stub and not for
  // ones put in by edit().
  os::read_at(fd_, bytes.data(), bytes.size(), data.file_offset, path_);
  return bytes;
}

void Stub::edit(ImageEdits edits) {
  subsystem_ = edits.subsystem;
  // Removals come before additions, so a type can be cleared and given new resources in one call
  // without losing them.
  for (uint32_t type : edits.removed_types)
    remove_resource_type(tree_, type);
  for (const ImageEdits::Named &named : edits.removed_resources)
    remove_resource(tree_, named.type, named.id);
  for (ImageEdits::Made &made : edits.resources)
    put_made_resource(tree_, made.type, made.id, std::move(made.bytes));
}

void Stub::write_with_payload(const os::File &payload, uint64_t payload_size,
                              const std::string &payload_name, const os::File &out,
                              const std::string &out_name) {
  // Must precede the cast below, which would silently cut a larger size.
  if (payload_size > u32_max)
    throw Failure("the payload (" + std::to_string(payload_size) +
                  " bytes) is larger than a PE resource can be (4 GiB)");
  put_payload_resource(tree_, static_cast<uint32_t>(payload_size));
  // The layout needs the section's address because resource data entries hold RVAs, not offsets
  // within the section.
  ResourceSectionLayout layout = lay_out_resources(tree_, placement_.rva);
  NewSection section = size_section(image_, placement_, layout.size);

  ImageWriter writer(out, out_name);
  std::vector<unsigned char> headers =
      patch_headers(image_, placement_, overlay_, section, subsystem_);
  writer.bytes(headers.data(), headers.size());
  writer.copy(fd_, headers.size(), placement_.keep_end - headers.size(), path_);
  writer.zeros_to(placement_.file_offset);
  writer.bytes(layout.head.data(), layout.head.size());
  // The blobs must come in rising order of offset, as the writer only moves forward. Each one's
  // bytes come from the payload file, from memory or from the stub.
  for (const ResourceBlob &blob : layout.blobs) {
    writer.zeros_to(placement_.file_offset + blob.offset);
    if (blob.data->is_payload)
      writer.copy(payload, 0, blob.data->size, payload_name);
    else if (blob.data->made)
      writer.bytes(blob.data->made->data(), blob.data->made->size());
    else
      writer.copy(fd_, blob.data->file_offset, blob.data->size, path_);
  }
  // Fills the section up to its aligned size, so the overlay starts where move_symbol_table()
  // assumed.
  writer.zeros_to(section.overlay_start);
  for (const OverlayPiece &piece : overlay_)
    writer.copy(fd_, piece.offset, piece.size, path_);
  // Only now has the sum taken in every byte. It is written straight to its place in the header,
  // past the writer, so it does not enter the sum itself.
  store_checksum(out, out_name, image_.optional_offset + pe::opt_checksum, writer.checksum());
}

} // namespace peltra::pack
