/*
 * Turns the arguments of peltra-pack into one checked Invocation, and builds the help text from
 * the same two tables that drive the parsing. parse_command_line settles help and version first,
 * looks the command word up in the command table, and then lets apply_options run the matching
 * table entry for each option, which writes straight into the Invocation. Checks that involve
 * several options come after that, since options may arrive in any order. Bad input leaves as a
 * UsageError, so a caller that gets an Invocation back can hand it to run_command.
 */
#include "tools/pack/cli/cli.h"

#include "tools/pack/errors.h"
#include "tools/pack/names/names.h"
#include "tools/pack/names/utf.h"
#include "tools/pack/package/directory_spec_check.h"
#include "tools/pack/package/package_image.h"
#include "tools/pack/package/program_setting.h"
#include "tools/pack/package/settings_text.h"
#include "tools/pack/platform/platform.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace peltra::pack {

namespace {

// Gives each command its own bit, so that an option can name the commands that take it in one
// unsigned. With pack as the third enumerator (2) and attach the fourth (3), on(pack) is 4,
// on(attach) is 8 and both together are 12. The shift needs CommandKind to stay below the number
// of bits in an unsigned.
constexpr unsigned on(CommandKind kind) {
  return 1u << static_cast<unsigned>(kind);
}

// One row per command word. parse_command_line enforces the operand count and the need for -o from
// here, and usage_text prints the two texts, so a change of a command's form must touch the
// numbers and the synopsis together.
struct Command {
  const char *word;
  CommandKind kind;
  size_t operands;
  bool writes; // wants -o
  const char *synopsis;
  const char *description;
};

// The order of the rows is the order of the help. A description may hold line breaks where the
// command has options, because usage_text indents each line then; a command without options gets
// its description on the synopsis line, unsplit.
const Command commands[] = {
    {"pack", CommandKind::pack, 1, true, "pack APP_DIR -o OUT.exe [options]",
     "Packs every regular file below APP_DIR into a copy of the launcher stub. The main\n"
     "library (or the program) comes first; the other files follow in a fixed order (see\n"
     "docs/packer.md)."},
    {"attach", CommandKind::attach, 2, true, "attach STUB.exe PAYLOAD_FILE -o OUT.exe [options]",
     "Makes the file's bytes, unchecked, the resource RT_RCDATA 27 of a copy of the stub."},
    {"list", CommandKind::list, 1, false, "list FILE [--json]",
     "What a packed executable says of itself (product, company, version, subsystem,\n"
     "execution level, program, cache mode, directory), then its entries with sizes; of a\n"
     "raw payload the entries alone."},
    {"verify", CommandKind::verify, 1, false, "verify FILE [--no-check]",
     "Shows what list shows before the entries, decodes everything and checks it; exit 0\n"
     "when sound, else 1."},
    {"extract", CommandKind::extract, 2, false, "extract FILE DIR",
     "Writes the entries below DIR (refusing unsafe names)."},
};

// Both bounds are inclusive. As strtol does the reading, leading white space and a plus sign pass,
// while anything after the digits is refused: '12x' stops at the x, so *end is not the terminator.
int parse_number(const std::string &text, int low, int high, const std::string &option) {
  char *end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would make a good number fail.
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  // Empty text needs its own test: strtol returns 0 for it with end at the terminator, which would
  // pass as a number where low is 0 or less.
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high)
    throw UsageError(option + " wants a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + text + "'");
  // The range check has already confined the value to two ints, so the cast from long loses
  // nothing.
  return static_cast<int>(value);
}

// The manifest's own words, in any case.
ExecutionLevel execution_level_option(const std::string &text) {
  for (ExecutionLevel level : {ExecutionLevel::as_invoker, ExecutionLevel::highest_available,
                               ExecutionLevel::require_administrator}) {
    // The accepted words come from execution_level_name, so the parser follows it without a second
    // list; only the error text below spells them out again.
    std::string name = execution_level_name(level);
    // Equal lengths are settled first, which keeps text[i] within bounds in the loop and stops a
    // mere prefix such as 'asInvok' from matching.
    bool same = name.size() == text.size();
    for (size_t i = 0; same && i < name.size(); ++i)
      same = std::tolower(static_cast<unsigned char>(name[i])) ==
             std::tolower(static_cast<unsigned char>(text[i]));
    if (same)
      return level;
  }
  throw UsageError("--execution-level wants asInvoker, highestAvailable or "
                   "requireAdministrator, not '" +
                   printable(text) + "'");
}

// Each worker costs about 115 MiB at the default level (bench/packer/README.md); past eight
// the time gained shrinks while the memory keeps growing.
constexpr int most_default_threads = 8;

// Takes the smallest of the processor count, the cap of eight and what max_threads allows, but at
// least one, even if a count comes back as zero. Sixteen processors give 8 and four give 4, where
// max_threads permits. The cap binds the default alone: --threads may go up to max_threads.
int default_threads() {
  return std::max(1, std::min({os::processor_count(), most_default_threads, max_threads()}));
}

// Every option of every command. A new option goes here and exists in both builds at once;
// its help line appears under each command that takes it.
struct Option {
  // The long form with its two dashes, compared exactly. The short -o is not in the table;
  // apply_options rewrites it to --output before the lookup.
  const char *name;
  const char *value; // what the value stands for; nullptr for a flag
  // A set of on() bits. For a command outside the set the option counts as unknown and is left out
  // of its help.
  unsigned commands;
  const char *help; // nullptr: shown in the synopsis only
  // Stores the value, or throws UsageError for a bad one. A flag gets an empty string here. It
  // must be a plain function pointer, so the lambdas in the table cannot capture anything and
  // reach the Invocation through their parameter.
  void (*apply)(Invocation &, const std::string &);
};

// The options that shape the packed image itself, for pack and attach alike.
constexpr unsigned image_commands = on(CommandKind::pack) | on(CommandKind::attach);

// The order here is the order of the help lines under each command. Given twice, an option keeps
// its last value, except --argument, which appends, so the order on the command line becomes the
// order of the program's arguments. Line breaks in a help text mark where option_lines starts an
// indented continuation line.
const Option options[] = {
    {"--output", "FILE", on(CommandKind::pack) | on(CommandKind::attach), nullptr,
     [](Invocation &i, const std::string &v) { i.output = v; }},
    {"--main", "NAME", on(CommandKind::pack),
     "the main library, directly in APP_DIR (default main.dll)",
     [](Invocation &i, const std::string &v) {
       i.main_name = v;
       // main_name has a default, so its value cannot tell whether the user gave it.
       // check_program_options needs to know, to refuse --main beside --program even when the name
       // given is main.dll.
       i.main_given = true;
     }},
    {"--program", "PATH", image_commands,
     "a program to run in place of a main library: an x64 .exe\n"
     "anywhere below APP_DIR (bin/app.exe); for attach its entry\nname",
     [](Invocation &i, const std::string &v) { i.package.program = program_entry_name(v); }},
    {"--argument", "TEXT", image_commands,
     "a fixed argument of the program, before the user's (may\n"
     "come more than once); {EXTRACTION_DIR} is where it was\nunpacked, "
     "and a brace of the text is written twice",
     [](Invocation &i, const std::string &v) { i.package.arguments.push_back(fixed_argument(v)); }},
    {"--stub", "STUB.exe", on(CommandKind::pack),
     "the launcher stub (default: peltra-stub.exe beside peltra-pack)",
     [](Invocation &i, const std::string &v) { i.stub = v; }},
    {"--level", "N", on(CommandKind::pack), "zstd level 1-22 (default @LEVEL@)",
     [](Invocation &i, const std::string &v) {
       // The upper bound is asked of the zstd library in use. The lower bound shuts out zero and
       // the negative levels, which zstd itself would take.
       i.compression.level = parse_number(v, 1, ZSTD_maxCLevel(), "--level");
     }},
    {"--long", nullptr, on(CommandKind::pack),
     "long-distance matching with the largest window the launcher\naccepts (2^27 bytes)",
     [](Invocation &i, const std::string &) { i.compression.long_window = true; }},
    {"--no-checksum", nullptr, on(CommandKind::pack), "leave the content checksum out of the frame",
     [](Invocation &i, const std::string &) { i.compression.checksum = false; }},
    {"--threads", "N", on(CommandKind::pack),
     "zstd worker threads (default: one per processor, at most 8);\nthe output is the same "
     "for every N",
     [](Invocation &i, const std::string &v) {
       i.compression.threads = parse_number(v, 1, max_threads(), "--threads");
     }},
    {"--payload-out", "FILE", on(CommandKind::pack), "also keep the raw payload in FILE",
     [](Invocation &i, const std::string &v) { i.payload_out = v; }},
    {"--strip-signature", nullptr, on(CommandKind::pack) | on(CommandKind::attach),
     "accept a signed stub, dropping its signature",
     [](Invocation &i, const std::string &) { i.strip_signature = true; }},
    {"--quiet", nullptr, on(CommandKind::pack), "no progress and no summary",
     [](Invocation &i, const std::string &) { i.quiet = true; }},
    {"--json", nullptr, on(CommandKind::list),
     "one JSON object: the file, its package's settings (null for a\nraw payload), its "
     "entries and their totals",
     [](Invocation &i, const std::string &) { i.json = true; }},
    {"--no-check", nullptr, on(CommandKind::pack) | on(CommandKind::verify),
     "skip the check of the main library (an x64 DLL that exports\nrun_code, its DLLs in the "
     "package or the system), or of the\nprogram",
     [](Invocation &i, const std::string &) { i.check_library = false; }},
    {"--console", nullptr, image_commands,
     "a console program: it shares the console it is started from,\nwhich waits for it",
     [](Invocation &i, const std::string &) { i.package.console = true; }},
    {"--window", nullptr, image_commands,
     "a window program, also where the program is a console one",
     [](Invocation &i, const std::string &) { i.package.window = true; }},
    {"--icon", "FILE.ico", image_commands, "every image of FILE.ico in place of the stub's icons",
     [](Invocation &i, const std::string &v) {
       // '--icon=' reaches this point with an empty value, because apply_options takes whatever
       // follows the equals sign as it stands.
       if (v.empty())
         throw UsageError("--icon wants the name of an .ico file");
       i.package.icon = v;
     }},
    {"--product", "TEXT", image_commands, "the product name: version block, manifest, {PRODUCT}",
     [](Invocation &i, const std::string &v) {
       i.package.product = option_text("--product", v, identity_setting_limit);
     }},
    {"--company", "TEXT", image_commands, "the company name: version block, {COMPANY}",
     [](Invocation &i, const std::string &v) {
       i.package.company = option_text("--company", v, identity_setting_limit);
     }},
    {"--version", "X.Y.Z.W", image_commands,
     "1 to 4 numbers of at most 65535: version block and manifest\n(four parts), {VERSION} "
     "(as given)",
     [](Invocation &i, const std::string &v) { i.package.version = parse_package_version(v); }},
    {"--description", "TEXT", image_commands, "the file description (default: the product name)",
     [](Invocation &i, const std::string &v) {
       i.package.description = option_text("--description", v, identity_setting_limit);
     }},
    {"--copyright", "TEXT", image_commands, "the legal copyright text",
     [](Invocation &i, const std::string &v) {
       i.package.copyright = option_text("--copyright", v, identity_setting_limit);
     }},
    {"--original-filename", "NAME", image_commands,
     "the original file name (default: the product name and .exe)",
     [](Invocation &i, const std::string &v) {
       i.package.original_filename = option_text("--original-filename", v, identity_setting_limit);
     }},
    {"--execution-level", "LEVEL", image_commands,
     "the rights the system grants at the start: asInvoker (the\n"
     "default), highestAvailable or requireAdministrator",
     [](Invocation &i, const std::string &v) {
       i.package.manifest.execution_level = execution_level_option(v);
     }},
    {"--dpi-awareness", "MODE", image_commands,
     "per-monitor-v2 (with fallbacks for older systems) or unaware",
     [](Invocation &i, const std::string &v) {
       // Unlike --execution-level, this compares case too. Both words are checked here so that the
       // choice below may treat everything but 'unaware' as per_monitor_v2.
       if (v != "per-monitor-v2" && v != "unaware")
         throw UsageError("--dpi-awareness wants per-monitor-v2 or unaware, not '" + printable(v) +
                          "'");
       i.package.manifest.dpi_awareness =
           v == "unaware" ? DpiAwareness::unaware : DpiAwareness::per_monitor_v2;
     }},
    {"--utf8-code-page", nullptr, image_commands,
     "UTF-8 as the process's ANSI code page (Windows 10 1903 and\nlater)",
     [](Invocation &i, const std::string &) { i.package.manifest.utf8_code_page = true; }},
    {"--manifest", "FILE", image_commands,
     "FILE in place of the launcher's manifest, checked for what\nthe launcher needs",
     [](Invocation &i, const std::string &v) {
       if (v.empty())
         throw UsageError("--manifest wants the name of a manifest file");
       i.package.manifest_file = v;
     }},
    {"--directory", "SPEC", image_commands,
     "where the application is unpacked at run time, in place of\n"
     "{TEMP}\\onefile_{PID}_{TIME}; with --cache, the folder of its\n"
     "versions; see docs/packer.md",
     [](Invocation &i, const std::string &v) {
       i.package.directory = option_text("--directory", v, directory_setting_limit);
     }},
    {"--cache", nullptr, image_commands,
     "cache mode: unpacked once, into a directory named by the\n"
     "payload's hash, and used again by later starts",
     [](Invocation &i, const std::string &) { i.package.cache = true; }},
    {"--no-progress", nullptr, image_commands,
     "a start that unpacks for long shows nothing meanwhile (no\n"
     "window, no console line)",
     [](Invocation &i, const std::string &) { i.package.no_progress = true; }},
    {"--splash", "FILE.bmp", image_commands,
     "the window of a long start shows this image (24 or 32 bits\n"
     "a pixel, uncompressed) with its progress along the foot",
     [](Invocation &i, const std::string &v) {
       // parse_command_line reads an empty splash name as no splash, so '--splash=' has to fail
       // here or it would pass as if the option had not been given.
       if (v.empty())
         throw UsageError("--splash wants the name of a .bmp file");
       i.package.splash = v;
     }},
    {"--keep-versions", "N", image_commands,
     "with --cache: how many versions of the product may stay in\n"
     "the cache folder (1 to 1000); later starts remove older ones",
     [](Invocation &i, const std::string &v) {
       // The lower bound of 1 means the cast to an unsigned type cannot wrap.
       i.package.keep_versions = static_cast<uint32_t>(
           parse_number(v, 1, static_cast<int>(most_kept_versions), "--keep-versions"));
     }},
    {"--no-hard-links", nullptr, image_commands,
     "with --cache: a new version's first start writes every file\n"
     "of its own, sharing none with an earlier version's tree",
     [](Invocation &i, const std::string &) { i.package.no_hard_links = true; }},
};

// Returns a pointer into the static table, or nullptr if the name is unknown or belongs to other
// commands: '--json' is found for list, but not for pack, whose bit its set lacks.
const Option *find_option(CommandKind kind, const std::string &name) {
  for (const Option &option : options)
    if (name == option.name && (option.commands & on(kind)))
      return &option;
  return nullptr;
}

// Applies the options, returns the operands.
std::vector<std::string> apply_options(Invocation &invocation,
                                       const std::vector<std::string> &arguments) {
  std::vector<std::string> operands;
  bool only_operands = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string argument = arguments[i];
    // A lone '-' and an empty argument are operands as well, and so is everything after '--',
    // whatever it starts with.
    if (only_operands || argument.size() < 2 || argument[0] != '-') {
      operands.push_back(argument);
      continue;
    }
    if (argument == "--") {
      only_operands = true;
      continue;
    }
    // Only the two-argument form '-o FILE' is rewritten. '-o=FILE' keeps its name '-o', which the
    // table does not hold, and ends as an unknown option.
    if (argument == "-o")
      argument = "--output";
    // The first equals sign splits name from value, so '--product=a=b' gives the value 'a=b'.
    // Without one, find returns npos and substr takes the whole argument as the name.
    size_t equals = argument.find('=');
    std::string name = argument.substr(0, equals);
    const Option *option = find_option(invocation.kind, name);
    if (!option)
      throw UsageError("unknown option '" + name + "' for this command");
    std::string value;
    if (option->value && equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else if (option->value) {
      if (i + 1 == arguments.size())
        throw UsageError(name + " wants a value");
      // The next argument is taken unseen, even if it begins with a dash or is '--' itself, so
      // '--argument --fast' hands '--fast' to the program. Moving i on keeps the loop from reading
      // the value again as an option or operand.
      value = arguments[++i];
    } else if (equals != std::string::npos) {
      throw UsageError(name + " takes no value");
    }
    // Options take effect in the order given, so the first bad value is the one reported.
    option->apply(invocation, value);
  }
  return operands;
}

// The reference stays valid because it points into the static table. A word with a leading dash
// gets its own message, since an option placed before the command is a different mistake from a
// misspelt command.
const Command &find_command(const std::string &word) {
  for (const Command &command : commands)
    if (word == command.word)
      return command;
  if (!word.empty() && word[0] == '-')
    throw UsageError("unknown option '" + word +
                     "' before the command (only --help and "
                     "--version come there)");
  throw UsageError("unknown command '" + word + "'");
}

// The main library lies directly in the application directory, under a name the launcher
// can use. Both separators count, so that the rule is the same whatever system packs.
void check_main_name(const std::string &name) {
  // Tested ahead of name_fault so that a path gets a message about the directory part.
  if (name.find_first_of("/\\") != std::string::npos)
    throw UsageError("--main names a file directly in the application directory, without a "
                     "directory part: '" +
                     printable(name) + "'");
  // The conversion has to succeed here: prepared_for_tree converts the same name again and would
  // carry on with an empty one if it could not.
  std::optional<std::u16string> converted = utf8_to_utf16(name);
  std::string fault = converted ? name_fault(*converted) : "the name is not valid UTF-8";
  if (!fault.empty())
    throw UsageError("--main '" + printable(name) + "': " + fault);
}

// The program form has no main library, its fixed arguments need a program, and a package is
// either a console or a window program.
void check_program_options(const Invocation &invocation) {
  // The commands without package options pass through untouched, as nothing in their Invocation
  // can have set these fields.
  const PackageOptions &package = invocation.package;
  if (package.program && invocation.main_given)
    throw UsageError("--main names a main library and --program a program: a package has one "
                     "of them; leave one out");
  if (!package.arguments.empty() && !package.program)
    throw UsageError("--argument gives the program fixed arguments: give --program with it");
  if (package.console && package.window)
    throw UsageError("--console and --window ask for two subsystems; give one of them");
  // Measures the joined command line in UTF-16 units and not the separate texts, so that whatever
  // joining adds counts as well. Exactly the limit is still accepted.
  size_t units = join_fixed_arguments(package.arguments).size();
  if (units > arguments_setting_limit)
    throw UsageError("the fixed arguments take " + std::to_string(units) +
                     " UTF-16 units on the command line, more than the " +
                     std::to_string(arguments_setting_limit) + " the launcher holds");
}

// Looks at every argument before '--', option values included, without knowing which is which. So
// help is found wherever it stands, and a value that is literally '--help' or '-h' asks for help
// too; after '--' it is an operand.
bool asks_for_help(const std::vector<std::string> &arguments) {
  for (const std::string &argument : arguments) {
    if (argument == "--")
      return false;
    if (argument == "--help" || argument == "-h")
      return true;
  }
  return false;
}

// Width of the label column, behind the indent of eight. The longest label shown,
// '--original-filename NAME', has 24 characters and so keeps two spaces before its help.
constexpr size_t help_column = 26;

std::string option_lines(CommandKind kind) {
  std::string text;
  for (const Option &option : options) {
    // An option without help text, such as --output, already stands in the synopsis of its
    // commands.
    if (!option.help || !(option.commands & on(kind)))
      continue;
    std::string label =
        std::string(option.name) + (option.value ? " " : "") + (option.value ? option.value : "");
    std::string help = option.help;
    std::string indent(8, ' ');
    // Pads the label to the column: '--level N' has 9 characters and gets 17 spaces. A label as
    // wide as the column or wider gets one space, which also keeps the subtraction from wrapping
    // below zero.
    text += indent + label +
            std::string(label.size() < help_column ? help_column - label.size() : 1, ' ');
    // Splits the help at its line breaks. The last piece has no break after it: end is npos then,
    // which substr takes as the rest of the text, and the loop must stop before end + 1 is used.
    for (size_t start = 0, end;; start = end + 1) {
      end = help.find('\n', start);
      text += help.substr(start, end == std::string::npos ? end : end - start) + "\n";
      if (end == std::string::npos)
        break;
      // Continuation lines start below the first help text, 34 characters in.
      text += indent + std::string(help_column, ' ');
    }
  }
  return text;
}

} // namespace

