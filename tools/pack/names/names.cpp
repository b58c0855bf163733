/*
 * Decides whether an entry name can exist on Windows and whether it clashes with names seen
 * before. name_fault splits a name at backslashes and tests each component, returning the first
 * fault as a message or an empty string. NameRegistry then compares upper-cased keys of whole
 * names and of their directories. Callers should run name_fault first, since the registry does not
 * check the form of a name.
 */
#include "tools/pack/names/names.h"

#include "tools/pack/errors.h"
#include "tools/pack/names/utf.h"

#include <algorithm>

namespace peltra::pack {

namespace {

std::string quoted(std::u16string_view text) {
  return "'" + printable(text) + "'";
}

// Only the unit is folded, so the wanted text must be given in upper case.
bool ascii_upper_equals(char16_t unit, char wanted) {
  if (unit >= u'a' && unit <= u'z')
    unit = static_cast<char16_t>(unit - u'a' + u'A');
  return unit == static_cast<char16_t>(wanted);
}

bool equals_ascii_ignoring_case(std::u16string_view text, std::string_view wanted) {
  if (text.size() != wanted.size())
    return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (!ascii_upper_equals(text[i], wanted[i]))
      return false;
  return true;
}

bool is_port_digit(char16_t unit) {
  // Windows also reserves COM and LPT with the superscript digits one to three.
  return (unit >= u'1' && unit <= u'9') || unit == u'\u00B9' || unit == u'\u00B2' ||
         unit == u'\u00B3';
}

} // namespace

// Looks only at what precedes the first dot, less trailing blanks: "nul .tar.gz" becomes "nul" and
// returns NUL. The result is empty for an ordinary name.
std::string reserved_device(std::u16string_view component) {
  std::u16string_view stem = component.substr(0, component.find(u'.'));
  while (!stem.empty() && stem.back() == u' ')
    stem.remove_suffix(1);
  for (const char *device : {"CON", "PRN", "AUX", "NUL"})
    if (equals_ascii_ignoring_case(stem, device))
      return device;
  // A port name is exactly three letters and one digit, so com1.txt is reserved but COM10 and COM0
  // are not.
  if (stem.size() == 4 && is_port_digit(stem[3])) {
    for (const char *prefix : {"COM", "LPT"})
      if (equals_ascii_ignoring_case(stem.substr(0, 3), prefix))
        return printable(stem);
  }
  return {};
}

namespace {

std::string character_fault(std::u16string_view component) {
  for (char16_t unit : component) {
    if (unit < 0x20)
      return quoted(component) + " contains a control character, which Windows forbids in " +
             "file names; rename it";
    // The backslash is not in this list because it has already served as the separator. The listed
    // characters are all ASCII, so the cast to char loses nothing.
    if (std::u16string_view(u"<>:\"|?*/").find(unit) != std::u16string_view::npos)
      return quoted(component) + " contains '" + static_cast<char>(unit) +
             "', a character Windows forbids in file names; rename it";
  }
  return {};
}

std::string component_fault(std::u16string_view component) {
  if (component.empty())
    return "the name has an empty component (two separators in a row, or one at the end)";
  // Tested before the rule on trailing dots, which would also catch these two but with a less
  // fitting message.
  if (component == u"." || component == u"..")
    return "the name has a '" + printable(component) +
           "' component; entries need plain relative names, and '..' would climb out of the " +
           "extraction directory";
  std::string fault = character_fault(component);
  if (!fault.empty())
    return fault;
  // back() needs a non-empty component, which the first test guarantees.
  if (component.back() == u'.' || component.back() == u' ')
    return quoted(component) + " ends in a " + (component.back() == u'.' ? "dot" : "blank") +
           ", which Windows drops from file names; rename it";
  std::string device = reserved_device(component);
  if (!device.empty())
    return quoted(component) + " is the Windows device name " + device +
           " (also with an extension); rename it";
  return {};
}

} // namespace

char16_t upper_case_unit(char16_t unit) {
  struct Run {
    char16_t first;
    char16_t last;
    int step;
    int distance;
  };
  static constexpr Run runs[] = {
#include "tools/pack/names/upper_case_table.inc"
  };
  const Run *end = runs + sizeof runs / sizeof runs[0];
  // Finds the first run that starts after the unit; the run before it is the only candidate. This
  // needs the table sorted by first.
  const Run *run =
      std::upper_bound(runs, end, unit, [](char16_t u, const Run &r) { return u < r.first; });
  if (run == runs)
    return unit;
  --run;
  // A run covers every step-th unit from first on: with step 2, first and first + 2 are mapped
  // while first + 1 stays as it is.
  if (unit > run->last || (unit - run->first) % run->step != 0)
    return unit;
  return static_cast<char16_t>(unit + run->distance);
}

namespace {

// What Windows compares: every unit upper-cased on its own (its file systems keep one upcase
// table for the 16-bit units and leave surrogates alone).
std::u16string case_key(std::u16string_view name) {
  std::u16string key(name);
  for (char16_t &unit : key)
    unit = upper_case_unit(unit);
  return key;
}

} // namespace

std::string name_fault(std::u16string_view name) {
  if (name.empty())
    return "the name is empty";
  if (name.size() > max_name_units)
    return "the name is " + std::to_string(name.size()) +
           " UTF-16 units long, more than the launcher's limit of " +
           std::to_string(max_name_units) +
           "; shorten it or move the file nearer the top of the application directory";
  if (name.front() == u'\\' || name.front() == u'/')
    return "the name is absolute; entry names must be relative to the application directory";
  size_t start = 0;
  while (true) {
    size_t end = name.find(u'\\', start);
    // For the last component end is npos, and substr cuts the huge count down to the rest of the
    // name. A trailing separator leaves an empty last component, which is refused.
    std::string fault = component_fault(name.substr(start, end - start));
    if (!fault.empty())
      return fault;
    if (end == std::u16string_view::npos)
      return {};
    start = end + 1;
  }
}

// Keeps files and directories under upper-cased keys, with the name to show in messages as the
// value. Three clashes are refused: the same file twice, a file named like a known directory, and
// a file used as a directory.
std::string NameRegistry::add(std::u16string_view name, const std::string &display) {
  std::u16string key = case_key(name);
  auto same = files_.find(key);
  if (same != files_.end())
    return "it is the same name as '" + same->second +
           "' on Windows, where case does not count; rename one of them";
  auto directory = directories_.find(key);
  if (directory != directories_.end())
    return "on Windows, where case does not count, it is also a directory of '" +
           directory->second + "'; rename one of them";
  // Tries each leading directory: for A\B\C.TXT the keys A and A\B are looked up among the files.
  for (size_t end = key.find(u'\\'); end != std::u16string::npos; end = key.find(u'\\', end + 1)) {
    auto file = files_.find(key.substr(0, end));
    if (file != files_.end())
      return "its directory is, on Windows, where case does not count, the file '" + file->second +
             "'; rename one of them";
  }
  // Recorded only after all checks, so a refused name leaves the registry unchanged. emplace keeps
  // an existing entry, so a directory shared by several files stays tied to the first of them.
  for (size_t end = key.find(u'\\'); end != std::u16string::npos; end = key.find(u'\\', end + 1))
    directories_.emplace(key.substr(0, end), display);
  files_.emplace(std::move(key), display);
  return {};
}

} // namespace peltra::pack
