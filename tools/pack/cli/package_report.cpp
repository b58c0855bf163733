/*
 * Reads a packed image back and describes it, as lines for people or as JSON. PackedImage parses
 * the headers and the resource tree once and fetches resource bytes on request; settings_of
 * decodes the settings from one of those resources. package_facts gathers all that into one
 * PackageFacts, which package_lines and package_json then only format, so both forms agree on what
 * the package holds. Settings that are missing or refused count as empty, and the report goes on
 * with the launcher's defaults. A payload that is not in an image has no package part.
 */
#include "tools/pack/cli/package_report.h"

#include "tools/pack/cli/output.h"
#include "tools/pack/cli/progress.h"
#include "tools/pack/errors.h"
#include "tools/pack/names/utf.h"
#include "tools/pack/package/cache_mode.h"
#include "tools/pack/package/directory_spec_check.h"
#include "tools/pack/package/package_identity.h"
#include "tools/pack/package/program_setting.h"
#include "tools/pack/pe/manifest_settings.h"
#include "tools/pack/pe/pe_attach.h"
#include "tools/pack/pe/splash_bitmap.h"

#include <cinttypes>

namespace peltra::pack {

// tree_ is read from image_, and members are initialised in the order the class declares them, so
// image_ has to be declared before tree_.
PackedImage::PackedImage(const os::File &file, const std::string &path)
    : file_(file), path_(path), image_(read_pe_image(file, path)),
      tree_(read_resource_tree(image_, file)) {}

// The callback holds a pointer to this PackedImage, so the result must not be used after the image
// is gone.
ImageResources PackedImage::resources() const {
  return {tree_, [this](const ResourceData &data) { return bytes(data); }, path_};
}

// Nothing means that the tree has no such resource; a resource of size zero gives an empty vector
// instead. The bytes are read from the file again on each call.
std::optional<std::vector<unsigned char>> PackedImage::resource(uint32_t type, uint32_t id) const {
  std::optional<ResourceData> found = find_resource(tree_, type, id);
  if (!found)
    return std::nullopt;
  return bytes(*found);
}

std::optional<std::vector<unsigned char>> PackedImage::rcdata(uint32_t id) const {
  return resource(package_resource_type, id);
}

// The field lies at the same offset in the optional header of PE32 and PE32+, so no case for
// either is needed.
uint16_t PackedImage::subsystem() const {
  return get_u16(image_.headers, image_.optional_offset + pe::opt_subsystem);
}

// file_offset is already a position in the file, so no address has to be mapped through the
// sections here.
std::vector<unsigned char> PackedImage::bytes(const ResourceData &data) const {
  std::vector<unsigned char> bytes(data.size);
  os::read_at(file_, bytes.data(), bytes.size(), data.file_offset, path_);
  return bytes;
}

// Nothing comes back for a payload outside an image, for an image without the settings resource
// and for settings that decode_settings refuses. The first case returns before fault is touched.
// The second sets fault to an empty string, which lets package_facts tell missing settings from
// refused ones.
std::optional<PackageSettings> settings_of(const PayloadFile &file, const std::string &path,
                                           std::string *fault) {
  if (!file.in_image)
    return std::nullopt;
  std::optional<std::vector<unsigned char>> bytes =
      PackedImage(file.file, path).rcdata(settings_resource_id);
  std::string reason;
  std::optional<PackageSettings> settings = bytes ? decode_settings(*bytes, reason) : std::nullopt;
  if (fault)
    *fault = reason;
  return settings;
}

namespace {

// Shown when the package sets no directory and cache mode is off; the names in braces are printed
// as they stand, not filled in.
const char16_t default_directory[] = u"{TEMP}\\onefile_{PID}_{TIME}";

// A value as the package gives it, with what a reader needs to know of where it comes from.
struct Shown {
  std::optional<std::u16string> value; // nothing: not set
  std::string note;                    // after the value, in parentheses
};

// What the launcher takes from a packed image, gathered once for both forms of output.
struct PackageFacts {
  std::string settings_fault; // the launcher refuses the settings: nothing of them is shown
  uint16_t subsystem = 0;
  std::optional<std::string> execution_level;
  // Why there is no level: no manifest, none requested, or the reader's error. It stays empty when
  // execution_level is set.
  std::string execution_note;
  Shown product, company, version;
  // A program set here replaces the main library in both forms of output.
  std::optional<std::u16string> program, arguments;
  bool cache = false;
  std::u16string content;
  std::optional<std::u16string> keep_versions;
  // In cache mode, whether a new version shares files with an earlier one's tree: "on" (the
  // package has entry hashes), "off" (hard-links=off) or "none" (packed before the hashes).
  std::string hard_links;
  // package_facts gives this a value in every case, so both writers read it without a test.
  Shown directory;
  bool directory_is_default = false;
  // package_lines compares this with "splash", and package_json writes it out as it is, so a
  // changed word changes both.
  std::string progress; // "window", "console line", "off", "splash"
  std::string progress_note;
};

Shown identity_value(const PackageSettings &settings, const char *name) {
  if (const std::u16string *value = find_setting(settings, name))
    return {*value, ""};
  return {};
}

// A manifest that can't be read does not stop the report: the Failure's text becomes the note, and
// the level stays unset. Resource id 1 is where Windows looks for a program's own manifest.
void read_execution_level(const PackedImage &image, PackageFacts &facts) {
  std::optional<std::vector<unsigned char>> manifest = image.resource(rt_manifest, 1);
  if (!manifest) {
    facts.execution_note = "no manifest";
    return;
  }
  try {
    // The full name is needed: unqualified, the lookup would stop at the function being defined
    // here, which hides the one outside the unnamed namespace.
    std::optional<ExecutionLevel> level = peltra::pack::read_execution_level(
        std::string(manifest->begin(), manifest->end()), "the manifest");
    if (level)
      facts.execution_level = execution_level_name(*level);
    else
      facts.execution_note = "the manifest requests none";
  } catch (const Failure &failure) {
    facts.execution_note = failure.what();
  }
}

// Without the setting, the subsystem picks the default, so facts.subsystem must be filled in
// before this is called. Any value other than "off" is taken as a splash.
void read_progress(const PackedImage &image, const PackageSettings &settings, PackageFacts &facts) {
  const std::u16string *progress = find_setting(settings, setting::progress);
  if (!progress) {
    facts.progress = facts.subsystem == subsystem_console ? "console line" : "window";
    facts.progress_note = "the launcher's default";
  } else if (*progress == progress_value::off) {
    facts.progress = "off";
    facts.progress_note = "a long start shows no window and no console line";
  } else {
    facts.progress = "splash";
    std::optional<std::vector<unsigned char>> dib = image.rcdata(splash_resource_id);
    SplashBitmap splash;
    // The sizes are printed only after splash_resource_fault has found no fault; a missing
    // resource and a faulty one give the same note.
    facts.progress_note =
        dib && splash_resource_fault(*dib, &splash).empty()
            ? format("%u by %u pixels, %u bits a pixel", splash.width, splash.height, splash.bits)
            : "but none the launcher can draw (RT_RCDATA 30)";
  }
}

PackageFacts package_facts(const PayloadFile &file, const std::string &path) {
  PackedImage image(file.file, path);
  PackageFacts facts;
  facts.subsystem = image.subsystem();
  read_execution_level(image, facts);
  // Refused settings leave their reason in settings_fault and are replaced by empty ones, so every
  // lookup below finds nothing and the defaults are shown.
  std::optional<PackageSettings> read = settings_of(file, path, &facts.settings_fault);
  PackageSettings settings = read ? *read : PackageSettings();
  facts.product = identity_value(settings, setting::product);
  facts.company = identity_value(settings, setting::company);
  // The value still shows the stored folder name; the note tells the reader that it stands for no
  // company.
  if (facts.company.value == std::u16string(no_company_folder))
    facts.company.note = "the package names no company";
  facts.version = identity_value(settings, setting::version);
  if (const std::u16string *program = find_setting(settings, setting::program))
    facts.program = *program;
  if (const std::u16string *arguments = find_setting(settings, setting::arguments))
    facts.arguments = *arguments;
  // Being there is enough to turn cache mode on; the value is not looked at.
  facts.cache = find_setting(settings, setting::cache) != nullptr;
  if (const std::u16string *content = find_setting(settings, setting::content))
    facts.content = *content;
  if (const std::u16string *keep = find_setting(settings, setting::keep_versions))
    facts.keep_versions = *keep;
  // The setting is tested first, so a package that has entry hashes but turns links off shows
  // "off". Here too its presence decides, not its value.
  facts.hard_links = find_setting(settings, setting::hard_links) ? "off"
                     : image.rcdata(entry_hashes_resource_id) ? "on"
                                                              : "none";
  const std::u16string *directory = find_setting(settings, setting::directory);
  std::string folder = facts.cache ? "the cache folder of its versions" : "";
  if (directory)
    facts.directory = {*directory, folder};
  else
    facts.directory = {facts.cache ? default_cache_folder : default_directory,
                       (folder.empty() ? "" : folder + ", ") + "the launcher's default"};
  facts.directory_is_default = !directory;
  read_progress(image, settings, facts);
  return facts;
}

std::string line(const char *name, const std::string &value, const std::string &note = "") {
  return std::string(name) + ": " + value + (note.empty() ? "" : " (" + note + ")") + "\n";
}

// For an unset value the note is replaced too, so a note given with no value is never shown.
std::string shown_line(const char *name, const Shown &shown) {
  return line(name, shown.value ? printable(*shown.value) : "not set",
              shown.value ? shown.note : "the launcher's own");
}

std::string subsystem_text(uint16_t subsystem) {
  return subsystem == subsystem_window    ? "window"
         : subsystem == subsystem_console ? "console"
                                          : "other (" + std::to_string(subsystem) + ")";
}

// ---- JSON

std::string json_string(std::u16string_view text) {
  // Goes through the text by UTF-16 units and writes UTF-8, escaping only what JSON demands and
  // what has no UTF-8 form.
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    // A high surrogate counts as a pair only with a low one right after it. D83D DE00 is converted
    // as one character of four bytes, and the extra step of i skips its second half; converted
    // singly, neither half would be valid.
    bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] <= 0xDFFF;
    if (pair) {
      out += *utf16_to_utf8(text.substr(i, 2));
      ++i;
    } else if (unit == u'"' || unit == u'\\') {
      out += '\\';
      out += static_cast<char>(unit);
    } else if (unit < 0x20 || (unit >= 0xD800 && unit <= 0xDFFF)) {
      out += format("\\u%04x", static_cast<unsigned>(unit));
    } else {
      out += *utf16_to_utf8(text.substr(i, 1));
    }
  }
  return out + "\"";
}

