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
  bool uses_version = false;
};

SpecReview review_directory_spec(const std::u16string &spec, const SpecValues &values);

} // namespace peltra::pack
