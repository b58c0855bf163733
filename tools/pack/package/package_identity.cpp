#include "tools/pack/package/package_identity.h"

#include "tools/pack/errors.h"
#include "tools/pack/names/utf.h"
#include "tools/pack/pe/version_block.h"
#include "tools/pack/platform/platform.h"

namespace peltra::pack {

namespace {

// Whether a text can be a run-time value as it stands: the launcher reads it from the settings.
bool usable(const char *name, const std::u16string &text) {
  for (char16_t unit : text)
    if (unit < 0x20 || unit == 0x7F)
      return false;
  return !text.empty() && settings_value_fault(name, text).empty();
}

// Only the program's text is tested with usable: one that is empty, holds a control character or
// has a fault as a setting is passed over without a message, and the stub's settings come next.
// The option and the stub's setting are taken as they stand, even when the setting is empty.
IdentityValue choose(const std::optional<std::u16string> &option, const VersionInfo *program,
                     const char16_t *key, const PackageSettings &stub, const char *name) {
  if (option)
    return {*option, IdentityOrigin::option};
  std::u16string own = program ? program->text(key) : u"";
  if (usable(name, own))
    return {own, IdentityOrigin::program};
  if (const std::u16string *kept = find_setting(stub, name))
    return {*kept, IdentityOrigin::stub_settings};
  return {};
}

} // namespace

std::u16string product_of_output(const std::string &output) {
  std::string name = os::file_name_of(output);
  size_t stem = name.size();
  // "Tool.EXE" gives "Tool". A name that is just ".exe" passes this test too and leaves an empty
  // product, which is refused below.
  if (stem >= 4) {
    std::string end = name.substr(stem - 4);
    for (char &c : end)
      c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (end == ".exe")
      stem -= 4;
  }
  std::optional<std::u16string> product = utf8_to_utf16(name.substr(0, stem));
  // The order matters: an empty optional must be caught before product is dereferenced, and an
  // empty text before usable, which would reject it with the wrong reason.
  std::string fault = !product                              ? "it is not valid UTF-8"
                      : product->empty()                    ? "nothing is left without '.exe'"
                      : !usable(setting::product, *product) ? "it holds a control character or "
                                                              "is longer than 255 UTF-16 units"
                                                            : "";
  if (!fault.empty())
    throw Failure("the package names itself after its output file when nothing else names it, "
                  "but '" +
                  printable(name) + "' cannot be a product name (" + fault +
                  "); give --product, nothing was written");
  return *product;
}

PackageIdentity choose_identity(const PackageOptions &options, const VersionInfo *program,
                                const PackageSettings &stub, const std::u16string &output_product) {
  PackageIdentity identity;
  identity.product = choose(options.product, program, u"ProductName", stub, setting::product);
  // Tests the text and not the origin, since the stub's settings can hold an empty product. After
  // this step the product's origin is not none.
  if (identity.product.text.empty())
    identity.product = {output_product, IdentityOrigin::output_name};
  identity.company = choose(options.company, program, u"CompanyName", stub, setting::company);
  // The stand-in of a packed file that had no company is no company either.
  if (identity.company.text == no_company_folder && !options.company)
    identity.company = {};
  std::optional<std::u16string> version;
  // The text as typed and not the four parts: --version 4.17.3 is kept as "4.17.3", without a
  // fourth part.
  if (options.version)
    version = options.version->text;
  identity.version = choose(version, program, u"ProductVersion", stub, setting::version);
  return identity;
}

std::u16string company_setting(const PackageIdentity &identity) {
  return identity.company.text.empty() ? no_company_folder : identity.company.text;
}

std::u16string version_setting(const PackageIdentity &identity) {
  return identity.version.text.empty() ? no_version : identity.version.text;
}

std::string origin_of(const IdentityValue &value, const char *what, const char *option) {
  switch (value.origin) {
  case IdentityOrigin::option:
    return option;
  case IdentityOrigin::program:
    return "the program's " + std::string(what);
  case IdentityOrigin::stub_settings:
    return "the stub's settings' " + std::string(what);
  case IdentityOrigin::output_name:
    return "the " + std::string(what) + " named after the output file";
  case IdentityOrigin::none:
    break;
  }
  return "the " + std::string(what) + " of a package without one";
}

std::string identity_summary(const PackageIdentity &identity) {
  auto source = [](const IdentityValue &value, const char *option) -> std::string {
    switch (value.origin) {
    case IdentityOrigin::option:
      return option;
    case IdentityOrigin::program:
      return "the program's version block";
    case IdentityOrigin::stub_settings:
      return "the stub's settings";
    case IdentityOrigin::output_name:
      return "the output's name";
    case IdentityOrigin::none:
      break;
    }
    return "";
  };
  // One source for all three is said once.
  bool one = identity.product.origin == identity.company.origin &&
             identity.company.origin == identity.version.origin &&
             identity.product.origin != IdentityOrigin::option;
  // When one is true the source stands once at the front of the line; otherwise each value carries
  // its own in brackets, as in "product 'Tool' (--product)".
  auto named = [&](const char *what, const IdentityValue &value, const char *option) {
    return std::string(what) + " '" + printable(value.text) + "'" +
           (one ? "" : " (" + source(value, option) + ")");
  };
  // The empty option name is not shown, because one is false when the product came from an option.
  std::string text = one ? "identity from " + source(identity.product, "") + ": " : "identity: ";
  text += named("product", identity.product, "--product");
  text += identity.company.text.empty() ? ", no company (its folders use '" +
                                              printable(std::u16string(no_company_folder)) + "')"
                                        : ", " + named("company", identity.company, "--company");
  text += identity.version.text.empty() ? ", no version (0)"
                                        : ", " + named("version", identity.version, "--version");
  std::string missing;
  auto lacks = [&](bool lacking, const char *option) {
    if (lacking)
      missing += std::string(missing.empty() ? "" : ", ") + option;
  };
  // A product named after the output file counts as lacking although it has a text; the other two
  // count only when their text is empty.
  lacks(identity.product.origin == IdentityOrigin::output_name, "--product");
  lacks(identity.company.text.empty(), "--company");
  lacks(identity.version.text.empty(), "--version");
  // Only the last comma becomes "and": "--product, --company, --version" turns into "--product,
  // --company and --version". A single option has no comma and stays as it is.
  size_t last = missing.rfind(", ");
  if (last != std::string::npos)
    missing.replace(last, 2, " and ");
  if (!missing.empty())
    text += "; give " + missing + " to name it";
  return text;
}

} // namespace peltra::pack
