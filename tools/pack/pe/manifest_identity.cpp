#include "tools/pack/pe/manifest_identity.h"

#include "tools/pack/errors.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace peltra::pack {

namespace {

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == ':';
}

// Where an element's start tag lies: [start, end) holds "<name ... >" or "<name ... />".
struct Tag {
  size_t start;
  size_t end;
  std::string name; // without a namespace prefix
  bool closing;
  bool empty; // "<... />"
};

class TagScanner {
public:
  explicit TagScanner(const std::string &text) : text_(text) {}

  // The next element tag, passing over comments, processing instructions, declarations and
  // character data; nothing at the end or on a tag that does not close.
  std::optional<Tag> next() {
    while (true) {
      size_t open = text_.find('<', at_);
      if (open == std::string::npos)
        return std::nullopt;
      if (skip(open, "<!--", "-->") || skip(open, "<![CDATA[", "]]>") || skip(open, "<?", "?>") ||
          skip(open, "<!", ">"))
        continue;
      size_t end = tag_end(open);
      if (end == std::string::npos)
        return std::nullopt;
      at_ = end;
      Tag tag{open, end, "", text_[open + 1] == '/', text_[end - 2] == '/'};
      size_t name = open + (tag.closing ? 2 : 1), name_end = name;
      while (name_end < end && is_name_character(text_[name_end]))
        ++name_end;
      tag.name = text_.substr(name, name_end - name);
      size_t colon = tag.name.rfind(':');
      if (colon != std::string::npos)
        tag.name.erase(0, colon + 1);
      return tag;
    }
  }

private:
  bool skip(size_t open, const char *begin, const char *finish) {
    if (text_.compare(open, std::char_traits<char>::length(begin), begin) != 0)
      return false;
    size_t close = text_.find(finish, open);
    at_ =
        close == std::string::npos ? text_.size() : close + std::char_traits<char>::length(finish);
    return true;
  }

  // Past the '>' that ends the tag at `open`; a '>' inside a quoted value does not.
  size_t tag_end(size_t open) const {
    char quote = 0;
    for (size_t i = open + 1; i < text_.size(); ++i) {
      char c = text_[i];
      if (quote != 0) {
        if (c == quote)
          quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return i + 1;
      }
    }
    return std::string::npos;
  }

  const std::string &text_;
  size_t at_ = 0;
};

// The [start, end) of attribute `name`'s value inside the tag, without its quotes.
std::optional<std::pair<size_t, size_t>> attribute_value(const std::string &text, const Tag &tag,
                                                         const std::string &name) {
  size_t i = tag.start + 1;
  while (i < tag.end && is_name_character(text[i]))
    ++i;
  while (i < tag.end) {
    while (i < tag.end && !is_name_character(text[i]))
      ++i;
    size_t name_start = i;
    while (i < tag.end && is_name_character(text[i]))
      ++i;
    std::string found = text.substr(name_start, i - name_start);
    while (i < tag.end && text[i] != '=' && !is_name_character(text[i]))
      ++i;
    if (i >= tag.end || text[i] != '=')
      continue;
    ++i;
    while (i < tag.end && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
      ++i;
    if (i >= tag.end || (text[i] != '"' && text[i] != '\''))
      return std::nullopt;
    size_t close = text.find(text[i], i + 1);
    if (close == std::string::npos || close >= tag.end)
      return std::nullopt;
    if (found == name)
      return std::make_pair(i + 1, close);
    i = close + 1;
  }
  return std::nullopt;
}

std::optional<Tag> own_identity(const std::string &manifest) {
  TagScanner scanner(manifest);
  int depth = 0;
  while (std::optional<Tag> tag = scanner.next()) {
    if (tag->closing) {
      --depth;
      continue;
    }
    if (depth == 1 && tag->name == "assemblyIdentity")
      return tag;
    if (depth == 0 && tag->name != "assembly")
      return std::nullopt;
    if (!tag->empty)
      ++depth;
  }
  return std::nullopt;
}

} // namespace

std::string set_manifest_identity(const std::string &manifest, const std::string &name,
                                  const std::string &version, const std::string &what) {
  if (manifest.find('\0') != std::string::npos || manifest.compare(0, 2, "\xFF\xFE") == 0 ||
      manifest.compare(0, 2, "\xFE\xFF") == 0)
    throw Failure(what + " is not UTF-8, which is the only form the packer edits");
  std::optional<Tag> tag = own_identity(manifest);
  if (!tag)
    throw Failure(what + " has no assemblyIdentity element of its own inside <assembly>");
  std::string out = manifest;
  // Later positions first, so that the earlier ones stay where they were found.
  std::vector<std::pair<std::string, std::string>> wanted = {{"name", name}, {"version", version}};
  std::vector<std::pair<std::pair<size_t, size_t>, std::string>> edits;
  std::string added;
  for (const auto &[attribute, value] : wanted) {
    std::optional<std::pair<size_t, size_t>> where = attribute_value(manifest, *tag, attribute);
    if (where)
      edits.push_back({*where, value});
    else
      added += " " + attribute + "=\"" + value + "\"";
  }
  size_t insert_at = tag->end - (tag->empty ? 2 : 1);
  edits.push_back({{insert_at, insert_at}, added});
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
