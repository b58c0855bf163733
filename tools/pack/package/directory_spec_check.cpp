/*
 * Reviews a directory spec, such as {TEMP}\run_{PID}_{TIME}, before it goes into a package, and
 * explains what would keep the launcher from using it. The Reviewer splits the spec into literals
 * and variable references, checks where it begins, then the characters of literals and known
 * values. After that it replaces each variable by a sample and looks at the resulting folder
 * names. The steps share the list of pieces and the growing review, and each relies on what the
 * earlier ones have ruled out, so their order matters. Run directories must also differ from start
 * to start, while cache folders must not.
 */
#include "tools/pack/package/directory_spec_check.h"

#include "tools/pack/names/names.h"
#include "tools/pack/names/utf.h"
#include "tools/pack/package/settings_text.h"

#include <string_view>

namespace peltra::pack {

namespace {

// The values serve as indexes into Reviewer's checked_, which has room for eleven; a new variable
// needs a row in known_variables and a longer checked_.
enum class Variable {
  temp,
  program,
  program_base,
  program_dir,
  pid,
  home,
  cache_dir,
  company,
  product,
  version,
  time
};

struct Known {
  const char *name;
  Variable variable;
};

// The launcher's eleven names, compared without regard to ASCII case.
constexpr Known known_variables[] = {
    {"TEMP", Variable::temp},
    {"PROGRAM", Variable::program},
    {"PROGRAM_BASE", Variable::program_base},
    {"PROGRAM_DIR", Variable::program_dir},
    {"PID", Variable::pid},
    {"HOME", Variable::home},
    {"CACHE_DIR", Variable::cache_dir},
    {"COMPANY", Variable::company},
    {"PRODUCT", Variable::product},
    {"VERSION", Variable::version},
    {"TIME", Variable::time},
};

// A piece of the spec: literal text, or one variable reference.
struct Piece {
  bool is_variable = false;
  // Not empty in any piece: split drops empty literals, and a reference has at least its braces.
  // ends_folder relies on this when it takes the first unit.
  std::u16string text; // the literal, or the reference as written with its braces
  // Has a meaning only when is_variable is set.
  Variable variable = Variable::temp;
};

// Only a to z are folded, so {temp} and {Temp} both match TEMP. The lengths are compared first,
// which keeps the index inside both names.
std::optional<Variable> find_variable(const std::u16string &name) {
  for (const Known &known : known_variables) {
    std::string_view wanted = known.name;
    bool same = name.size() == wanted.size();
    for (size_t i = 0; same && i < name.size(); ++i) {
      char16_t unit = name[i];
      if (unit >= u'a' && unit <= u'z')
        unit = static_cast<char16_t>(unit - u'a' + u'A');
      same = unit == static_cast<char16_t>(wanted[i]);
    }
    if (same)
      return known.variable;
  }
  return std::nullopt;
}

// These expand to a whole folder path, so add_reference refuses them after another piece, and
// start accepts no other variable at the beginning.
bool is_absolute_start(Variable v) {
  return v == Variable::temp || v == Variable::home || v == Variable::cache_dir;
}

// Known here only to get a message of their own; add_reference makes no piece of them, so the
// later steps do not meet them.
bool is_program(Variable v) {
  return v == Variable::program || v == Variable::program_base || v == Variable::program_dir;
}

std::string quoted(std::u16string_view text) {
  return "'" + printable(text) + "'";
}

// Good for one review: the pieces, flags and faults pile up in the object. It keeps references to
// the spec and the values, which must outlive it.
class Reviewer {
public:
  Reviewer(const std::u16string &spec, const SpecValues &values, SpecUse use)
      : spec_(spec), values_(values), cache_(use == SpecUse::cache_folder) {}

  SpecReview review() {
    if (spec_.size() > directory_setting_limit)
      fault("it is " + std::to_string(spec_.size()) + " UTF-16 units long, more than the " +
            std::to_string(directory_setting_limit) + " the launcher holds");
    // Both tests are needed: split returns false for braces that do not pair, but true after a
    // reference that add_reference refused. Past this line there is at least one piece, which
    // start takes for granted.
    if (!split() || !review_.faults.empty())
      return review_;
    // The offset is usable only when start reported no fault; otherwise it may be npos.
    size_t rest = start();
    if (!review_.faults.empty())
      return review_;
    check_literals();
    check_values();
    // Folder names are compared part by part with the spec as written, and that works only if no
    // value brings in a backslash of its own. Any fault so far therefore skips this step.
    if (review_.faults.empty())
      check_folders(rest);
    // A cache folder has to be the same at each start, and add_reference has already refused {PID}
    // and {TIME} there.
    if (!cache_)
      check_uniqueness();
    return review_;
  }

private:
  void fault(const std::string &text) { review_.faults.push_back(text); }

