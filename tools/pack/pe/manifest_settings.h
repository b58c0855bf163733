#pragma once
// What a package may say in the launcher's application manifest: the execution level that the
// system grants when the process starts, its DPI awareness and its process code page. In the
// DLL form the application runs in the launcher's process, so these are the application's.
// Each change touches the bytes of the setting it makes and leaves every other byte as it was;
// a manifest given whole in place of the launcher's is checked for what the launcher needs.
#include "tools/pack/pe/manifest_xml.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peltra::pack {

enum class ExecutionLevel { as_invoker, highest_available, require_administrator };

// "asInvoker", "highestAvailable", "requireAdministrator": the manifest's own words.
const char *execution_level_name(ExecutionLevel level);
// The level of one of those words, exactly as written; nothing for any other text.
std::optional<ExecutionLevel> execution_level_named(std::string_view name);

enum class DpiAwareness {
  // dpiAwareness "PerMonitorV2, PerMonitor" (Windows 10 1607 and later take the first they
  // know) and dpiAware "true/pm" (per monitor on Windows 8.1, system aware before it).
  per_monitor_v2,
  // dpiAwareness "unaware" and dpiAware "false": the system scales the windows as bitmaps.
  unaware,
};

struct ManifestSettings {
  std::optional<ExecutionLevel> execution_level;
  std::optional<DpiAwareness> dpi_awareness;
  bool utf8_code_page = false; // activeCodePage "UTF-8" (Windows 10 1903 and later)

  bool any() const { return execution_level || dpi_awareness || utf8_code_page; }
};

// The packer reads no manifest longer than this (a manifest file, a stub's or a program's).
constexpr size_t largest_manifest = 1 << 20;

// What the package changes in a manifest: its settings and its own identity (an empty name or
// version leaves that one as it is).
struct ManifestChanges {
  ManifestSettings settings;
  std::string name;
  std::string version;
};

// Throws a Failure naming `what` when `root` is no <assembly>, which settings are made in.
void check_manifest_root(const XmlElement &root, const std::string &what);

// `text`, read once as `document`, with every change made in one pass: each setting in the
// element where Windows reads it (requestedExecutionLevel's level in trustInfo; dpiAware,
// dpiAwareness and activeCodePage in the windowsSettings of the asm.v3 application element),
// and the identity as manifest_identity.h makes it. An element that is missing is added (with
// the elements around it that are missing too, once for all the settings that need them), in
// the layout of its neighbours; one that is there gets its value in place of the old one.
// Every other byte stays. Throws a Failure naming `what` when the root is no <assembly>, or
// an identity is given and the manifest has none of its own.
std::string change_manifest(const std::string &text, const XmlDocument &document,
                            const ManifestChanges &changes, const std::string &what);

// change_manifest of the settings alone, on `manifest` parsed here.
std::string apply_manifest_settings(const std::string &manifest, const ManifestSettings &settings,
                                    const std::string &what);

// A manifest resource as Windows reads it, UTF-8 or UTF-16 with its byte order mark: its text
// in UTF-8 and its document.
struct ReadManifest {
  std::string text;
  bool from_utf16 = false;
  XmlDocument document;
};

// Throws a Failure naming `what` when `bytes` are longer than largest_manifest or not a
// well-formed manifest in either encoding.
ReadManifest read_manifest(const std::string &bytes, const std::string &what);

// The execution level that `manifest` requests; nothing when it requests none. Reads it as
// read_manifest does: for a program's own manifest. Throws a Failure naming `what` when
// read_manifest does, or when it names a level Windows does not know.
std::optional<ExecutionLevel> read_execution_level(const std::string &manifest,
                                                   const std::string &what);

// What a manifest that replaces the launcher's must keep, each fault a line that says what to
// add; empty when it serves: well-formed UTF-8 XML whose root is <assembly> of
// urn:schemas-microsoft-com:asm.v1 with manifestVersion "1.0"; its own assemblyIdentity (type
// win32, a name, a four-part version); every supportedOS of the launcher's (Windows Vista, 7,
// 8, 8.1 and 10), so that the system runs it without the compatibility shims of older
// systems; longPathAware true, for the launcher's paths beyond 260 units; and a
// requestedExecutionLevel, without which Windows guesses installers by their names and asks
// for elevation. The first form reads the text; the second takes its parsed root.
std::vector<std::string> replacement_manifest_faults(const std::string &manifest);
std::vector<std::string> replacement_manifest_faults(const XmlElement &root);

} // namespace peltra::pack
