/*
 * Unpacks a payload into a directory, creating one file per entry while read_payload decodes it.
 * For an entry, begin checks the name and opens the file, data appends to it and end closes it, so
 * the calls must come in that order. Directories are entered one component at a time through
 * descriptors, starting at the root, so that a link below the root is never followed. A failure
 * stops the run and leaves the files written so far in place.
 */
#include "tools/pack/extract.h"

#include "tools/pack/errors.h"
#include "tools/pack/file_io.h"
#include "tools/pack/names.h"
#include "tools/pack/utf.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace peltra::pack {

namespace {

// Splits at backslashes: a\b\c.txt gives a, b and c.txt, and a name without a separator gives a
// single part. The result is never empty, which create_file relies on when it takes the last part.
std::vector<std::string> components_of(const std::string &name) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = name.find('\\', start)) != std::string::npos; start = end + 1)
    parts.push_back(name.substr(start, end - start));
  parts.push_back(name.substr(start));
  return parts;
}

Fd open_directory(const std::string &dir) {
  // A directory that already exists is fine; if the path is something else, the open below fails
  // on O_DIRECTORY.
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
    fail_errno("cannot create '" + dir + "'");
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    fail_errno("cannot open the directory '" + dir + "'");
  return Fd(fd);
}

class ExtractSink : public EntrySink {
public:
  explicit ExtractSink(const std::string &dir) : dir_(dir), root_(open_directory(dir)) {}

  // All checks come before the file system is touched, so a refused entry creates neither a file
  // nor a directory.
  void begin(const std::u16string &name, uint64_t size) override {
    ++index_;
    std::string fault = name_fault(name);
    if (fault.empty())
      fault = registry_.add(name, printable(name));
    std::optional<std::string> utf8 = utf16_to_utf8(name);
    if (fault.empty() && !utf8)
      fault = "the name holds an unpaired surrogate and has no UTF-8 form";
    if (!fault.empty())
      throw Failure("refused entry " + std::to_string(index_) + " ('" + printable(name) +
                    "'): " + fault + "; the entries before it were extracted");
    shown_ = printable(*utf8);
    file_ = create_file(components_of(*utf8));
    totals_.bytes += size;
  }

  void data(const unsigned char *bytes, size_t count) override {
    write_all(file_.get(), bytes, count, shown_);
  }

  void end() override {
    // The descriptor is released first so that the destructor does not close it a second time. The
    // result matters because close can report a write error that no earlier write did.
    if (::close(file_.release()) != 0)
      fail_errno("cannot write '" + shown_ + "'");
    ++totals_.files;
  }

  const ExtractTotals &totals() const { return totals_; }

private:
  // Opens each directory below the last one, refusing links: a directory made by an earlier
  // entry, or found in a directory that was not empty, is entered only when it is real.
  Fd enter(int parent, const std::string &component, const std::string &path) {
    if (::mkdirat(parent, component.c_str(), 0777) != 0 && errno != EEXIST)
      fail_errno("cannot create '" + path + "'");
    int fd = ::openat(parent, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR))
      throw Failure("'" + path + "' in '" + dir_ +
                    "' is a symbolic link or not a directory; extract does not follow links, "
                    "extract into an empty directory");
    if (fd < 0)
      fail_errno("cannot open '" + path + "'");
    return Fd(fd);
  }

  Fd create_file(const std::vector<std::string> &parts) {
    Fd parent;
    int at = root_.get();
    std::string path;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      path += parts[i] + "/";
      // The child is opened relative to the old parent before the assignment closes that parent,
      // so at stays valid during the call and must be refreshed after it.
      parent = enter(at, parts[i], printable(path));
      at = parent.get();
    }
    // O_EXCL makes an existing file or link an error, so nothing is overwritten.
    int fd = ::openat(at, parts.back().c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST)
      throw Failure("'" + shown_ + "' already exists in '" + dir_ +
                    "'; extract into an empty directory");
    if (fd < 0)
      fail_errno("cannot create '" + shown_ + "' in '" + dir_ + "'");
    return Fd(fd);
  }

  std::string dir_;
  Fd root_;
  Fd file_;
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
