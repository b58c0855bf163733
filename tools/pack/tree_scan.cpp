/*
 * Walks an application directory depth first and builds the list of files to pack, each with its
 * source path and its backslash-separated UTF-16 name. Problems with single entries are collected
 * as refusals so that one run reports many of them, while a directory or entry that cannot be read
 * ends the scan at once with an exception. After the walk the main library is moved to the front
 * and the names are checked. The caller receives a tree only if no refusal was recorded.
 */
#include "tools/pack/tree_scan.h"

#include "tools/pack/errors.h"
#include "tools/pack/names.h"
#include "tools/pack/utf.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <utility>

namespace peltra::pack {

namespace {

// Gives an empty string when the path cannot be resolved, for instance at a dangling link; callers
// test for that.
std::string real_path(const std::string &path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

struct DirCloser {
  void operator()(DIR *dir) const { ::closedir(dir); }
};

std::vector<std::string> directory_names(const std::string &path) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir)
    fail_errno("cannot read the directory '" + path + "'");
  std::vector<std::string> names;
  errno = 0;
  // A null result means either the end or an error, and only errno tells them apart, so it is
  // cleared before each call.
  while (dirent *entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(std::move(name));
    errno = 0;
  }
  if (errno != 0)
    fail_errno("cannot read the directory '" + path + "'");
  // Sorting makes the order of the result independent of the order in which the file system lists
  // entries.
  std::sort(names.begin(), names.end());
  return names;
}

class Scanner {
public:
  explicit Scanner(const std::string &app_dir) : app_dir_(app_dir), root_(real_path(app_dir)) {
    struct stat st;
    if (root_.empty() || ::stat(root_.c_str(), &st) != 0)
      fail_errno("cannot open the application directory '" + app_dir + "'");
    if (!S_ISDIR(st.st_mode))
      throw Failure("'" + app_dir + "' is not a directory");
    // The root counts as an ancestor too, so a link back to the application directory itself is
    // caught as a loop.
    ancestors_.emplace_back(st.st_dev, st.st_ino);
  }

  // Starts from the path as the user gave it, not the resolved one, so error messages keep the
  // user's spelling.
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
    if (component.find('\\') != std::string::npos) {
      refuse(display, "a backslash in a name would become a directory separator on Windows; "
                      "rename it");
      return std::nullopt;
    }
    std::optional<std::u16string> converted = utf8_to_utf16(component);
    if (!converted) {
      refuse(display, "the name is not valid UTF-8 and has no Windows form; rename it in UTF-8 "
                      "(convmv can convert a tree of Latin-1 names)");
      return std::nullopt;
    }
    // With the prefix u"data", the component "a.txt" becomes data\a.txt; at the top level the name
    // stands alone.
    return prefix.empty() ? *converted : prefix + u'\\' + *converted;
  }

  // Where a symbolic link leads, when that is inside the application directory; refuses it
  // otherwise.
  std::optional<std::string> follow_link(const std::string &path, const std::string &display) {
    std::string target = real_path(path);
    if (target.empty()) {
      refuse(display, "the symbolic link leads nowhere; remove it or fix its target");
      return std::nullopt;
    }
    // The added slash keeps siblings out: with the root /srv/app, /srv/app/x passes but
    // /srv/app2/x does not.
    if (target != root_ && target.compare(0, root_.size() + 1, root_ + "/") != 0) {
      refuse(display, "the symbolic link leads to '" + printable(target) +
                          "', outside the application directory; copy that file into the "
                          "directory instead of linking to it");
      return std::nullopt;
    }
    return target;
  }

  void walk_directory(const std::string &path, const std::string &display_prefix,
                      const std::u16string &name_prefix) {
    for (const std::string &component : directory_names(path)) {
      std::string display = display_prefix + component;
      std::optional<std::u16string> name = entry_name(name_prefix, component, display);
      // A refused name is skipped with everything below it, but its siblings are still visited, so
      // their faults are reported too.
      if (name)
        visit(path + "/" + component, display, *name);
    }
  }

