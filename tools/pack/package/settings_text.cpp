/*
 * Turns a list of name and value pairs into the bytes of the settings resource and back, and
 * decides which values are acceptable. encode_settings writes values unchecked, so they have to
 * pass settings_value_fault beforehand; decode_settings runs that same check on each known name it
 * reads, then applies the rules that span several settings. The check hands a value on to the rule
 * for its setting, and an empty string coming back means no fault. No state is kept between calls:
 * the list belongs to the caller.
 */
#include "tools/pack/package/settings_text.h"

#include "tools/pack/names/names.h"
#include "tools/pack/names/utf.h"
#include "tools/pack/package/program_setting.h"

namespace peltra::pack {

namespace {

// Names without a case of their own, the cache and progress settings among them, fall to
// identity_setting_limit: 255 units pass, 256 do not.
size_t value_limit(const std::string &name) {
  if (name == setting::program)
    return max_name_units;
  if (name == setting::arguments)
    return arguments_setting_limit;
  return name == setting::directory ? directory_setting_limit : identity_setting_limit;
}

// The cache settings have one form each, which the packer writes and nothing else.
std::string cache_value_fault(const std::string &name, const std::u16string &value) {
  std::string shown = "'" + printable(value) + "'";
  if (name == setting::cache && value != u"1")
    return "it is " + shown + "; cache mode is on with '1' and off without the line";
  if (name == setting::content) {
    // Both the length and each unit must fit: '0123456789abcdef' passes, the same text with an
    // upper-case 'A' or one digit fewer does not.
    bool hex = value.size() == content_digits;
    for (char16_t unit : value)
      hex = hex && ((unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f'));
    if (!hex)
      return "it is " + shown + ", not " + std::to_string(content_digits) +
             " lower-case hexadecimal digits";
  }
  if (name == setting::keep_versions) {
    uint32_t number = 0;
    // Four digits at most keep number at 9999 or below, so it cannot overflow, and refusing a
    // leading '0' rules out zero as well as '007'. '1000' passes; '1001' gets through the digits
    // and fails on most_kept_versions. Reading value[0] relies on settings_value_fault having
    // turned away an empty value.
    bool digits = value.size() <= 4 && value[0] != u'0';
    for (size_t i = 0; digits && i < value.size(); ++i) {
      digits = value[i] >= u'0' && value[i] <= u'9';
      // For a unit that is no digit this sum is meaningless, but the loop stops there and digits
      // is tested before number.
      number = number * 10 + static_cast<uint32_t>(value[i] - u'0');
    }
    if (!digits || number > most_kept_versions)
      return "it is " + shown + ", not a whole number from 1 to " +
             std::to_string(most_kept_versions);
  }
  if (name == setting::hard_links && value != hard_links_off)
    return "it is " + shown + "; hard links are off with 'off' and on without the line";
  // The directory and identity settings also end here, having no form beyond the general checks.
  return {};
}

std::string progress_value_fault(const std::u16string &value) {
  if (value == progress_value::off || value == progress_value::splash)
    return {};
  return "it is '" + printable(value) +
         "'; the progress display is 'off' or 'splash', or the "
         "plain window without the line";
}

// A new setting must be listed here too, or decode_settings takes its line for an unknown one and
// keeps the value unchecked.
bool is_known(const std::u16string &name) {
  for (const char *known :
       {setting::directory, setting::company, setting::product, setting::version, setting::cache,
        setting::content, setting::keep_versions, setting::hard_links, setting::program,
        setting::arguments, setting::progress})
    if (name == std::u16string(known, known + std::char_traits<char>::length(known)))
      return true;
  return false;
}

} // namespace

void put_setting(PackageSettings &settings, const std::string &name, const std::u16string &value) {
  for (auto &[present, old] : settings)
    if (present == name) {
      old = value;
      return;
    }
  settings.emplace_back(name, value);
}

// The result points into the list, so adding or erasing a setting can leave it dangling.
const std::u16string *find_setting(const PackageSettings &settings, const std::string &name) {
  for (const auto &[present, value] : settings)
    if (present == name)
      return &value;
  return nullptr;
}

void erase_setting(PackageSettings &settings, const std::string &name) {
  for (auto at = settings.begin(); at != settings.end(); ++at)
    if (at->first == name) {
      // The erase invalidates the iterator, so the loop must not go on after it.
      settings.erase(at);
      return;
    }
}

std::string settings_value_fault(const std::string &name, const std::u16string &value) {
  if (value.empty())
    return "it is empty";
  if (value.size() > value_limit(name))
    return "it is " + std::to_string(value.size()) + " UTF-16 units long, more than the " +
           std::to_string(value_limit(name)) + " the launcher holds";
  // A line feed would end the value's line early once encoded, and decode_settings refuses a line
  // with a zero unit.
  if (value.find(u'\0') != std::u16string::npos || value.find(u'\n') != std::u16string::npos)
    return "it holds a zero unit or a line feed";
  if (name == setting::program)
    return program_setting_fault(value);
  if (name == setting::arguments)
    return arguments_setting_fault(value);
  if (name == setting::progress)
    return progress_value_fault(value);
  return cache_value_fault(name, value);
}

std::vector<unsigned char> encode_settings(const PackageSettings &settings) {
  std::u16string text;
  for (const auto &[name, value] : settings)
    text += utf8_to_utf16(name).value_or(u"") + u"=" + value + u"\n";
  std::vector<unsigned char> bytes;
  for (char16_t unit : text) {
    // Low byte first: 'A' (0x0041) becomes the bytes 41 00.
    bytes.push_back(static_cast<unsigned char>(unit));
    bytes.push_back(static_cast<unsigned char>(unit >> 8));
  }
  return bytes;
}

std::optional<PackageSettings> decode_settings(const std::vector<unsigned char> &bytes,
                                               std::string &fault) {
  if (bytes.size() % 2 != 0) {
    fault = "its size is odd (" + std::to_string(bytes.size()) + " bytes), so it is not UTF-16";
    return std::nullopt;
  }
  std::u16string text;
  for (size_t i = 0; i < bytes.size(); i += 2)
    text += static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
  PackageSettings settings;
  size_t start = 0, line = 1;
  // An empty resource skips the loop and yields an empty list, not a fault. The line count
  // advances in the loop header so that the continue for an unknown name still counts its line.
  for (; start < text.size(); ++line) {
    size_t end = text.find(u'\n', start);
    std::string where = "line " + std::to_string(line);
    if (end == std::u16string::npos) {
      fault = where + " has no line feed at its end";
      return std::nullopt;
    }
    std::u16string content = text.substr(start, end - start);
    start = end + 1;
    // The first '=' divides the line, so a value may hold more of them: 'arguments=--level=3'
    // gives '--level=3'.
    size_t equals = content.find(u'=');
    if (content.find(u'\0') != std::u16string::npos) {
      fault = where + " holds a zero unit";
      return std::nullopt;
    }
    if (equals == std::u16string::npos || equals == 0) {
      fault = where + " is not name=value";
      return std::nullopt;
    }
    std::u16string name = content.substr(0, equals), value = content.substr(equals + 1);
    if (!is_known(name)) {
      // An unknown name skips the value checks and the duplicate check, so its value may be empty
      // or of any length.
      settings.emplace_back(utf16_to_utf8(name).value_or(printable(name)), value);
      continue;
    }
    // Narrowing each unit to char loses nothing, because is_known has matched the name against
    // plain ASCII.
    std::string known(name.begin(), name.end());
    std::string value_fault = settings_value_fault(known, value);
    if (find_setting(settings, known))
      value_fault = "it is the second '" + known + "'";
    if (!value_fault.empty()) {
      fault = where + " ('" + known + "'): " + value_fault;
      return std::nullopt;
    }
    settings.emplace_back(known, value);
  }
  // These rules wait until the whole text is read, since the lines may come in any order.
  if (find_setting(settings, setting::arguments) && !find_setting(settings, setting::program)) {
    fault = "it holds fixed arguments ('arguments') but names no program ('program')";
    return std::nullopt;
  }
  // Cache mode needs its content value, and the cache's settings need cache mode.
  bool cache = find_setting(settings, setting::cache) != nullptr;
  if (cache && !find_setting(settings, setting::content)) {
    fault = "it is in cache mode ('cache') but has no content value ('content')";
    return std::nullopt;
  }
  for (const char *name : {setting::content, setting::keep_versions})
    if (!cache && find_setting(settings, name)) {
      fault = "it holds '" + std::string(name) +
              "', which belongs to cache mode, but is not in "
              "cache mode ('cache')";
      return std::nullopt;
    }
  return settings;
}

} // namespace peltra::pack
