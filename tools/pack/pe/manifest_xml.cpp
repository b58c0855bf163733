/*
 * Reads a manifest by recursive descent over a single cursor, at_, into a tree of elements that
 * carry byte offsets into the text. The whole text is checked for encoding and forbidden
 * characters first; after that each parsing step starts at the cursor and leaves it just past what
 * it read. Prefix bindings are stacks shared by all elements: a tag pushes its own and pops them
 * when its element ends. The first violation throws a Failure, so no partial tree comes out. The
 * offsets in the tree are what apply_edits later takes to change the same text.
 */
#include "tools/pack/pe/manifest_xml.h"

#include "tools/pack/errors.h"
#include "tools/pack/names/utf.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace peltra::pack {

namespace {

// document() binds the prefix "xml" to this before the root element, so xml:lang and the like
// resolve without a declaration.
constexpr const char *xml_namespace = "http://www.w3.org/XML/1998/namespace";
// Given to the xmlns attributes themselves, so that a lookup of attributes without a namespace
// passes over them.
constexpr const char *xmlns_namespace = "http://www.w3.org/2000/xmlns/";
// Deeper nesting than any manifest has; the limit keeps a hostile file from the stack's end.
constexpr size_t deepest_element = 256;

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Names are checked in ASCII; every character outside it is taken as a letter, which accepts
// a few names that XML does not, and no text that Windows would read otherwise.
bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool is_name_character(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// An attribute's namespace and local name, for the check that no two in a tag are the same. The
// namespace is compared by its interned copy, which is one for every name.
struct SpacedName {
  const char *space;
  std::string_view local;
  bool operator==(const SpacedName &other) const {
    return space == other.space && local == other.local;
  }
};

// Hashes the namespace by address, in step with operator==, so a long namespace name costs nothing
// extra for each attribute that uses it.
struct SpacedNameHash {
  size_t operator()(const SpacedName &name) const {
    return std::hash<const void *>()(name.space) ^ std::hash<std::string_view>()(name.local) * 31;
  }
};

class Reader {
public:
  // Keeps references to `text` and `what`, and the prefix maps hold views into `text`, so both
  // strings must outlive the Reader and stay unchanged.
  Reader(const std::string &text, const std::string &what, bool from_utf16)
      : text_(text), what_(what), from_utf16_(from_utf16),
        namespaces_(std::make_unique<std::deque<std::string>>()) {
    xmlns_space_ = intern(xmlns_namespace);
  }

  XmlDocument document() {
    // Comes before any parsing: a text in UTF-16 is then reported by its encoding rather than as a
    // stray syntax error, and the later steps can go byte by byte without checking UTF-8 again.
    check_characters();
    // The mark is stepped over, not cut off, so recorded offsets still count its three bytes and
    // fit the text as the caller holds it.
    if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0)
      at_ = 3;
    // The blank matters: "<?xml-stylesheet ...?>" begins with the same five characters but is an
    // ordinary instruction, which miscellany() reads.
    if (starts("<?xml") && at_ + 5 < text_.size() && is_blank(text_[at_ + 5]))
      declaration();
    miscellany();
    if (starts("<!DOCTYPE"))
      fail("a document type declaration, which a manifest may not have");
    if (!starts("<"))
      fail(at_ == text_.size() ? "the text ends before any element"
                               : "text before the root element");
    // Stays at the bottom of the stack for the whole document, as unbind() pops only what a tag
    // itself declared.
    scopes_["xml"].push_back(intern(xml_namespace));
    XmlElement root = element(0);
    miscellany();
    if (at_ != text_.size())
      fail("more after the root element ends");
    // Moving the unique_ptr hands over the deque without moving its strings, so the views inside
    // `root` stay valid.
    return {std::move(root), std::move(namespaces_)};
  }

private:
  [[noreturn]] void fail(const std::string &why) const { fail_at(at_, why); }

  [[noreturn]] void fail_at(size_t offset, const std::string &why) const {
    throw Failure(what_ + " is not well-formed XML: " + place(offset) + ": " + why);
  }

  // "line L, column C" of a byte offset; columns count characters.
  std::string place(size_t offset) const {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) {
        // Continuation bytes (10xxxxxx) are left out, so a two-byte letter moves the column by
        // one.
        ++column;
      }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
  }

