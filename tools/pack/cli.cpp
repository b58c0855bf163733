/*
 * Turns the command line into an Invocation, or throws UsageError with a sentence for the user.
 * Help and version requests are looked for first, over all arguments, and the rest is skipped for
 * them. Otherwise the first word picks the command, the command picks its table of options, and
 * each option's function writes its value into the Invocation. What is left over are the operands,
 * whose number is checked before the rules that tie several settings together.
 */
#include "tools/pack/cli.h"

#include "tools/pack/errors.h"
#include "tools/pack/names.h"
#include "tools/pack/utf.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace peltra::pack {

namespace {

// One row of a command's option table. For an option without a value, apply gets an empty string
// and ignores it.
struct Option {
  const char *name;
  bool takes_value;
  std::function<void(Invocation &, const std::string &)> apply;
};

// Accepts decimal text within low and high, both included; the option's name serves the message
// only.
int parse_number(const std::string &text, int low, int high, const std::string &option) {
  char *end = nullptr;
  // strtol reports overflow through errno and never clears it, so an old error would otherwise
  // refuse a good number.
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  // The end pointer catches trailing text, as in "12x", and the empty test catches "", for which
  // strtol would return 0 with nothing left over.
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high)
    throw UsageError(option + " wants a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + text + "'");
  return static_cast<int>(value);
}

// Each worker costs about 115 MiB at the default level (bench/packer/README.md); past eight
// the time gained shrinks while the memory keeps growing.
constexpr long most_default_threads = 8;

int default_threads() {
  // sysconf gives -1 when it cannot tell, which the lower bound of 1 below corrects. With 16
  // processors and no smaller limit from max_threads the result is 8; with 4 it is 4.
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  long threads = std::min({online, most_default_threads, static_cast<long>(max_threads())});
  return static_cast<int>(std::max(1L, threads));
}

std::vector<Option> pack_options() {
  return {
      {"--main", true, [](Invocation &i, const std::string &v) { i.main_name = v; }},
      {"--stub", true, [](Invocation &i, const std::string &v) { i.stub = v; }},
      {"--level", true,
       [](Invocation &i, const std::string &v) {
         // The upper bound is asked of the zstd library in use, not written down here.
         i.compression.level = parse_number(v, 1, ZSTD_maxCLevel(), "--level");
       }},
      {"--long", false,
       [](Invocation &i, const std::string &) { i.compression.long_window = true; }},
      {"--no-checksum", false,
       [](Invocation &i, const std::string &) { i.compression.checksum = false; }},
      {"--threads", true,
       [](Invocation &i, const std::string &v) {
         i.compression.threads = parse_number(v, 1, max_threads(), "--threads");
       }},
      {"--payload-out", true, [](Invocation &i, const std::string &v) { i.payload_out = v; }},
      {"--quiet", false, [](Invocation &i, const std::string &) { i.quiet = true; }},
      {"--strip-signature", false,
       [](Invocation &i, const std::string &) { i.strip_signature = true; }},
  };
}

// The options a command knows. Commands without a row here get an empty table, so an option given
// to them is refused as unknown instead of being ignored.
std::vector<Option> options_for(CommandKind kind) {
  Option output{"--output", true, [](Invocation &i, const std::string &v) { i.output = v; }};
  Option strip{"--strip-signature", false,
               [](Invocation &i, const std::string &) { i.strip_signature = true; }};
  switch (kind) {
  case CommandKind::pack: {
    std::vector<Option> options = pack_options();
    options.push_back(output);
    return options;
  }
  case CommandKind::attach:
    return {output, strip};
  default:
    return {};
  }
}

// The pointer leads into the given vector and is good only as long as that lives unchanged.
const Option *find_option(const std::vector<Option> &options, const std::string &name) {
  for (const Option &option : options)
    if (name == option.name)
      return &option;
  return nullptr;
}

// Applies the options, returns the operands.
std::vector<std::string> apply_options(Invocation &invocation,
                                       const std::vector<std::string> &arguments) {
  // Kept in a local for the whole loop, since find_option returns pointers into it.
  std::vector<Option> options = options_for(invocation.kind);
  std::vector<std::string> operands;
  bool only_operands = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string argument = arguments[i];
    // A lone "-" is shorter than two characters and so counts as an operand, as does everything
    // after "--".
    if (only_operands || argument.size() < 2 || argument[0] != '-') {
      operands.push_back(argument);
      continue;
    }
    if (argument == "--") {
      only_operands = true;
      continue;
    }
    // Only the exact "-o" is a short form; "-oOUT.exe" stays as it is and is refused as unknown.
    if (argument == "-o")
      argument = "--output";
    // Split at the first equals sign only: "--main=a=b.dll" gives "--main" and "a=b.dll". Without
    // one, substr takes the whole argument as the name.
    size_t equals = argument.find('=');
    std::string name = argument.substr(0, equals);
    const Option *option = find_option(options, name);
    if (!option)
      throw UsageError("unknown option '" + name + "' for this command");
    std::string value;
    if (option->takes_value && equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else if (option->takes_value) {
      if (i + 1 == arguments.size())
        throw UsageError(name + " wants a value");
      // Takes the next argument whatever it looks like, even with a leading dash, and steps over
      // it so that it is not read again as an option or operand.
      value = arguments[++i];
    } else if (equals != std::string::npos) {
      throw UsageError(name + " takes no value");
    }
    // Options apply in the order given, so of a repeated option with a value the last one holds.
    option->apply(invocation, value);
  }
  return operands;
}

CommandKind command_kind(const std::string &word) {
  if (word == "pack")
    return CommandKind::pack;
  if (word == "attach")
    return CommandKind::attach;
  if (word == "list")
    return CommandKind::list;
  if (word == "verify")
    return CommandKind::verify;
  if (word == "extract")
    return CommandKind::extract;
  throw UsageError("unknown command '" + word + "'");
}

// The exact number of operands, the command word not counted: pack takes the directory, attach the
// stub and the payload file, extract the file and the target directory.
size_t operand_count(CommandKind kind) {
  switch (kind) {
  case CommandKind::pack:
  case CommandKind::list:
  case CommandKind::verify:
    return 1;
  case CommandKind::attach:
  case CommandKind::extract:
    return 2;
  default:
    return 0;
  }
}

// The main library lies directly in the application directory, under a name the launcher
// can use.
void check_main_name(const std::string &name) {
  // Tested before name_fault so that a path gets the message about directories.
  if (name.find('/') != std::string::npos)
    throw UsageError("--main names a file directly in the application directory, without a "
                     "directory part: '" +
                     printable(name) + "'");
  // A name that cannot be converted has no UTF-16 form to hand to name_fault, so it gets its own
  // fault text.
  std::optional<std::u16string> converted = utf8_to_utf16(name);
  std::string fault = converted ? name_fault(*converted) : "the name is not valid UTF-8";
  if (!fault.empty())
    throw UsageError("--main '" + printable(name) + "': " + fault);
}

// Looks at every argument up to "--", even one that stands as an option's value: "pack --main -h"
// asks for help. b may be null when there is no short form.
bool asks_for(const std::vector<std::string> &arguments, const char *a, const char *b) {
  for (const std::string &argument : arguments) {
    if (argument == "--")
      return false;
    if (argument == a || (b && argument == b))
      return true;
  }
  return false;
}

} // namespace

