/*
 * Changes and checks manifests by walking lists of steps, each a namespace and a local name, down
 * the parsed tree. For a change, SettingsEditor finds how much of a setting's path exists: a
 * complete path yields an edit at once, an incomplete one is collected per parent element and
 * becomes text when edits() is called. change_manifest joins these with the identity's edits and
 * applies them together, since all offsets refer to the same unchanged text. Reading and checking
 * use all_at, which gathers every complete path and changes nothing.
 */
#include "tools/pack/pe/manifest_settings.h"

#include "tools/pack/errors.h"
#include "tools/pack/names/utf.h"
#include "tools/pack/pe/manifest_identity.h"
#include "tools/pack/pe/manifest_xml.h"

#include <array>

namespace peltra::pack {

namespace {

// One element on the way from the root to a setting. A namespace of nullptr is the parent's.
struct Step {
  const char *space;
  const char *local;
  const char *other_space = nullptr; // also accepted where it is found
};

// A step without a namespace is compared with the element really found above it, not with the one
// first asked for. Below a trustInfo of asm.v2, security must therefore be of asm.v2 too.
bool step_matches(const Step &step, const XmlElement &element, const XmlElement &parent) {
  if (element.local != step.local)
    return false;
  if (step.space == nullptr)
    return element.space == parent.space;
  return element.space == step.space || (step.other_space && element.space == step.other_space);
}

// The chain of elements that holds the most of `steps` below `parent`, first found first.
std::vector<const XmlElement *> deepest_chain(const XmlElement &parent,
                                              const std::vector<Step> &steps, size_t at = 0) {
  std::vector<const XmlElement *> best;
  if (at == steps.size())
    return best;
  for (const XmlElement &child : parent.children) {
    if (!step_matches(steps[at], child, parent))
      continue;
    // Each matching child is followed to its end before one is chosen, as an earlier sibling may
    // be a dead end. With an empty application followed by one that holds windowsSettings, the
    // chain through the second is longer and wins, so the setting is not added to the first.
    std::vector<const XmlElement *> chain = {&child};
    std::vector<const XmlElement *> rest = deepest_chain(child, steps, at + 1);
    chain.insert(chain.end(), rest.begin(), rest.end());
    if (chain.size() > best.size())
      best = chain;
    // Nothing can be longer than the steps that remain from this depth, so the search ends at the
    // first complete chain.
    if (best.size() == steps.size() - at)
      break;
  }
  return best;
}

const Step application_v3 = {xml_space::assembly_v3, "application"};
const Step windows_settings = {nullptr, "windowsSettings"};

std::vector<Step> windows_setting(const char *space, const char *local) {
  return {application_v3, windows_settings, {space, local}};
}

// The other namespace serves for matching alone. A trustInfo that has to be made gets asm.v3, and
// the steps under it take whatever namespace their parent has.
const std::vector<Step> execution_level_steps = {
    {xml_space::assembly_v3, "trustInfo", xml_space::assembly_v2},
    {nullptr, "security"},
    {nullptr, "requestedPrivileges"},
    {nullptr, "requestedExecutionLevel"}};

// The blanks before `offset` on its line, when nothing else comes before it there.
std::string indent_before(const std::string &text, size_t offset) {
  size_t start = offset;
  while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t'))
    --start;
  // An element that shares its line with other text gives the same empty result as one at the
  // start of its line. The beginning of the text counts as the start of a line.
  if (start > 0 && text[start - 1] != '\n')
    return {};
  return text.substr(start, offset - start);
}

// What is to be made below an element of the text: the elements of steps that are missing, each
// once however many settings pass through it, and the settings' own elements at their ends.
struct Made {
  // A view of a step's constant or of the parsed parent's namespace, so the document must outlive
  // it.
  std::string_view space;
  const char *local;
  std::vector<Made> children;
  std::string leaf_end; // a setting's own element: its attributes and "/>", or ">" text "</"
};

// There is one of these for each existing element that lacks something below it, found again by
// the element's address. Gathering by parent matters most for an empty tag: its "/>" can be
// replaced by content and a closing tag only once.
struct Addition {
  const XmlElement *parent;
  std::vector<Made> elements;
};

// The edits of every setting, found in the one parse of the text and made together: an element
// that is there gets its value in place, and what is missing is added once, in the layout of
// its neighbours, with the elements of every setting that needs it.
class SettingsEditor {
public:
  SettingsEditor(const std::string &text, const XmlElement &root) : text_(text), root_(root) {}

