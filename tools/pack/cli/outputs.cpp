/*
 * Compares the files a command would write with those it reads, and throws when writing would
 * destroy an input or land among the packed files. check_outputs works from the command line
 * alone, while check_outputs_against_tree needs the scanned tree and compares each output with its
 * files. Both take their list from outputs_of and look paths up through existing, which turns a
 * failed lookup into nothing. No state is kept between the two.
 */
#include "tools/pack/cli/outputs.h"

#include "tools/pack/errors.h"
#include "tools/pack/names/utf.h"
#include "tools/pack/platform/platform.h"

#include <optional>
#include <vector>

namespace peltra::pack {

namespace {

struct NamedFile {
  std::string what; // "the stub", "the icon file (--icon)", "-o"...
  std::string path;
};

// Any Failure counts as "not there", not just a missing file, so callers need no handling of their
// own for a path that can't be examined.
std::optional<os::FileInfo> existing(const std::string &path) {
  try {
    return os::examine(path);
  } catch (const Failure &) {
    return std::nullopt;
  }
}

// The packer makes no folders, so that a refusal leaves nothing behind.
void check_output_folder(const std::string &output) {
  size_t cut = output.find_last_of(os::path_separators);
  // Nothing to check for a bare name (the current folder), for a file in the root, or after a
  // drive's colon: cutting "C:\out.exe" at the separator would leave "C:", which is not the root
  // of the drive.
  if (cut == std::string::npos || cut == 0 || output[cut - 1] == ':')
    return;
  std::optional<os::FileInfo> folder = existing(output.substr(0, cut));
  if (!folder || folder->kind != os::Kind::directory)
    throw Failure("the folder '" + output.substr(0, cut) + "' for '" + output +
                  "' does not exist; make it first, nothing was written");
}

std::string shown(const NamedFile &output) {
  return "the output '" + output.path + "' (" + output.what + ")";
}

const char *const replaced =
    ": writing the package would replace it; name another output file, nothing was written";

// Whether the folder `real` is the directory `real_root` (both real paths) or lies below it:
// by path or, where a mount shows one folder twice, by the file system's ids of its folders.
bool folder_lies_in(const std::string &real, const std::string &real_root, const os::FileId &root) {
  if (lies_within(real, real_root))
    return true;
  // Climbs one folder at a time and compares ids: "/a/b", then "/a", then "/". The root keeps its
  // separator, so its parent is itself, and that ends the loop.
  for (std::string at = real;;) {
    std::optional<os::FileInfo> info = existing(at);
    if (!info)
      return false;
    if (info->id == root)
      return true;
    size_t cut = at.find_last_of(os::path_separators);
    std::string up = cut == std::string::npos ? at : at.substr(0, cut == 0 ? 1 : cut);
    if (up == at)
      return false;
    at = up;
  }
}

void check_inside_application(const NamedFile &output, const std::string &app_dir) {
  std::string real_root = os::real_path(app_dir);
  std::optional<os::FileInfo> root = real_root.empty() ? std::nullopt : existing(real_root);
  // The output may not exist yet, so its folder is resolved in its place.
  std::string real = os::real_path(os::folder_of(output.path));
  if (!root || root->kind != os::Kind::directory || real.empty())
    return; // the scan names what is wrong with the directory
  if (folder_lies_in(real, real_root, root->id))
    throw Failure(shown(output) + " lies inside the application directory '" + app_dir +
                  "': it would replace a file that is packed, or be packed itself by the next "
                  "run; write it outside '" +
                  app_dir + "' (into a folder 'dist' beside it, say), nothing was written");
}

// -o comes first and --payload-out only when given; check_outputs relies on there being at most
// two.
std::vector<NamedFile> outputs_of(const Invocation &c) {
  std::vector<NamedFile> outputs{{"-o", c.output}};
  if (!c.payload_out.empty())
    outputs.push_back({"--payload-out", c.payload_out});
  return outputs;
}

} // namespace

void check_outputs(const Invocation &c, const std::string &stub) {
  std::vector<NamedFile> outputs = outputs_of(c);
  std::vector<NamedFile> inputs{{"the stub", stub}};
  // The operands differ by command: attach has its payload file second, pack has the application
  // directory first.
  if (c.kind == CommandKind::attach)
    inputs.push_back({"the payload file", c.operands[1]});
  const PackageOptions &package = c.package;
  if (!package.icon.empty())
    inputs.push_back({"the icon file (--icon)", package.icon});
  if (!package.manifest_file.empty())
    inputs.push_back({"the manifest (--manifest)", package.manifest_file});
  if (!package.splash.empty())
    inputs.push_back({"the splash image (--splash)", package.splash});

  // What each output was found to be, in the order of outputs, for the comparison after the loop;
  // nothing stands for a file that is not there yet.
  std::vector<std::optional<os::FileInfo>> written;
  for (const NamedFile &output : outputs) {
    check_output_folder(output.path);
    std::optional<os::FileInfo> info = existing(output.path);
    if (info && info->kind == os::Kind::directory)
      throw Failure(shown(output) + " is a directory; give the name of the file to write, " +
                    "nothing was written");
    // An output that does not exist can't be one of the inputs, so the ids need comparing only
    // when it does.
    if (info)
      for (const NamedFile &input : inputs) {
        std::optional<os::FileInfo> read = existing(input.path);
        if (read && read->id == info->id)
          throw Failure(shown(output) + " is " + input.what + " '" + input.path +
                        "' (the same file)" + replaced);
      }
    if (c.kind == CommandKind::pack)
      check_inside_application(output, c.operands[0]);
    written.push_back(info);
  }
  if (outputs.size() == 2) {
    // Ids decide when both files exist. Otherwise at least one has no id, so the file name and the
    // resolved folder decide: "out/a.exe" and "out/../out/a.exe" both give "a.exe" in the same
    // real folder.
    bool same = written[0] && written[1]
                    ? written[0]->id == written[1]->id
                    : os::file_name_of(outputs[0].path) == os::file_name_of(outputs[1].path) &&
                          os::real_path(os::folder_of(outputs[0].path)) ==
                              os::real_path(os::folder_of(outputs[1].path));
    if (same)
      throw UsageError("--payload-out and -o name the same file");
  }
}

void check_outputs_against_tree(const Invocation &c, const ApplicationTree &tree) {
  for (const NamedFile &output : outputs_of(c)) {
    std::optional<os::FileInfo> info = existing(output.path);
    // A file that is not there yet can't be another name for one that the scan found.
    if (!info)
      continue;
    for (const SourceFile &file : tree.files)
      if (file.id == info->id)
        throw Failure(shown(output) + " is '" + printable(file.display) +
                      "' of the application directory under another name (a symbolic or a "
                      "hard link, a folder mounted twice)" +
                      replaced);
  }
}

} // namespace peltra::pack
