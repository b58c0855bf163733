#pragma once
// The command line: peltra-pack COMMAND ARGUMENTS... with GNU-style options, each either
// "--name VALUE" or "--name=VALUE", anywhere after the command; "--" ends the options. The
// global options (--help, --version) come before the command; an option after the command is
// always that command's own, and --help is also every command's.
#include "tools/pack/package/identity_options.h"
#include "tools/pack/payload/compression.h"

#include <string>
#include <vector>

namespace peltra::pack {

enum class CommandKind { help, version, pack, attach, list, verify, extract };

struct Invocation {
  CommandKind kind = CommandKind::help;
  std::vector<std::string> operands; // APP_DIR; STUB PAYLOAD; FILE; FILE DIR
  std::string output;
  std::string main_name = "main.dll";
  bool main_given = false;
  std::string stub;
  std::string payload_out;
  CompressionSettings compression;
  bool quiet = false;
  bool strip_signature = false;
  PackageOptions package;
  bool check_library = true; // the main library check of pack and verify
  bool json = false;         // list: one JSON object in place of lines
};

// Throws UsageError for anything that does not make a complete command.
Invocation parse_command_line(const std::vector<std::string> &arguments);

std::string usage_text();

} // namespace peltra::pack
