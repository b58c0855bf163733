// Directories, extraction, the terminal and the program's own place on POSIX systems.
#include "tools/pack/errors.h"
#include "tools/pack/platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace peltra::pack::os {

// Implements directory listing, path handling, extraction and terminal output with POSIX calls. A
// listing reads the names first, then looks at each name without following it, and resolves only
// those that are links. Extraction starts from open_or_create_directory and goes down through
// enter_directory and create_new_file, each of which works relative to its parent's descriptor.
// System errors end in fail_system, which reads errno, so the failing call must be the last one
// before it.
const char *const path_separators = "/";

const char *const unconvertible_name_reason =
    "the name is not valid UTF-8 and has no Windows form; rename it in UTF-8 (convmv can convert "
    "a tree of Latin-1 names)";

namespace {

struct DirCloser {
  void operator()(DIR *dir) const { ::closedir(dir); }
};

FileInfo info_of(const struct stat &st) {
  FileInfo info;
  info.kind = S_ISREG(st.st_mode)   ? Kind::regular
              : S_ISDIR(st.st_mode) ? Kind::directory
                                    : Kind::other;
  info.size = static_cast<uint64_t>(st.st_size);
  info.id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return info;
}

// A plain name is described by lstat alone. A link is resolved by real_path, and its info is that
// of the target; when it leads nowhere, target stays empty and info keeps its defaults,
// Kind::other and size 0.
DirectoryEntry entry_for(const std::string &directory, std::string name) {
  DirectoryEntry entry;
  std::string path = join_path(directory, name);
  entry.name = std::move(name);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0)
    fail_system("cannot examine '" + path + "'");
  if (!S_ISLNK(st.st_mode)) {
    entry.info = info_of(st);
    return entry;
  }
  entry.is_link = true;
  entry.target = real_path(path);
  if (!entry.target.empty())
    entry.info = examine(entry.target);
  return entry;
}

} // namespace

// The unique_ptr closes the directory also when a later step throws.
std::vector<DirectoryEntry> list_directory(const std::string &path) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir)
    fail_system("cannot read the directory '" + path + "'");
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared before each call, because the work on the previous name may have changed it.
  errno = 0;
  while (dirent *entry = ::readdir(dir.get())) {
    // The name is copied, since the next readdir may overwrite the entry.
    std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(std::move(name));
    errno = 0;
  }
  if (errno != 0)
    fail_system("cannot read the directory '" + path + "'");
  std::vector<DirectoryEntry> entries;
  for (std::string &name : names)
    entries.push_back(entry_for(path, std::move(name)));
  return entries;
}

FileInfo examine(const std::string &path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    fail_system("cannot examine '" + path + "'");
  return info_of(st);
}

// realpath allocates the result with malloc, hence std::free as the deleter. Any failure gives an
// empty string, which entry_for takes as a link that leads nowhere.
std::string real_path(const std::string &path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

std::string join_path(const std::string &directory, const std::string &name) {
  if (!directory.empty() && directory.back() == '/')
    return directory + name;
  return directory + "/" + name;
}

std::string shown_path(const std::string &real) {
  return real;
}

// For example "out/app" gives "out", "/app" gives "/" and "app" gives ".".
std::string folder_of(const std::string &path) {
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
}

std::string file_name_of(const std::string &path) {
  // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  return path.substr(path.rfind('/') + 1);
}

Directory open_or_create_directory(const std::string &path) {
  // EEXIST says only that the name is taken, by whatever kind. O_DIRECTORY in the open below
  // refuses what is not a directory; a link to a directory is followed here, unlike in
  // enter_directory.
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
    fail_system("cannot create '" + path + "'");
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    fail_system("cannot open the directory '" + path + "'");
  return Directory(File(fd), path);
}

std::optional<Directory> enter_directory(const Directory &parent, const std::string &name,
                                         const std::string &shown) {
  int at = static_cast<int>(parent.handle().native());
  if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST)
    fail_system("cannot create '" + shown + "'");
  // The name may have existed as a link or a file, which mkdirat reports as EEXIST too. O_NOFOLLOW
  // and O_DIRECTORY make the open itself decide, so there is no gap between a check and the use.
  int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR))
    return std::nullopt;
  if (fd < 0)
    fail_system("cannot open '" + shown + "'");
  return Directory(File(fd), join_path(parent.path(), name));
}

std::optional<File> create_new_file(const Directory &parent, const std::string &name,
                                    const std::string &shown) {
  // O_EXCL makes the test for the name and its creation one step, and it counts a link as existing
  // even when the link leads nowhere.
  int fd = ::openat(static_cast<int>(parent.handle().native()), name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST)
    return std::nullopt;
  if (fd < 0)
    fail_system("cannot create '" + shown + "'");
  return File(fd);
}

bool write_text(Stream stream, const std::string &text) {
  int fd = stream == Stream::output ? STDOUT_FILENO : STDERR_FILENO;
  const char *in = text.data();
  size_t count = text.size();
  while (count > 0) {
    ssize_t n = ::write(fd, in, count);
    if (n < 0 && errno == EINTR)
      continue;
    // errno is left as write set it, for the caller to turn into text with system_error_text.
    if (n < 0)
      return false;
    in += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool is_terminal(Stream stream) {
  return ::isatty(stream == Stream::output ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

// Nothing has to be switched on here, and the answer does not say whether the stream is a
// terminal; is_terminal does.
bool enable_control_sequences(Stream) {
  return true;
}

std::string own_directory() {
  char self[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0)
    fail_system("cannot find the directory of peltra-pack itself (pass --stub)");
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

int processor_count() {
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 when the count is unknown; the result is then 1, so it is at least 1 in every
  // case.
  return online > 0 && online < INT_MAX ? static_cast<int>(online) : 1;
}

} // namespace peltra::pack::os