  // The element at `steps` gets `value` as its text.
  void set_text(const std::vector<Step> &steps, const std::string &value) {
    std::vector<const XmlElement *> chain = deepest_chain(root_, steps);
    if (chain.size() == steps.size()) {
      const XmlElement &leaf = *chain.back();
      // An empty tag has no content to replace, so its last two characters are opened up:
      // <dpiAware/> becomes <dpiAware>false</dpiAware>. The qualified name keeps a prefix in the
      // closing tag equal to the opening one. Otherwise everything up to the closing tag is
      // replaced, including any child elements or comments.
      if (leaf.empty_tag)
        edits_.push_back({leaf.tag_end - 2, 2, ">" + value + "</" + leaf.qualified + ">"});
      else
        edits_.push_back({leaf.tag_end, leaf.content_end - leaf.tag_end, value});
      return;
    }
    // The text ends in an open "</" because written() supplies the element's name and the final
    // ">".
    add(chain, steps, ">" + value + "</");
  }

  // The element at `steps` gets attribute `name` with `value`; one that is made also gets
  // `others` (written as they go into the tag).
  void set_attribute(const std::vector<Step> &steps, const std::string &name,
                     const std::string &value, const std::string &others) {
    std::vector<const XmlElement *> chain = deepest_chain(root_, steps);
    if (chain.size() != steps.size()) {
      add(chain, steps, " " + name + "=\"" + value + "\"" + others + "/>");
      return;
    }
    // The element exists, so `others` is not used: a uiAccess already there keeps its value, and a
    // missing one is not added.
    const XmlElement &leaf = *chain.back();
    if (const XmlAttribute *found = leaf.attribute(name))
      edits_.push_back({found->value_start, found->value_end - found->value_start, value});
    else
      edits_.push_back(
          {leaf.tag_end - (leaf.empty_tag ? 2 : 1), 0, " " + name + "=\"" + value + "\""});
  }

  // Additions become text here and not in add(), because a later setting may still put elements
  // into one of them. Call this after the last set_text or set_attribute. The edits come out in
  // order of creation, not of offset.
  std::vector<TextEdit> edits() const {
    std::vector<TextEdit> out = edits_;
    for (const Addition &addition : additions_)
      out.push_back(insertion(addition));
    return out;
  }

private:
  // The steps past `chain` below its last element (the root when empty), merged into what is
  // to be made there already.
  void add(const std::vector<const XmlElement *> &chain, const std::vector<Step> &steps,
           const std::string &leaf_end) {
    // The chain stops at the deepest element present, so new elements go inside that one and
    // existing ancestors are never made twice.
    const XmlElement &parent = chain.empty() ? root_ : *chain.back();
    Addition *addition = nullptr;
    for (Addition &candidate : additions_)
      if (candidate.parent == &parent)
        addition = &candidate;
    if (!addition) {
      additions_.push_back({&parent, {}});
      addition = &additions_.back();
    }
    std::vector<Made> *level = &addition->elements;
    std::string_view space = parent.space;
    for (size_t at = chain.size(); at < steps.size(); ++at) {
      const Step &here = steps[at];
      // The namespace is carried down from the parent, so a step without one takes that of the
      // step before it, just as step_matches would compare it once the element exists.
      space = here.space ? std::string_view(here.space) : space;
      bool leaf = at + 1 == steps.size();
      Made *found = nullptr;
      // Elements on the way are shared, while a setting's own element is always made anew.
      // dpiAware and dpiAwareness thus end up side by side in one windowsSettings. The local names
      // are compared as pointers, which match because windows_setting copies the same two
      // constants into every path it builds.
      for (Made &made : *level)
        if (!leaf && made.leaf_end.empty() && made.space == space && made.local == here.local)
          found = &made;
      if (!found) {
        level->push_back({space, here.local, {}, leaf ? leaf_end : ""});
        found = &level->back();
      }
      // This pointer leads into a nested vector, so it is moved on only after the push_back on the
      // level above is done. Neither it nor `addition` is kept beyond this call, since later
      // growth may move the elements.
      level = &found->children;
    }
  }

