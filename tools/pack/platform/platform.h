#pragma once
// The packer's one seam to the operating system: files, directories, temporary files, the
// terminal, and where the packer itself lies. platform/posix and platform/windows implement it;
// everything else in the packer is the same code on both. Paths are UTF-8 as the user wrote
// them; the Windows side takes either separator, drive letters, UNC names and paths longer
// than MAX_PATH. Every failure throws a Failure (errors.h) that names the file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace peltra::pack::os {

// ---- Files

// An open file (a descriptor or a HANDLE), closed when it goes.
class File {
public:
  File() = default;
  explicit File(intptr_t native) : native_(native) {}
  File(File &&other) noexcept : native_(other.release()) {}
  File &operator=(File &&other) noexcept;
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  ~File();

  bool valid() const { return native_ != invalid; }
  intptr_t native() const { return native_; }
  intptr_t release();
  // Closes now, and fails when the system reports that written data was lost.
  void close(const std::string &name);

private:
  static constexpr intptr_t invalid = -1;
  intptr_t native_ = invalid;
};

File open_for_reading(const std::string &path);
// Fails unless `file` is a regular file.
uint64_t file_size(const File &file, const std::string &path);
// Reads up to `count` bytes at the file position; fewer only at the end of the file.
size_t read_up_to(const File &file, void *buffer, size_t count, const std::string &path);
// Reads exactly `count` bytes at `offset`, or fails naming what was being read. Leaves the
// file position alone.
void read_at(const File &file, void *buffer, size_t count, uint64_t offset,
             const std::string &path);
// Writes at the file position.
void write_all(const File &file, const void *buffer, size_t count, const std::string &path);
// Writes at `offset`, leaving the file position alone.
void write_at(const File &file, const void *buffer, size_t count, uint64_t offset,
              const std::string &path);

// An output written beside its final name and renamed over it only when complete, so that a
// reader never sees half a file and a failed or interrupted run leaves the old file (or none)
// behind.
class TempFile {
public:
  explicit TempFile(const std::string &target);
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  ~TempFile();

  const File &file() const { return file_; }
  // Flushes the file to disk and renames it to the target; `executable` asks for the execute
  // permission where files have one.
  void commit(bool executable);

private:
  std::string target_;
  std::string path_;
  File file_;
  int cleanup_ =
      -1; // the platform's record: a signal handler's slot, or 1 when marked for deletion
};

// An unnamed scratch file in the directory of `beside` (where the space is needed anyway,
// unlike a temporary folder that may live in memory); it goes when it is closed or the
// program ends.
File scratch_file_near(const std::string &beside);

// ---- Directories

enum class Kind { regular, directory, other };

// Tells two names of one directory apart (device and inode, volume and file index).
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileId &other) const {
    return volume == other.volume && index == other.index;
  }
};

struct FileInfo {
  Kind kind = Kind::other;
  uint64_t size = 0;
  FileId id;
};

// One name found in a directory, and what it leads to.
struct DirectoryEntry {
  std::string name;     // UTF-8 when the system's name has a UTF-8 form (see below)
  bool is_link = false; // the name leads elsewhere: a symbolic link or a junction
  std::string target;   // for a link, the real path it leads to; empty when it leads nowhere
  FileInfo info;        // of what the name leads to (links followed)
};

// The entries of a directory, without "." and "..", in no particular order.
std::vector<DirectoryEntry> list_directory(const std::string &path);
// Follows links; fails when `path` leads nowhere.
FileInfo examine(const std::string &path);
// The absolute path with every link resolved, in the form the listing's targets take; empty
// when `path` leads nowhere.
std::string real_path(const std::string &path);
std::string join_path(const std::string &directory, const std::string &name);
// A real path as the user would write it (without the Windows \\?\ prefix).
std::string shown_path(const std::string &real);
// Why a name that list_directory gave has no UTF-16 form, with what to do about it.
extern const char *const unconvertible_name_reason;
// The characters that separate the folders of a path the user writes.
extern const char *const path_separators;
// The folder a path the user writes names a file in ("." for a bare name; on Windows "C:" for
// C:app.exe, drive C's current folder), and the file's own name.
std::string folder_of(const std::string &path);
std::string file_name_of(const std::string &path);

// A directory opened for extraction. Everything created below it is created relative to it,
// and no link is followed on the way.
class Directory {
public:
  Directory() = default;
  Directory(File handle, std::string path) : handle_(std::move(handle)), path_(std::move(path)) {}
  const File &handle() const { return handle_; }
  const std::string &path() const { return path_; }

private:
  File handle_;
  std::string path_; // the real path, where the system opens by name
};

// Opens `path`, creating it when missing.
Directory open_or_create_directory(const std::string &path);
// Enters the directory `name` in `parent`, creating it when missing; nothing when the name is
// a link or not a directory. `shown` names it in messages. The Windows side keeps each
// directory it entered from being renamed or removed while the returned Directory lives.
std::optional<Directory> enter_directory(const Directory &parent, const std::string &name,
                                         const std::string &shown);
// Creates the file `name` in `parent`; nothing when the name exists already, as whatever kind.
std::optional<File> create_new_file(const Directory &parent, const std::string &name,
                                    const std::string &shown);

// ---- The program and its terminal

enum class Stream { output, error };

// Writes UTF-8 text; a Windows console is given the text as UTF-16, so that it shows right in
// any console code page. False when the stream is gone (error text from system_error_text).
bool write_text(Stream stream, const std::string &text);
bool is_terminal(Stream stream);
// Turns on the terminal's handling of ANSI control sequences; false when it has none.
bool enable_control_sequences(Stream stream);
// The directory of the packer's own executable, ending in a separator.
std::string own_directory();
int processor_count();
// The text of the last failing system call's error.
std::string system_error_text();

} // namespace peltra::pack::os

namespace peltra::pack {

// "what: the system's reason" as a Failure, for a system call that just failed.
[[noreturn]] void fail_system(const std::string &what);

// The program proper: arguments as UTF-8, without the program name; returns the exit code.
// The platform's entry point calls it.
int run_program(const std::vector<std::string> &arguments);

} // namespace peltra::pack
