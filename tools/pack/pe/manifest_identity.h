#pragma once
// The application manifest's own identity: the assemblyIdentity element of the namespace
// urn:schemas-microsoft-com:asm.v1 directly inside the root <assembly> of that namespace (not
// those of the assemblies it depends on, nor an element of that name in another namespace),
// which is the one Windows reads; its name and version follow the package's product and
// version.
#include "tools/pack/pe/manifest_xml.h"

#include <string>
#include <string_view>
#include <vector>

namespace peltra::pack {

// The edits to the text of `root` that set that element's name and version attributes, adding
// them when missing; an empty `name` or `version` leaves that attribute as it is. Throws a
// Failure naming `what` when the manifest has no such element.
std::vector<TextEdit> manifest_identity_edits(const XmlElement &root, const std::string &name,
                                              const std::string &version, const std::string &what);

// `manifest` (UTF-8 XML) with those edits made; everything else stays byte for byte. Throws a
// Failure naming `what` when it is not well-formed UTF-8 XML (manifest_xml.h) or has no such
// element.
std::string set_manifest_identity(const std::string &manifest, const std::string &name,
                                  const std::string &version, const std::string &what);

// `product` in the characters an assembly name may hold: ASCII letters, digits, '-' and '_',
// with '.' for every run of anything else (blanks, other letters, punctuation); "Application"
// when nothing is left.
std::string assembly_name(std::u16string_view product);

} // namespace peltra::pack
