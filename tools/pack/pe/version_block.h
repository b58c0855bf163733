#pragma once
// The version resource (RT_VERSION): a fixed part with the numeric versions and flags, and a
// string table of texts the shell shows in the file's properties. Read from a stub to learn
// its values; written as one string table "000004b0" (language neutral, UTF-16) with the
// translation 0x0000, 0x04b0, laid out as resource compilers lay it out.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace peltra::pack {

// VS_FIXEDFILEINFO's thirteen words, signature first.
using FixedFileInfo = std::array<uint32_t, 13>;
namespace fixed {
constexpr size_t file_version_ms = 2;
constexpr size_t file_version_ls = 3;
constexpr size_t product_version_ms = 4;
constexpr size_t product_version_ls = 5;
} // namespace fixed

using VersionStrings = std::vector<std::pair<std::u16string, std::u16string>>;

struct VersionInfo {
  FixedFileInfo fixed{};
  VersionStrings strings; // of the table "000004b0" when there is one, else of the first

  // The value of `key`, empty when there is none.
  std::u16string text(std::u16string_view key) const;
};

// Nothing when `block` is not a version resource with a fixed part (every length checked).
std::optional<VersionInfo> read_version_block(const std::vector<unsigned char> &block);

std::vector<unsigned char> write_version_block(const VersionInfo &info);

// A fixed part with the values the launcher's own resources use: flags mask 0x3F, no flags,
// VOS__WINDOWS32, VFT_APP, no date.
FixedFileInfo default_fixed_file_info();

} // namespace peltra::pack
