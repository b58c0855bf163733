#pragma once
// Checks an extraction directory spec at pack time against the launcher's expansion rules, so
// that a spec the launcher would refuse, or one that would put the directory somewhere
// unsafe, never ships. A spec is literal text and variable references in braces; there is no
// escape, so it holds no literal brace.
#include <optional>
#include <string>
#include <vector>

namespace peltra::pack {

// A value that {COMPANY}, {PRODUCT} or {VERSION} gives at run time, and where it comes from
// for messages ("--company", "the stub's company"). Nothing: not known yet, not checked.
struct SpecValue {
  std::u16string text;
  std::string source;
};

struct SpecValues {
  std::optional<SpecValue> company;
  std::optional<SpecValue> product;
  std::optional<SpecValue> version;
};

struct SpecReview {
  std::vector<std::string> faults;   // each refuses the spec
  std::vector<std::string> warnings; // worth saying, but the spec works
  bool uses_company = false;
  bool uses_product = false;
  bool uses_version = false; // in cache mode always: it names the version directory
};

// What the spec names: the directory a start unpacks into and deletes at its end, or in cache
// mode the folder that keeps the version directories ("<version>-<content>") from one start
// to the next, which must therefore be the same for every start.
enum class SpecUse { extraction, cache_folder };

// Where cache mode keeps the version directories when the package does not say.
constexpr const char16_t *default_cache_folder = u"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}";

SpecReview review_directory_spec(const std::u16string &spec, const SpecValues &values,
                                 SpecUse use = SpecUse::extraction);

} // namespace peltra::pack
