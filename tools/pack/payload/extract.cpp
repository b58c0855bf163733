/*
 * Writes each decoded entry to a new file below a target directory. read_payload drives the sink:
 * begin checks the name and creates the file, data appends to it, and end closes it, so one output
 * file is open at a time. A Failure leaves behind what was already written, and because entries
 * are written while the frame is still being decoded, damage found late in the payload comes after
 * earlier files exist.
 */
#include "tools/pack/payload/extract.h"

#include "tools/pack/errors.h"
#include "tools/pack/names/names.h"
#include "tools/pack/names/utf.h"

#include <optional>
#include <vector>

namespace peltra::pack {

namespace {

// The result has at least one part, which create_file relies on for the file name: 'a\b\c.txt'
// gives a, b and c.txt, and 'c.txt' gives itself alone.
std::vector<std::string> components_of(const std::string &name) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = name.find('\\', start)) != std::string::npos; start = end + 1)
    parts.push_back(name.substr(start, end - start));
  parts.push_back(name.substr(start));
  return parts;
}

class ExtractSink : public EntrySink {
public:
  explicit ExtractSink(const std::string &dir)
      : dir_(dir), root_(os::open_or_create_directory(dir)) {}

  void begin(const std::u16string &name, uint64_t size) override {
    ++index_;
    std::string fault = name_fault(name);
    // The registry sees only names that passed name_fault, and it lives as long as the sink, so
    // each name is judged against the earlier entries.
    if (fault.empty())
      fault = registry_.add(name, printable(name));
    std::optional<std::string> utf8 = utf16_to_utf8(name);
    if (fault.empty() && !utf8)
      fault = "the name holds an unpaired surrogate and has no UTF-8 form";
    if (!fault.empty())
      throw Failure("refused entry " + std::to_string(index_) + " ('" + printable(name) +
                    "'): " + fault + "; the entries before it were extracted");
    // Set before create_file, which uses it in its messages, as data and end do later.
    shown_ = printable(*utf8);
    file_ = create_file(components_of(*utf8));
    totals_.bytes += size;
  }

  void data(const unsigned char *bytes, size_t count) override {
    os::write_all(file_, bytes, count, shown_);
  }

  void end() override {
    file_.close(shown_);
    ++totals_.files;
  }

  const ExtractTotals &totals() const { return totals_; }

private:
  // Enters each directory below the last one, refusing links: a directory made by an earlier
  // entry, or found in a directory that was not empty, is entered only when it is real. The
  // directories stay open until the file is made, which on Windows keeps them in place.
  os::File create_file(const std::vector<std::string> &parts) {
    std::vector<os::Directory> parents;
    std::string path;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      path += parts[i] + "/";
      // Looked up afresh on each pass, because push_back may move the directories and leave an
      // older reference dangling.
      const os::Directory &at = parents.empty() ? root_ : parents.back();
      std::optional<os::Directory> next = os::enter_directory(at, parts[i], printable(path));
      if (!next)
        throw Failure("'" + printable(path) + "' in '" + dir_ +
                      "' is a symbolic link or not a directory; extract does not follow links, "
                      "extract into an empty directory");
      parents.push_back(std::move(*next));
    }
    const os::Directory &at = parents.empty() ? root_ : parents.back();
    std::optional<os::File> file = os::create_new_file(at, parts.back(), shown_ + "' in '" + dir_);
    if (!file)
      throw Failure("'" + shown_ + "' already exists in '" + dir_ +
                    "'; extract into an empty directory");
    return std::move(*file);
  }

  std::string dir_;
  os::Directory root_;
  os::File file_;
  std::string shown_;
  NameRegistry registry_;
  uint64_t index_ = 0;
  ExtractTotals totals_{0, 0};
};

} // namespace

ExtractTotals extract_payload(const PayloadRange &range, const std::string &dir) {
  ExtractSink sink(dir);
  read_payload(range, sink);
  return sink.totals();
}

} // namespace peltra::pack
