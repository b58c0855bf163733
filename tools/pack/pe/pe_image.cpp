#include "tools/pack/pe/pe_image.h"

#include "tools/pack/errors.h"

#include <algorithm>

namespace peltra::pack {

namespace {

[[noreturn]] void malformed(const std::string &path, const std::string &reason) {
  throw Failure("'" + path + "' is not a usable PE32+ image: " + reason);
}

bool is_power_of_two(uint32_t value) {
  return value != 0 && (value & (value - 1)) == 0;
}

std::vector<unsigned char> read_prefix(const ByteSource &source, uint64_t count) {
  std::vector<unsigned char> bytes(count);
  source.read(bytes.data(), bytes.size(), 0);
  return bytes;
}

void read_file_header(const ByteSource &source, PeImage &image) {
  if (image.file_size < 64)
    malformed(image.path, "the file is too short for a DOS header");
  std::vector<unsigned char> dos = read_prefix(source, 64);
  if (dos[0] != 'M' || dos[1] != 'Z')
    malformed(image.path, "no MZ signature");
  image.pe_offset = get_u32(dos, 0x3C);
  uint64_t optional = uint64_t{image.pe_offset} + 4 + pe::file_header_size;
  if (optional > image.file_size)
    malformed(image.path, "e_lfanew points past the end of the file");
  std::vector<unsigned char> head = read_prefix(source, optional);
  if (get_u32(head, image.pe_offset) != 0x00004550)
    malformed(image.path, "no PE signature at e_lfanew");
  image.optional_offset = static_cast<uint32_t>(optional);
}

void read_optional_header(const ByteSource &source, PeImage &image) {
  std::vector<unsigned char> head = read_prefix(source, image.optional_offset);
  uint16_t optional_size = get_u16(head, image.pe_offset + 4 + 16);
  uint16_t section_count = get_u16(head, image.pe_offset + 4 + 2);
  if (optional_size < pe::optional_minimum)
    malformed(image.path, "the optional header is too short for PE32+");
  uint64_t optional_end = uint64_t{image.optional_offset} + optional_size;
  uint64_t table_end = optional_end + uint64_t{section_count} * pe::section_header_size;
  if (table_end > image.file_size)
    malformed(image.path, "the section table lies past the end of the file");
  head = read_prefix(source, optional_end);
  uint32_t o = image.optional_offset;
  if (get_u16(head, o) != 0x20B)
    malformed(image.path, "not a PE32+ (64-bit) image");
  image.section_alignment = get_u32(head, o + pe::opt_section_alignment);
  image.file_alignment = get_u32(head, o + pe::opt_file_alignment);
  image.size_of_headers = get_u32(head, o + pe::opt_size_of_headers);
  if (!is_power_of_two(image.file_alignment) || !is_power_of_two(image.section_alignment) ||
      image.file_alignment > image.section_alignment)
    malformed(image.path, "the section and file alignments are not powers of two, the file "
                          "one at most the section one");
  if (image.size_of_headers < table_end || image.size_of_headers > image.file_size)
    malformed(image.path, "SizeOfHeaders does not cover the section table or exceeds the file");
  uint32_t count = get_u32(head, o + pe::opt_directory_count);
  image.directory_count = std::min<uint32_t>(count, 16);
  if (pe::opt_directories + 8 * uint64_t{image.directory_count} > optional_size)
    malformed(image.path, "the data directories do not fit the optional header");
  image.section_table_offset = static_cast<uint32_t>(optional_end);
  image.sections.resize(section_count);
}

void read_sections(const ByteSource &source, PeImage &image) {
  image.headers = read_prefix(source, image.size_of_headers);
  for (size_t i = 0; i < image.sections.size(); ++i) {
    uint32_t h = image.section_table_offset + static_cast<uint32_t>(i) * pe::section_header_size;
    Section &s = image.sections[i];
    s.header_offset = h;
    s.virtual_size = get_u32(image.headers, h + 8);
    s.virtual_address = get_u32(image.headers, h + 12);
    s.raw_size = get_u32(image.headers, h + 16);
    s.raw_offset = get_u32(image.headers, h + 20);
    s.characteristics = get_u32(image.headers, h + 36);
    if (s.raw_size > 0 && uint64_t{s.raw_offset} + s.raw_size > image.file_size)
      malformed(image.path, "section " + std::to_string(i + 1) +
                                "'s data lies past the end of "
                                "the file");
    if (s.virtual_end() > 0xFFFFFFFFu)
      malformed(image.path, "section " + std::to_string(i + 1) + " ends above 4 GiB");
  }
}

} // namespace

uint32_t Section::mapped_size() const {
  return virtual_size == 0 ? raw_size : std::min(raw_size, virtual_size);
}

uint64_t Section::virtual_end() const {
  return uint64_t{virtual_address} + std::max(virtual_size, raw_size);
}

DataDirectory PeImage::directory(int index) const {
  if (static_cast<uint32_t>(index) >= directory_count)
    return {0, 0};
  uint32_t at = optional_offset + pe::opt_directories + 8 * static_cast<uint32_t>(index);
  return {get_u32(headers, at), get_u32(headers, at + 4)};
}

uint32_t PeImage::section_table_end() const {
  return section_table_offset + static_cast<uint32_t>(sections.size()) * pe::section_header_size;
}

uint64_t PeImage::end_of_sections() const {
  uint64_t end = size_of_headers;
  for (const Section &s : sections)
    if (s.raw_size > 0)
      end = std::max(end, uint64_t{s.raw_offset} + s.raw_size);
  return end;
}

const Section *PeImage::section_at(uint32_t rva) const {
  for (const Section &s : sections)
    if (rva >= s.virtual_address && rva - s.virtual_address < s.mapped_size())
      return &s;
  return nullptr;
}

std::optional<uint64_t> PeImage::file_offset(uint32_t rva, uint32_t size) const {
  const Section *s = section_at(rva);
  if (!s)
    return std::nullopt;
  uint64_t inside = rva - s->virtual_address;
  if (inside + size > s->mapped_size())
    return std::nullopt;
  return s->raw_offset + inside;
}

PeImage read_pe_image(const ByteSource &source, const std::string &path) {
  PeImage image;
  image.path = path;
  image.file_size = source.size();
  read_file_header(source, image);
  read_optional_header(source, image);
  read_sections(source, image);
  return image;
}

PeImage read_pe_image(const os::File &file, const std::string &path) {
  return read_pe_image(FileBytes(file, path), path);
}

uint16_t get_u16(const std::vector<unsigned char> &bytes, uint64_t offset) {
  return static_cast<uint16_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8));
}

uint32_t get_u32(const std::vector<unsigned char> &bytes, uint64_t offset) {
  return get_u16(bytes, offset) | (static_cast<uint32_t>(get_u16(bytes, offset + 2)) << 16);
}

void put_u16(std::vector<unsigned char> &bytes, uint64_t offset, uint16_t value) {
  bytes.at(offset) = static_cast<unsigned char>(value);
  bytes.at(offset + 1) = static_cast<unsigned char>(value >> 8);
}

void put_u32(std::vector<unsigned char> &bytes, uint64_t offset, uint32_t value) {
  put_u16(bytes, offset, static_cast<uint16_t>(value));
  put_u16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

uint64_t align_up(uint64_t value, uint32_t alignment) {
  return (value + alignment - 1) & ~uint64_t{alignment - 1};
}

} // namespace peltra::pack
