#pragma once
// Gives a stub image a payload resource without a compiler: the packer builds a complete new
// resource section (every resource of the stub, byte for byte, plus RT_RCDATA 27) and puts it
// where the old one was when that was the image's last section, else as a new last section.
#include "tools/pack/pe/pe_image.h"
#include "tools/pack/pe/resource_tree.h"
#include "tools/pack/platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace peltra::pack {

struct AttachOptions {
  bool strip_signature = false;
};

// What a package changes in the stub besides the payload. Nothing, by default: the image is
// then the stub's with the payload resource added, byte for byte.
constexpr uint16_t subsystem_window = 2;
constexpr uint16_t subsystem_console = 3;

struct ImageEdits {
  // The image's subsystem in place of the stub's (IMAGE_SUBSYSTEM_WINDOWS_GUI 2 or _CUI 3);
  // 0 keeps the stub's.
  uint16_t subsystem = 0;
  std::vector<uint32_t> removed_types;
  struct Named {
    uint32_t type;
    uint32_t id;
  };
  std::vector<Named> removed_resources; // every language of that type and id
  struct Made {
    uint32_t type;
    uint32_t id;
    std::vector<unsigned char> bytes;
  };
  std::vector<Made> resources; // each language neutral, in place of that type and id
};

// Where the new resource section goes.
struct Placement {
  bool replaces = false;
  uint32_t header_offset = 0;
  uint32_t rva = 0;
  uint64_t file_offset = 0;
  uint64_t keep_end = 0; // stub bytes before this offset are kept (headers patched)
  uint32_t old_raw_size = 0;
  uint32_t characteristics = 0x40000040; // initialised data, readable
};

// A byte range of the stub that follows the sections (overlay), and where it lands.
struct OverlayPiece {
  uint64_t offset;
  uint64_t size;
};

class Stub {
public:
  // Reads and checks everything that does not depend on the payload, so that a bad stub
  // fails before any compressing.
  Stub(const std::string &path, const AttachOptions &options);

  const ResourceDirectory &resources() const { return tree_; }
  // The bytes of one of the stub's resources.
  std::vector<unsigned char> resource_bytes(const ResourceData &data) const;

  // Applies `edits` to the image to be written. Use once, before writing.
  void edit(ImageEdits edits);

  // Writes the stub with the payload file's bytes as its payload resource. Use once.
  void write_with_payload(const os::File &payload, uint64_t payload_size,
                          const std::string &payload_name, const os::File &out,
                          const std::string &out_name);

private:
  std::string path_;
  os::File fd_;
  PeImage image_;
  ResourceDirectory tree_;
  Placement placement_;
  std::vector<OverlayPiece> overlay_;
  uint16_t subsystem_ = 0;
};

} // namespace peltra::pack