  void visit(const std::string &path, const std::string &display, const std::u16string &name) {
    struct stat st;
    // lstat does not follow links, which lets a link be recognised and its target checked before
    // anything is read through it.
    if (::lstat(path.c_str(), &st) != 0)
      fail_errno("cannot examine '" + path + "'");
    std::string source = path;
    if (S_ISLNK(st.st_mode)) {
      std::optional<std::string> target = follow_link(path, display);
      if (!target)
        return;
      source = *target;
      // From here the type and size are those of the target, while the display path and the packed
      // name stay those of the link.
      if (::stat(source.c_str(), &st) != 0)
        fail_errno("cannot examine '" + source + "'");
    }
    if (S_ISDIR(st.st_mode))
      visit_directory(path, display, name, st);
    else if (S_ISREG(st.st_mode))
      tree_.files.push_back({display, source, name, static_cast<uint64_t>(st.st_size)});
    else
      tree_.skipped.push_back(display);
  }

  void visit_directory(const std::string &path, const std::string &display,
                       const std::u16string &name, const struct stat &st) {
    std::pair<dev_t, ino_t> id(st.st_dev, st.st_ino);
    // Compares device and inode, since a loop through a link has a new path each time. If a/loop
    // links to a, the stack holds the root and a, and loop matches a. Only the current chain is
    // searched, so two links to one directory elsewhere are both walked.
    if (std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end()) {
      refuse(display, "the symbolic link leads back to a directory above it, which would "
                      "never end; remove it");
      return;
    }
    ancestors_.push_back(id);
    walk_directory(path, display + "/", name);
    ancestors_.pop_back();
  }

  std::string app_dir_;
  std::string root_;
  // Device and inode of each directory from the root down to the one being walked; pushed on entry
  // and popped on leaving.
  std::vector<std::pair<dev_t, ino_t>> ancestors_;
  std::vector<std::string> faults_;
  ApplicationTree tree_;
};

// Moves the main library to the front; the rest keep their order.
void put_main_first(ApplicationTree &tree, const std::string &main_name,
                    const std::string &app_dir) {
  std::optional<std::u16string> wanted = utf8_to_utf16(main_name);
  // Names are relative to the root, so a file of the same name in a subdirectory does not match. A
  // main name that is not valid UTF-8 matches nothing and ends in the failure below.
  auto main = std::find_if(tree.files.begin(), tree.files.end(),
                           [&](const SourceFile &file) { return wanted && file.name == *wanted; });
  if (main == tree.files.end())
    throw Failure("the main library '" + printable(main_name) + "' is not a file directly in '" +
                  app_dir + "'; put it there, or name the right one with --main");
  // Turns a, b, main, c into main, a, b, c.
  std::rotate(tree.files.begin(), main, main + 1);
}

// Lists at most 20 refusals and counts the rest: 23 faults give 20 lines and "... and 3 more
// refused names".
[[noreturn]] void report_refusals(const std::vector<std::string> &faults) {
  constexpr size_t shown = 20;
  std::string message;
  for (size_t i = 0; i < faults.size() && i < shown; ++i)
    message += faults[i] + "\n";
  if (faults.size() > shown)
    message += "... and " + std::to_string(faults.size() - shown) + " more refused names\n";
  message += "nothing was written";
  throw Failure(message);
}

} // namespace

ApplicationTree scan_application(const std::string &app_dir, const std::string &main_name) {
  Scanner scanner(app_dir);
  scanner.walk();
  ApplicationTree &tree = scanner.tree();
  std::vector<std::string> &faults = scanner.faults();
  // With refusals present the main library may itself be among them, and the exception thrown for
  // its absence would hide the list.
  if (faults.empty())
    put_main_first(tree, main_name, app_dir);
  NameRegistry registry;
  for (const SourceFile &file : tree.files) {
    std::string fault = name_fault(file.name);
    // A name that is faulty in itself is not added to the registry, so each file gets at most one
    // refusal here.
    if (fault.empty())
      fault = registry.add(file.name, file.display);
    if (!fault.empty())
      faults.push_back("refused '" + printable(file.display) + "': " + fault);
  }
  if (!faults.empty())
    report_refusals(faults);
  // The tree is a reference into the scanner, so without the move it would be copied.
  return std::move(tree);
}

} // namespace peltra::pack
