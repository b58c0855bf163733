// The package's settings: a small resource (RCDATA 28) that the packer writes beside the
// payload when a package asks for anything but the build's defaults. UTF-16LE text, no byte
// order mark, one "name=value" line each, every line ended by a line feed; a name appears once;
// names the launcher does not know are passed over, so that a newer packer's additions do not
// stop an older launcher. Known names:
//   directory  the extraction directory spec, in place of "{TEMP}\onefile_{PID}_{TIME}"
//   company, product, version  what {COMPANY}, {PRODUCT} and {VERSION} give
//   cache      "1": the package runs from a cache that later starts use again; `directory`
//              then names the folder that holds the cache's version directories
//   content    the package's content id, 16 lower-case hex digits (cache mode needs it)
//   keep-versions  how many versions of one product the cache folder keeps, 1 to 1000
//   hard-links "off": a version shares no file with another version's tree (cache mode)
//   program    the package's program, as its entry name: a start runs it as a process of its
//              own in place of the launcher's second copy and its main library
//   arguments  the program's fixed arguments, written as they go onto its command line
//              (quoted), where {EXTRACTION_DIR} stands for the extraction directory
//   progress   "off": a long extraction shows nothing; "splash": its window shows the package's
//              splash image (RCDATA 30); without the line, the plain window (or console line)
#pragma once

#include <stddef.h>

enum : unsigned {
  package_directory_spec_capacity = 1024,
  // An entry name, as the entry loop holds it.
  package_program_capacity = 1024,
  package_arguments_capacity = 8192,
};

// The package's extraction directory spec; empty when it has none.
extern wchar_t package_directory_spec[package_directory_spec_capacity];

// Reads the settings of `size` bytes into package_directory_spec and package_identity, in place
// of what they held. False when they are malformed (an odd size, a zero unit, a line without "=" or
// without its line feed, an empty or repeated name, a value that does not fit); the values are
// then all left empty.
bool parse_package_settings(const unsigned char *bytes, size_t size);

// Finds and reads the launcher's own settings resource. True when there is none (the build's
// defaults hold) or it was read; false when it is malformed.
bool read_package_settings(void);

// The extraction directory spec that this package uses.
const wchar_t *extraction_directory_spec(void);

bool package_cache_mode(void);
// Cache mode: the content id, the folder spec of the version directories, and the number of
// versions to keep (0: no limit).
const wchar_t *package_content_id(void);
const wchar_t *cache_folder_spec(void);
unsigned package_keep_versions(void);
// Whether a version may share files with other versions' trees (hard links), which the package
// can turn off.
bool package_shares_files(void);
// The program form: the program's entry name, empty when the package has a main library
// instead; its fixed arguments, empty when it has none.
const wchar_t *package_program(void);
const wchar_t *package_program_arguments(void);

// What a start that unpacks for long shows while it does.
enum package_progress_display { progress_plain, progress_off, progress_splash };
package_progress_display package_progress(void);