  // Into pieces; false when the braces do not pair up.
  bool split() {
    std::u16string literal;
    for (size_t i = 0; i < spec_.size(); ++i) {
      char16_t unit = spec_[i];
      // A '}' that closes a reference is not seen here, because the loop jumps over the whole
      // reference. Positions in messages count from 1.
      if (unit == u'}') {
        fault("the '}' at position " + std::to_string(i + 1) +
              " closes no reference (a spec holds no literal brace)");
        return false;
      }
      if (unit != u'{') {
        literal += unit;
        continue;
      }
      // Looks for either brace, so that in "{TEMP{PID}" the second '{' is reported instead of
      // being taken into the name.
      size_t close = spec_.find_first_of(u"{}", i + 1);
      if (close == std::u16string::npos || spec_[close] == u'{') {
        fault("the '{' at position " + std::to_string(i + 1) + " opens a reference that " +
              (close == std::u16string::npos ? "is never closed" : "another '{' interrupts"));
        return false;
      }
      // The literal goes in before the reference to keep the spec's order, and so that
      // add_reference can tell from pieces_ whether something stands in front. {TEMP}\a_{PID}
      // becomes {TEMP}, "\a_" and {PID}; two literals are never neighbours.
      if (!literal.empty())
        pieces_.push_back({false, literal});
      literal.clear();
      add_reference(spec_.substr(i, close + 1 - i));
      // Leaves `i` on the closing brace, and the loop's own step moves past it.
      i = close;
    }
    if (!literal.empty())
      pieces_.push_back({false, literal});
    return true;
  }

  void add_reference(const std::u16string &reference) {
    // Takes off the braces. "{}" leaves an empty name, which matches no variable and is refused
    // below.
    std::optional<Variable> variable = find_variable(reference.substr(1, reference.size() - 2));
    if (!variable) {
      fault(quoted(reference) + " is not a variable of the directory spec; its variables are " +
            (cache_ ? "{TEMP}, {HOME}, {CACHE_DIR}, {COMPANY}, {PRODUCT} and {VERSION}"
                    : "{TEMP}, {HOME}, {CACHE_DIR}, {PID}, {TIME}, {COMPANY}, {PRODUCT} and "
                      "{VERSION}") +
            " (in any case), and a spec holds no literal brace");
      return;
    }
    if (is_program(*variable)) {
      fault(quoted(reference) + " is the program's name as it was started, which the " +
            "application's own second start sees differently; it cannot name the directory");
      return;
    }
    // No return here or after the next test: the piece is still added, so one review can report
    // several faults.
    if (is_absolute_start(*variable) && !pieces_.empty())
      fault(quoted(reference) + " is a whole folder path, so it can only begin the spec");
    if (cache_ && (*variable == Variable::pid || *variable == Variable::time))
      fault(quoted(reference) + " differs from start to start, so no start would find the " +
            "tree of the one before; a cache folder holds neither {PID} nor {TIME} (the " +
            "launcher names the version directory below it)");
    pieces_.push_back({true, reference, *variable});
  }

