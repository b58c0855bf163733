#pragma once
// The headers of a PE32+ image, read from a file that may be hostile: every offset and size
// is checked against the file before it is used.
#include "tools/pack/pe/byte_source.h"
#include "tools/pack/platform/platform.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace peltra::pack {

// Offsets inside the headers, from the PE/COFF format.
namespace pe {
constexpr uint32_t file_header_size = 20;
constexpr uint32_t section_header_size = 40;
constexpr uint32_t optional_minimum = 112; // PE32+ up to the data directories
constexpr uint32_t opt_initialized_data = 8;
constexpr uint32_t opt_section_alignment = 32;
constexpr uint32_t opt_file_alignment = 36;
constexpr uint32_t opt_size_of_image = 56;
constexpr uint32_t opt_size_of_headers = 60;
constexpr uint32_t opt_checksum = 64;
constexpr uint32_t opt_subsystem = 68;
constexpr uint32_t opt_directory_count = 108;
constexpr uint32_t opt_directories = 112;
constexpr int export_directory = 0;
constexpr int import_directory = 1;
constexpr int resource_directory = 2;
constexpr int certificate_directory = 4;
} // namespace pe

struct Section {
  uint32_t header_offset; // where its header lies in the file
  uint32_t virtual_size;
  uint32_t virtual_address;
  uint32_t raw_size;
  uint32_t raw_offset;
  uint32_t characteristics;

  uint32_t mapped_size() const; // the raw bytes the loader maps
  uint64_t virtual_end() const;
};

struct DataDirectory {
  uint32_t address; // an RVA; for the certificate table a file offset
  uint32_t size;
};

struct PeImage {
  std::string path;
  uint64_t file_size = 0;
  std::vector<unsigned char> headers; // the first size_of_headers bytes
  uint32_t pe_offset = 0;
  uint32_t optional_offset = 0;
  uint32_t section_table_offset = 0;
  uint32_t file_alignment = 0;
  uint32_t section_alignment = 0;
  uint32_t size_of_headers = 0;
  uint32_t directory_count = 0;
  std::vector<Section> sections;

  DataDirectory directory(int index) const;
  uint32_t section_table_end() const;
  // Where the section data ends in the file: what follows is the overlay.
  uint64_t end_of_sections() const;
  // The file offset of [rva, rva + size) when one section's mapped bytes hold all of it.
  std::optional<uint64_t> file_offset(uint32_t rva, uint32_t size) const;
  const Section *section_at(uint32_t rva) const;
};

PeImage read_pe_image(const ByteSource &source, const std::string &path);
PeImage read_pe_image(const os::File &file, const std::string &path);

uint16_t get_u16(const std::vector<unsigned char> &bytes, uint64_t offset);
uint32_t get_u32(const std::vector<unsigned char> &bytes, uint64_t offset);
void put_u16(std::vector<unsigned char> &bytes, uint64_t offset, uint16_t value);
void put_u32(std::vector<unsigned char> &bytes, uint64_t offset, uint32_t value);
uint64_t align_up(uint64_t value, uint32_t alignment);

} // namespace peltra::pack