std::string json_string(const std::string &utf8) {
  // A path need not be valid UTF-8, but the JSON must be, so such a path appears in printable's
  // spelling.
  std::optional<std::u16string> text = utf8_to_utf16(utf8);
  // printable() writes what is not UTF-8 in ASCII.
  return json_string(text ? *text : *utf8_to_utf16(printable(utf8)));
}

// Keeps a value that is not set (null) apart from one that is set but empty ("").
std::string json_or_null(const std::optional<std::u16string> &text) {
  return text ? json_string(*text) : "null";
}

// value goes in unquoted, so it must already be JSON. The last member takes no comma, since JSON
// allows none before the closing brace.
std::string json_member(const char *name, const std::string &value, bool last = false) {
  return std::string("    \"") + name + "\": " + value + (last ? "\n" : ",\n");
}

} // namespace

// first is the name of the payload's first entry, empty when there is none. The text ends with a
// blank line to set it apart from what follows; a payload outside an image adds nothing at all.
std::string package_lines(const PayloadFile &file, const std::string &path,
                          const std::u16string &first) {
  if (!file.in_image)
    return "";
  PackageFacts facts = package_facts(file, path);
  std::string text;
  // The report goes on after a refusal, but the lines that come from settings then show defaults,
  // while the subsystem and the execution level are still the image's own.
  if (!facts.settings_fault.empty())
    text += line("settings", "refused", "the launcher would not start: " + facts.settings_fault);
  text += shown_line("product", facts.product);
  text += shown_line("company", facts.company);
  text += shown_line("version", facts.version);
  text += line("subsystem", subsystem_text(facts.subsystem));
  text += line("execution level", facts.execution_level ? *facts.execution_level : "none",
               facts.execution_note);
  // Fixed arguments are shown only beside a program; package_json writes them whether or not there
  // is one.
  if (facts.program) {
    text += line("program", printable(*facts.program),
                 "started as a process of its own, the user's arguments after its fixed ones");
    if (facts.arguments)
      text += line("arguments", printable(*facts.arguments));
  } else {
    text += first.empty()
                ? line("main library", "none", "the payload holds no entry")
                : line("main library", printable(first), "loaded by the launcher's second start");
  }
  std::string cache = "off";
  // With content "ab12" and three versions to keep, this reads "on, version directory named by
  // content ab12, at most 3 versions kept".
  if (facts.cache)
    cache = "on, version directory named by content " +
            (facts.content.empty() ? std::string("(none)") : printable(facts.content)) +
            (facts.keep_versions ? ", at most " + printable(*facts.keep_versions) + " versions kept"
                                 : std::string());
  text += line("cache mode", cache);
  if (facts.cache)
    text += line("hard links", facts.hard_links,
                 facts.hard_links == "on"    ? "a new version's first start links the files that "
                                               "an earlier version's tree holds unchanged"
                 : facts.hard_links == "off" ? "every version writes all its own files"
                                             : "no entry hashes: a package of before them shares "
                                               "no files");
  text += line("directory", printable(*facts.directory.value), facts.directory.note);
  if (facts.progress == "splash")
    text += line("progress", "splash image, " + facts.progress_note);
  else
    text += line("progress", facts.progress, facts.progress_note);
  return text + "\n";
}

