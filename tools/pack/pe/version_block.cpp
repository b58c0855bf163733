/*
 * Converts between the bytes of a version resource and a VersionInfo. The format is a tree of
 * nodes, each with its lengths, a type, a key, a value and children at 4-byte boundaries.
 * BlockReader works by offsets into the block, and its node method checks the lengths that
 * children and text then stay within. BlockWriter goes the other way with nested callbacks,
 * filling in a node's length once its contents are written. Reading takes strings from one table,
 * and writing puts them in a single language neutral one.
 */
#include "tools/pack/pe/version_block.h"

namespace peltra::pack {

namespace {

constexpr uint32_t fixed_signature = 0xFEEF04BD;
constexpr uint16_t fixed_size = 13 * 4;
constexpr uint16_t binary_value = 0;
constexpr uint16_t text_value = 1;

// Rounds up to a multiple of 4: 30 becomes 32, and 32 stays.
size_t align4(size_t offset) {
  return (offset + 3) & ~size_t{3};
}

// One node of the block: a length, a value length, a type, a key, a value and children.
struct Node {
  size_t start = 0;
  size_t end = 0; // start + wLength
  uint16_t value_length = 0;
  uint16_t type = 0;
  std::u16string key;
  size_t value = 0;    // where the value starts
  size_t children = 0; // where the first child may start
};

class BlockReader {
public:
  // Keeps a reference, so the block must outlive the reader.
  explicit BlockReader(const std::vector<unsigned char> &block) : block_(block) {}

  // Does no bounds check: callers make sure that `at + 2` is within the block.
  uint16_t u16(size_t at) const { return static_cast<uint16_t>(block_[at] | block_[at + 1] << 8); }

  // The node at `start` within [start, limit), or nothing when its lengths do not fit.
  std::optional<Node> node(size_t start, size_t limit) const {
    if (start + 6 > limit)
      return std::nullopt;
    Node n;
    n.start = start;
    n.end = start + u16(start);
    // A length below the 6 bytes of the fixed fields is refused too. Without that, a length of 0
    // would keep the loop in `children` from advancing.
    if (n.end > limit || n.end < start + 6)
      return std::nullopt;
    n.value_length = u16(start + 2);
    n.type = u16(start + 4);
    size_t at = start + 6;
    for (; at + 2 <= n.end && u16(at) != 0; at += 2)
      n.key += static_cast<char16_t>(u16(at));
    // The key's terminating zero must lie inside the node.
    if (at + 2 > n.end)
      return std::nullopt;
    // For the key "Translation" in a node at 0, the 11 units end at 28 and the zero at 30, so the
    // value starts at 32.
    n.value = align4(at + 2);
    // A text value's length is taken in 16-bit units, a binary one's in bytes. The resulting
    // offsets may pass the node's end, so users of them compare with `end` first.
    size_t value_bytes = n.type == text_value ? 2 * size_t{n.value_length} : n.value_length;
    n.children = align4(n.value + value_bytes);
    return n;
  }

  // Stops at the first child whose lengths do not fit and keeps those before it.
  std::vector<Node> children(const Node &parent) const {
    std::vector<Node> out;
    for (size_t at = parent.children; at < parent.end;) {
      std::optional<Node> child = node(at, parent.end);
      if (!child)
        break;
      out.push_back(*child);
      // A node's length does not count the padding behind it, so the next sibling is found by
      // rounding up.
      at = align4(child->end);
    }
    return out;
  }

  // A text value: its units up to the first zero or the node's end. Some tools count
  // wValueLength in bytes, others in units, so the length is not relied on.
  std::u16string text(const Node &n) const {
    std::u16string out;
    for (size_t at = n.value; at + 2 <= n.end && u16(at) != 0; at += 2)
      out += static_cast<char16_t>(u16(at));
    return out;
  }

  uint32_t u32(size_t at) const { return u16(at) | static_cast<uint32_t>(u16(at + 2)) << 16; }

private:
  const std::vector<unsigned char> &block_;
};

VersionStrings read_string_table(const BlockReader &reader, const Node &table) {
  VersionStrings strings;
  for (const Node &string : reader.children(table))
    strings.emplace_back(string.key, reader.text(string));
  return strings;
}

class BlockWriter {
public:
  // Appends a node; `fill` appends its value and children, each child at a 4-byte boundary.
  template <typename Fill>
  void node(std::u16string_view key, uint16_t type, uint16_t value_length, Fill fill) {
    pad();
    size_t start = out_.size();
    // Holds the place of the node's length, which is known only after `fill` has run. `start` is
    // taken after the padding, so the padding is not counted.
    put16(0);
    put16(value_length);
    put16(type);
    for (char16_t unit : key)
      put16(unit);
    put16(0);
    fill();
    size_t length = out_.size() - start;
    out_[start] = static_cast<unsigned char>(length);
    out_[start + 1] = static_cast<unsigned char>(length >> 8);
  }