  // Checks where the spec begins; returns the offset into the expansion where the folders
  // below the start begin.
  size_t start() {
    std::u16string expanded = expansion(false);
    const Piece &first = pieces_.front();
    const char *how = "; begin it with {TEMP}, {HOME}, {CACHE_DIR}, a drive (C:\\...) or a "
                      "network share (\\\\server\\share\\...)";
    size_t rest = std::u16string::npos;
    // Such a variable expands to the single unit T, so {TEMP}\run_{PID} is "T\run_4242" here: the
    // backslash must be at 1, and the folders begin at 2.
    if (first.is_variable) {
      if (is_absolute_start(first.variable) && expanded.size() > 1 && expanded[1] == u'\\')
        rest = 2;
      else if (is_absolute_start(first.variable))
        fault(quoted(first.text) + " must be followed by a backslash and a folder below it");
      else
        fault("it begins with " + quoted(first.text) + ", which is no absolute place" + how);
    } else if (first.text.size() >= 3 && first.text[1] == u':' && first.text[2] == u'\\' &&
               ((first.text[0] >= u'A' && first.text[0] <= u'Z') ||
                (first.text[0] >= u'a' && first.text[0] <= u'z'))) {
      // The drive, colon and backslash take three units. The flag lets check_literals pass this
      // one colon, so start must run before it.
      rest = 3;
      drive_colon_ = true;
    } else if (first.text.compare(0, 2, u"\\\\") == 0) {
      // In \\srv\data\run the server ends at 5 and the share at 10, so the folders begin at 11.
      // Both names are looked for in the first literal alone, so a variable inside either of them
      // is refused. Offsets into that literal hold for the expansion too, since it begins with the
      // same text.
      size_t server_end = first.text.find(u'\\', 2);
      size_t share_end =
          server_end == std::u16string::npos ? server_end : first.text.find(u'\\', server_end + 1);
      if (share_end == std::u16string::npos || server_end == 2 || share_end == server_end + 1)
        fault("it begins with '\\\\' but not with a share's full name (\\\\server\\share\\...)");
      else
        rest = share_end + 1;
    } else {
      fault("it begins with " + quoted(first.text) + ", which is no absolute place" + how);
    }
    // "C:\" is three units long and has nothing at offset 3. The same happens to C:\{COMPANY} when
    // the company consists of dots and blanks, because the expansion drops them.
    if (rest != std::u16string::npos && rest >= expanded.size())
      fault(cache_ ? "it names the start folder itself, from which the launcher would remove "
                     "old versions; add a folder of the package's own below it (for example "
                     "\\{COMPANY}\\{PRODUCT})"
                   : "it names the start folder itself, which the launcher deletes after the "
                     "run; add a folder of the package's own below it (for example "
                     "\\onefile_{PID}_{TIME})");
    return rest;
  }

  void check_literals() {
    for (size_t p = 0; p < pieces_.size(); ++p) {
      const Piece &piece = pieces_[p];
      if (piece.is_variable)
        continue;
      for (size_t i = 0; i < piece.text.size(); ++i) {
        // Only the second unit of the first piece is exempt, so the later colon in C:\a:b is still
        // a fault.
        bool drive_colon = drive_colon_ && p == 0 && i == 1;
        std::string fault_text = drive_colon ? "" : character_fault(piece.text[i], false);
        // One fault per literal is enough, so the first bad character ends the search in it.
        if (!fault_text.empty()) {
          fault("the text " + quoted(piece.text) + " " + fault_text);
          break;
        }
      }
    }
  }

  // What is wrong with `unit` in a folder name; in a value a backslash is wrong too.
  static std::string character_fault(char16_t unit, bool in_value) {
    if (unit < 0x20)
      return "holds a control character, which Windows forbids in folder names";
    if (unit == u'/')
      return std::string("holds '/'") +
             (in_value ? ", which would make it a path of folders"
                       : "; separate folders with '\\' (the launcher makes missing folders along "
                         "backslashes only)");
    if (in_value && unit == u'\\')
      return "holds '\\', which would make it a path of folders";
    // All of these characters are ASCII, so the cast to char in the message loses nothing.
    if (std::u16string_view(u"<>:\"|?*").find(unit) != std::u16string_view::npos)
      return std::string("holds '") + static_cast<char>(unit) +
             "', which Windows forbids in folder names";
    return {};
  }

  // Any variable but company and product gets the version, so callers must pass one of the three
  // value variables. Null means that the value is not known; otherwise the pointer leads into
  // values_.
  const SpecValue *value_of(Variable v) const {
    const std::optional<SpecValue> &value = v == Variable::company   ? values_.company
                                            : v == Variable::product ? values_.product
                                                                     : values_.version;
    return value ? &*value : nullptr;
  }

  // How to change a value that is at fault: the option that sets it, when the value does not
  // come from that option already.
  std::string fix_for(Variable v) const {
    const SpecValue *value = value_of(v);
    // A source that begins with "--" is itself an option, and telling the user to give it again
    // would not help.
    if (!value || value->source.compare(0, 2, "--") == 0)
      return {};
    return v == Variable::company   ? "--company"
           : v == Variable::product ? "--product"
                                    : "--version";
  }

  static bool is_value(Variable v) {
    return v == Variable::company || v == Variable::product || v == Variable::version;
  }

