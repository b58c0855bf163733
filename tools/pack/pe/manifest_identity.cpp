/*
 * Turns a new identity into text edits instead of rewriting the XML. The offsets recorded by the
 * parser say where each value lies, so the edits are valid for exactly the text that was parsed.
 * change_manifest merges them with its settings' edits, while set_manifest_identity parses and
 * applies on its own.
 */
#include "tools/pack/pe/manifest_identity.h"

#include "tools/pack/errors.h"
#include "tools/pack/pe/manifest_xml.h"

#include <utility>

namespace peltra::pack {

std::vector<TextEdit> manifest_identity_edits(const XmlElement &root, const std::string &name,
                                              const std::string &version, const std::string &what) {
  bool manifest = root.local == "assembly" && root.space == xml_space::assembly_v1;
  const XmlElement *tag =
      manifest ? root.child(xml_space::assembly_v1, "assemblyIdentity") : nullptr;
  // This comes before the values are looked at, so a manifest without the element fails even when
  // both are empty.
  if (!tag)
    throw Failure(what + " has no assemblyIdentity element of its own (of the namespace " +
                  xml_space::assembly_v1 + ", directly inside its <assembly> of that namespace)");
  std::vector<TextEdit> edits;
  std::string added;
  for (const auto &[attribute, value] :
       std::vector<std::pair<std::string, std::string>>{{"name", name}, {"version", version}}) {
    if (value.empty())
      continue;
    if (const XmlAttribute *found = tag->attribute(attribute))
      edits.push_back({found->value_start, found->value_end - found->value_start, value});
    else
      added += " " + attribute + "=\"" + value + "\"";
  }
  // Missing attributes go in as one edit just before the tag's ">" or "/>", hence one or two
  // characters back from its end.
  if (!added.empty())
    edits.push_back({tag->tag_end - (tag->empty_tag ? 2 : 1), 0, added});
  return edits;
}

std::string set_manifest_identity(const std::string &manifest, const std::string &name,
                                  const std::string &version, const std::string &what) {
  XmlDocument document = parse_xml(manifest, what);
  return apply_edits(manifest, manifest_identity_edits(document.root, name, version, what));
}

std::string assembly_name(std::u16string_view product) {
  std::string name;
  bool pending_dot = false;
  for (char16_t unit : product) {
    bool kept = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
                (unit >= u'0' && unit <= u'9') || unit == u'-' || unit == u'_';
    if (!kept) {
      // A dot is owed only once something has been kept, and is written only before the next kept
      // character, so none leads or trails: " My  App!" gives "My.App".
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
