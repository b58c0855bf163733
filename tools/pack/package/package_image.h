#pragma once
// Turns a package's options into the changes to the stub's image: the subsystem, the icons,
// the version block, the manifest's identity and the package settings. What the options leave
// out comes from the stub's own resources. Everything is read and checked here, before the
// payload is made, so that a refusal leaves nothing behind.
#include "tools/pack/package/identity_options.h"
#include "tools/pack/pe/pe_attach.h"

#include <functional>
#include <string>
#include <vector>

namespace peltra::pack {

struct PackagePlan {
  ImageEdits edits;
  std::vector<std::string> warnings;
};

// An image's resources as the planner reads them.
struct ImageResources {
  const ResourceDirectory &tree;
  std::function<std::vector<unsigned char>(const ResourceData &)> read;
  std::string path;
};

// Throws a Failure that says what to do when a value cannot be used.
PackagePlan plan_package_image(const PackageOptions &options, const ImageResources &stub);

// For a packed image: its package settings read as the launcher reads them, and the
// directory spec among them checked with the package's own values. Throws a Failure when the
// launcher would refuse them; returns the warnings.
std::vector<std::string> check_package_settings(const ImageResources &package);

// The faults of `options.directory` with the values the options give (the stub's are checked
// by plan_package_image); empty when there is none or no directory is given.
std::vector<std::string> directory_option_faults(const PackageOptions &options);

} // namespace peltra::pack
