#pragma once
// What a program shows of itself to Explorer, the task bar and the elevation prompt: its icons,
// its version block, its subsystem and its manifest. A package of the program form takes them
// over by default, so that the packed .exe looks like the program it carries.
#include "tools/pack/pe/icon_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace peltra::pack {

struct ProgramIdentity {
  // IMAGE_SUBSYSTEM_WINDOWS_GUI (2), _CUI (3), or another value the image holds; 0 when the
  // file could not be read as an image.
  uint16_t subsystem = 0;
  // Its first icon group, the one Explorer shows.
  IconGroup icons;
  // Its version resource as it stands, and its manifest (RT_MANIFEST 1).
  std::optional<std::vector<unsigned char>> version_block;
  std::optional<std::vector<unsigned char>> manifest;
  // Why some of it could not be taken over; empty when all of it was read.
  std::string fault;
};

// Never throws for a malformed image: what could not be read is left out, with the reason in
// `fault`. `shown` names the program in that reason.
ProgramIdentity read_program_identity(const std::string &path, const std::string &shown);

} // namespace peltra::pack
