#pragma once
// A strict reader of XML 1.0 with namespaces, for application manifests: it checks that a
// text is well-formed and gives its elements with the byte offsets where each lies, so that a
// change can touch the bytes it means and leave every other byte as it was. No document type
// declaration (manifests have none, and without one no entity but the five predefined exists).
// Time and memory grow in proportion to the text, however its tags are made.
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace peltra::pack {

namespace xml_space {
constexpr const char *assembly_v1 = "urn:schemas-microsoft-com:asm.v1";
constexpr const char *assembly_v2 = "urn:schemas-microsoft-com:asm.v2";
constexpr const char *assembly_v3 = "urn:schemas-microsoft-com:asm.v3";
constexpr const char *compatibility_v1 = "urn:schemas-microsoft-com:compatibility.v1";
constexpr const char *settings_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings";
constexpr const char *settings_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings";
constexpr const char *settings_2019 = "http://schemas.microsoft.com/SMI/2019/WindowsSettings";
} // namespace xml_space

// Namespaces are views of the document's own copy of each namespace name, so that a long name
// declared once costs its length once, however many elements use it.
struct XmlAttribute {
  std::string qualified; // as written, prefix included
  std::string local;
  std::string_view space;        // the namespace; empty for an attribute without a prefix
  std::string value;             // with its references replaced
  size_t value_start, value_end; // the value as written, between the quotes
};

struct XmlElement {
  std::string qualified; // as written, prefix included
  std::string local;
  std::string_view space;         // the namespace
  std::string_view default_space; // the namespace a name without a prefix has inside it
  size_t start = 0;               // the '<' of the start tag
  size_t tag_end = 0;             // past the start tag's '>'
  size_t content_end = 0;         // where the end tag begins; tag_end for "<.../>"
  size_t end = 0;                 // past the end tag
  bool empty_tag = false;         // written "<.../>"
  std::vector<XmlAttribute> attributes;
  std::vector<XmlElement> children;
  std::string text; // the character data directly inside, references replaced

  // The attribute `local` without a prefix, or null.
  const XmlAttribute *attribute(std::string_view local) const;
  // The first child `local` in namespace `space`, or null.
  const XmlElement *child(std::string_view space, std::string_view local) const;
};

// A parsed text: its root element, and the namespace names its elements' views point into.
// Keep it whole while its elements are used (it moves, but does not copy).
struct XmlDocument {
  XmlElement root;
  std::unique_ptr<std::deque<std::string>> namespaces;
};

// The document of `text`, which must be well-formed XML 1.0 in UTF-8 (a byte order mark
// allowed) with well-formed namespaces. Throws a Failure that names `what`, the line and the
// column of the first fault (a text in UTF-16 or UTF-32 is named as such). `from_utf16`: the
// text was converted from UTF-16, which its XML declaration may then say (encoding "UTF-16",
// "UTF-16LE" or "UTF-16BE") in place of UTF-8.
XmlDocument parse_xml(const std::string &text, const std::string &what, bool from_utf16 = false);

// One change to a text that parse_xml read: `length` bytes at `at` become `with`.
struct TextEdit {
  size_t at;
  size_t length;
  std::string with;
};

// `text` with every edit made, each at the offsets of the text as it was read; edits at one
// offset land in their order. No two edits may overlap.
std::string apply_edits(const std::string &text, std::vector<TextEdit> edits);

} // namespace peltra::pack
