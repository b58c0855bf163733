/*
 * Reads the headers, import table and export names of a PE file into a ModuleInfo without loading
 * it. The DOS and COFF headers are read by hand first, which gives the machine and the DLL flag
 * even for images that the full parser is not asked about. Only an x64 image goes on to
 * read_pe_image and ModuleReader, which turns image addresses into file offsets through the
 * section table. A Failure thrown on the way ends as the text in the fault field, and the fields
 * filled before it keep their values.
 */
#include "tools/pack/check/module_info.h"

#include "tools/pack/errors.h"
#include "tools/pack/pe/pe_image.h"

#include <algorithm>
#include <cstdio>

namespace peltra::pack {

namespace {

constexpr uint16_t file_dll = 0x2000; // IMAGE_FILE_DLL
constexpr uint32_t import_descriptor_size = 20;
constexpr uint32_t export_directory_size = 40;
constexpr size_t longest_name = 1024;

// Reads tables of an image by relative virtual address. It holds references only, so the source
// and the parsed image must outlive it.
class ModuleReader {
public:
  ModuleReader(const ByteSource &source, const PeImage &image) : source_(source), image_(image) {}

  // Reads size bytes at rva; the whole range must have a place in the file, else a Failure names
  // the table by what.
  std::vector<unsigned char> at(uint32_t rva, uint32_t size, const char *what) const {
    std::optional<uint64_t> offset = image_.file_offset(rva, size);
    if (!offset)
      throw Failure(std::string(what) + " lies outside the image's sections");
    std::vector<unsigned char> bytes(size);
    source_.read(bytes.data(), bytes.size(), *offset);
    return bytes;
  }

  // A zero-terminated name at `rva`, within the section that holds it.
  std::string name_at(uint32_t rva) const {
    const Section *section = image_.section_at(rva);
    if (!section)
      throw Failure("a name lies outside the image's sections");
    // Bytes left in the section from the name on: with a section at 0x1000 that maps 0x200 bytes,
    // a name at 0x11F0 has 0x10. The read is cut to that and to longest_name, so a name without a
    // zero in its first 1024 bytes fails too.
    uint32_t room = section->mapped_size() - (rva - section->virtual_address);
    std::vector<unsigned char> bytes = at(rva, std::min<uint32_t>(room, longest_name), "a name");
    for (size_t i = 0; i < bytes.size(); ++i)
      if (bytes[i] == 0)
        return std::string(bytes.begin(), bytes.begin() + i);
    throw Failure("a name has no end within its section");
  }

  std::vector<std::string> imports() const {
    std::vector<std::string> out;
    DataDirectory table = image_.directory(pe::import_directory);
    // The walk ends at a descriptor whose name and thunk fields are both zero, not at the
    // directory's size. A table without that end runs until at() throws outside the sections. An
    // address of 0 means no imports, and the loop body never runs.
    for (uint32_t rva = table.address; table.address != 0; rva += import_descriptor_size) {
      std::vector<unsigned char> d = at(rva, import_descriptor_size, "the import table");
      uint32_t name = get_u32(d, 12), thunks = get_u32(d, 16);
      if (name == 0 && thunks == 0)
        break;
      out.push_back(name_at(name));
    }
    return out;
  }

  // Looks through the names one by one and compares them exactly, case included. An export by
  // ordinal alone has no entry here and is not found.
  bool exports(const std::string &wanted) const {
    DataDirectory table = image_.directory(pe::export_directory);
    if (table.address == 0 || table.size == 0)
      return false;
    std::vector<unsigned char> d = at(table.address, export_directory_size, "the export table");
    uint32_t count = get_u32(d, 24), names = get_u32(d, 32);
    if (count == 0)
      return false;
    // The bound also keeps 4 * count within 32 bits: at most 4 * 2^24 bytes, or 64 MiB, are asked
    // for below.
    if (count > (1u << 24))
      throw Failure("the export table claims " + std::to_string(count) + " names");
    std::vector<unsigned char> pointers = at(names, 4 * count, "the export name table");
    for (uint32_t i = 0; i < count; ++i)
      if (name_at(get_u32(pointers, 4 * i)) == wanted)
        return true;
    return false;
  }

private:
  const ByteSource &source_;
  const PeImage &image_;
};

} // namespace

std::string machine_name(uint16_t machine) {
  switch (machine) {
  case 0x014C:
    return "x86 (32-bit)";
  case 0x8664:
    return "x64";
  case 0xAA64:
    return "ARM64";
  case 0x01C4:
    return "ARM (32-bit)";
  case 0x0200:
    return "Itanium";
  }
  // A machine not listed above is shown by its number, as "machine 0x0EBC".
  char text[32];
  std::snprintf(text, sizeof text, "machine 0x%04X", machine);
  return text;
}

ModuleInfo inspect_module(const ByteSource &source, const std::string &name) {
  ModuleInfo info;
  try {
    unsigned char dos[64];
    // At most two bytes are read here, so an empty or one-byte file is not read past its end and
    // falls through to the length test. A short text file is told that it is no PE image rather
    // than that it is too short.
    source.read(dos, std::min<uint64_t>(source.size(), 2), 0);
    if (source.size() >= 2 && (dos[0] != 'M' || dos[1] != 'Z'))
      throw Failure("it does not begin with MZ, so it is no PE image (DLL or program) at all");
    if (source.size() < sizeof dos)
      throw Failure("the file is too short for a PE image (" + std::to_string(source.size()) +
                    " bytes)");
    source.read(dos, sizeof dos, 0);
    // The offset is little-endian: bytes 80 00 00 00 give 0x80. The top byte is cast first because
    // shifting it by 24 as an int could reach the sign bit.
    uint32_t pe_offset =
        dos[0x3C] | dos[0x3D] << 8 | dos[0x3E] << 16 | static_cast<uint32_t>(dos[0x3F]) << 24;
    std::vector<unsigned char> header(24);
    // Added in 64 bits, as an offset near 4 GiB would wrap round in 32 and pass the test.
    if (uint64_t{pe_offset} + header.size() > source.size())
      throw Failure("its PE header lies past the end of the file");
    source.read(header.data(), header.size(), pe_offset);
    // The 24 bytes are the signature "PE\0\0" and the 20-byte COFF header, so the machine stands
    // at 4 and the characteristics at 22.
    if (get_u32(header, 0) != 0x00004550)
      throw Failure("it has no PE header (an MS-DOS program?)");
    info.machine = get_u16(header, 4);
    info.is_dll = (get_u16(header, 22) & file_dll) != 0;
    if (info.machine != machine_x64)
      return info; // its layout may be PE32; what counts is that it is the wrong machine
    PeImage image = read_pe_image(source, name);
    info.subsystem = get_u16(image.headers, image.optional_offset + pe::opt_subsystem);
    ModuleReader reader(source, image);
    info.imports = reader.imports();
    info.exports_run_code = reader.exports("run_code");
  } catch (const Failure &e) {
    info.fault = e.what();
    // The caller puts the module's name before the fault, so a message that already begins this
    // way loses its prefix and the name is not printed twice.
    std::string prefix = "'" + name + "' is not a usable PE32+ image: ";
    if (info.fault.compare(0, prefix.size(), prefix) == 0)
      info.fault.erase(0, prefix.size());
  }
  return info;
}

} // namespace peltra::pack