  void check_values() {
    if (cache_) {
      // The version names the version directory below the folder, "<version>-<content>",
      // whether the spec uses it or not.
      review_.uses_version = true;
      if (const SpecValue *version = value_of(Variable::version)) {
        // Marks the version as done, so that the loop below does not report it a second time when
        // the spec also holds {VERSION}.
        checked_[static_cast<int>(Variable::version)] = true;
        for (char16_t unit : version->text) {
          std::string fault_text = character_fault(unit, true);
          if (!fault_text.empty()) {
            fault(version->source + " " + quoted(version->text) +
                  ", which names the version directory, " + fault_text +
                  with_fix(fix_for(Variable::version)));
            break;
          }
        }
      }
    }
    for (const Piece &piece : pieces_) {
      if (!piece.is_variable)
        continue;
      Variable v = piece.variable;
      // Recorded before the value is looked up, so the review says what the spec uses even when
      // the value is not known.
      review_.uses_company |= v == Variable::company;
      review_.uses_product |= v == Variable::product;
      review_.uses_version |= v == Variable::version;
      if (!is_value(v))
        continue;
      const SpecValue *value = value_of(v);
      // An unknown value has no characters to check, and one used twice in the spec is reported
      // once.
      if (!value || checked_[static_cast<int>(v)])
        continue;
      checked_[static_cast<int>(v)] = true;
      for (char16_t unit : value->text) {
        std::string fault_text = character_fault(unit, true);
        if (!fault_text.empty()) {
          fault(value->source + " " + quoted(value->text) + ", which " + printable(piece.text) +
                " gives in the directory, " + fault_text + with_fix(fix_for(v)));
          break;
        }
      }
    }
  }

  // The spec with every variable replaced by a stand-in of its form: digits for {PID} and
  // {TIME}, the value (or "x" when not known) for the three names, which lose the trailing dots
  // and blanks that the launcher drops where they end a folder (unless not `trimmed`); with
  // `shown` the references stay as written, for messages.
  std::u16string expansion(bool shown, bool trimmed = true) const {
    // With the company "Foo Ltd.", {TEMP}\{COMPANY}\run_{PID} becomes "T\Foo Ltd\run_4242".
    // Without `trimmed` the dot stays, and it also stays in {COMPANY}_x, where the value does not
    // end the folder.
    std::u16string out;
    for (size_t p = 0; p < pieces_.size(); ++p) {
      const Piece &piece = pieces_[p];
      if (!piece.is_variable || shown) {
        out += piece.text;
      } else if (piece.variable == Variable::pid) {
        out += u"4242";
      } else if (piece.variable == Variable::time) {
        out += u"133000000000000000";
      } else if (is_absolute_start(piece.variable)) {
        out += u"T"; // stands for the whole folder path; only ever the first piece
      } else {
        // Just the three value variables get this far: the branches above took the others, and
        // those for the program's name never become pieces. That is what value_of requires.
        const SpecValue *value = value_of(piece.variable);
        out += !value                      ? u"x"
               : trimmed && ends_folder(p) ? folder_end_form(value->text)
                                           : value->text;
      }
    }
    return out;
  }

  // Whether the piece at `p` ends a folder name: the spec ends or a backslash follows.
  bool ends_folder(size_t p) const {
    // Looking at one piece is enough, since a variable that follows means the name goes on.
    return p + 1 == pieces_.size() ||
           (!pieces_[p + 1].is_variable && pieces_[p + 1].text.front() == u'\\');
  }

  // As the launcher writes a package text that ends a folder name: without the trailing dots
  // and blanks that Windows would drop.
  static std::u16string folder_end_form(std::u16string text) {
    // A text of nothing but dots and blanks ends up empty, and check_folders has its own message
    // for that.
    while (!text.empty() && (text.back() == u'.' || text.back() == u' '))
      text.pop_back();
    return text;
  }

  static std::string with_fix(const std::string &option) {
    return option.empty() ? "" : "; give " + option;
  }

  // The options that would change a folder at fault: those of the values it holds.
  std::string folder_fix(const std::vector<Variable> &variables) const {
    std::string options;
    for (Variable v : variables) {
      std::string option = is_value(v) ? fix_for(v) : "";
      // Searching the text built so far keeps an option from being named twice, as for
      // {COMPANY}_{COMPANY}. Company and product in one folder give "--company or --product".
      if (!option.empty() && options.find(option) == std::string::npos)
        options += (options.empty() ? "" : " or ") + option;
    }
    return with_fix(options);
  }

  // The variables of each folder of the spec, the start's own components included.
  std::vector<std::vector<Variable>> folder_variables() const {
    // Begins with one folder and adds another at each literal backslash, the way folders() cuts
    // the shown form, so both lists have the same length.
    std::vector<std::vector<Variable>> out(1);
    for (const Piece &piece : pieces_) {
      if (piece.is_variable) {
        out.back().push_back(piece.variable);
        continue;
      }
      for (char16_t unit : piece.text)
        if (unit == u'\\')
          out.emplace_back();
    }
    return out;
  }

