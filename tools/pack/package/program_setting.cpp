/*
 * Turns the program path and the argument texts of the command line into the values of the two
 * settings, and checks such values. A path needs program_entry_name alone; an argument goes
 * through fixed_argument, which resolves its braces, and then with the others through
 * join_fixed_arguments, which quotes them. split_fixed_arguments undoes that quoting, and
 * arguments_setting_fault relies on the two being inverses, so a change to one needs its
 * counterpart in the other. Nothing is kept between calls: bad options throw a UsageError, bad
 * values yield a text that names the fault.
 */
#include "tools/pack/package/program_setting.h"

#include "tools/pack/errors.h"
#include "tools/pack/names/names.h"
#include "tools/pack/names/utf.h"

#include <algorithm>
#include <optional>

namespace peltra::pack {

const char16_t extraction_directory_variable[] = u"{EXTRACTION_DIR}";

namespace {

constexpr std::u16string_view variable(extraction_directory_variable);

// The names of the directory spec's variables: in an argument they are a mistake, not text.
constexpr std::u16string_view spec_variables[] = {
    u"TEMP",    u"HOME",    u"CACHE_DIR", u"PID",          u"TIME",        u"COMPANY",
    u"PRODUCT", u"VERSION", u"PROGRAM",   u"PROGRAM_BASE", u"PROGRAM_DIR",
};

char16_t ascii_upper(char16_t unit) {
  return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
}

// Only `text` is folded, so `wanted` must be given in upper case or a letter in it can never
// match.
bool equals_ignoring_case(std::u16string_view text, std::u16string_view wanted) {
  if (text.size() != wanted.size())
    return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (ascii_upper(text[i]) != wanted[i])
      return false;
  return true;
}

// An empty argument has to become "" because bare blanks would make it vanish when the line is
// split.
bool needs_quotes(const std::u16string &argument) {
  return argument.empty() || argument.find_first_of(u" \t\n\v\"") != std::u16string::npos ||
         argument.find(variable) != std::u16string::npos;
}

// The quoting of the launcher's command line: 2n backslashes before a closing quote, 2n + 1
// before a literal one, other backslashes as they are.
std::u16string quoted(const std::u16string &argument) {
  if (!needs_quotes(argument))
    return argument;
  std::u16string out = u"\"";
  size_t backslashes = 0;
  for (char16_t unit : argument) {
    if (unit == u'\\') {
      ++backslashes;
      continue;
    }
    // The backslashes held back are written once it is known what follows them: a\"b, with one
    // backslash before the quote, gets 2 * 1 + 1 = 3 there.
    out.append(unit == u'"' ? 2 * backslashes + 1 : backslashes, u'\\');
    out += unit;
    backslashes = 0;
  }
  // Backslashes at the end stand before the closing quote, so they are doubled; otherwise the last
  // one would turn that quote into text.
  out.append(2 * backslashes, u'\\');
  return out + u"\"";
}

} // namespace

std::u16string program_entry_name(const std::string &path) {
  std::optional<std::u16string> converted = utf8_to_utf16(path);
  if (!converted)
    throw UsageError("--program '" + printable(path) + "': the path is not valid UTF-8");
  std::u16string name = *converted;
  for (char16_t &unit : name)
    if (unit == u'/')
      unit = u'\\';
  // Runs after the slashes are turned, since it looks for the backslash form only: ././bin/app.exe
  // ends as bin\app.exe, and ./ ends empty, which is refused below.
  while (name.compare(0, 2, u".\\") == 0)
    name.erase(0, 2);
  std::string fault = name.empty() ? "it names no file" : name_fault(name);
  if (!fault.empty())
    throw UsageError("--program '" + printable(path) +
                     "' names the program by its path below the application directory, such "
                     "as bin/app.exe: " +
                     fault);
  return name;
}

std::u16string fixed_argument(const std::string &text) {
  std::optional<std::u16string> converted = utf8_to_utf16(text);
  std::string shown = "--argument '" + printable(text) + "': ";
  if (!converted)
    throw UsageError(shown + "the text is not valid UTF-8");
  const std::u16string &given = *converted;
  const std::string how = "; the one variable of a fixed argument is " + printable(variable) +
                          " (the extraction directory, in any case), and a brace of the text "
                          "is written twice: {{ for {, }} for }";
  std::u16string argument;
  std::vector<size_t> variables; // where the argument holds the variable
  for (size_t i = 0; i < given.size();) {
    char16_t unit = given[i];
    if (unit < 0x20 || unit == 0x7F)
      throw UsageError(shown + "the text holds a control character (a line feed, a tab...); "
                               "give it without them");
    // Tested before the single braces, so pairs are taken from the left: {{{EXTRACTION_DIR}}}
    // gives a brace, the variable and a brace.
    bool doubled = (unit == u'{' || unit == u'}') && i + 1 < given.size() && given[i + 1] == unit;
    if (doubled) {
      argument += unit;
      i += 2;
      continue;
    }
    if (unit == u'}')
      throw UsageError(shown + "the '}' at position " + std::to_string(i + 1) +
                       " closes no variable" + how);
    if (unit != u'{') {
      argument += unit;
      ++i;
      continue;
    }
    size_t close = given.find(u'}', i);
    if (close == std::u16string::npos)
      throw UsageError(shown + "the '{' at position " + std::to_string(i + 1) +
                       " opens a variable that is never closed" + how);
    std::u16string_view inside = std::u16string_view(given).substr(i + 1, close - i - 1);
    if (!equals_ignoring_case(inside, variable.substr(1, variable.size() - 2))) {
      std::string named = "'{" + printable(inside) + "}' ";
      for (std::u16string_view name : spec_variables)
        if (equals_ignoring_case(inside, name))
          throw UsageError(shown + named +
                           "is a variable of the directory spec (--directory), not of a fixed "
                           "argument" +
                           how);
      throw UsageError(shown + named + "is not a variable" + how);
    }
    // The position is taken before the variable is appended, so it is where the variable will
    // start. The search after the loop accepts the variable at these positions only;
    // {{EXTRACTION_DIR}} yields the same text at 0 with no position noted and is refused.
    variables.push_back(argument.size());
    argument += variable;
    i = close + 1;
  }
  // Braces of the text that spell the variable would be expanded all the same.
  for (size_t at = argument.find(variable); at != std::u16string::npos;
       at = argument.find(variable, at + 1))
    if (std::find(variables.begin(), variables.end(), at) == variables.end())
      throw UsageError(shown + "the braces of the text spell " + printable(variable) +
                       ", which the launcher expands wherever it stands: a fixed argument "
                       "cannot hold it as text");
  return argument;
}

std::u16string join_fixed_arguments(const std::vector<std::u16string> &arguments) {
  std::u16string line;
  for (size_t i = 0; i < arguments.size(); ++i)
    line += (i ? u" " : u"") + quoted(arguments[i]);
  return line;
}

// The Windows splitting rules for the arguments after the program name.
std::vector<std::u16string> split_fixed_arguments(const std::u16string &value) {
  std::vector<std::u16string> out;
  const size_t end = value.size();
  auto blank = [&](size_t i) { return value[i] == u' ' || value[i] == u'\t'; };
  // Each round reads one argument; the way out is the end of the value after blanks, so trailing
  // blanks add no argument.
  for (size_t i = 0;;) {
    while (i < end && blank(i))
      ++i;
    if (i == end)
      return out;
    std::u16string argument;
    bool in_quotes = false;
    while (i < end && (in_quotes || !blank(i))) {
      size_t backslashes = 0;
      for (; i < end && value[i] == u'\\'; ++i)
        ++backslashes;
      if (i < end && value[i] == u'"') {
        // Half of the backslashes before a quote are kept. An odd count makes the quote text, an
        // even one makes it open or close: three give one backslash and a literal quote.
        argument.append(backslashes / 2, u'\\');
        if (backslashes % 2 == 1)
          argument += u'"';
        else
          in_quotes = !in_quotes;
        ++i;
        continue;
      }
      argument.append(backslashes, u'\\');
      if (i < end && (in_quotes || !blank(i)))
        argument += value[i++];
    }
    out.push_back(argument);
  }
}

std::string program_setting_fault(const std::u16string &value) {
  return name_fault(value);
}

std::string arguments_setting_fault(const std::u16string &value) {
  for (char16_t unit : value)
    if (unit < 0x20 || unit == 0x7F)
      return "it holds a control character";
  // Splitting and joining again must give the same text, which refuses needless quotes ("a" comes
  // back as a), a second blank between arguments and an unquoted variable. An empty value passes
  // as no arguments.
  if (join_fixed_arguments(split_fixed_arguments(value)) != value)
    return "it is not written as the packer writes fixed arguments (each quoted by the "
           "launcher's rules, one that names " +
           printable(variable) + " in double quotes, one blank between them)";
  return {};
}

} // namespace peltra::pack