  // One addition as the text it inserts (or, into an empty tag, the text that replaces "/>").
  TextEdit insertion(const Addition &addition) const {
    const XmlElement &parent = *addition.parent;
    // A root whose content has no line break is taken as written on one line, and then neither
    // breaks nor indentation are added.
    bool lines = text_.find('\n', root_.tag_end) < root_.content_end;
    std::string parent_indent = lines ? indent_before(text_, parent.start) : "";
    // The document's own step: how far the root's first child is indented.
    std::string step = lines ? "  " : "";
    if (lines && !root_.children.empty() &&
        !indent_before(text_, root_.children.front().start).empty())
      step = indent_before(text_, root_.children.front().start);
    std::string child_indent = parent_indent + step;
    // The last child is the closest model for a new sibling, but it counts only when its
    // indentation extends the parent's. With the parent at 4 blanks and that child at 8, new
    // elements start at 8 and nest by 4 more. A child on its parent's line, or one indented by
    // other characters, leaves the root's step in force.
    if (!parent.children.empty() && lines) {
      std::string found = indent_before(text_, parent.children.back().start);
      if (found.size() > parent_indent.size() &&
          found.compare(0, parent_indent.size(), parent_indent) == 0) {
        child_indent = found;
        step = found.substr(parent_indent.size());
      }
    }
    std::string newline = lines ? "\n" : "";
    std::string fragments;
    for (const Made &made : addition.elements)
      fragments +=
          newline + child_indent + written(made, parent.default_space, child_indent, step, newline);
    // Each fragment begins with its own line break, so it can follow the last child directly, and
    // the whitespace before the closing tag stays where it was.
    if (!parent.children.empty())
      return {parent.children.back().end, 0, fragments};
    if (parent.empty_tag)
      return {parent.tag_end - 2, 2,
              ">" + fragments + newline + parent_indent + "</" + parent.qualified + ">"};
    // Whatever already stands between the tags ends up after the insertion and leads to the
    // closing tag, so a break is added only when there is nothing: <a></a> needs one, while an <a>
    // whose closing tag is on the next line has it already.
    bool blank_content = parent.content_end > parent.tag_end;
    return {parent.tag_end, 0, fragments + (blank_content ? "" : newline + parent_indent)};
  }

  // An element to be made, with its children, in its namespace (by a default namespace of its
  // own where the one in scope differs).
  static std::string written(const Made &made, std::string_view in_scope, const std::string &indent,
                             const std::string &step, const std::string &newline) {
    std::string out = "<" + std::string(made.local);
    // The made tags have no prefix, so the default namespace in scope decides, not the parent's
    // own. Under a prefixed parent such as <v3:application> the two can differ, and the child then
    // declares its namespace. Its children are written with that namespace in scope and repeat it
    // only where theirs differs.
    if (made.space != in_scope)
      out += " xmlns=\"" + std::string(made.space) + "\"";
    if (!made.leaf_end.empty()) {
      const std::string &end = made.leaf_end;
      // The two kinds of ending are told apart by their last two characters. ">false</" still
      // needs the name and ">", giving <dpiAware>false</dpiAware> apart from any xmlns, while an
      // attribute ending in "/>" is complete.
      bool has_text = end.size() >= 2 && end.compare(end.size() - 2, 2, "</") == 0;
      return out + end + (has_text ? std::string(made.local) + ">" : "");
    }
    out += ">";
    for (const Made &child : made.children)
      out += newline + indent + step + written(child, made.space, indent + step, step, newline);
    return out + newline + indent + "</" + made.local + ">";
  }

