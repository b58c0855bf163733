#pragma once
// The two places the main library check finds a package's files: an application directory
// being packed (files read from the disk as needed), and a payload being verified (each
// top-level DLL inspected in memory as it is decoded, then let go).
#include "tools/pack/check/library_check.h"
#include "tools/pack/payload/tree_scan.h"

#include <map>
#include <string>
#include <vector>

namespace peltra::pack {

// `folder`: the folder the system looks in for the DLLs, as an entry name's directory part
// with its backslash ("bin\\"), empty for the package's top.
class TreeFiles final : public PackageFiles {
public:
  explicit TreeFiles(const ApplicationTree &tree, const std::u16string &folder = u"");
  std::optional<std::string> top_level(const std::string &name) const override;
  std::optional<std::string> deeper(const std::string &name) const override;
  ModuleInfo inspect(const std::string &name) override;

private:
  std::map<std::u16string, const SourceFile *> top_;
  std::map<std::u16string, std::string> deeper_;
  std::map<std::string, const SourceFile *> shown_;
};

// The main entry is the first, or the one named `main` (without regard to case); `folder` as
// for TreeFiles.
class PayloadFiles final : public PackageFiles {
public:
  explicit PayloadFiles(const std::u16string &folder = u"", const std::u16string &main = u"");
  // Takes the entries in payload order, as EntrySink gets them.
  void begin(const std::u16string &name, uint64_t size);
  void data(const unsigned char *bytes, size_t count);
  void end();

  const std::string &main_name() const { return main_; }
  std::optional<std::string> top_level(const std::string &name) const override;
  std::optional<std::string> deeper(const std::string &name) const override;
  ModuleInfo inspect(const std::string &name) override;

private:
  void record(const ModuleInfo &info);

  struct Module {
    std::string name;
    ModuleInfo info;
  };
  std::map<std::u16string, Module> top_;
  std::map<std::u16string, std::string> deeper_;
  std::u16string folder_key_;
  std::u16string main_key_;
  std::string main_;
  ModuleInfo main_info_;
  // The entry being decoded: its bytes while they may still be a DLL's.
  std::string current_;
  bool current_inspected_ = false;
  bool current_is_main_ = false;
  bool current_top_ = false;
  uint64_t current_size_ = 0;
  std::vector<unsigned char> bytes_;
};

} // namespace peltra::pack
