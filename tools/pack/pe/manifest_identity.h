#pragma once
// The application manifest's own identity: the assemblyIdentity element directly inside the
// root <assembly> (not those of the assemblies it depends on), whose name and version follow
// the package's product and version.
#include <string>
#include <string_view>

namespace peltra::pack {

// `manifest` (UTF-8 XML) with that element's name and version attributes set, added when
// missing; an empty `name` or `version` leaves that attribute as it is. Everything else stays
// byte for byte. Throws a Failure naming `what` when the manifest is not well-formed UTF-8 XML
// (manifest_xml.h) or has no such element.
std::string set_manifest_identity(const std::string &manifest, const std::string &name,
                                  const std::string &version, const std::string &what);

// `product` in the characters an assembly name may hold: ASCII letters, digits, '-' and '_',
// with '.' for every run of anything else (blanks, other letters, punctuation); "Application"
// when nothing is left.
std::string assembly_name(std::u16string_view product);

} // namespace peltra::pack
