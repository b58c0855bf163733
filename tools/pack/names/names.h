#pragma once
// The rules an entry name must meet to land where it says on Windows, below the extraction
// directory and nowhere else. The packer refuses names that break them, and extract refuses
// them in payloads it did not make.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace peltra::pack {

// The launcher's name buffer holds 1024 units with the terminating zero.
constexpr size_t max_name_units = 1023;

// Why `name` (backslash-separated) cannot be an entry, with what to do about it; empty when
// it can.
std::string name_fault(std::u16string_view name);

// The device name `component` stands for (CON, NUL, COM1...), or empty. Windows ignores the
// extension and blanks before it, so "nul.txt" and "CON .log" are devices too.
std::string reserved_device(std::u16string_view component);

// The simple Unicode upper case of one UTF-16 unit (surrogates stay as they are), the same in
// every build of the packer.
char16_t upper_case_unit(char16_t unit);

// Windows compares names without regard to case, so two entries that differ only in case
// would land on one file (and a file that matches a directory of another entry would make
// that entry fail). The registry remembers the names of one payload to refuse those.
class NameRegistry {
public:
  // `display` is how messages name this entry later. Returns the fault, empty when none.
  std::string add(std::u16string_view name, const std::string &display);

private:
  std::unordered_map<std::u16string, std::string> files_;
  std::unordered_map<std::u16string, std::string> directories_;
};

} // namespace peltra::pack
