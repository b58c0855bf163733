#pragma once
// What pack and attach write must be none of what they read, and pack's must lie outside the
// application directory: an output named like the program would replace the user's program,
// and one inside the tree would be packed into the next package. Files are compared as the
// file system knows them (device and inode, volume and file index), so that no spelling (a
// link, "..", another case on Windows, a hard link) hides that two names are one file.
#include "tools/pack/cli/cli.h"
#include "tools/pack/payload/tree_scan.h"

#include <string>

namespace peltra::pack {

// Before anything is read or written: every output's folder is there, no output is a
// directory, the stub or a file an option names, or (pack) inside the application directory.
// `stub` is the stub pack reads (its default when --stub is not given). Throws a Failure that
// says what to do.
void check_outputs(const Invocation &c, const std::string &stub);

// Once pack has found the application's files, before it reads any of them: no output is one
// of them under another name (a hard link, a folder mounted twice).
void check_outputs_against_tree(const Invocation &c, const ApplicationTree &tree);

} // namespace peltra::pack
