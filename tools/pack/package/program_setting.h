#pragma once
// The program form's two settings: `program`, the entry name of the program that a start runs
// as a process of its own, and `arguments`, its fixed arguments as they go onto its command
// line before the user's. Each argument is written as the launcher quotes the user's, and one
// that names the extraction directory ({EXTRACTION_DIR}, which the launcher puts in place of
// the variable) always in double quotes, since the directory may hold blanks.
#include <cstddef>
#include <string>
#include <vector>

namespace peltra::pack {

// The launcher's buffer for the fixed arguments holds 8192 units with the terminating zero.
constexpr size_t arguments_setting_limit = 8191;

// The one variable of the fixed arguments, as the launcher reads it.
extern const char16_t extraction_directory_variable[];

// The entry name of `--program PATH` (a path below the application directory, '/' or '\\'
// between its folders). Throws a UsageError that says what to do.
std::u16string program_entry_name(const std::string &path);

// One `--argument TEXT` as the setting holds it: any text without control characters, the
// variable in any case written as the launcher reads it. Anything else in braces is refused,
// so that a near miss ({APPDIR}) or a variable of the directory spec's ({TEMP}) never reaches
// the program as text; a brace of the text is written twice ({{, }}). Throws a UsageError.
std::u16string fixed_argument(const std::string &text);

// The `arguments` setting for `arguments`: each quoted, separated by one blank.
std::u16string join_fixed_arguments(const std::vector<std::u16string> &arguments);

// Why `value` cannot be the setting `program` or `arguments`; empty when it can. A value of
// `arguments` must be exactly what join_fixed_arguments writes for the arguments it splits
// into, so that the launcher's expansion cannot split any of them apart.
std::string program_setting_fault(const std::u16string &value);
std::string arguments_setting_fault(const std::u16string &value);

// The arguments of an `arguments` value (empty when it is malformed).
std::vector<std::u16string> split_fixed_arguments(const std::u16string &value);

} // namespace peltra::pack
