#pragma once
// The package's settings: the small resource (RT_RCDATA 28) beside the payload from which the
// launcher takes what a package asks for in place of the build's defaults. UTF-16LE text
// without a byte order mark, one "name=value" line each, every line ended by a line feed. The
// launcher refuses a malformed text outright and passes over names it does not know, so a
// newer packer may add names without breaking an older launcher.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace peltra::pack {

// The package's own resources are of type RT_RCDATA, beside the payload (27).
constexpr uint32_t package_resource_type = 10;
constexpr uint32_t settings_resource_id = 28;

// The launcher's buffers: the directory spec holds 1024 units, every other value 256, each
// with the terminating zero.
constexpr size_t directory_setting_limit = 1023;
constexpr size_t identity_setting_limit = 255;

// The names the launcher reads; each is written at most once.
namespace setting {
constexpr const char *directory = "directory";
constexpr const char *company = "company";
constexpr const char *product = "product";
constexpr const char *version = "version";
// Cache mode: "1" turns it on; the payload's hash in 16 lower-case hex digits names the
// version directory; how many versions of the product may stay in the cache folder.
constexpr const char *cache = "cache";
constexpr const char *content = "content";
constexpr const char *keep_versions = "keep-versions";
// Cache mode: "off" keeps a version's files its own: its first start shares none with an earlier
// version's tree by hard links, and its tree leaves no record for a later version to share from.
constexpr const char *hard_links = "hard-links";
// The program form: the program's entry name, and its fixed arguments (program_setting.h).
constexpr const char *program = "program";
constexpr const char *arguments = "arguments";
// What a start that unpacks for long shows: "off" nothing, "splash" the splash image
// (RT_RCDATA 30) in its window; without the line the plain window, or in a console program a
// line on the console.
constexpr const char *progress = "progress";
} // namespace setting

constexpr const char16_t *hard_links_off = u"off";

namespace progress_value {
constexpr const char16_t *off = u"off";
constexpr const char16_t *splash = u"splash";
} // namespace progress_value

constexpr size_t content_digits = 16;
constexpr uint32_t most_kept_versions = 1000;

// Name and value pairs, in the order they are written.
using PackageSettings = std::vector<std::pair<std::string, std::u16string>>;

// Sets `name` to `value`: in place when it is there, else at the end.
void put_setting(PackageSettings &settings, const std::string &name, const std::u16string &value);
const std::u16string *find_setting(const PackageSettings &settings, const std::string &name);
void erase_setting(PackageSettings &settings, const std::string &name);

// The resource's bytes. The values must already be sound (see settings_value_fault).
std::vector<unsigned char> encode_settings(const PackageSettings &settings);

// Reads settings as the launcher does; nothing when the launcher would refuse them, with the
// reason in `fault` (fixed arguments without a program among them).
std::optional<PackageSettings> decode_settings(const std::vector<unsigned char> &bytes,
                                               std::string &fault);

// Why `value` cannot be the value of setting `name` (empty, too long for the launcher, a zero
// unit or a line feed, or not of the form a cache setting has); empty when it can.
std::string settings_value_fault(const std::string &name, const std::u16string &value);

} // namespace peltra::pack
