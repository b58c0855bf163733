#pragma once
// What a package says about itself on the command line: console or window, its icon, its
// product, company, version and texts, its manifest, its extraction directory. Each text is checked
// when the command line is read, so that a value that cannot be used stops the run before anything
// is read or written.
#include "tools/pack/pe/manifest_settings.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace peltra::pack {

struct PackageVersion {
  std::array<uint16_t, 4> parts{}; // missing parts are zero
  std::u16string text;             // as given: what {VERSION} gives at run time
  std::u16string four_parts() const;
};

struct PackageOptions {
  bool console = false;
  bool window = false; // the window subsystem, also for a console program
  // The program form: the program's entry name and its fixed arguments (program_setting.h).
  std::optional<std::u16string> program;
  std::vector<std::u16string> arguments;
  // A main library packed (not attached): a stub's own program settings do not carry over.
  bool main_library = false;
  // For pack: the product of a package that nothing else names, after its output file
  // (package_identity.h). Nothing for attach, which changes only what its options say.
  std::optional<std::u16string> output_product;
  std::string icon; // an .ico file; empty: the stub's icons stay
  std::optional<std::u16string> product;
  std::optional<std::u16string> company;
  std::optional<PackageVersion> version;
  std::optional<std::u16string> description;
  std::optional<std::u16string> copyright;
  std::optional<std::u16string> original_filename;
  std::optional<std::u16string> directory;
  // The launcher's manifest: a replacement for it, and settings made in it (in the
  // replacement when there is one).
  std::string manifest_file;
  ManifestSettings manifest;
  // Cache mode: unpacked once into a directory named by the payload's contents, and used
  // again by later starts.
  bool cache = false;
  std::optional<uint32_t> keep_versions;
  // Cache mode without sharing files with other versions' trees by hard links.
  bool no_hard_links = false;
  // What a long first start shows while it unpacks: nothing at all, or a splash image (a .bmp
  // file) in place of the plain window.
  bool no_progress = false;
  std::string splash;

  // Whether the version block is rebuilt.
  bool names_itself() const {
    return product || company || version || description || copyright || original_filename;
  }
};

// One to four numeric parts separated by dots, each at most 65535. Throws a UsageError.
PackageVersion parse_package_version(const std::string &text);

// The value of text option `option` as UTF-16: valid UTF-8, not empty, no control character,
// at most `limit` units. Throws a UsageError that says what to do.
std::u16string option_text(const std::string &option, const std::string &value, size_t limit);

} // namespace peltra::pack