  // Pads first, because the value must start at a 4-byte boundary after the key. An empty value
  // still writes its terminator.
  void text(std::u16string_view value) {
    pad();
    for (char16_t unit : value)
      put16(unit);
    put16(0);
  }

  // Writes the low half of each value first, which gives little-endian words.
  void words(const uint32_t *values, size_t count) {
    pad();
    for (size_t i = 0; i < count; ++i) {
      put16(static_cast<uint16_t>(values[i]));
      put16(static_cast<uint16_t>(values[i] >> 16));
    }
  }

  // Moves the bytes out, so it should be the last call on the writer.
  std::vector<unsigned char> take() { return std::move(out_); }

private:
  void put16(uint16_t value) {
    out_.push_back(static_cast<unsigned char>(value));
    out_.push_back(static_cast<unsigned char>(value >> 8));
  }

  void pad() {
    while (out_.size() % 4 != 0)
      out_.push_back(0);
  }

  std::vector<unsigned char> out_;
};

} // namespace

// Compares keys exactly and returns the first match; a missing key and an empty value look the
// same to the caller.
std::u16string VersionInfo::text(std::u16string_view key) const {
  for (const auto &[name, value] : strings)
    if (name == key)
      return value;
  return {};
}

std::optional<VersionInfo> read_version_block(const std::vector<unsigned char> &block) {
  BlockReader reader(block);
  std::optional<Node> root = reader.node(0, block.size());
  // The order matters: `root` is tested before it is used, and the value's extent before the
  // signature is read from it.
  if (!root || root->key != u"VS_VERSION_INFO" || root->value_length != fixed_size ||
      root->value + fixed_size > root->end || reader.u32(root->value) != fixed_signature)
    return std::nullopt;
  VersionInfo info;
  for (size_t i = 0; i < info.fixed.size(); ++i)
    info.fixed[i] = reader.u32(root->value + 4 * i);
  bool neutral_found = false;
  for (const Node &child : reader.children(*root)) {
    if (child.key != u"StringFileInfo")
      continue;
    for (const Node &table : reader.children(child)) {
      // The neutral table wins wherever it stands; failing that, the first table with strings
      // does. With 040904b0 followed by 000004b0, the second replaces the first's strings.
      bool neutral = table.key == u"000004b0";
      if (neutral_found || (!neutral && !info.strings.empty()))
        continue;
      info.strings = read_string_table(reader, table);
      neutral_found = neutral;
    }
  }
  return info;
}

std::vector<unsigned char> write_version_block(const VersionInfo &info) {
  BlockWriter w;
  w.node(u"VS_VERSION_INFO", binary_value, fixed_size, [&] {
    w.words(info.fixed.data(), info.fixed.size());
    w.node(u"StringFileInfo", text_value, 0, [&] {
      w.node(u"000004b0", text_value, 0, [&] {
        // The value length counts units with the terminator, so "1.0" gives 4.
        for (const auto &[key, value] : info.strings)
          w.node(key, text_value, static_cast<uint16_t>(value.size() + 1), [&] { w.text(value); });
      });
    });
    w.node(u"VarFileInfo", text_value, 0, [&] {
      // Language neutral (0x0000), Unicode (code page 1200, 0x04b0).
      static const uint32_t translation = 0x04b00000u;
      w.node(u"Translation", binary_value, 4, [&] { w.words(&translation, 1); });
    });
  });
  return w.take();
}

// Words not set here stay 0, among them the file and product versions in words 2 to 5.
FixedFileInfo default_fixed_file_info() {
  FixedFileInfo info{};
  info[0] = fixed_signature;
  info[1] = 0x00010000; // structure version 1.0
  info[6] = 0x3F;       // file flags mask
  info[8] = 4;          // VOS__WINDOWS32
  info[9] = 1;          // VFT_APP
  return info;
}

} // namespace peltra::pack
