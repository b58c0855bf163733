// Temporary files beside their target, renamed into place; removed on failure and on the
// signals that end a run from the terminal.
#include "tools/pack/errors.h"
#include "tools/pack/platform/platform.h"
#include "tools/pack/platform/posix/posix.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace peltra::pack::os {

namespace {

// Paths for the signal handler, which may only use async-signal-safe calls: fixed buffers,
// published by a flag that is set after the path is complete.
constexpr int cleanup_slots = 4;
// Each TempFile is a hidden file in the target's directory, and its path is also copied into one
// of these slots. Three ways lead out: commit renames the file, the destructor removes it, or a
// signal makes the handler remove the paths in use. The normal code and the handler share only the
// slots.
char cleanup_paths[cleanup_slots][4096];
volatile sig_atomic_t cleanup_in_use[cleanup_slots];

// The path must fit with its terminator, so 4095 bytes at most. With a longer path or no free slot
// the result is -1: the destructor still removes the file, but the signal handler does not know of
// it.
int claim_cleanup_slot(const std::string &path) {
  if (path.size() >= sizeof cleanup_paths[0])
    return -1;
  for (int i = 0; i < cleanup_slots; ++i) {
    if (!cleanup_in_use[i]) {
      std::memcpy(cleanup_paths[i], path.c_str(), path.size() + 1);
      cleanup_in_use[i] = 1;
      return i;
    }
  }
  return -1;
}

void release_cleanup_slot(int slot) {
  if (slot >= 0)
    cleanup_in_use[slot] = 0;
}

extern "C" void remove_and_reraise(int signal_number) {
  for (int i = 0; i < cleanup_slots; ++i)
    if (cleanup_in_use[i])
      ::unlink(cleanup_paths[i]);
  // With the default action restored, raising the signal again ends the program by that signal, so
  // the parent process sees the true cause.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

std::string directory_of(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// umask can be read only by setting it, so the old value is put back at once.
mode_t current_umask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

} // namespace

TempFile::TempFile(const std::string &target) : target_(target) {
  // The target "out/app" gives "out/.app.XXXXXX", and mkostemp replaces the X's in place. Staying
  // in one directory lets rename work without crossing file systems.
  std::string pattern = directory_of(target) + "/." + base_name_of(target) + ".XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0)
    fail_system("cannot create a file beside '" + target + "'");
  path_ = pattern;
  file_ = File(fd);
  cleanup_ = claim_cleanup_slot(path_);
}

TempFile::~TempFile() {
  // path_ is empty only after a successful commit; otherwise the unfinished file goes.
  if (!path_.empty())
    ::unlink(path_.c_str());
  release_cleanup_slot(cleanup_);
}

void TempFile::commit(bool executable) {
  int fd = static_cast<int>(file_.native());
  mode_t mode = executable ? 0777 : 0666;
  // mkostemp creates the file for its owner alone. With a umask of 022 the mode becomes 0755 for
  // an executable and 0644 otherwise.
  if (::fchmod(fd, mode & ~current_umask()) != 0)
    fail_system("cannot set the mode of '" + path_ + "'");
  // The data reaches the disk before the rename, so that after a crash the final name does not
  // stand for contents never written.
  if (::fsync(fd) != 0)
    fail_system("cannot write '" + path_ + "'");
  file_.close(path_);
  if (::rename(path_.c_str(), target_.c_str()) != 0)
    fail_system("cannot rename '" + path_ + "' to '" + target_ + "'");
  // From here on the destructor has nothing to remove. If a step above throws, path_ is still set
  // and the old target is untouched.
  path_.clear();
  release_cleanup_slot(cleanup_);
  cleanup_ = -1;
}

File scratch_file_near(const std::string &beside) {
  std::string pattern = directory_of(beside) + "/.peltra-pack-scratch.XXXXXX";
  // The name is removed right after creation; the data lives on until the descriptor is closed.
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0)
    fail_system("cannot create a scratch file beside '" + beside + "'");
  ::unlink(pattern.c_str());
  return File(fd);
}

void remove_temporaries_on_signals() {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
    std::signal(signal_number, remove_and_reraise);
}

} // namespace peltra::pack::os
