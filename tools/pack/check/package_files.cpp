/*
 * Answers the library check's questions about a package from two sources. TreeFiles indexes a
 * scanned directory and opens a file when it is inspected. PayloadFiles is fed a decoded payload
 * through begin, data and end for each entry, and keeps only the inspection results. Both split
 * the entries by whether they lie directly in the searched folder, and look them up by
 * library_key, so the payload must have been fed to its end before the check asks.
 */
#include "tools/pack/check/package_files.h"

#include "tools/pack/names/utf.h"
#include "tools/pack/pe/byte_source.h"
#include "tools/pack/platform/platform.h"

#include <algorithm>

namespace peltra::pack {

namespace {

// The last component of a backslash-separated entry name, in UTF-8.
std::string base_name(const std::u16string &name) {
  // Without a backslash rfind gives npos, and npos + 1 wraps to 0, so the whole name is taken.
  return printable(name.substr(name.rfind(u'\\') + 1));
}

std::string last_component(const std::string &name) {
  return name.substr(name.rfind('\\') + 1);
}

// Whether the entry `name` lies directly in the folder whose case key is `folder_key`.
bool lies_in(const std::u16string &name, const std::u16string &folder_key) {
  // The folder keeps its closing backslash: "bin\x.dll" lies in "bin\", while "bin\sub\x.dll"
  // gives "bin\sub\" and does not.
  size_t slash = name.rfind(u'\\');
  std::u16string folder = slash == std::u16string::npos ? u"" : name.substr(0, slash + 1);
  return library_key(printable(folder)) == folder_key;
}

const char *const not_a_dll =
    "it does not begin with MZ, so it is no PE image (DLL or program) at all";
// Caps what a declared size may reserve in advance at 1 GiB; a larger entry still grows as its
// data comes.
constexpr uint64_t most_reserved = uint64_t{1} << 30;

} // namespace

// The maps point into tree.files, so the tree must outlive this object unchanged. Where two files
// share a key, emplace keeps the first.
TreeFiles::TreeFiles(const ApplicationTree &tree, const std::u16string &folder) {
  std::u16string folder_key = library_key(printable(folder));
  for (const SourceFile &file : tree.files) {
    shown_.emplace(file.display, &file);
    if (lies_in(file.name, folder_key))
      top_.emplace(library_key(base_name(file.name)), &file);
    else
      deeper_.emplace(library_key(base_name(file.name)), file.display);
  }
}

std::optional<std::string> TreeFiles::top_level(const std::string &name) const {
  auto found = top_.find(library_key(name));
  return found == top_.end() ? std::nullopt : std::optional(found->second->display);
}

std::optional<std::string> TreeFiles::deeper(const std::string &name) const {
  auto found = deeper_.find(library_key(name));
  return found == deeper_.end() ? std::nullopt : std::optional(found->second);
}

// Takes the display name that top_level returned; a name not in the tree makes at() throw.
ModuleInfo TreeFiles::inspect(const std::string &name) {
  const SourceFile &file = *shown_.at(name);
  os::File handle = os::open_for_reading(file.path);
  return inspect_module(FileBytes(handle, file.path), file.display);
}

PayloadFiles::PayloadFiles(const std::u16string &folder, const std::u16string &main)
    : folder_key_(library_key(printable(folder))), main_key_(library_key(printable(main))) {}

void PayloadFiles::begin(const std::u16string &name, uint64_t size) {
  current_ = printable(name);
  // Without a main key the first entry is the main one, since main_ is still empty only then.
  current_is_main_ = main_key_.empty() ? main_.empty() : library_key(printable(name)) == main_key_;
  if (current_is_main_)
    main_ = current_;
  current_top_ = lies_in(name, folder_key_);
  current_inspected_ = current_top_ || current_is_main_;
  if (!current_top_)
    deeper_.emplace(library_key(base_name(name)), printable(name));
  bytes_.clear();
  current_size_ = size;
}

void PayloadFiles::data(const unsigned char *bytes, size_t count) {
  if (!current_inspected_)
    return;
  // True until two bytes have come, so the reservation below is made once even if the first data
  // holds a single byte.
  bool was_short = bytes_.size() < 2;
  bytes_.insert(bytes_.end(), bytes, bytes + count);
  if (was_short && bytes_.size() >= 2 && bytes_[0] == 'M' && bytes_[1] == 'Z')
    // A DLL is held whole, once, at its own size rather than in a growing copy (a size the
    // data does not bear out ends the decoding with an error before it is used).
    bytes_.reserve(static_cast<size_t>(std::min<uint64_t>(current_size_, most_reserved)));
  // Anything else is known for what it is from its first bytes.
  if (bytes_.size() >= 2 && (bytes_[0] != 'M' || bytes_[1] != 'Z')) {
    // Clearing the flag makes the rest of the entry's data, and its end, do nothing, so the result
    // is recorded once.
    current_inspected_ = false;
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<unsigned char>().swap(bytes_);
    ModuleInfo info;
    info.fault = not_a_dll;
    record(info);
  }
}

// The main entry's result is kept apart as well, because it need not lie in the searched folder.
void PayloadFiles::record(const ModuleInfo &info) {
  if (current_is_main_)
    main_info_ = info;
  if (current_top_)
    top_.emplace(library_key(last_component(current_)), Module{current_, info});
}

// Entries shorter than two bytes also arrive here, and inspect_module reports them as too short.
void PayloadFiles::end() {
  if (!current_inspected_)
    return;
  current_inspected_ = false;
  ModuleInfo info = inspect_module(MemoryBytes(bytes_, current_), current_);
  std::vector<unsigned char>().swap(bytes_);
  record(info);
}

std::optional<std::string> PayloadFiles::top_level(const std::string &name) const {
  auto found = top_.find(library_key(name));
  return found == top_.end() ? std::nullopt : std::optional(found->second.name);
}

std::optional<std::string> PayloadFiles::deeper(const std::string &name) const {
  auto found = deeper_.find(library_key(name));
  return found == deeper_.end() ? std::nullopt : std::optional(found->second);
}

// The main name is tested first, as top_ may have no entry for it.
ModuleInfo PayloadFiles::inspect(const std::string &name) {
  if (name == main_)
    return main_info_;
  return top_.at(library_key(last_component(name))).info;
}

} // namespace peltra::pack
