/*
 * Walks an application directory and builds the ordered list of files to pack, each with its entry
 * name. Scanner recurses through the directories, follows links that stay inside the root, and
 * collects refusals rather than stopping at the first. scan_application then moves the main
 * library or program to the front, checks the full names and registers them, and throws a single
 * Failure if any refusal was collected. The order matters: put_first throws on its own, so it runs
 * only when the walk found no fault.
 */
#include "tools/pack/payload/tree_scan.h"

#include "tools/pack/errors.h"
#include "tools/pack/names/names.h"
#include "tools/pack/names/utf.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace peltra::pack {

namespace {

// Compares single names, not whole paths: a directory `a` comes before `a.txt`, so `a/x` precedes
// `a.txt`, though as full paths they would sort the other way round.
bool by_name(const os::DirectoryEntry &a, const os::DirectoryEntry &b) {
  return a.name < b.name;
}

// Holds the state of one walk: the tree so far, the refusals and the chain of open directories.
// The walk itself goes through the directory as the user gave it, while root_, its real path, is
// what link targets are measured against.
class Scanner {
public:
  explicit Scanner(const std::string &app_dir) : app_dir_(app_dir), root_(os::real_path(app_dir)) {
    if (root_.empty())
      fail_system("cannot open the application directory '" + app_dir + "'");
    os::FileInfo info = os::examine(root_);
    if (info.kind != os::Kind::directory)
      throw Failure("'" + app_dir + "' is not a directory");
    // The root counts as an ancestor from the start, so a link back to the application directory
    // itself is caught as a loop.
    ancestors_.push_back(info.id);
  }

  void walk() { walk_directory(app_dir_, "", u""); }
  std::vector<std::string> &faults() { return faults_; }
  ApplicationTree &tree() { return tree_; }

private:
  void refuse(const std::string &display, const std::string &reason) {
    faults_.push_back("refused '" + printable(display) + "': " + reason);
  }

  // The entry name of `component` below `prefix`, or nothing (after a refusal).
  std::optional<std::u16string> entry_name(const std::u16string &prefix,
                                           const std::string &component,
                                           const std::string &display) {
    // Checked on the single component, before any joining: afterwards such a backslash could not
    // be told from the separators added below.
    if (component.find('\\') != std::string::npos) {
      refuse(display, "a backslash in a name would become a directory separator on Windows; "
                      "rename it");
      return std::nullopt;
    }
    std::optional<std::u16string> converted = utf8_to_utf16(component);
    if (!converted) {
      refuse(display, os::unconvertible_name_reason);
      return std::nullopt;
    }
    // A name Windows cannot hold is refused before anything is opened through it: a directory
    // once, not every file in it, and nothing is asked of a system that may not open it.
    std::string fault = name_fault(*converted);
    if (!fault.empty()) {
      refuse(display, fault);
      return std::nullopt;
    }
    return prefix.empty() ? *converted : prefix + u'\\' + *converted;
  }

  // Whether a link may be followed: it must lead to something inside the application
  // directory.
  bool follow_link(const os::DirectoryEntry &entry, const std::string &display) {
    if (entry.target.empty()) {
      refuse(display, "the symbolic link leads nowhere; remove it or fix its target");
      return false;
    }
    if (!lies_within(entry.target, root_)) {
      refuse(display, "the symbolic link leads to '" + printable(os::shown_path(entry.target)) +
                          "', outside the application directory; copy that file into the "
                          "directory instead of linking to it");
      return false;
    }
    return true;
  }

  // Display names are joined with '/' and entry names with a backslash, side by side. A refused
  // name is not visited, so nothing below a refused directory is looked at, but its siblings still
  // are.
  void walk_directory(const std::string &path, const std::string &display_prefix,
                      const std::u16string &name_prefix) {
    std::vector<os::DirectoryEntry> entries = os::list_directory(path);
    std::sort(entries.begin(), entries.end(), by_name);
    for (const os::DirectoryEntry &entry : entries) {
      std::string display = display_prefix + entry.name;
      std::optional<std::u16string> name = entry_name(name_prefix, entry.name, display);
      if (name)
        visit(os::join_path(path, entry.name), entry, display, *name);
    }
  }

  void visit(const std::string &path, const os::DirectoryEntry &entry, const std::string &display,
             const std::u16string &name) {
    if (entry.is_link && !follow_link(entry, display))
      return;
    // A link is read through its target but keeps its own place and name in the tree, so a file
    // reached by two names becomes two entries with the same id.
    std::string source = entry.is_link ? entry.target : path;
    if (entry.info.kind == os::Kind::directory)
      visit_directory(path, display, name, entry.info.id);
    else if (entry.info.kind == os::Kind::regular)
      tree_.files.push_back({display, source, name, entry.info.size, entry.info.id});
    else
      tree_.skipped.push_back(display);
  }