Invocation parse_command_line(const std::vector<std::string> &arguments) {
  // Returned untouched for a help request, which is tested before the version and so wins when
  // both are given.
  Invocation invocation;
  if (asks_for(arguments, "--help", "-h"))
    return invocation;
  if (asks_for(arguments, "--version", nullptr)) {
    invocation.kind = CommandKind::version;
    return invocation;
  }
  if (arguments.empty())
    throw UsageError("no command given");
  invocation.kind = command_kind(arguments[0]);
  // Set before the options are applied, so that --threads replaces it.
  invocation.compression.threads = default_threads();
  invocation.operands =
      apply_options(invocation, std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  if (invocation.operands.size() != operand_count(invocation.kind))
    throw UsageError("'" + arguments[0] + "' wants " +
                     std::to_string(operand_count(invocation.kind)) + " operand(s), got " +
                     std::to_string(invocation.operands.size()));
  bool writes = invocation.kind == CommandKind::pack || invocation.kind == CommandKind::attach;
  if (writes && invocation.output.empty())
    throw UsageError("'" + arguments[0] + "' wants an output file: -o OUT.exe");
  // Runs whether or not --main was given, so the default name passes through the same rules.
  if (invocation.kind == CommandKind::pack)
    check_main_name(invocation.main_name);
  if (!invocation.payload_out.empty() && invocation.payload_out == invocation.output)
    throw UsageError("--payload-out and -o name the same file");
  return invocation;
}

std::string usage_text() {
  std::string text = R"(usage: peltra-pack COMMAND ...

  pack APP_DIR -o OUT.exe [options]
      Packs every regular file below APP_DIR into a copy of the launcher stub. The main
      library comes first; the other files follow in a fixed order (see docs/packer.md).
        --main NAME          the main library, directly in APP_DIR (default main.dll)
        --stub STUB.exe      the launcher stub (default: peltra-stub.exe beside peltra-pack)
        --level N            zstd level 1-22 (default @LEVEL@)
        --long               long-distance matching with the largest window the launcher
                             accepts (2^27 bytes)
        --no-checksum        leave the content checksum out of the frame
        --threads N          zstd worker threads (default: one per processor, at most 8);
                             the output is the same for every N
        --payload-out FILE   also keep the raw payload in FILE
        --strip-signature    pack a signed stub, dropping its signature
        --quiet              no progress and no summary

  attach STUB.exe PAYLOAD_FILE -o OUT.exe [--strip-signature]
      Makes the file's bytes, unchecked, the resource RT_RCDATA 27 of a copy of the stub.

  list FILE           the entries of a packed executable or raw payload, with sizes
  verify FILE         decodes everything and checks it; exit 0 when sound, else 1
  extract FILE DIR    writes the entries below DIR (refusing unsafe names)

  --help, --version

Exit codes: 0 success, 1 bad input or failure, 2 wrong command line.
)";
  // The 7 is the length of "@LEVEL@". The mark must stay in the text above: without it find gives
  // npos, and replace throws std::out_of_range.
  text.replace(text.find("@LEVEL@"), 7, std::to_string(default_level));
  return text;
}

} // namespace peltra::pack
