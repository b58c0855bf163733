/*
 * Turns option text into checked values, or throws a UsageError that names the option and says
 * what to give instead. A version is kept in two forms: four 16-bit parts, from which the version
 * block and the manifest are written, and the text as typed, which goes into the settings. Nothing
 * is kept between calls.
 */
#include "tools/pack/package/identity_options.h"

#include "tools/pack/errors.h"
#include "tools/pack/names/utf.h"

namespace peltra::pack {

std::u16string PackageVersion::four_parts() const {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i)
    text += (i ? "." : "") + std::to_string(parts[i]);
  return std::u16string(text.begin(), text.end());
}

PackageVersion parse_package_version(const std::string &text) {
  auto refuse = [&](const std::string &why) -> PackageVersion {
    throw UsageError("--version '" + printable(text) + "': " + why +
                     "; give one to four numbers from 0 to 65535 separated by dots, "
                     "such as 4.17.3");
  };
  PackageVersion version;
  size_t part = 0, start = 0;
  while (true) {
    if (part == version.parts.size())
      return refuse("it has more than four parts");
    size_t end = text.find('.', start);
    std::string digits = text.substr(start, end == std::string::npos ? end : end - start);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
      return refuse("part " + std::to_string(part + 1) + " is not a number");
    uint32_t value = 0;
    // The limit is tested after each digit, so value stays at or below 655359 and a long run of
    // digits cannot wrap round to a small number.
    for (char digit : digits)
      if ((value = value * 10 + static_cast<uint32_t>(digit - '0')) > 65535)
        return refuse("part " + std::to_string(part + 1) +
                      " is larger than 65535, which the "
                      "version resource cannot hold");
    version.parts[part++] = static_cast<uint16_t>(value);
    if (end == std::string::npos)
      break;
    // After a trailing dot start equals the text's size, so the next part is empty: "4." is
    // refused because part 2 is not a number.
    start = end + 1;
  }
  version.text = std::u16string(text.begin(), text.end());
  return version;
}

std::u16string option_text(const std::string &option, const std::string &value, size_t limit) {
  std::optional<std::u16string> text = utf8_to_utf16(value);
  std::string shown = option + " '" + printable(value) + "': ";
  if (!text)
    throw UsageError(shown + "the text is not valid UTF-8");
  if (text->empty())
    throw UsageError(option + " wants a text that is not empty; leave the option out for the "
                              "stub's own value");
  for (char16_t unit : *text)
    if (unit < 0x20 || unit == 0x7F)
      throw UsageError(shown + "the text holds a control character (a line feed, a tab...); "
                               "give it on one line without them");
  // Counted in UTF-16 units, so a character outside the basic plane takes two.
  if (text->size() > limit)
    throw UsageError(shown + "the text is " + std::to_string(text->size()) +
                     " UTF-16 units long, more than the " + std::to_string(limit) +
                     " the launcher holds; shorten it");
  return *text;
}

} // namespace peltra::pack
