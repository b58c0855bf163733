#include "tools/pack/pe/manifest_identity.h"

#include "tools/pack/errors.h"
#include "tools/pack/pe/manifest_xml.h"

#include <algorithm>
#include <vector>

namespace peltra::pack {

std::string set_manifest_identity(const std::string &manifest, const std::string &name,
                                  const std::string &version, const std::string &what) {
  XmlElement root = parse_xml(manifest, what);
  const XmlElement *tag = nullptr;
  if (root.local == "assembly")
    for (const XmlElement &child : root.children)
      if (child.local == "assemblyIdentity" && !tag)
        tag = &child;
  if (!tag)
    throw Failure(what + " has no assemblyIdentity element of its own inside <assembly>");
  std::string out = manifest;
  std::vector<std::pair<std::pair<size_t, size_t>, std::string>> edits;
  std::string added;
  for (const auto &[attribute, value] :
       std::vector<std::pair<std::string, std::string>>{{"name", name}, {"version", version}}) {
    if (value.empty())
      continue;
    if (const XmlAttribute *found = tag->attribute(attribute))
      edits.push_back({{found->value_start, found->value_end}, value});
    else
      added += " " + attribute + "=\"" + value + "\"";
  }
  size_t insert_at = tag->tag_end - (tag->empty_tag ? 2 : 1);
  edits.push_back({{insert_at, insert_at}, added});
  // Later positions first, so that the earlier ones stay where they were found.
  std::sort(edits.begin(), edits.end(),
            [](const auto &a, const auto &b) { return a.first.first > b.first.first; });
  for (const auto &[span, value] : edits)
    out.replace(span.first, span.second - span.first, value);
  return out;
}

std::string assembly_name(std::u16string_view product) {
  std::string name;
  bool pending_dot = false;
  for (char16_t unit : product) {
    bool kept = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
                (unit >= u'0' && unit <= u'9') || unit == u'-' || unit == u'_';
    if (!kept) {
      pending_dot = !name.empty();
      continue;
    }
    if (pending_dot)
      name += '.';
    pending_dot = false;
    name += static_cast<char>(unit);
  }
  return name.empty() ? "Application" : name;
}

} // namespace peltra::pack
