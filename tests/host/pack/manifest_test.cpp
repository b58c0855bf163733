// The manifest: the XML reader's faults and offsets, each setting made in manifests of every
// layout with every other byte kept, the execution level read back, and what a replacement
// must keep.
#include "tools/pack/errors.h"
#include "tools/pack/pe/manifest_identity.h"
#include "tools/pack/pe/manifest_settings.h"
#include "tools/pack/pe/manifest_xml.h"

#include <gtest/gtest.h>

namespace peltra::pack {
namespace {

// The launcher's manifest in its parts (resources/peltra.manifest), so that a case can leave
// one out.
const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                         "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" "
                         "manifestVersion=\"1.0\">\n";
const std::string identity =
    "  <assemblyIdentity type=\"win32\" name=\"Mini\" version=\"1.0.0.0\"/>\n";
const std::string compatibility =
    "  <compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">\n"
    "    <application>\n"
    "      <!-- Windows Vista -->\n"
    "      <supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>\n"
    "      <supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>\n"
    "      <supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>\n"
    "      <supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>\n"
    "      <supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>\n"
    "    </application>\n"
    "  </compatibility>\n";
// The edit tests use the end of the longPathAware line as their anchor, so "true</longPathAware>"
// must occur only once in the whole launcher manifest.
const std::string long_paths =
    "  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
    "    <windowsSettings>\n"
    "      <longPathAware "
    "xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>\n"
    "    </windowsSettings>\n"
    "  </application>\n";
// The quoted level value must likewise stay unique in the launcher manifest, since
// expect_one_change insists on a single match. The XML comment beside the element shows that edits
// leave comments alone.
const std::string trust = "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
                          "    <security>\n"
                          "      <requestedPrivileges>\n"
                          "        <!-- never ask -->\n"
                          "        <requestedExecutionLevel level=\"asInvoker\" "
                          "uiAccess=\"false\"/>\n"
                          "      </requestedPrivileges>\n"
                          "    </security>\n"
                          "  </trustInfo>\n";
const std::string tail = "</assembly>\n";
// Objects at namespace scope are initialised in the order they are defined within a file, so this
// must stay below the parts it joins; above them it would read strings not yet constructed.
const std::string launcher = head + identity + compatibility + long_paths + trust + tail;

TEST(ManifestXml, ElementsWithTheirOffsetsNamespacesAndText) {
  // One text with a byte order mark, single and double quotes, a prefixed root, a default
  // namespace, references, CDATA and an xmlns='' that switches the default namespace off. The
  // expected offsets come from searching this same string, so they count the three bytes of the
  // mark.
  const std::string text = "\xEF\xBB\xBF<?xml version='1.0'?><!-- c --><a:r xmlns:a=\"urn:a\" "
                           "xmlns='urn:d' k=\"v &amp; &#x41;\"><b/>x&lt;<![CDATA[<y>]]><c "
                           "xmlns=''>t</c></a:r>\n";
  XmlDocument document = parse_xml(text, "m");
  const XmlElement &root = document.root;
  EXPECT_EQ(root.qualified, "a:r");
  EXPECT_EQ(root.local, "r");
  EXPECT_EQ(root.space, "urn:a");
  EXPECT_EQ(root.default_space, "urn:d");
  EXPECT_EQ(root.start, text.find("<a:r"));
  EXPECT_EQ(root.tag_end, text.find("<b/>"));
  EXPECT_EQ(root.content_end, text.find("</a:r>"));
  // The end lies just past the root's closing tag; the one byte left over is the final line feed.
  EXPECT_EQ(root.end, text.size() - 1);
  ASSERT_NE(root.attribute("k"), nullptr);
  EXPECT_EQ(root.attribute("k")->value, "v & A");
  // An attribute keeps both forms: `value` has its references resolved, while value_start and
  // value_end bound the raw bytes between the quotes. An edit needs the raw range to replace a
  // value without touching its surroundings.
  EXPECT_EQ(text.substr(root.attribute("k")->value_start,
                        root.attribute("k")->value_end - root.attribute("k")->value_start),
            "v &amp; &#x41;");
  // Only the element's own character data is joined, across child elements and CDATA: "x<" from
  // the text with &lt; and "<y>" from the CDATA section. The "t" inside the child c belongs to c
  // alone.
  EXPECT_EQ(root.text, "x<<y>");
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_TRUE(root.children[0].empty_tag);
  // An element without a prefix takes the default namespace in scope, here the root's 'urn:d',
  // although the root itself is in 'urn:a' through its prefix.
  EXPECT_EQ(root.children[0].space, "urn:d");
  EXPECT_EQ(root.children[0].end, text.find("x&lt;"));
  EXPECT_EQ(root.children[1].space, "");
  EXPECT_EQ(root.children[1].text, "t");
  // Lookup goes by namespace and local name together. The xmlns='' on c puts it in no namespace,
  // so it is found under "" and not under the root's default.
  EXPECT_NE(root.child("", "c"), nullptr);
  EXPECT_EQ(root.child("urn:d", "c"), nullptr);
  EXPECT_NO_THROW(parse_xml(launcher, "the launcher's"));
}

std::string repeated(const std::string &text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += text;
  return out;
}

TEST(ManifestXml, WhatIsNotWellFormedIsRefusedWithWhereAndWhy) {
  struct Case {
    std::string text;
    const char *fragment;
  };
  // Each text breaks one rule, and the fragment is the part of the message that tells this fault
  // from the others. The empty binding is refused for a prefix (xmlns:p='') although xmlns='' is
  // accepted for the default namespace, as the test above shows. Two attributes with different
  // prefixes still clash when both prefixes name the same namespace.
  const Case cases[] = {
      {"", "ends before any element"},
      {"text<a/>", "text before the root element"},
      {"<a>", "'a' is never closed"},
      {"<a></b>", "the end tag of 'a' expected, not 'b'"},
      {"<a><b></a></b>", "the end tag of 'b' expected, not 'a'"},
      {"<a/><b/>", "more after the root element"},
      {"<a x='1' x='2'/>", "the attribute 'x' twice"},
      {"<a xmlns:p='u' xmlns:q='u' p:x='1' q:x='2'/>", "of one namespace twice"},
      {"<p:a/>", "the prefix 'p' is bound to no namespace"},
      {"<a p:x='1'/>", "the prefix 'p' is bound"},
      {"<a xmlns:p=''/>", "bound to no namespace"},
      {"<a:b:c xmlns:a='u'/>", "no name with a namespace prefix"},
      {"<a x=1/>", "a quoted value expected"},
      {"<a x='<'/>", "'<' inside a quoted value"},
      {"<a x='1'y='2'/>", "a blank, '>' or '/>' expected"},
      {"<a>&</a>", "'&' that begins no reference"},
      {"<a>&nbsp;</a>", "the entity '&nbsp;'"},
      {"<a>&#0;</a>", "names no character"},
      {"<a>&#x110000;</a>", "names no character"},
      {"<a>]]></a>", "']]>' in character data"},
      {"<!DOCTYPE a><a/>", "document type declaration"},
      {"<a><!DOCTYPE a></a>", "a declaration inside an element"},
      {"<!-- a -- b --><a/>", "'--' inside a comment"},
      {"<a><!-- never</a>", "never closed"},
      {" <?xml version='1.0'?><a/>", "not at the very beginning"},
      {"<?xml version='1.1'?><a/>", "version '1.1'"},
      {"<?xml version='1.0' encoding='UTF-16'?><a/>", "encoding 'UTF-16'"},
      {"<?xml encoding='UTF-8'?><a/>", "must begin with its version"},
      {"<?xml version='1.0' standalone='yes' encoding='UTF-8'?><a/>", "cannot say 'encoding'"},
      {"<a>\x01</a>", "a control character"},
      {"<a>\xEF\xBF\xBE</a>", "U+FFFE"},
      {"<a>\xC3</a>", "not valid UTF-8"},
      {std::string("\xFF\xFE<\0a\0/\0>\0", 8), "is UTF-16"},
      {repeated("<a>", 300), "nested more than 256 deep"},
  };
  for (const Case &c : cases) {
    try {
      parse_xml(c.text, "'m.xml'");
      // Reached only when nothing was thrown. ADD_FAILURE does not leave the function, so the
      // remaining cases still run and one wrongly accepted text does not hide another.
      ADD_FAILURE() << c.text << " was taken";
    } catch (const Failure &failure) {
      std::string what = failure.what();
      EXPECT_NE(what.find(c.fragment), std::string::npos) << c.text << ": " << what;
      // The message has to open with the name given to parse_xml, quotes included: 'm.xml' is
      // seven characters with them.
      EXPECT_EQ(what.compare(0, 7, "'m.xml'"), 0) << what;
    }
  }
  // Lines and columns count from one. The third line is "</a>", where the mismatched name follows
  // the two characters "</", hence column 3: the position is that of the name and not of the tag.
  try {
    parse_xml("<a>\n  <b>\n</a>", "m");
    ADD_FAILURE();
  } catch (const Failure &failure) {
    EXPECT_NE(std::string(failure.what()).find("line 3, column 3"), std::string::npos)
        << failure.what();
  }
}

TEST(ManifestXml, TextsInOtherEncodingsAreNamedWithTheConversion) {
  struct Case {
    std::string text;
    std::vector<const char *> fragments;
  };
  // Spreads ASCII over units of `width` bytes, the character in the first byte for little-endian
  // and in the last for big-endian: '<' at width 2 becomes 3C 00 or 00 3C. It adds no byte order
  // mark, so a case that wants one puts it in front.
  auto wide = [](const std::string &ascii, size_t width, bool big_endian) {
    std::string out;
    for (char c : ascii) {
      std::string unit(width, '\0');
      unit[big_endian ? width - 1 : 0] = c;
      out += unit;
    }
    return out;
  };
  const Case cases[] = {
      {std::string("\xFF\xFE", 2) + wide("<a/>", 2, false),
       {"is UTF-16 (it begins with UTF-16's byte order mark)", "iconv -f UTF-16 -t UTF-8"}},
      {wide("<a/>", 2, false),
       {"is UTF-16 (little-endian, without a byte order mark)", "iconv -f UTF-16LE -t UTF-8"}},
      {wide("<a/>", 2, true),
       {"is UTF-16 (big-endian, without a byte order mark)", "iconv -f UTF-16BE -t UTF-8"}},
      {std::string("\xFF\xFE\0\0", 4) + wide("<a/>", 4, false),
       {"is UTF-32 (it begins with UTF-32's byte order mark)", "iconv -f UTF-32 -t UTF-8"}},
      {std::string("\0\0\xFE\xFF", 4) + wide("<a/>", 4, true), {"is UTF-32", "-f UTF-32 "}},
      {wide("<a/>", 4, false), {"is UTF-32 (little-endian", "iconv -f UTF-32LE -t UTF-8"}},
      {"<a>\n  <b>\xC3(</b></a>",
       {"is not valid UTF-8: at line 2, column 6 (byte 9) the bytes 0xC3 0x28 0x3C 0x2F begin no "
        "UTF-8 character; save it as UTF-8"}},
  };
  for (const Case &c : cases) {
    try {
      parse_xml(c.text, "'m.xml'");
      ADD_FAILURE() << "taken";
    } catch (const Failure &failure) {
      for (const char *fragment : c.fragments)
        EXPECT_NE(std::string(failure.what()).find(fragment), std::string::npos) << failure.what();
    }
  }
  // A program's manifest may be UTF-16, but UTF-32's mark is not read as UTF-16's.
  try {
    read_execution_level(std::string("\xFF\xFE\0\0", 4) + wide("<a/>", 4, false), "m");
    ADD_FAILURE() << "taken";
  } catch (const Failure &failure) {
    EXPECT_NE(std::string(failure.what()).find("is UTF-32"), std::string::npos) << failure.what();
  }
  EXPECT_THROW(read_execution_level(std::string(largest_manifest + 1, ' '), "m"), Failure);
}

// Tags of the shapes that made the reader's work grow with the square of their size: each is
// read whole, what they declare holds, and what they repeat is still found.
TEST(ManifestXml, LargeTagsAndLongNamespacesAreReadAsTheyAre) {
  // The tag is left open so that it can be finished in two ways: closed as it is, or with a second
  // a7 added after the 50000 distinct names, far from the first one.
  std::string attributes = "<a";
  for (int i = 0; i < 50000; ++i)
    attributes += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  XmlDocument many = parse_xml(attributes + "/>", "m");
  ASSERT_EQ(many.root.attributes.size(), 50000u);
  EXPECT_EQ(many.root.attribute("a49999")->value, "49999");
  try {
    parse_xml(attributes + " a7='again'/>", "m");
    ADD_FAILURE() << "taken";
  } catch (const Failure &failure) {
    EXPECT_NE(std::string(failure.what()).find("the attribute 'a7' twice"), std::string::npos);
  }
  // Prefixes declared by the thousand in one tag, one of them again below with another name,
  // and two prefixes of one namespace.
  std::string declarations = "<r";
  for (int i = 0; i < 20000; ++i)
    declarations += " xmlns:p" + std::to_string(i) + "='urn:" + std::to_string(i) + "'";
  // Checks scope as well as size. On c, p3 is bound anew to 'urn:inner', while p19999 still
  // resolves through the root. The sibling d comes after c has ended, so p3 must mean 'urn:3'
  // again there. Attributes keep their source order, which is why back() is the one written last.
  XmlDocument bound = parse_xml(declarations + " p3:x='1'><p3:c xmlns:p3='urn:inner' p19999:y='2'/>"
                                               "<p3:d/></r>",
                                "m");
  EXPECT_EQ(bound.root.attributes.back().space, "urn:3");
  EXPECT_EQ(bound.root.children[0].space, "urn:inner");
  EXPECT_EQ(bound.root.children[0].attributes.back().space, "urn:19999");
  EXPECT_EQ(bound.root.children[1].space, "urn:3");
  // p5 and q are both bound to 'urn:5', so p5:x and q:x are the same attribute, and the clash must
  // be found among 20001 declarations.
  EXPECT_THROW(parse_xml(declarations + " xmlns:q='urn:5' p5:x='1' q:x='2'/>", "m"), Failure);
  // A namespace name of half a megabyte, in scope for many elements, is kept once.
  std::string name(500000, 'u');
  // The last child declares the same long name once more, which makes 1001 children. Comparing the
  // data() addresses, and not the contents, shows that the characters are shared: equal copies
  // would pass a comparison by value but cost half a megabyte for each element.
  XmlDocument spaced = parse_xml(
      "<r xmlns='" + name + "'>" + repeated("<e/>", 1000) + "<e xmlns='" + name + "'/></r>", "m");
  ASSERT_EQ(spaced.root.children.size(), 1001u);
  for (const XmlElement &element : spaced.root.children)
    EXPECT_EQ(element.space.data(), spaced.root.space.data());
  EXPECT_EQ(spaced.namespaces->size(), 3u); // the name, and those of xml and xmlns
}

// `after` is `before` with `removed`, which it holds once, replaced by `added`.
void expect_one_change(const std::string &before, const std::string &after,
                       const std::string &removed, const std::string &added) {
  size_t at = before.find(removed);
  // Both assertions guard the test's own input: text that is absent or occurs twice would make the
  // expected result meaningless. A failed ASSERT returns from this helper only, so the calling
  // test goes on with its next check.
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(before.find(removed, at + 1), std::string::npos);
  std::string expected = before;
  expected.replace(at, removed.size(), added);
  EXPECT_EQ(after, expected);
}

TEST(ManifestSettings, EachSettingChangesItsOwnBytesOnly) {
  ManifestSettings level;
  level.execution_level = ExecutionLevel::require_administrator;
  // The quotes are part of the searched text, so the new value has to land inside the existing
  // attribute, with its quoting and the uiAccess attribute after it unchanged.
  expect_one_change(launcher, apply_manifest_settings(launcher, level, "m"), "\"asInvoker\"",
                    "\"requireAdministrator\"");

  ManifestSettings code_page;
  code_page.utf8_code_page = true;
  const std::string long_path_line = "true</longPathAware>";
  // The new element follows the last one in windowsSettings, on a line of its own with the same
  // six blanks. It declares its own xmlns because its namespace differs from that of
  // longPathAware.
  expect_one_change(launcher, apply_manifest_settings(launcher, code_page, "m"), long_path_line,
                    long_path_line +
                        "\n      <activeCodePage "
                        "xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8"
                        "</activeCodePage>");

  ManifestSettings dpi;
  dpi.dpi_awareness = DpiAwareness::per_monitor_v2;
  // One DPI setting is written as two elements from two namespaces, dpiAware and dpiAwareness.
  // Both must be added, and in this order, for the bytes to match.
  expect_one_change(
      launcher, apply_manifest_settings(launcher, dpi, "m"), long_path_line,
      long_path_line +
          "\n      <dpiAware "
          "xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>"
          "\n      <dpiAwareness "
          "xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, "
          "PerMonitor</dpiAwareness>");
  // Made once, a setting is changed in place: the second change touches its value only, and
  // the same settings again change nothing.
  std::string aware = apply_manifest_settings(launcher, dpi, "m");
  ManifestSettings unaware;
  unaware.dpi_awareness = DpiAwareness::unaware;
  std::string back = apply_manifest_settings(aware, unaware, "m");
  // Going from per-monitor to unaware must end in the same bytes as setting unaware on the
  // untouched launcher manifest. An edit that added a second pair of elements, or left blanks
  // behind, would show up here.
  EXPECT_EQ(back, apply_manifest_settings(launcher, unaware, "m"));
  EXPECT_NE(back.find(">false</dpiAware>"), std::string::npos);
  EXPECT_NE(back.find(">unaware</dpiAwareness>"), std::string::npos);
  ManifestSettings all;
  all.execution_level = ExecutionLevel::highest_available;
  all.dpi_awareness = DpiAwareness::per_monitor_v2;
  all.utf8_code_page = true;
  std::string once = apply_manifest_settings(launcher, all, "m");
  // Applying the same settings twice must be a no-op, and settings with no member set must return
  // the input byte for byte.
  EXPECT_EQ(apply_manifest_settings(once, all, "m"), once);
  EXPECT_EQ(apply_manifest_settings(launcher, ManifestSettings{}, "m"), launcher);
  // The edited manifest must still pass as a replacement for the launcher's own, so no change may
  // damage what that check looks for.
  EXPECT_TRUE(replacement_manifest_faults(once).empty());
  EXPECT_EQ(read_execution_level(once, "m"), ExecutionLevel::highest_available);
}

TEST(ManifestSettings, MissingElementsAreAddedInTheLayoutOfTheirNeighbours) {
  ManifestSettings all;
  all.execution_level = ExecutionLevel::require_administrator;
  all.utf8_code_page = true;
  struct Case {
    std::string manifest;
    std::string expected;
  };
  // This start tag has no line feed after it, so the case that uses it without adding one is a
  // manifest on a single line.
  const std::string v1 = "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" "
                         "manifestVersion=\"1.0\">";
  const std::string code_page =
      "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8"
      "</activeCodePage>";
  // The expected texts fix the layout rules. On one line, no blanks are added, and trustInfo goes
  // before application, both at the end of the assembly. With lines indented by four,
  // activeCodePage gets twelve blanks, three levels deep, and the empty windowsSettings tag is
  // opened into a pair that keeps its v3 prefix. A missing level is added after the attributes
  // already there. In the last case, the application inside compatibility is passed over, and the
  // missing uiAccess is not added.
  const Case cases[] = {
      // One line: nothing but the elements.
      {v1 + "<assemblyIdentity type=\"win32\" name=\"a\" version=\"1.0.0.0\"/></assembly>",
       v1 +
           "<assemblyIdentity type=\"win32\" name=\"a\" version=\"1.0.0.0\"/><trustInfo "
           "xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
           "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>"
           "</requestedPrivileges></security></trustInfo><application "
           "xmlns=\"urn:schemas-microsoft-com:asm.v3\"><windowsSettings>" +
           code_page + "</windowsSettings></application></assembly>"},
      // Lines indented by four, an empty windowsSettings, trustInfo in asm.v2 with a prefix
      // and a level attribute missing.
      {v1 + "\n    <v3:application xmlns:v3=\"urn:schemas-microsoft-com:asm.v3\">\n"
            "        <v3:windowsSettings/>\n    </v3:application>\n"
            "    <t:trustInfo xmlns:t=\"urn:schemas-microsoft-com:asm.v2\"><t:security>"
            "<t:requestedPrivileges><t:requestedExecutionLevel uiAccess='false'/>"
            "</t:requestedPrivileges></t:security></t:trustInfo>\n</assembly>",
       v1 +
           "\n    <v3:application xmlns:v3=\"urn:schemas-microsoft-com:asm.v3\">\n"
           "        <v3:windowsSettings>\n            " +
           code_page +
           "\n        </v3:windowsSettings>\n    </v3:application>\n"
           "    <t:trustInfo xmlns:t=\"urn:schemas-microsoft-com:asm.v2\"><t:security>"
           "<t:requestedPrivileges><t:requestedExecutionLevel uiAccess='false' "
           "level=\"requireAdministrator\"/></t:requestedPrivileges></t:security>"
           "</t:trustInfo>\n</assembly>"},
      // An application element of its own with no windowsSettings; one in another namespace
      // is not taken.
      {v1 + "\n  <compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">"
            "<application/></compatibility>\n"
            "  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\"></application>\n"
            "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security>"
            "<requestedPrivileges><requestedExecutionLevel level=\"asInvoker\"/>"
            "</requestedPrivileges></security></trustInfo>\n</assembly>",
       v1 +
           "\n  <compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">"
           "<application/></compatibility>\n"
           "  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n    "
           "<windowsSettings>\n      " +
           code_page +
           "\n    </windowsSettings>\n  </application>\n"
           "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security>"
           "<requestedPrivileges><requestedExecutionLevel level=\"requireAdministrator\"/>"
           "</requestedPrivileges></security></trustInfo>\n</assembly>"},
  };
  for (const Case &c : cases) {
    std::string made = apply_manifest_settings(c.manifest, all, "m");
    EXPECT_EQ(made, c.expected);
    // Matching the expected text is not enough if that text itself has a slip, so the result is
    // also parsed again and its level read back.
    EXPECT_NO_THROW(parse_xml(made, "made"));
    EXPECT_EQ(read_execution_level(made, "m"), ExecutionLevel::require_administrator);
  }
  // Three ways to be unusable: a well-formed document with the wrong root, a root that is never
  // closed, and text that is no XML. Each must throw and not return a partly changed manifest.
  for (const char *refused : {"<other/>", "<assembly>", "not xml"})
    EXPECT_THROW(apply_manifest_settings(refused, all, "m"), Failure) << refused;
}

// All the changes in one pass give what each gives in turn on the text the one before made:
// elements that several settings need are added once, the identity beside them.
TEST(ManifestSettings, AllChangesInOnePassAreEachInTurn) {
  const std::string v1 = "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" "
                         "manifestVersion=\"1.0\">";
  const std::string one_line = "<assemblyIdentity type=\"win32\" name=\"a\" version=\"1.0.0.0\"/>";
  // The manifests range from one that has every element to ones that lack most. On the single
  // lines and in the sparse ones, several settings need the same new parent, which is where a
  // single pass could add it twice.
  const std::string manifests[] = {
      launcher,
      head + identity + tail,
      v1 + one_line + "</assembly>",
      v1 + one_line + "<application xmlns=\"urn:schemas-microsoft-com:asm.v3\"/></assembly>",
      head + identity +
          "  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
          "    <windowsSettings/>\n  </application>\n" +
          trust + tail,
  };
  ManifestSettings level, dpi, code_page, all;
  // Each chained assignment sets one field in the single-purpose settings and the same field in
  // `all`, so the two routes cannot drift apart in their values.
  level.execution_level = all.execution_level = ExecutionLevel::highest_available;
  dpi.dpi_awareness = all.dpi_awareness = DpiAwareness::per_monitor_v2;
  code_page.utf8_code_page = all.utf8_code_page = true;
  for (const std::string &manifest : manifests) {
    std::string in_turn = manifest;
    // The order counts, since the results are compared byte for byte: level, then DPI, then code
    // page, with the identity last. Another order could place the new elements differently.
    for (const ManifestSettings &one : {level, dpi, code_page})
      in_turn = apply_manifest_settings(in_turn, one, "m");
    in_turn = set_manifest_identity(in_turn, "App", "2.0.0.0", "m");
    XmlDocument document = parse_xml(manifest, "m");
    // The parsed elements hold offsets into the text they were read from, so the document passed
    // here has to be the one parsed from this very manifest and not from a text already edited.
    std::string at_once = change_manifest(manifest, document, {all, "App", "2.0.0.0"}, "m");
    EXPECT_EQ(at_once, in_turn) << manifest;
    // Some of these manifests lack parts that a replacement needs and so have faults from the
    // start. The check is only that the changes add to the number of faults in none of them.
    EXPECT_TRUE(replacement_manifest_faults(at_once).size() <=
                replacement_manifest_faults(manifest).size());
    EXPECT_EQ(read_execution_level(at_once, "m"), ExecutionLevel::highest_available);
  }
}

TEST(ManifestSettings, TheExecutionLevelReadBack) {
  EXPECT_EQ(read_execution_level(launcher, "m"), ExecutionLevel::as_invoker);
  // A manifest without trustInfo gives no value, which is distinct from one that asks for
  // asInvoker.
  EXPECT_EQ(read_execution_level(head + identity + tail, "m"), std::nullopt);
  // The prefix and the older asm.v2 namespace must make no difference to finding the level.
  std::string admin = head + identity +
                      "<ms_asmv2:trustInfo xmlns:ms_asmv2=\"urn:schemas-microsoft-com:asm.v2\">"
                      "<ms_asmv2:security><ms_asmv2:requestedPrivileges>"
                      "<ms_asmv2:requestedExecutionLevel level=\"requireAdministrator\"/>"
                      "</ms_asmv2:requestedPrivileges></ms_asmv2:security>"
                      "</ms_asmv2:trustInfo>" +
                      tail;
  EXPECT_EQ(read_execution_level(admin, "m"), ExecutionLevel::require_administrator);
  // UTF-16 with its byte order mark, as some tools write a program's manifest.
  std::string utf16 = "\xFF\xFE";
  // Starting at "<assembly" drops the declaration, which names UTF-8 and would contradict the
  // encoding. A zero byte after each character is enough to make little-endian UTF-16, because the
  // text is pure ASCII.
  for (char c : admin.substr(admin.find("<assembly"))) {
    utf16 += c;
    utf16 += '\0';
  }
  EXPECT_EQ(read_execution_level(utf16, "m"), ExecutionLevel::require_administrator);
  // Such a file says so in its declaration, which a UTF-8 file may not.
  std::string declared = "\xFF\xFE";
  for (char c :
       "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + admin.substr(admin.find("<assembly"))) {
    declared += c;
    declared += '\0';
  }
  EXPECT_EQ(read_execution_level(declared, "m"), ExecutionLevel::require_administrator);
  // The same declaration in front of 8-bit text must throw: the bytes are not what it says they
  // are.
  EXPECT_THROW(read_execution_level("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" +
                                        admin.substr(admin.find("<assembly")),
                                    "m"),
               Failure);
  std::string odd = launcher;
  // Level names are compared with case. A misspelt level throws and is not reported as absent,
  // whereas execution_level_named below answers an unknown name with no value.
  odd.replace(odd.find("asInvoker"), 9, "AsInvoker");
  EXPECT_THROW(read_execution_level(odd, "m"), Failure);
  EXPECT_THROW(read_execution_level("<assembly>", "m"), Failure);
  EXPECT_EQ(execution_level_named("highestAvailable"), ExecutionLevel::highest_available);
  EXPECT_EQ(execution_level_named("requireadministrator"), std::nullopt);
  EXPECT_STREQ(execution_level_name(ExecutionLevel::as_invoker), "asInvoker");
}

TEST(ManifestSettings, AReplacementKeepsWhatTheLauncherNeeds) {
  EXPECT_EQ(replacement_manifest_faults(launcher), std::vector<std::string>{});
  // The ids are hexadecimal, so upper case means the same system and must be accepted. The inner
  // loop starts four characters on, past Id=", and stops at the closing quote; toupper leaves
  // digits, hyphens and braces as they are.
  std::string upper_case_ids = launcher;
  for (size_t at = upper_case_ids.find("Id=\""); at != std::string::npos;
       at = upper_case_ids.find("Id=\"", at + 1))
    for (size_t i = at + 4; upper_case_ids[i] != '"'; ++i)
      upper_case_ids[i] = static_cast<char>(toupper(upper_case_ids[i]));
  EXPECT_EQ(replacement_manifest_faults(upper_case_ids), std::vector<std::string>{});
  struct Case {
    std::string manifest;
    const char *fragment;
  };
  std::string without_ten = compatibility;
  without_ten.erase(without_ten.find("      <supportedOS Id=\"{8e0f"), 62);
  std::string long_paths_off = long_paths;
  long_paths_off.replace(long_paths_off.find(">true<"), 6, ">false<");
  std::string wrong_level = trust;
  wrong_level.replace(wrong_level.find("asInvoker"), 9, "admin");
  // Each manifest must give exactly one fault. An unreadable text or a wrong root is reported
  // alone, although the identity and the rest are missing too. Without the compatibility element,
  // the absent systems are listed together in a single fault.
  const Case cases[] = {
      {"<assembly", "is not well-formed XML"},
      {"<assembly xmlns=\"urn:other\"/>", "root element is <assembly> of the namespace"},
      {"<x xmlns=\"urn:schemas-microsoft-com:asm.v1\"/>", "root element is <x>"},
      {"<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\">" + identity + compatibility +
           long_paths + trust + tail,
       "no manifestVersion"},
      {head + compatibility + long_paths + trust + tail, "no <assemblyIdentity>"},
      {head + "<assemblyIdentity name=\"a\" version=\"1.0\" type=\"win32\"/>" + compatibility +
           long_paths + trust + tail,
       "no version of four numbers"},
      {head + identity + long_paths + trust + tail,
       "Windows Vista {e2011457-1546-43c5-a5fe-008deee3d3f0}, Windows 7"},
      {head + identity + without_ten + long_paths + trust + tail,
       "for Windows 10 and later {8e0f7a12"},
      {head + identity + compatibility + trust + tail, "no <longPathAware"},
      {head + identity + compatibility + long_paths_off + trust + tail, "no <longPathAware"},
      {head + identity + compatibility + long_paths + tail, "requests no execution level"},
      {head + identity + compatibility + long_paths + wrong_level + tail,
       "the execution level 'admin'"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> faults = replacement_manifest_faults(c.manifest);
    ASSERT_EQ(faults.size(), 1u) << c.fragment;
    EXPECT_NE(faults[0].find(c.fragment), std::string::npos) << faults[0];
  }
  // With a sound root, the check goes on after the first fault and collects them all: identity,
  // supported systems, long paths and execution level make four.
  EXPECT_EQ(replacement_manifest_faults(head + tail).size(), 4u);
}

} // namespace
} // namespace peltra::pack