  bool begins_with(std::string_view bytes) const {
    // substr cuts at the end of the text, so a text shorter than `bytes` just does not match.
    return std::string_view(text_).substr(0, bytes.size()) == bytes;
  }

  [[noreturn]] void refuse_encoding(const char *encoding, const char *how,
                                    const char *iconv_name) const {
    throw Failure(what_ + " is " + encoding + " (" + how +
                  "); the packer reads manifests in UTF-8 (convert it, for example with iconv -f " +
                  iconv_name + " -t UTF-8)");
  }

  // The encodings a manifest tool may write besides UTF-8, told apart by their byte order
  // mark or, without one, by the zero bytes around the '<' that every manifest begins with.
  void check_encoding() const {
    using namespace std::string_view_literals;
    // UTF-32 is tested before UTF-16 because FF FE 00 00 also begins with UTF-16's FF FE. The sv
    // suffix keeps the zero bytes in the literal; as a plain C string it would end at the first
    // one.
    if (begins_with("\xFF\xFE\0\0"sv) || begins_with("\0\0\xFE\xFF"sv))
      refuse_encoding("UTF-32", "it begins with UTF-32's byte order mark", "UTF-32");
    if (begins_with("\xFF\xFE"sv) || begins_with("\xFE\xFF"sv))
      refuse_encoding("UTF-16", "it begins with UTF-16's byte order mark", "UTF-16");
    // The same order applies without a mark: '<' and three zeros also begins with '<' and one
    // zero.
    if (begins_with("<\0\0\0"sv))
      refuse_encoding("UTF-32", "little-endian, without a byte order mark", "UTF-32LE");
    if (begins_with("\0\0\0<"sv))
      refuse_encoding("UTF-32", "big-endian, without a byte order mark", "UTF-32BE");
    if (begins_with("<\0"sv))
      refuse_encoding("UTF-16", "little-endian, without a byte order mark", "UTF-16LE");
    if (begins_with("\0<"sv))
      refuse_encoding("UTF-16", "big-endian, without a byte order mark", "UTF-16BE");
  }

