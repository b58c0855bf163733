/*
 * Turns the package's settings resource, UTF-16 lines of the form name=value, into static buffers
 * that the rest of the launcher reads through small accessors. Reading locates the resource and
 * hands its bytes to the parser, which empties the buffers, fills them line by line through one
 * table and then checks the settings against each other. A malformed text leaves every setting
 * empty, so no half-read mixture is seen. The accessors do no checking of their own and give
 * defaults until a parse has succeeded, so reading has to come first.
 */
#include "launcher/package/package_settings.h"

#include "paths/package_identity.h"
#include "runtime/runtime.h"
#include "runtime/win32.h"

wchar_t package_directory_spec[package_directory_spec_capacity];

enum : unsigned { content_id_units = 16, keep_versions_most = 1000 };

static wchar_t cache_text[8];
static wchar_t content_text[content_id_units + 2];
static wchar_t keep_versions_text[8];
// The number parsed from keep_versions_text; 0 means the setting is absent, since a given value
// must lie between 1 and 1000.
static unsigned keep_versions;
static wchar_t hard_links_text[8];
static wchar_t program_text[package_program_capacity];
static wchar_t arguments_text[package_arguments_capacity];
static wchar_t progress_text[8];

static const wchar_t default_directory_spec[] = L"{TEMP}\\onefile_{PID}_{TIME}";

struct setting {
  const wchar_t *name;
  wchar_t *value;
  size_t capacity;
};

// The known settings, each read into its own buffer. A buffer that is no longer empty has been
// set, which is how a repeated name shows.
static const setting settings[] = {
    {L"directory", package_directory_spec, package_directory_spec_capacity},
    {L"company", package_identity.company, package_identity_value_capacity},
    {L"product", package_identity.product, package_identity_value_capacity},
    {L"version", package_identity.version, package_identity_value_capacity},
    {L"cache", cache_text, sizeof cache_text / sizeof cache_text[0]},
    {L"content", content_text, sizeof content_text / sizeof content_text[0]},
    {L"keep-versions", keep_versions_text,
     sizeof keep_versions_text / sizeof keep_versions_text[0]},
    {L"hard-links", hard_links_text, sizeof hard_links_text / sizeof hard_links_text[0]},
    {L"program", program_text, package_program_capacity},
    {L"arguments", arguments_text, package_arguments_capacity},
    {L"progress", progress_text, sizeof progress_text / sizeof progress_text[0]},
};

// Puts the unit together from two bytes, low byte first, so the text needs no alignment. The index
// counts units, not bytes, and the caller keeps it in range.
static wchar_t unit_at(const unsigned char *bytes, size_t index) {
  return static_cast<wchar_t>(bytes[2 * index] | bytes[2 * index + 1] << 8);
}

static bool names_match(const unsigned char *bytes, size_t start, size_t end, const wchar_t *name) {
  size_t i = 0;
  for (; start + i < end; ++i)
    if (name[i] == 0 || unit_at(bytes, start + i) != name[i])
      return false;
  // The name must end where the range ends: "cach" runs out of units while `name` still has its
  // "e", and is no match for "cache".
  return name[i] == 0;
}

// Emptying the first unit is enough, because an empty string is what marks a setting as not set.
// The table also covers the package identity, which is therefore reset too.
static void clear_settings(void) {
  for (const setting &known : settings)
    known.value[0] = 0;
  keep_versions = 0;
}

static bool is_lower_hex(wchar_t unit) {
  return (unit >= L'0' && unit <= L'9') || (unit >= L'a' && unit <= L'f');
}

// The package's content id names its cache directory, so it is taken exactly as the packer
// writes it: 16 lower-case hex digits.
static bool content_id_is_sound(void) {
  size_t length = rt_wcslen(content_text);
  if (length != content_id_units)
    return false;
  for (size_t i = 0; i < length; ++i)
    if (!is_lower_hex(content_text[i]))
      return false;
  return true;
}

// Decimal without leading zeros, as the packer writes it.
static bool read_keep_versions(void) {
  if (keep_versions_text[0] == L'0')
    return false;
  unsigned value = 0;
  for (const wchar_t *unit = keep_versions_text; *unit != 0; ++unit) {
    if (!rt_iswdigit(*unit))
      return false;
    value = value * 10 + static_cast<unsigned>(*unit - L'0');
    // Checked after each digit, so the value cannot overflow however many digits follow: "1001" is
    // refused at its fourth digit, "1000" passes.
    if (value > keep_versions_most)
      return false;
  }
  keep_versions = value;
  return value >= 1;
}