// Writes the object by hand, so every branch has to leave the commas right for the member that
// follows. The entries and the totals are written for any payload; "package" is null when it is
// not in an image.
std::string package_json(const PayloadFile &file, const std::string &path,
                         const ListedEntries &entries, const PayloadReport &report) {
  std::string text = "{\n  \"file\": " + json_string(path) + ",\n  \"package\": ";
  if (!file.in_image) {
    text += "null,\n";
  } else {
    PackageFacts facts = package_facts(file, path);
    std::string arguments = "null";
    if (facts.arguments) {
      arguments = "[";
      // The settings hold the arguments as one string; they are split here so that a reader of the
      // JSON gets them one by one. The text starts as "[", so a length above 1 means that an
      // argument is already in and a comma is due.
      for (const std::u16string &argument : split_fixed_arguments(*facts.arguments))
        arguments += (arguments.size() > 1 ? ", " : "") + json_string(argument);
      arguments += "]";
    }
    std::string cache = "null";
    // keep_versions goes out without quotes, as a number, while content and hard_links are
    // strings.
    if (facts.cache)
      cache = "{\"content\": " + json_string(facts.content) + ", \"keep_versions\": " +
              (facts.keep_versions ? printable(*facts.keep_versions) : "null") +
              ", \"hard_links\": " + json_string(facts.hard_links) + "}";
    text += "{\n";
    text += json_member("settings_fault",
                        facts.settings_fault.empty() ? "null" : json_string(facts.settings_fault));
    text += json_member("product", json_or_null(facts.product.value));
    text += json_member("company", json_or_null(facts.company.value));
    text += json_member("version", json_or_null(facts.version.value));
    text += json_member("subsystem", json_string(subsystem_text(facts.subsystem)));
    text += json_member("execution_level",
                        facts.execution_level ? json_string(*facts.execution_level) : "null");
    // The main library is the first entry, so the order of entries matters. The test for an empty
    // list comes before front(), which must not be called on one.
    text +=
        json_member("main_library",
                    facts.program || entries.empty() ? "null" : json_string(entries.front().first));
    text += json_member("program", json_or_null(facts.program));
    text += json_member("arguments", arguments);
    text += json_member("cache", cache);
    text += json_member("directory", json_string(*facts.directory.value));
    text += json_member("directory_is_default", facts.directory_is_default ? "true" : "false");
    text += json_member("progress", json_string(facts.progress), true);
    text += "  },\n";
  }
  text += "  \"entries\": [";
  // The comma goes before each entry but the first, so none is left after the last one.
  for (size_t i = 0; i < entries.size(); ++i)
    text += std::string(i ? "," : "") + "\n    {\"name\": " + json_string(entries[i].first) +
            ", \"size\": " + std::to_string(entries[i].second) + "}";
  // An empty list closes on the same line, as "[]".
  text += entries.empty() ? "],\n" : "\n  ],\n";
  // Variadic arguments are not converted to fit the pattern, so the three counters must stay 64
  // bits wide and unsigned to match PRIu64.
  text += format("  \"total\": {\"entries\": %" PRIu64 ", \"bytes\": %" PRIu64
                 ", \"payload_bytes\": %" PRIu64 "}\n}\n",
                 report.entries, report.content_bytes, report.payload_bytes);
  return text;
}

} // namespace peltra::pack
