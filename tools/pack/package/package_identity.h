#pragma once
// Who a packed application says it is: its product, company and version, which name its
// window, its version block and its folders ({PRODUCT}, {COMPANY}, {VERSION}, and so the cache
// folder). The launcher stub's own values are placeholders that every package starts from, so
// `pack` never lets them name a package: each value comes from its option, else from the
// program's version block (the program form), else from the stub's settings (a packed file used
// as the stub keeps its identity), and otherwise the product is the output file's name and the
// package has no company and no version.
#include "tools/pack/package/identity_options.h"
#include "tools/pack/package/settings_text.h"

#include <string>

namespace peltra::pack {

struct VersionInfo;

// Where a value came from.
enum class IdentityOrigin { none, option, program, stub_settings, output_name };

struct IdentityValue {
  std::u16string text; // empty: the package has none
  IdentityOrigin origin = IdentityOrigin::none;
};

struct PackageIdentity {
  IdentityValue product;
  IdentityValue company;
  IdentityValue version;
};

// What {COMPANY} gives for a package without a company: a folder name of its own, so that the
// cache folders of such packages lie together and apart from every other product's.
constexpr const char16_t *no_company_folder = u"Peltra onefile";
// What {VERSION} gives, and the version block shows (0.0.0.0), for a package without a version.
constexpr const char16_t *no_version = u"0";

// The product a package without one takes from `output`, the path of the file `pack` writes:
// its file name without ".exe" (any case). Throws a Failure, asking for --product, when that
// name cannot be a product.
std::u16string product_of_output(const std::string &output);

// `program` is the program's version block (the program form), when it has one the packer
// reads; `stub` the stub's package settings.
PackageIdentity choose_identity(const PackageOptions &options, const VersionInfo *program,
                                const PackageSettings &stub, const std::u16string &output_product);

// The run-time values as the settings hold them: the company and version of a package without
// them are no_company_folder and no_version.
std::u16string company_setting(const PackageIdentity &identity);
std::u16string version_setting(const PackageIdentity &identity);

// How messages name the origin of `what` ("company"), for example "the program's company";
// `option` is the option that gives it.
std::string origin_of(const IdentityValue &value, const char *what, const char *option);

// One line for pack's summary: each value and where it came from, and the options that name
// what the package lacks.
std::string identity_summary(const PackageIdentity &identity);

} // namespace peltra::pack
