#pragma once
// Outputs are written beside their final name and renamed over it only when complete, so a
// reader never sees half a file and a failed run leaves the old file (or none) behind.
#include "tools/pack/file_io.h"

#include <string>
#include <sys/types.h>

namespace peltra::pack {

class TempFile {
public:
  explicit TempFile(const std::string &target);
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  ~TempFile();

  int fd() const { return fd_.get(); }
  const std::string &target() const { return target_; }
  // Gives the file `mode` (less the umask), flushes it to disk and renames it to the target.
  void commit(mode_t mode);

private:
  std::string target_;
  std::string path_;
  Fd fd_;
  int cleanup_slot_ = -1;
};

// An unnamed scratch file in the directory of `near` (which is where the space will be needed
// anyway, unlike a RAM-backed /tmp); it disappears when closed.
Fd scratch_file_near(const std::string &near);

// Removes uncommitted temporary files when the user interrupts the program.
void remove_temporaries_on_signals();

} // namespace peltra::pack