  // UTF-8 throughout, and only the characters XML allows.
  void check_characters() {
    check_encoding();
    size_t invalid = invalid_utf8_at(text_);
    if (invalid != std::string::npos) {
      static const char digits[] = "0123456789ABCDEF";
      std::string bytes;
      // Shows at most four bytes, the longest a UTF-8 character can be, and fewer at the end of
      // the text. Each is split into two hex digits: 0xE9 gives digits[14] and digits[9], "E9".
      for (size_t i = invalid; i < text_.size() && i < invalid + 4; ++i) {
        unsigned char byte = static_cast<unsigned char>(text_[i]);
        bytes +=
            std::string(bytes.empty() ? "" : " ") + "0x" + digits[byte >> 4] + digits[byte & 15];
      }
      throw Failure(what_ + " is not valid UTF-8: at " + place(invalid) + " (byte " +
                    std::to_string(invalid) + ") the bytes " + bytes +
                    " begin no UTF-8 character; save it as UTF-8");
    }
    for (size_t i = 0; i < text_.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text_[i]);
      // Tab, line feed and carriage return are the only characters below 0x20 that pass, being the
      // blanks of XML.
      if (c < 0x20 && !is_blank(static_cast<char>(c)))
        fail_at(i, "a control character, which XML does not allow");
      // U+FFFE is EF BF BE and U+FFFF is EF BF BF. The text is known to be valid UTF-8 here, so a
      // byte EF can only begin a three-byte character.
      if (c == 0xEF && i + 2 < text_.size() && text_[i + 1] == '\xBF' &&
          (text_[i + 2] == '\xBE' || text_[i + 2] == '\xBF'))
        fail_at(i, "the character U+FFFE or U+FFFF, which XML does not allow");
    }
  }

  // Relies on at_ never passing text_.size(): std::string::compare throws std::out_of_range beyond
  // it. At exactly the end nothing matches, so callers need no separate test for the end of the
  // text.
  bool starts(std::string_view what) const { return text_.compare(at_, what.size(), what) == 0; }

  void expect(std::string_view what, const char *where) {
    if (!starts(what))
      fail("'" + std::string(what) + "' expected " + where);
    at_ += what.size();
  }

  // Tells whether there was any blank, which lets the tag and declaration loops demand one between
  // two settings but not before the closing characters.
  bool skip_blanks() {
    size_t before = at_;
    while (at_ < text_.size() && is_blank(text_[at_]))
      ++at_;
    return at_ != before;
  }

  // Takes colons as part of the name; resolve() splits off the prefix later. When no name starts
  // here the cursor stays put, so the failure points at the offending character.
  std::string name(const char *what) {
    if (at_ >= text_.size() || !is_name_start(text_[at_]))
      fail(std::string(what) + " expected");
    size_t start = at_;
    while (at_ < text_.size() && is_name_character(text_[at_]))
      ++at_;
    return text_.substr(start, at_ - start);
  }

  // <?xml version="1.0" encoding="UTF-8" standalone="yes"?>: in this order, each but the
  // version optional.
  void declaration() {
    at_ += 5;
    const char *order[] = {"version", "encoding", "standalone"};
    // Index in `order` of the first setting still allowed; it only moves forward, which enforces
    // both the order and that nothing comes twice.
    size_t next = 0;
    while (true) {
      bool blank = skip_blanks();
      if (starts("?>"))
        break;
      if (!blank)
        fail("a blank expected in the XML declaration");
      size_t where = at_;
      std::string key = name("a setting of the XML declaration");
      // Both sides must agree: the first setting is the version, and no later one is.
      if ((next == 0) != (key == "version"))
        fail_at(where, "the XML declaration must begin with its version");
      // Skips optional settings that are absent. After the version `next` is 1; "standalone" moves
      // it to 2 and leaves it at 3, so an "encoding" after that finds nothing and fails.
      while (next < 3 && key != order[next])
        ++next;
      if (next == 3)
        fail_at(where, "the XML declaration cannot say '" + key + "' (or not there)");
      ++next;
      skip_blanks();
      expect("=", "in the XML declaration");
      skip_blanks();
      std::pair<size_t, size_t> span = quoted_span();
      std::string value = text_.substr(span.first, span.second - span.first);
      // The encoding is compared in upper case, so "utf-8" passes; the version and standalone must
      // match exactly.
      bool sound = key == "version"    ? value == "1.0"
                   : key == "encoding" ? declared_encoding_is_sound(upper(value))
                                       : value == "yes" || value == "no";
      if (!sound)
        fail_at(span.first, "the XML declaration's " + key + " '" + printable(value) +
                                "' is not one the packer reads (version 1.0, encoding " +
                                (from_utf16_ ? "UTF-16, UTF-16LE or UTF-16BE for a text in "
                                               "UTF-16"
                                             : "UTF-8") +
                                ", standalone yes or no)");
    }
    // Reached with 0 only when "?>" came before any setting.
    if (next == 0)
      fail("the XML declaration has no version");
    at_ += 2;
  }

  // Expects `name` in upper case. A text converted from UTF-16 still carries its old declaration,
  // so for it the UTF-16 names are right and "UTF-8" is refused.
  bool declared_encoding_is_sound(const std::string &name) const {
    if (from_utf16_)
      return name == "UTF-16" || name == "UTF-16LE" || name == "UTF-16BE";
    return name == "UTF-8";
  }

  // Changes ASCII letters only; other bytes, those of longer UTF-8 characters included, stay as
  // they are.
  static std::string upper(std::string text) {
    for (char &c : text)
      if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    return text;
  }

  // The bytes between a pair of quotes, past the closing one; none of them '<'.
  std::pair<size_t, size_t> quoted_span() {
    if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\''))
      fail("a quoted value expected");
    // The value ends at the same kind of quote that opened it, so the other kind may stand inside.
    // For an empty value start and close are equal.
    char quote = text_[at_];
    size_t start = ++at_;
    size_t close = text_.find(quote, start);
    if (close == std::string::npos)
      fail("the value is never closed");
    // Only the value's own bytes: a search to the next '<' anywhere would cross the rest of a
    // tag for every one of its attributes.
    const void *less = std::memchr(text_.data() + start, '<', close - start);
    if (less)
      fail_at(static_cast<size_t>(static_cast<const char *>(less) - text_.data()),
              "'<' inside a quoted value");
    at_ = close + 1;
    return {start, close};
  }

  // Comments, processing instructions and blanks, outside the root element.
  void miscellany() {
    // Every turn either consumes a comment or an instruction or returns, so the loop ends; it
    // stops in front of the first thing that is neither, which document() then judges.
    while (true) {
      skip_blanks();
      if (starts("<!--"))
        comment();
      else if (starts("<?"))
        instruction();
      else
        return;
    }
  }

  void comment() {
    size_t start = at_;
    // Searches past the four opening characters, so "<!-->" does not count as closed by its own
    // dashes, while "<!---->" is an empty comment.
    size_t close = text_.find("--", at_ + 4);
    if (close == std::string::npos)
      fail_at(start, "a comment that is never closed");
    // The first "--" has to be the closing one: "<!-- a -- b -->" fails at the dashes after 'a',
    // and so does a comment that ends in "--->".
    if (close + 2 >= text_.size() || text_[close + 2] != '>')
      fail_at(close, "'--' inside a comment");
    at_ = close + 3;
  }

  void instruction() {
    at_ += 2;
    size_t where = at_;
    std::string target = name("the target of a processing instruction");
    // The target is reserved in any mix of cases. The real declaration was already consumed by
    // document(), so whatever arrives here is misplaced, inside an element too.
    if (upper(target) == "XML")
      fail_at(where, "an XML declaration that is not at the very beginning");
    size_t close = text_.find("?>", at_);
    if (close == std::string::npos)
      fail_at(where, "a processing instruction that is never closed");
    // With no data the "?>" follows the target directly and close equals at_; otherwise a blank
    // must separate the two.
    if (close != at_ && !is_blank(text_[at_]))
      fail("a blank expected after the target of a processing instruction");
    at_ = close + 2;
  }

  // &lt; &gt; &amp; &apos; &quot; and character references; appends the character.
  void reference(std::string &out) {
    size_t start = at_;
    // Looks for the ';' only within 13 bytes from the '&', which holds "&#x10FFFF;" with its 10.
    // The bound keeps a text full of bare '&' from being searched to its end for each of them.
    size_t close = std::string_view(text_).substr(0, at_ + 13).find(';', at_);
    if (close == std::string::npos)
      fail("'&' that begins no reference (write &amp; for the character)");
    std::string body = text_.substr(at_ + 1, close - at_ - 1);
    // The cursor moves on before the body is judged, so the failures below name `start`, where the
    // '&' stands.
    at_ = close + 1;
    static const std::pair<const char *, char> named[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    for (const auto &[entity, character] : named)
      if (body == entity) {
        out += character;
        return;
      }
    if (body.size() < 2 || body[0] != '#')
      fail_at(start, "the entity '&" + printable(body) +
                         ";', which XML without a document type does not know");
    // Only a small 'x' marks hexadecimal; in "&#X41;" the 'X' is taken as a digit and refused.
    bool hex = body[1] == 'x';
    std::string digits = body.substr(hex ? 2 : 1);
    unsigned long code = 0;
    bool sound = !digits.empty();
    for (char digit : digits) {
      int value = digit >= '0' && digit <= '9'          ? digit - '0'
                  : hex && digit >= 'a' && digit <= 'f' ? digit - 'a' + 10
                  : hex && digit >= 'A' && digit <= 'F' ? digit - 'A' + 10
                                                        : -1;
      // The range is tested before each multiplication and `sound` never turns true again, so a
      // later wrap of `code` cannot make a long number pass. "&#x41;" goes 4, then 4 * 16 + 1 =
      // 65, which is 'A'.
      sound = sound && value >= 0 && code <= 0x10FFFF;
      code = code * (hex ? 16 : 10) + static_cast<unsigned long>(value < 0 ? 0 : value);
    }
    // The characters XML allows: no zero or other control character, no surrogates (D800 to DFFF),
    // no U+FFFE or U+FFFF. A reference cannot bring in what check_characters() refuses in the raw
    // text.
    sound =
        sound && (code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
                  (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF));
    if (!sound)
      fail_at(start,
              "the character reference '&" + printable(body) + ";' names no character XML allows");
    append_utf8(out, code);
  }

  static void append_utf8(std::string &out, unsigned long code) {
    // Expects a code that reference() has checked. U+20AC takes the three-byte branch: 0xE0 | 2,
    // 0x80 | 2 and 0x80 | 0x2C give E2 82 AC.
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // An attribute's value with its references replaced and its blanks made spaces.
  std::string attribute_value(size_t start, size_t end) {
    std::string out;
    // reference() works at the cursor, so the cursor goes back into the value for the loop and
    // afterwards returns to where quoted_span() left it, past the closing quote.
    size_t saved = at_;
    at_ = start;
    while (at_ < end) {
      char c = text_[at_];
      if (c == '&') {
        reference(out);
        if (at_ > end)
          fail_at(start, "a reference that runs past its value's end");
        continue;
      }
      // Only blanks written as such become spaces; one given as a reference, such as "&#10;", went
      // through reference() and stays a line feed.
      out += is_blank(c) ? ' ' : c;
      ++at_;
    }
    at_ = saved;
    return out;
  }

  // The document's one copy of namespace name `name`.
  std::string_view intern(std::string name) {
    // Equal names give the same view, address included, which is what lets SpacedName compare
    // pointers.
    auto found = interned_.find(name);
    if (found != interned_.end())
      return *found;
    // The string is stored first and the set then views the stored copy. A deque does not move its
    // elements when it grows at the end, so earlier views stay valid; a vector would break them.
    namespaces_->push_back(std::move(name));
    return *interned_.insert(namespaces_->back()).first;
  }

  // The namespace that `prefix` is bound to where the reader is; empty when none.
  std::string_view bound(std::string_view prefix) const {
    // After unbind() a prefix may remain with an empty stack, which means the same as never bound.
    // The view returned then has a null data(), unlike the interned empty name that xmlns=""
    // binds.
    auto found = scopes_.find(prefix);
    return found == scopes_.end() || found->second.empty() ? std::string_view()
                                                           : found->second.back();
  }

  // The namespace of `qualified`'s prefix; for an attribute, no prefix means none.
  std::string_view resolve(const std::string &qualified, size_t where, bool is_attribute,
                           std::string &local) const {
    // Refuses ":a", "a:" and "a:b:c"; "a:b" gives prefix "a" and local name "b".
    size_t colon = qualified.find(':');
    if (colon != std::string::npos && (colon == 0 || colon + 1 == qualified.size() ||
                                       qualified.find(':', colon + 1) != std::string::npos))
      fail_at(where, "the name '" + printable(qualified) + "' is no name with a namespace prefix");
    std::string_view prefix = colon == std::string::npos
                                  ? std::string_view()
                                  : std::string_view(qualified).substr(0, colon);
    local = colon == std::string::npos ? qualified : qualified.substr(colon + 1);
    // Attributes do not take the default namespace, so this returns before looking up the empty
    // prefix.
    if (prefix.empty() && is_attribute)
      return {};
    std::string_view space = bound(prefix);
    // Null data means unbound. An element without a prefix may have no default namespace, so only
    // a written prefix fails.
    if (!prefix.empty() && space.data() == nullptr)
      fail_at(where, "the prefix '" + printable(prefix) + "' is bound to no namespace");
    return space;
  }

  // Binds `prefix` (a view of the text) until the element that declares it ends.
  void bind(std::string_view prefix, std::string value, std::vector<std::string_view> &declared) {
    // Pushes on top of any outer binding, which comes back when the element ends; `declared`
    // records what unbind() has to pop.
    scopes_[prefix].push_back(intern(std::move(value)));
    declared.push_back(prefix);
  }

  void unbind(const std::vector<std::string_view> &declared) {
    // Each prefix is in the list once, since a tag with the same attribute twice is refused before
    // it binds, so the order of the pops does not matter.
    for (std::string_view prefix : declared)
      scopes_.find(prefix)->second.pop_back();
  }

  XmlElement element(size_t depth) {
    // The root has depth 0, so 256 levels pass and the next one fails. element() and content()
    // call each other, and this is what bounds their recursion.
    if (depth >= deepest_element)
      fail("elements nested more than " + std::to_string(deepest_element) + " deep");
    XmlElement element;
    element.start = at_++;
    size_t name_at = at_;
    element.qualified = name("an element name");
    std::vector<size_t> names_at;                 // where each attribute's name is written
    std::unordered_set<std::string_view> written; // the attributes' names, as views of the text
    std::vector<std::string_view> declared;       // the prefixes this tag binds
    while (true) {
      bool blank = skip_blanks();
      if (starts("/>") || starts(">"))
        break;
      if (!blank)
        fail("a blank, '>' or '/>' expected in the tag of '" + printable(element.qualified) + "'");
      size_t where = at_;
      XmlAttribute attribute;
      attribute.qualified = name("an attribute name");
      // A view of the text, not of attribute.qualified: `written` and scopes_ keep it after the
      // attribute has been moved into the vector, and scopes_ until the element ends.
      std::string_view qualified = std::string_view(text_).substr(where, at_ - where);
      skip_blanks();
      expect("=", "after an attribute name");
      skip_blanks();
      std::pair<size_t, size_t> span = quoted_span();
      attribute.value_start = span.first;
      attribute.value_end = span.second;
      attribute.value = attribute_value(span.first, span.second);
      // Catches names spelled alike. Two prefixes for one namespace can only be told once all
      // bindings are known, in the second loop.
      if (!written.insert(qualified).second)
        fail_at(where, "the attribute '" + printable(qualified) + "' twice in one tag");
      names_at.push_back(where);
      if (qualified == "xmlns") {
        // substr(5) of "xmlns" is empty, the key under which the default namespace is kept. An
        // empty value is allowed here and switches the default off for this element.
        bind(qualified.substr(5), attribute.value, declared);
      } else if (qualified.compare(0, 6, "xmlns:") == 0) {
        std::string_view prefix = qualified.substr(6);
        if (attribute.value.empty())
          fail_at(where, "the prefix '" + printable(prefix) + "' bound to no namespace");
        // "xmlns" can never be declared, and "xml" goes with its own namespace and no other: both
        // sides of the comparison must be true or both false.
        if (prefix == "xmlns" || (prefix == "xml") != (attribute.value == xml_namespace))
          fail_at(where, "the prefix '" + printable(prefix) + "' bound against the rules");
        bind(prefix, attribute.value, declared);
      }
      element.attributes.push_back(std::move(attribute));
    }
    // Names are resolved only after the whole tag is read, because a prefix may be used before the
    // attribute that binds it, as in <a:x xmlns:a="...">.
    element.space = resolve(element.qualified, name_at, false, element.local);
    element.default_space = bound({});
    std::unordered_set<SpacedName, SpacedNameHash> spaced;
    for (size_t i = 0; i < element.attributes.size(); ++i) {
      XmlAttribute &attribute = element.attributes[i];
      size_t where = names_at[i];
      bool declares =
          attribute.qualified == "xmlns" || attribute.qualified.compare(0, 6, "xmlns:") == 0;
      attribute.space =
          declares ? xmlns_space_ : resolve(attribute.qualified, where, true, attribute.local);
      if (declares)
        attribute.local = attribute.qualified == "xmlns" ? "xmlns" : attribute.qualified.substr(6);
      // The local part is the end of the name as written: for "a:name" at offset 40 it starts at
      // 40 + 6 - 4 = 42.
      std::string_view local = std::string_view(text_).substr(
          where + attribute.qualified.size() - attribute.local.size(), attribute.local.size());
      // Finds a:x and b:x when both prefixes stand for one namespace. Attributes without a
      // namespace are left out, as `written` already compared them.
      if (!attribute.space.empty() && !spaced.insert({attribute.space.data(), local}).second)
        fail_at(where, "the attribute '" + printable(attribute.local) +
                           "' of one namespace twice in one tag");
    }
    if (starts("/>")) {
      at_ += 2;
      element.empty_tag = true;
      element.tag_end = element.content_end = element.end = at_;
      // Needed before each return: otherwise the siblings that follow would still see this tag's
      // prefixes.
      unbind(declared);
      return element;
    }
    element.tag_end = ++at_;
    content(element, depth);
    element.content_end = at_;
    at_ += 2;
    size_t end_name_at = at_;
    // name() is called only when a name does start here, so its own message never shows; anything
    // else leaves `closing` empty and fails the comparison below.
    std::string closing = at_ < text_.size() && is_name_start(text_[at_]) ? name("") : "";
    // Compared as written, so another prefix for the same namespace does not close the element.
    if (closing != element.qualified)
      fail_at(end_name_at, "the end tag of '" + printable(element.qualified) + "' expected, not '" +
                               printable(closing) + "'");
    skip_blanks();
    expect(">", "to close the end tag");
    element.end = at_;
    unbind(declared);
    return element;
  }

  // Up to the element's end tag, which stays unread.
  void content(XmlElement &element, size_t depth) {
    while (true) {
      if (at_ >= text_.size())
        fail_at(element.start,
                "the element '" + printable(element.qualified) + "' is never closed");
      char c = text_[at_];
      if (c == '&') {
        // All character data goes into one string whatever stands between: "a<b/>c" gives the text
        // "ac".
        reference(element.text);
      } else if (c != '<') {
        // Tested at each character, because XML allows this sequence only as the end of a CDATA
        // section.
        if (starts("]]>"))
          fail("']]>' in character data");
        element.text += c;
        ++at_;
      } else if (starts("</")) {
        return;
      } else if (starts("<!--")) {
        comment();
      } else if (starts("<![CDATA[")) {
        // The first "]]>" ends the section. Its bytes are copied as they stand, so "&amp;" in it
        // remains five characters.
        size_t close = text_.find("]]>", at_ + 9);
        if (close == std::string::npos)
          fail("a CDATA section that is never closed");
        element.text += text_.substr(at_ + 9, close - at_ - 9);
        at_ = close + 3;
      } else if (starts("<?")) {
        instruction();
      } else if (starts("<!")) {
        // Comes after the tests for comments and CDATA, which begin with "<!" as well.
        fail("a declaration inside an element");
      } else {
        // `this->` is needed because the parameter `element` hides the method of that name.
        element.children.push_back(this->element(depth + 1));
      }
    }
  }

  const std::string &text_;
  const std::string &what_;
  bool from_utf16_;
  size_t at_ = 0;
  std::unique_ptr<std::deque<std::string>> namespaces_;
  std::unordered_set<std::string_view> interned_; // views of namespaces_
  std::string_view xmlns_space_;
  // Each prefix in scope ("" the default namespace) with its bindings, the innermost last.
  std::unordered_map<std::string_view, std::vector<std::string_view>> scopes_;
};

} // namespace