  // Both are references, and additions point into the tree, so the text and its document must
  // outlive the editor and stay unchanged while it is in use.
  const std::string &text_;
  const XmlElement &root_;
  std::vector<TextEdit> edits_;
  std::vector<Addition> additions_;
};

// The order must be that of ExecutionLevel, as the enum's value is the index in both directions. A
// new level needs its word here and a higher bound in execution_level_named.
const char *const level_names[] = {"asInvoker", "highestAvailable", "requireAdministrator"};

// The id must be in lower case, because the ids found in a manifest are lowered before they are
// compared with it. The name appears only in the message about missing systems.
struct System {
  const char *name;
  const char *id;
};

// The systems the launcher's own manifest declares.
const System supported_systems[] = {
    {"Windows Vista", "{e2011457-1546-43c5-a5fe-008deee3d3f0}"},
    {"Windows 7", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"},
    {"Windows 8", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"},
    {"Windows 8.1", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"},
    {"Windows 10 and later", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"},
};

std::string lower(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string trimmed(const std::string &text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos)
    return {};
  return text.substr(start, text.find_last_not_of(" \t\r\n") + 1 - start);
}

bool is_four_part_version(const std::string &text) {
  size_t parts = 0, start = 0;
  while (true) {
    size_t end = text.find('.', start);
    std::string digits = text.substr(start, end == std::string::npos ? end : end - start);
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos || std::stoul(digits) > 65535)
      return false;
    ++parts;
    if (end == std::string::npos)
      return parts == 4;
    start = end + 1;
  }
}

// Every element at `steps` below `parent`, in document order.
void all_at(const XmlElement &parent, const std::vector<Step> &steps, size_t at,
            std::vector<const XmlElement *> &out) {
  for (const XmlElement &child : parent.children) {
    // There must be at least one step, since the first is read without a check. Unlike
    // deepest_chain, this goes through every matching branch, so repeated application or
    // windowsSettings elements all contribute.
    if (!step_matches(steps[at], child, parent))
      continue;
    if (at + 1 == steps.size())
      out.push_back(&child);
    else
      all_at(child, steps, at + 1, out);
  }
}

std::vector<const XmlElement *> all_at(const XmlElement &root, const std::vector<Step> &steps) {
  std::vector<const XmlElement *> out;
  all_at(root, steps, 0, out);
  return out;
}

std::string from_utf16(const std::string &bytes, bool big_endian) {
  std::u16string units;
  // Starts behind the two bytes of the byte order mark.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    unsigned char a = static_cast<unsigned char>(bytes[i]),
                  b = static_cast<unsigned char>(bytes[i + 1]);
    // The bytes are made unsigned first, so that one above 0x7F does not spread its sign into the
    // other half. The pair 00 3C is "<" in big-endian order, 3C 00 in little-endian.
    units += static_cast<char16_t>(big_endian ? a << 8 | b : b << 8 | a);
  }
  std::optional<std::string> text = utf16_to_utf8(units);
  return text ? *text : std::string(1, '\xFF'); // not UTF-16: parse_xml refuses it
}

} // namespace

const char *execution_level_name(ExecutionLevel level) {
  return level_names[static_cast<int>(level)];
}

std::optional<ExecutionLevel> execution_level_named(std::string_view name) {
  for (size_t i = 0; i < 3; ++i)
    if (name == level_names[i])
      return static_cast<ExecutionLevel>(i);
  return std::nullopt;
}

void check_manifest_root(const XmlElement &root, const std::string &what) {
  // The local name alone is tested here, so an <assembly> of another namespace passes.
  // replacement_manifest_faults is stricter and asks for asm.v1 as well.
  if (root.local != "assembly")
    throw Failure(what + " has the root element <" + printable(root.qualified) +
                  ">, where a manifest has <assembly>");
}

// `document` must come from parsing this very `text`, since every edit is placed by its offsets.
std::string change_manifest(const std::string &text, const XmlDocument &document,
                            const ManifestChanges &changes, const std::string &what) {
  check_manifest_root(document.root, what);
  SettingsEditor editor(text, document.root);
  const ManifestSettings &settings = changes.settings;
  if (settings.execution_level)
    editor.set_attribute(execution_level_steps, "level",
                         execution_level_name(*settings.execution_level), " uiAccess=\"false\"");
  if (settings.dpi_awareness) {
    bool aware = *settings.dpi_awareness == DpiAwareness::per_monitor_v2;
    // Both DPI settings are always written together, so an old value of one cannot contradict the
    // new value of the other. If the manifest has no application element, these two and
    // activeCodePage share a single new one, each declaring its own settings namespace.
    editor.set_text(windows_setting(xml_space::settings_2005, "dpiAware"),
                    aware ? "true/pm" : "false");
    editor.set_text(windows_setting(xml_space::settings_2016, "dpiAwareness"),
                    aware ? "PerMonitorV2, PerMonitor" : "unaware");
  }
  if (settings.utf8_code_page)
    editor.set_text(windows_setting(xml_space::settings_2019, "activeCodePage"), "UTF-8");
  std::vector<TextEdit> edits = editor.edits();
  // The test is needed because manifest_identity_edits throws when the element is missing, even
  // with nothing to set. A change of settings alone must also work on a manifest without an
  // identity.
  if (!changes.name.empty() || !changes.version.empty())
    for (TextEdit &edit :
         manifest_identity_edits(document.root, changes.name, changes.version, what))
      edits.push_back(std::move(edit));
  return apply_edits(text, std::move(edits));
}

std::string apply_manifest_settings(const std::string &manifest, const ManifestSettings &settings,
                                    const std::string &what) {
  XmlDocument document = parse_xml(manifest, what);
  return change_manifest(manifest, document, {settings, "", ""}, what);
}

ReadManifest read_manifest(const std::string &bytes, const std::string &what) {
  // The limit applies to the bytes as given, before a UTF-16 text is converted.
  if (bytes.size() > largest_manifest)
    throw Failure(what + " is " + std::to_string(bytes.size()) + " bytes, more than the " +
                  std::to_string(largest_manifest >> 20) + " MiB the packer reads of a manifest");
  // UTF-32's marks begin like UTF-16's: such a text goes to the reader as it is, which names it.
  bool utf32 = bytes.compare(0, 4, std::string("\xFF\xFE\0\0", 4)) == 0;
  bool utf16 =
      !utf32 && (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0);
  std::string text = utf16 ? from_utf16(bytes, bytes[0] == '\xFE') : bytes;
  XmlDocument document = parse_xml(text, what, utf16);
  // The document's offsets count bytes of this UTF-8 text, so later edits must be made on it and
  // not on the bytes passed in.
  return {std::move(text), utf16, std::move(document)};
}

std::optional<ExecutionLevel> read_execution_level(const std::string &manifest,
                                                   const std::string &what) {
  ReadManifest read = read_manifest(manifest, what);
  std::vector<const XmlElement *> found = all_at(read.document.root, execution_level_steps);
  if (found.empty())
    return std::nullopt;
  // When several elements are found, the first in document order decides. No element means no
  // request, but an element without a level attribute is a failure, reported with an empty level.
  const XmlAttribute *level = found.front()->attribute("level");
  std::optional<ExecutionLevel> known = level ? execution_level_named(level->value) : std::nullopt;
  if (!known)
    throw Failure(what + " requests the execution level '" + printable(level ? level->value : "") +
                  "', which Windows does not know (asInvoker, highestAvailable or "
                  "requireAdministrator)");
  return known;
}

std::vector<std::string> replacement_manifest_faults(const std::string &manifest) {
  try {
    // The name "it" makes a parser's message read like the other faults, and a text that cannot be
    // parsed yields that single fault.
    XmlDocument document = parse_xml(manifest, "it");
    return replacement_manifest_faults(document.root);
  } catch (const Failure &failure) {
    return {failure.what()};
  }
}

std::vector<std::string> replacement_manifest_faults(const XmlElement &root) {
  // A wrong root is reported alone, because the checks below look for elements and attributes of a
  // proper <assembly>.
  if (root.local != "assembly" || root.space != xml_space::assembly_v1)
    return {"its root element is <" + printable(root.qualified) + "> of the namespace '" +
            printable(root.space) +
            "', where a manifest's is <assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" "
            "manifestVersion=\"1.0\">"};
  std::vector<std::string> faults;
  const XmlAttribute *version = root.attribute("manifestVersion");
  if (!version || version->value != "1.0")
    faults.push_back("its <assembly> has no manifestVersion=\"1.0\"");
  const XmlElement *identity = root.child(xml_space::assembly_v1, "assemblyIdentity");
  if (!identity) {
    faults.push_back("it has no <assemblyIdentity> of its own directly in <assembly> (type "
                     "\"win32\", a name and a version such as \"1.0.0.0\")");
  } else {
    const XmlAttribute *type = identity->attribute("type");
    const XmlAttribute *name = identity->attribute("name");
    const XmlAttribute *four = identity->attribute("version");
    if (!type || type->value != "win32")
      faults.push_back("its <assemblyIdentity> has no type=\"win32\"");
    if (!name || name->value.empty())
      faults.push_back("its <assemblyIdentity> has no name");
    if (!four || !is_four_part_version(four->value))
      faults.push_back("its <assemblyIdentity> has no version of four numbers (such as "
                       "\"1.0.0.0\")");
  }
  // Ids are trimmed and lowered, so one in capitals or with blanks around it still counts. A
  // supportedOS without an Id declares nothing.
  std::vector<std::string> declared;
  for (const XmlElement *os : all_at(root, {{xml_space::compatibility_v1, "compatibility"},
                                            {xml_space::compatibility_v1, "application"},
                                            {xml_space::compatibility_v1, "supportedOS"}}))
    if (const XmlAttribute *id = os->attribute("Id"))
      declared.push_back(lower(trimmed(id->value)));
  // All missing systems are joined into one fault, each with its name and id, so that a single
  // message lists everything to add.
  std::string missing;
  for (const System &system : supported_systems) {
    bool found = false;
    for (const std::string &id : declared)
      found = found || id == system.id;
    if (!found)
      missing += std::string(missing.empty() ? "" : ", ") + system.name + " " + system.id;
  }
  if (!missing.empty())
    faults.push_back("it does not declare every system the launcher is made for, so Windows "
                     "would run it with an older system's compatibility behaviour; add to "
                     "<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\"><"
                     "application> a <supportedOS Id=\"...\"/> for " +
                     missing);
  bool long_paths = false;
  // One element that says true is enough, even if another says otherwise. Case and surrounding
  // blanks do not matter.
  for (const XmlElement *setting :
       all_at(root, windows_setting(xml_space::settings_2016, "longPathAware")))
    long_paths = long_paths || lower(trimmed(setting->text)) == "true";
  if (!long_paths)
    faults.push_back("it has no <longPathAware xmlns=\"" + std::string(xml_space::settings_2016) +
                     "\">true</longPathAware> in the windowsSettings of <application "
                     "xmlns=\"urn:schemas-microsoft-com:asm.v3\">; without it the system "
                     "refuses the launcher's paths beyond 260 units");
  std::vector<const XmlElement *> levels = all_at(root, execution_level_steps);
  // As in read_execution_level, the first element decides. Here, though, a missing level attribute
  // is reported like a missing element, and an unknown word becomes a fault in the list instead of
  // an exception.
  const XmlAttribute *level = levels.empty() ? nullptr : levels.front()->attribute("level");
  if (!level)
    faults.push_back("it requests no execution level (<trustInfo xmlns=\"urn:schemas-microsoft-"
                     "com:asm.v3\"><security><requestedPrivileges><requestedExecutionLevel "
                     "level=\"asInvoker\" uiAccess=\"false\"/>...); without one Windows takes "
                     "a program whose name looks like an installer's for one and asks for "
                     "elevation");
  else if (!execution_level_named(level->value))
    faults.push_back("it requests the execution level '" + printable(level->value) +
                     "', which Windows does not know (asInvoker, highestAvailable or "
                     "requireAdministrator)");
  return faults;
}

} // namespace peltra::pack