  // Compares with the directories above this one, not with all those seen: two links to one
  // directory are both walked, and only a link that leads back up is refused.
  void visit_directory(const std::string &path, const std::string &display,
                       const std::u16string &name, const os::FileId &id) {
    if (std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end()) {
      refuse(display, "the symbolic link leads back to a directory above it, which would "
                      "never end; remove it");
      return;
    }
    ancestors_.push_back(id);
    walk_directory(path, display + "/", name);
    // Keeps ancestors_ equal to the path from the root to the directory being walked; left in
    // place, the id would make a second link to this directory look like a loop.
    ancestors_.pop_back();
  }

  std::string app_dir_;
  std::string root_;
  std::vector<os::FileId> ancestors_;
  std::vector<std::string> faults_;
  ApplicationTree tree_;
};

// Folds unit by unit, so the key has the same length as the name and two names match without
// regard to case when their keys are equal.
std::u16string case_key(std::u16string_view name) {
  std::u16string key(name);
  for (char16_t &unit : key)
    unit = upper_case_unit(unit);
  return key;
}

bool is_program_name(const std::u16string &name) {
  // More than four units are needed, so a file named just `.exe` does not count; `tool.Exe` does.
  return name.size() > 4 && case_key(name.substr(name.size() - 4)) == u".EXE";
}

// The programs of a tree, for a hint: most users come with a program, not a main library.
std::string programs_hint(const ApplicationTree &tree) {
  constexpr size_t shown = 3;
  std::vector<std::string> programs;
  for (const SourceFile &file : tree.files)
    if (is_program_name(file.name))
      programs.push_back(file.display);
  if (programs.empty())
    return "";
  std::string text = "; to pack a program instead, give --program PATH (the tree holds ";
  // With five programs the hint names the first three in tree order and ends in ", ...".
  for (size_t i = 0; i < programs.size() && i < shown; ++i)
    text += (i ? ", " : "") + printable(programs[i]);
  return text + (programs.size() > shown ? ", ..." : "") + ")";
}

// Moves the main library (or the program) to the front; the rest keep their order.
void put_first(ApplicationTree &tree, const FirstEntry &first, const std::string &app_dir) {
  std::u16string key = case_key(first.name);
  auto found = std::find_if(tree.files.begin(), tree.files.end(), [&](const SourceFile &file) {
    // A library must match exactly, and as entry names below a subdirectory contain a backslash, a
    // plain file name finds it only at the top.
    return first.program ? case_key(file.name) == key : file.name == first.name;
  });
  if (found == tree.files.end() && first.program) {
    // Looks for a forgotten extension: `bin\tool` becomes the key `BIN\TOOL.EXE`, which finds
    // `bin\Tool.exe` and offers it in the message.
    auto with_exe = std::find_if(tree.files.begin(), tree.files.end(), [&](const SourceFile &file) {
      return case_key(file.name) == key + u".EXE";
    });
    throw Failure("the program '" + printable(first.name) + "' is not a file below '" + app_dir +
                  "'; give its path below the application directory with --program" +
                  (with_exe != tree.files.end()
                       ? " (the tree holds '" + printable(with_exe->display) + "': --program " +
                             printable(with_exe->display) + ")"
                       : std::string()));
  }
  if (found == tree.files.end())
    throw Failure("the main library '" + printable(first.name) + "' is not a file directly in '" +
                  app_dir + "'; put it there, or name the right one with --main" +
                  programs_hint(tree));
  // Turns a, b, c, d with c found into c, a, b, d; a plain swap would disturb the order of the
  // rest. `found` cannot be the end here, since both cases above throw.
  std::rotate(tree.files.begin(), found, found + 1);
}

[[noreturn]] void report_refusals(const std::vector<std::string> &faults) {
  constexpr size_t shown = 20;
  std::string message;
  for (size_t i = 0; i < faults.size() && i < shown; ++i)
    message += faults[i] + "\n";
  // 23 refusals give 20 lines and "... and 3 more refused names".
  if (faults.size() > shown)
    message += "... and " + std::to_string(faults.size() - shown) + " more refused names\n";
  message += "nothing was written";
  throw Failure(message);
}

} // namespace

// The comparison relies on join_path ending the prefix in a separator; without one, `/srv/app2`
// would pass as lying below `/srv/app`. The root itself has no such ending and is compared apart.
bool lies_within(const std::string &real, const std::string &real_root) {
  std::string prefix = os::join_path(real_root, "");
  return real == real_root || real.compare(0, prefix.size(), prefix) == 0;
}

ApplicationTree scan_application(const std::string &app_dir, const FirstEntry &first) {
  Scanner scanner(app_dir);
  scanner.walk();
  ApplicationTree &tree = scanner.tree();
  std::vector<std::string> &faults = scanner.faults();
  if (faults.empty())
    put_first(tree, first, app_dir);
  NameRegistry registry;
  for (const SourceFile &file : tree.files) {
    // The walk checked each component by itself; here the whole joined name is judged. A name with
    // a fault does not reach the registry.
    std::string fault = name_fault(file.name);
    if (fault.empty())
      fault = registry.add(file.name, file.display);
    if (!fault.empty())
      faults.push_back("refused '" + printable(file.display) + "': " + fault);
  }
  if (!faults.empty())
    report_refusals(faults);
  // `tree` is a reference into the scanner, so without the move the whole list would be copied.
  return std::move(tree);
}

} // namespace peltra::pack