// The order of the steps matters: help and version need no complete command, the command decides
// which options exist, and the checks at the end need every option applied.
Invocation parse_command_line(const std::vector<std::string> &arguments) {
  Invocation invocation;
  // A fresh Invocation already has the kind help, so returning it as it is asks for the usage
  // text. This comes before every check, so that 'pack --help' works without operands or an
  // output.
  if (asks_for_help(arguments))
    return invocation;
  if (arguments.empty())
    throw UsageError("no command given");
  // Only as the first argument does this ask for the tool's version, and what follows is ignored
  // then. After pack or attach the same word is the option that sets the package's version.
  if (arguments[0] == "--version") {
    invocation.kind = CommandKind::version;
    return invocation;
  }
  const Command &command = find_command(arguments[0]);
  // apply_options looks options up by this kind, so it must be set before the call.
  invocation.kind = command.kind;
  // Set before the options are applied, so that --threads replaces it.
  invocation.compression.threads = default_threads();
  invocation.operands =
      apply_options(invocation, std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  if (invocation.operands.size() != command.operands)
    throw UsageError("'" + arguments[0] + "' wants " + std::to_string(command.operands) +
                     " operand(s), got " + std::to_string(invocation.operands.size()));
  // An empty name, as from '--output=', counts as no output.
  if (command.writes && invocation.output.empty())
    throw UsageError("'" + arguments[0] + "' wants an output file: -o OUT.exe");
  // Only pack without --program has a main library to look for. The default name goes through the
  // same check.
  if (invocation.kind == CommandKind::pack && !invocation.package.program)
    check_main_name(invocation.main_name);
  check_program_options(invocation);
  // Compares the names as typed, so two spellings of one file are not caught at this point.
  if (!invocation.payload_out.empty() && invocation.payload_out == invocation.output)
    throw UsageError("--payload-out and -o name the same file");
  if (invocation.package.no_progress && !invocation.package.splash.empty())
    throw UsageError("--no-progress shows nothing and --splash an image: give one of them");
  if (invocation.package.console && !invocation.package.splash.empty())
    throw UsageError("--splash gives the window of a window program; a console program (--console) "
                     "shows a line on its console instead");
  // Here and for --no-hard-links the test has to wait until all options are in, because --cache
  // may follow the option that depends on it.
  if (invocation.package.keep_versions && !invocation.package.cache)
    throw UsageError("--keep-versions limits the versions that cache mode keeps; give --cache "
                     "with it");
  if (invocation.package.no_hard_links && !invocation.package.cache)
    throw UsageError("--no-hard-links keeps cache mode's versions from sharing files; give "
                     "--cache with it");
  // Gathers all the faults, so that the user sees them in one message, a line each, and not one
  // per run.
  std::vector<std::string> faults = directory_option_faults(invocation.package);
  if (!faults.empty()) {
    // Without --directory the faults concern the default cache folder, so the message names that
    // folder and not an option the user never gave.
    std::string text = invocation.package.directory
                           ? "--directory '" + printable(*invocation.package.directory) + "':"
                           : "--cache without --directory keeps the versions below " +
                                 printable(std::u16string(default_cache_folder)) + ":";
    for (const std::string &fault : faults)
      text += "\n  " + fault;
    throw UsageError(text);
  }
  return invocation;
}

std::string usage_text() {
  std::string text = "usage: peltra-pack COMMAND ...\n\n";
  for (const Command &command : commands) {
    std::string options = option_lines(command.kind);
    // A command no option names, as extract, gets a single line with its synopsis padded to 18
    // characters: 'extract FILE DIR' has 16 and gets two spaces.
    if (options.empty()) {
      std::string synopsis = command.synopsis;
      std::string description = command.description;
      text += "  " + synopsis + std::string(synopsis.size() < 18 ? 18 - synopsis.size() : 1, ' ') +
              description + "\n";
      continue;
    }
    text += std::string("  ") + command.synopsis + "\n";
    std::string description = command.description;
    // The same split as in option_lines, with each line of the description indented by six.
    for (size_t start = 0, end;; start = end + 1) {
      end = description.find('\n', start);
      text +=
          "      " + description.substr(start, end == std::string::npos ? end : end - start) + "\n";
      if (end == std::string::npos)
        break;
    }
    text += options + "\n";
  }
  text += "\n  --help, --version\n\n"
          "Exit codes: 0 success, 1 bad input or failure, 2 wrong command line.\n";
  // Fills in the real default in the help of --level; 7 is the length of the placeholder. The
  // table must keep the placeholder exactly once: replace throws std::out_of_range if find returns
  // npos, and a second one would stay in the text.
  text.replace(text.find("@LEVEL@"), 7, std::to_string(default_level));
  return text;
}

} // namespace peltra::pack