// Cache mode needs its content id; the others belong to cache mode only.
static bool cache_settings_are_sound(void) {
  if (cache_text[0] == 0)
    return content_text[0] == 0 && keep_versions_text[0] == 0 && hard_links_text[0] == 0;
  if (!rt_wcsequal(cache_text, L"1") || !content_id_is_sound())
    return false;
  if (hard_links_text[0] != 0 && !rt_wcsequal(hard_links_text, L"off"))
    return false;
  return keep_versions_text[0] == 0 || read_keep_versions();
}

// Fixed arguments serve a program only.
static bool program_settings_are_sound(void) {
  return program_text[0] != 0 || arguments_text[0] == 0;
}

static bool progress_setting_is_sound(void) {
  return progress_text[0] == 0 || rt_wcsequal(progress_text, L"off") ||
         rt_wcsequal(progress_text, L"splash");
}

// One line: units [start, end) of the text, without its line feed.
static bool parse_line(const unsigned char *bytes, size_t start, size_t end) {
  size_t equals = start;
  while (equals < end && unit_at(bytes, equals) != L'=')
    ++equals;
  // A line needs a "=" with a name before it, so a blank line makes the whole text malformed. Only
  // the first "=" separates; later ones belong to the value.
  if (equals == end || equals == start)
    return false;
  for (const setting &known : settings) {
    if (!names_match(bytes, start, equals, known.name))
      continue;
    // For "cache=1" at start 0, equals is 5 and end is 7, which leaves a length of 1. Nothing is
    // trimmed, so a carriage return before the line feed would become part of the value.
    size_t length = end - equals - 1;
    // An empty value would read as "not set", so it is as malformed as a repeated name.
    if (known.value[0] != 0 || length == 0 || length >= known.capacity)
      return false;
    for (size_t i = 0; i < length; ++i)
      known.value[i] = unit_at(bytes, equals + 1 + i);
    known.value[length] = 0;
    return true;
  }
  // A name that is not in the table is passed over, whatever its value, and does not make the text
  // unusable.
  return true;
}

// Empty input is valid and leaves all defaults in place.
bool parse_package_settings(const unsigned char *bytes, size_t size) {
  clear_settings();
  if (size % 2 != 0)
    return false;
  size_t units = size / 2;
  size_t start = 0;
  for (size_t i = 0; i < units; ++i) {
    wchar_t unit = unit_at(bytes, i);
    // Values are kept as zero-terminated strings, so a zero unit inside one would silently cut it
    // short.
    if (unit == 0) {
      clear_settings();
      return false;
    }
    if (unit != L'\n')
      continue;
    if (!parse_line(bytes, start, i)) {
      clear_settings();
      return false;
    }
    start = i + 1;
  }
  // Text after the last line feed is a line cut short.
  if (start != units || !cache_settings_are_sound() || !program_settings_are_sound() ||
      !progress_setting_is_sound()) {
    clear_settings();
    return false;
  }
  return true;
}

bool package_cache_mode(void) {
  return cache_text[0] != 0;
}

const wchar_t *package_content_id(void) {
  return content_text;
}

unsigned package_keep_versions(void) {
  return keep_versions;
}

// Sharing is the default: "off" is the one value that the parser accepts for this setting.
bool package_shares_files(void) {
  return hard_links_text[0] == 0;
}

const wchar_t *package_program(void) {
  return program_text;
}

const wchar_t *package_program_arguments(void) {
  return arguments_text;
}

package_progress_display package_progress(void) {
  if (rt_wcsequal(progress_text, L"off"))
    return progress_off;
  return rt_wcsequal(progress_text, L"splash") ? progress_splash : progress_plain;
}

bool read_package_settings(void) {
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(28), MAKEINTRESOURCEA(10));
  // A package without the resource is usable and runs on the defaults; only a resource that cannot
  // be loaded or parsed counts as a failure.
  if (found == nullptr)
    return true;
  HGLOBAL loaded = LoadResource(nullptr, found);
  const void *start = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (start == nullptr)
    return false;
  return parse_package_settings(static_cast<const unsigned char *>(start),
                                SizeofResource(nullptr, found));
}

// After a failed parse this gives the default, so the caller still has a spec to expand before the
// failure is reported.
const wchar_t *extraction_directory_spec(void) {
  return package_directory_spec[0] != 0 ? package_directory_spec : default_directory_spec;
}

// The same "directory" setting serves both modes; only the default differs. This one has no {PID}
// or {TIME}, so the spec does not vary from run to run on their account.
const wchar_t *cache_folder_spec(void) {
  return package_directory_spec[0] != 0 ? package_directory_spec
                                        : L"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}";
}
