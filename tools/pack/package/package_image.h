#pragma once
// Turns a package's options into the changes to the stub's image: the subsystem, the icons,
// the version block, the manifest and the package settings. What the options leave
// out comes from the stub's own resources. Everything is read and checked here, before the
// payload is made, so that a refusal leaves nothing behind.
#include "tools/pack/package/identity_options.h"
#include "tools/pack/package/package_identity.h"
#include "tools/pack/package/settings_text.h"
#include "tools/pack/pe/pe_attach.h"

#include <functional>
#include <string>
#include <vector>

namespace peltra::pack {

struct PackagePlan {
  ImageEdits edits;
  std::vector<std::string> warnings;
  // In cache mode the settings wait for the payload, whose hash they carry, and the entry
  // index for its entries: complete_cache_mode (cache_mode.h) adds both to the edits.
  bool cache = false;
  PackageSettings settings;
  // For pack: the product, company and version the package names itself with.
  std::optional<PackageIdentity> identity;
};

// An image's resources as the planner reads them.
struct ImageResources {
  const ResourceDirectory &tree;
  std::function<std::vector<unsigned char>(const ResourceData &)> read;
  std::string path;
};

struct ProgramIdentity;

// Throws a Failure that says what to do when a value cannot be used. In the program form
// `program` is what the program shows of itself: its subsystem, icons and version block (and
// the company, product and version in it, for {COMPANY}, {PRODUCT} and {VERSION}) become the
// package's where the options do not give their own. With `options.output_product` (pack) the
// stub's own product, company and version never name the package (package_identity.h): its
// version block is then always its own, and its settings always carry the three.
PackagePlan plan_package_image(const PackageOptions &options, const ImageResources &stub,
                               const ProgramIdentity *program = nullptr);

struct PackageCheck {
  std::vector<std::string> warnings;
  PackageSettings settings;
};

// For a packed image: its package settings read as the launcher reads them, and the
// directory spec among them (in cache mode the cache folder, given or default) checked with
// the package's own values. Throws a Failure when the launcher would refuse them.
PackageCheck check_package_settings(const ImageResources &package);

// The faults of `options.directory`, or in cache mode of the default cache folder, with the
// values the options give (the stub's are checked by plan_package_image); empty when there is
// no directory to check.
std::vector<std::string> directory_option_faults(const PackageOptions &options);

} // namespace peltra::pack