// Declarations never match, as their space is set, so attribute("xmlns") gives null. The pointer
// leads into `attributes` and lasts only while that vector is unchanged.
const XmlAttribute *XmlElement::attribute(std::string_view name) const {
  for (const XmlAttribute &candidate : attributes)
    if (candidate.space.empty() && candidate.local == name)
      return &candidate;
  return nullptr;
}

// Compares the characters of the namespace, not its address, so callers can pass constants such as
// those in xml_space. Looks at direct children only.
const XmlElement *XmlElement::child(std::string_view in, std::string_view name) const {
  for (const XmlElement &candidate : children)
    if (candidate.space == in && candidate.local == name)
      return &candidate;
  return nullptr;
}

// One Reader serves one text: document() moves the namespace store out, so it cannot run twice.
XmlDocument parse_xml(const std::string &text, const std::string &what, bool from_utf16) {
  return Reader(text, what, from_utf16).document();
}

std::string apply_edits(const std::string &text, std::vector<TextEdit> edits) {
  // From the back, so that every offset still means what it meant; of edits at one offset the
  // last is made first, so that the first ends up first.
  std::stable_sort(edits.begin(), edits.end(),
                   [](const TextEdit &a, const TextEdit &b) { return a.at < b.at; });
  std::string out = text;
  // For "abcd" with "X" for the byte at 1 and "Y" inserted at 3, the later one goes first:
  // "abcYd", then "aXcYd". With no edits the loop does not run and the copy is returned as it is.
  for (size_t i = edits.size(); i-- > 0;)
    out.replace(edits[i].at, edits[i].length, edits[i].with);
  return out;
}

} // namespace peltra::pack