  // The folders below the start, each as Windows would name it.
  void check_folders(size_t rest) {
    // Four views of the same spec, matched by position: as written, expanded, expanded without
    // trimming, and the variables of each folder. Only `named` lacks the start's components; the
    // others need `skip` added to the index.
    std::u16string expanded = expansion(false);
    std::vector<std::u16string> shown = folders(expansion(true));
    std::vector<std::u16string> untrimmed = folders(expansion(false, false));
    std::vector<std::u16string> named = folders(expanded.substr(rest));
    std::vector<std::vector<Variable>> variables = folder_variables();
    // The shown form has the start's own components in front.
    size_t skip = shown.size() - named.size();
    // For C:\a\b the shown form has 3 parts and `named` 2, so `skip` is 1; for \\srv\data\run it
    // is 5 against 1, so `skip` is 4.
    for (size_t i = 0; i < named.size(); ++i) {
      std::u16string name = named[i];
      std::string which = "the folder " + quoted(shown[skip + i]) +
                          (name == shown[skip + i] ? "" : " (" + quoted(name) + ")");
      std::string fix = folder_fix(variables[skip + i]);
      // The order of these tests matters. A name emptied by trimming is told apart from two
      // backslashes in a row, empty names are gone before back() is used, and '.' and '..' are
      // caught before the test for a trailing dot, which would match them too. That test finds
      // dots and blanks written in the spec itself, as in "run.", since values that end a folder
      // are already trimmed.
      if (name.empty() && !shown[skip + i].empty())
        fault("the folder " + quoted(shown[skip + i]) + " (" + quoted(untrimmed[skip + i]) +
              ") is empty once the trailing dots and blanks that Windows drops are gone" + fix);
      else if (name.empty())
        fault("it has an empty folder name (two backslashes in a row, or one at the end)" + fix);
      else if (name == u"." || name == u"..")
        fault(which + " is '.' or '..', which would put the directory somewhere else than it " +
              "says" + (cache_ ? "" : " (and the launcher deletes it after the run)") + fix);
      else if (name.back() == u'.' || name.back() == u' ')
        fault(which + " ends in a " + (name.back() == u'.' ? "dot" : "blank") +
              ", which Windows drops from folder names" + fix);
      else if (!reserved_device(name).empty())
        fault(which + " is the Windows device name " + reserved_device(name) + fix);
    }
  }

  // Gives one part more than there are backslashes and keeps empty ones, so "a\" yields "a" and an
  // empty name that check_folders can report.
  static std::vector<std::u16string> folders(const std::u16string &path) {
    std::vector<std::u16string> out;
    for (size_t start = 0;;) {
      size_t end = path.find(u'\\', start);
      out.push_back(path.substr(start, end == std::u16string::npos ? end : end - start));
      if (end == std::u16string::npos)
        return out;
      start = end + 1;
    }
  }

  void check_uniqueness() {
    // `pid` and `time` cover the whole spec; the other two are cleared at each literal with a
    // backslash and so describe the last folder. {TEMP}\{PID}\run_{TIME} ends with both of the
    // first two set but last_pid clear, which gives the warning and no fault.
    bool pid = false, time = false, last_pid = false, last_time = false;
    for (const Piece &piece : pieces_) {
      if (!piece.is_variable) {
        if (piece.text.find(u'\\') != std::u16string::npos)
          last_pid = last_time = false;
        continue;
      }
      pid |= piece.variable == Variable::pid;
      time |= piece.variable == Variable::time;
      last_pid |= piece.variable == Variable::pid;
      last_time |= piece.variable == Variable::time;
    }
    if (!pid && !time)
      fault("it holds neither {PID} nor {TIME}, so two starts at once would share one directory " +
            std::string("(and the first to end would delete it under the other); end it with a ") +
            "folder such as run_{PID}_{TIME}");
    else if (!last_pid || !last_time)
      review_.warnings.push_back(
          "the last folder of the directory spec does not hold both {PID} and {TIME}: the "
          "leftovers of starts that were killed cannot be swept from there (end it with a folder "
          "such as run_{PID}_{TIME})");
  }

  const std::u16string &spec_;
  const SpecValues &values_;
  bool cache_;
  std::vector<Piece> pieces_;
  SpecReview review_;
  // Set by start, read by check_literals.
  bool drive_colon_ = false;
  // Indexed by Variable: the values whose characters check_values has already looked at.
  bool checked_[11] = {};
};

} // namespace

SpecReview review_directory_spec(const std::u16string &spec, const SpecValues &values,
                                 SpecUse use) {
  // Handled before the Reviewer, because an empty spec would split into no pieces and start takes
  // the first one.
  if (spec.empty()) {
    SpecReview review;
    review.faults.push_back("it is empty");
    return review;
  }
  return Reviewer(spec, values, use).review();
}

} // namespace peltra::pack
