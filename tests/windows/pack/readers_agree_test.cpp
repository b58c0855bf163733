// The packer's readings of what the launcher reads, against the launcher's own code on the same
// bytes: the package settings (decode_settings, which verify and the stub check use) and the
// splash image (splash_resource_fault). Hand-made cases and, from a fixed seed, thousands of
// damaged copies of sound ones. Whatever the packer takes, the launcher takes and reads alike;
// whatever the launcher refuses, the packer refuses; the packer refuses more only where it holds
// a value to the form it writes itself (the program's entry name, the fixed arguments).
#include "launcher/package/package_settings.h"
#include "launcher/package/splash_layout.h"
#include "paths/package_identity.h"
#include "tools/pack/names/utf.h"
#include "tools/pack/package/settings_text.h"
#include "tools/pack/pe/splash_bitmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace peltra::pack {
namespace {

// Feeds the same bytes to both readers and turns a difference into a sentence, empty when they
// agree, which the tests compare with "". settings_disagreement and splash_disagreement make the
// comparison; utf16le, damaged and dib build the bytes. The launcher's settings reader leaves its
// values in state outside the call, so they must be read after its parse and before the next one.
// Both random tests start a generator of their own from this seed, so a failing case comes back
// whichever tests run with it.
constexpr unsigned seed = 2034;

// Puts the low byte first: U+0144 becomes 44 01. Units are not checked, so a lone surrogate from
// damaged reaches both readers as it is.
std::vector<unsigned char> utf16le(const std::u16string &text) {
  std::vector<unsigned char> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<unsigned char>(unit));
    bytes.push_back(static_cast<unsigned char>(unit >> 8));
  }
  return bytes;
}

// Copies unit for unit, which holds because wchar_t has 16 bits on Windows.
std::u16string wide(const wchar_t *text) {
  return std::u16string(text, text + wcslen(text));
}

// A setting that is absent and one that is empty look the same here, as both are compared with the
// launcher's values as plain text.
std::u16string setting_or_empty(const PackageSettings &settings, const char *name) {
  const std::u16string *value = find_setting(settings, name);
  return value ? *value : u"";
}

// The two readings of one settings text; a description of how they differ, empty when they
// agree.
std::string settings_disagreement(const std::vector<unsigned char> &bytes) {
  // This must come first: the package_ values compared below are what this call leaves behind.
  bool launcher = parse_package_settings(bytes.data(), bytes.size());
  std::string fault;
  std::optional<PackageSettings> packer = decode_settings(bytes, fault);
  if (!packer) {
    // The two permitted refusals are known only by the quoted setting name in the packer's
    // message. If that wording changes, a permitted refusal is reported as a disagreement.
    bool stricter = fault.find("('program')") != std::string::npos ||
                    fault.find("('arguments')") != std::string::npos;
    return launcher && !stricter ? "the launcher takes what the packer refuses: " + fault : "";
  }
  if (!launcher)
    return "the launcher refuses what the packer takes";
  // The launcher gives cache mode as a flag, so it is turned back into the text "1" or nothing to
  // compare with the packer's.
  const std::pair<const char *, std::u16string> read[] = {
      {setting::directory, wide(package_directory_spec)},
      {setting::company, wide(package_identity.company)},
      {setting::product, wide(package_identity.product)},
      {setting::version, wide(package_identity.version)},
      {setting::cache, package_cache_mode() ? u"1" : u""},
      {setting::content, wide(package_content_id())},
      {setting::program, wide(package_program())},
      {setting::arguments, wide(package_program_arguments())},
  };
  for (const auto &[name, value] : read)
    if (setting_or_empty(*packer, name) != value)
      return std::string("the two read '") + name + "' otherwise";
  // An absent value counts as 0. The comparison is between decimal texts, so "012" against the
  // number 12 would be reported as a difference.
  std::u16string keep = setting_or_empty(*packer, setting::keep_versions);
  if (std::to_string(package_keep_versions()) != (keep.empty() ? "0" : printable(keep)))
    return "the two read 'keep-versions' otherwise";
  // An absent value stands for progress_plain, so the launcher's default is checked as well.
  std::u16string progress = setting_or_empty(*packer, setting::progress);
  package_progress_display display = progress == u"off"      ? progress_off
                                     : progress == u"splash" ? progress_splash
                                                             : progress_plain;
  if (package_progress() != display)
    return "the two read 'progress' otherwise";
  return "";
}

std::string printable_bytes(const std::vector<unsigned char> &bytes) {
  std::string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    unsigned unit = bytes[i] | bytes[i + 1] << 8;
    out += unit >= 0x20 && unit < 0x7F ? std::string(1, static_cast<char>(unit))
                                       : "\\u" + std::to_string(unit);
  }
  return out + (bytes.size() % 2 ? " (and an odd byte)" : "");
}

// The bases for the damaged copies. OnHandMadeSettings asserts that the packer takes each one,
// since damage to a text already refused would show little. They include a name unknown to the
// comparison and a product of 255 units, which one doubled unit makes 256.
const std::u16string sound_settings[] = {
    u"",
    u"directory={CACHE_DIR}\\{COMPANY}\\run_{PID}_{TIME}\ncompany=Zele\u0144\nproduct=P\n"
    u"version=4.17\nfuture=whatever\n",
    u"cache=1\ncontent=0123456789abcdef\nkeep-versions=12\n",
    u"program=bin\\app.exe\narguments=\"{EXTRACTION_DIR}\\a b\" x\nprogress=splash\n",
    u"progress=off\nproduct=" + std::u16string(255, u'p') + u"\n",
};

TEST(ReadersAgree, OnHandMadeSettings) {
  // These need only agree; which way a case goes is not stated. Several stand on both sides of a
  // limit, such as 1000 and 1001 versions. The text with a zero unit gives its length, 12, because
  // without it the string would end after "product=a".
  const std::u16string cases[] = {
      u"content=0123456789abcdef\n",          // without cache mode
      u"keep-versions=3\n",                   // likewise
      u"cache=1\n",                           // cache mode without its content
      u"cache=1\ncontent=0123456789ABCDEF\n", // upper case
      u"cache=1\ncontent=0123456789abcdef\nkeep-versions=0\n",
      u"cache=1\ncontent=0123456789abcdef\nkeep-versions=1001\n",
      u"cache=1\ncontent=0123456789abcdef\nkeep-versions=1000\n",
      u"cache=2\ncontent=0123456789abcdef\n",
      u"arguments=x\n",
      u"program=a\\..\\b.exe\n",
      u"progress=fast\n",
      u"Product=p\nproduct=q\n",
      u"=x\n",
      u"x=\n",
      u"product=\n",
      u"directory=" + std::u16string(1023, u'd') + u"\n",
      u"directory=" + std::u16string(1024, u'd') + u"\n",
      u"version=" + std::u16string(256, u'v') + u"\n",
      std::u16string(u"product=a\0b\n", 12),
      u"product=a\nproduct=a\n",
      u"product=a",
  };
  for (const std::u16string &text : cases)
    EXPECT_EQ(settings_disagreement(utf16le(text)), "") << printable(text);
  for (const std::u16string &text : sound_settings) {
    std::string fault;
    ASSERT_TRUE(decode_settings(utf16le(text), fault).has_value()) << printable(text) << fault;
  }
}

// One damage to a settings text, in units: one changed to a unit that means something here,
// removed, doubled, a line taken out or repeated, or the text cut.
std::vector<unsigned char> damaged(std::u16string text, std::mt19937 &random) {
  const char16_t units[] = {u'=', u'\n', u'\0', u'0', u'1', u'9', u'a',   u'f',  u'A',
                            u'x', u'{',  u'\\', u'.', u' ', u'"', 0xD800, 0xFFFF};
  // An n of 0 gives 0 instead of a division by zero.
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % (n == 0 ? 1 : n)); };
  // One to three damages, each made to the result of the one before.
  for (unsigned times = 1 + pick(3); times > 0; --times) {
    // May be one past the last unit, so the cases that touch a unit test for it first; a cut there
    // leaves the text whole.
    size_t at = pick(text.size() + 1);
    switch (pick(7)) {
    case 0:
    case 1:
      if (at < text.size())
        text[at] = units[pick(sizeof units / sizeof units[0])];
      break;
    case 2:
      if (at < text.size())
        text.erase(at, 1);
      break;
    case 3:
      if (at < text.size())
        text.insert(at, 1, text[at]);
      break;
    // Removes the line around the position. In "a=1\nb=2\n" with position 5, the search back from
    // 4 finds the line feed at 3, so units 4 to 7 go and "a=1\n" stays. A last line without a line
    // feed is left alone.
    case 4: {
      size_t start = text.rfind(u'\n', at == 0 ? 0 : at - 1);
      start = start == std::u16string::npos ? 0 : start + 1;
      size_t end = text.find(u'\n', start);
      if (end != std::u16string::npos)
        text.erase(start, end + 1 - start);
      break;
    }
    // Repeats from the position to the line's end, at the front of the text. Position 5 in
    // "a=1\nb=2\n" puts "=2\n" there, a line without a name; only a position at a line's start
    // repeats the whole line.
    case 5: {
      size_t end = text.find(u'\n', at);
      if (end != std::u16string::npos)
        text.insert(0, text.substr(at, end + 1 - at));
      break;
    }
    default:
      text.resize(at);
    }
  }
  std::vector<unsigned char> bytes = utf16le(text);
  // About one text in twenty gets an odd byte, which no sequence of whole units could produce.
  if (pick(20) == 0)
    bytes.push_back(static_cast<unsigned char>(random()));
  return bytes;
}

TEST(ReadersAgree, OnDamagedSettings) {
  std::mt19937 random(seed);
  size_t taken = 0, refused = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::u16string &base = sound_settings[random() % std::size(sound_settings)];
    std::vector<unsigned char> bytes = damaged(base, random);
    std::string disagreement = settings_disagreement(bytes);
    ASSERT_EQ(disagreement, "") << "case " << i << ": " << printable_bytes(bytes);
    // Decoded once more only to count the packer's verdict, as the comparison does not return it.
    std::string fault;
    (decode_settings(bytes, fault) ? taken : refused)++;
  }
  // A harness that stopped damaging, or damaged everything beyond reading, would agree too.
  EXPECT_GT(taken, 1000u);
  EXPECT_GT(refused, 1000u);
}

// Builds a bitmap header with its fields low byte first, then `extra` filler bytes. The buffer has
// at least 40 bytes even when the header claims 12 or 39, so that the fields, which end at byte
// 20, always have room. Header bytes after them stay zero.
std::vector<unsigned char> dib(uint32_t header, int32_t width, int32_t height, uint16_t planes,
                               uint16_t bits, uint32_t compression, size_t extra) {
  std::vector<unsigned char> out(header < 40 ? 40 : header);
  auto put = [&](size_t at, uint32_t value, size_t bytes) {
    for (size_t k = 0; k < bytes; ++k)
      out[at + k] = static_cast<unsigned char>(value >> (8 * k));
  };
  put(0, header, 4);
  put(4, static_cast<uint32_t>(width), 4);
  put(8, static_cast<uint32_t>(height), 4);
  put(12, planes, 2);
  put(14, bits, 2);
  put(16, compression, 4);
  out.resize(out.size() + extra, 0x5A);
  return out;
}

// An empty fault means that the packer takes the image. The sizes are compared only once both have
// taken it.
std::string splash_disagreement(const std::vector<unsigned char> &bytes) {
  splash_layout layout;
  bool launcher = read_splash_layout(bytes.data(), bytes.size(), &layout);
  SplashBitmap found;
  std::string fault = splash_resource_fault(bytes, &found);
  if (launcher != fault.empty())
    return launcher ? "the packer refuses what the launcher draws: " + fault
                    : "the launcher does not draw what the packer takes";
  if (launcher && (static_cast<long>(found.width) != layout.width ||
                   static_cast<long>(found.height) != layout.rows))
    return "the two read its size otherwise";
  return "";
}

TEST(ReadersAgree, OnSplashImages) {
  std::mt19937 random(seed);
  size_t drawn = 0, refused = 0;
  // The values stand on and beside limits: 39 and 40, 124 and 125, 4096 and 4097. All
  // combinations, with three lengths each, make 119070 images.
  const uint32_t headers[] = {12, 39, 40, 64, 108, 124, 125};
  const int32_t sides[] = {-4097, -4096, -3, 0, 1, 3, 4096, 4097, INT32_MIN};
  const uint16_t bit_counts[] = {0, 1, 8, 16, 24, 32, 48};
  const uint32_t compressions[] = {0, 1, 3, 4, 6};
  for (uint32_t header : headers)
    for (int32_t width : sides)
      for (int32_t height : sides)
        for (uint16_t bits : bit_counts)
          for (uint32_t compression : compressions)
            for (uint16_t planes : {1, 2}) {
              // Rows that fit exactly, one byte short, or a random length.
              uint64_t row =
                  (uint64_t{width > 0 ? static_cast<uint32_t>(width) : 1} * bits + 31) / 32 * 4;
              // Widened before it is negated, because INT32_MIN has no positive counterpart in 32
              // bits. The row length above is rounded up to 4 bytes: 3 pixels of 24 bits are 72
              // bits, so 12 bytes.
              uint64_t rows = height < 0 ? 0 - static_cast<int64_t>(height) : height;
              // With a 40-byte header and compression 3, colour masks of 12 bytes stand between
              // the header and the rows.
              uint64_t masks = header == 40 && compression == 3 ? 12 : 0;
              // Pixel data of 1 MiB or more is replaced by 64 bytes to keep the run small; 4096 by
              // 4096 at 32 bits would take 64 MiB for each image.
              uint64_t exact = masks + (row * rows < (1u << 20) ? row * rows : 64);
              for (uint64_t extra :
                   {exact, exact == 0 ? 0 : exact - 1, static_cast<uint64_t>(random() % 4096)}) {
                std::vector<unsigned char> bytes =
                    dib(header, width, height, planes, bits, compression, extra);
                // One image in eight is cut at a random place, perhaps inside the header or down
                // to nothing.
                if (random() % 8 == 0)
                  bytes.resize(random() % (bytes.size() + 1));
                ASSERT_EQ(splash_disagreement(bytes), "")
                    << header << " " << width << "x" << height << " " << bits << " bits, "
                    << compression << ", " << bytes.size() << " bytes";
                (splash_resource_fault(bytes, nullptr).empty() ? drawn : refused)++;
              }
            }
  EXPECT_GT(drawn, 100u);
  EXPECT_GT(refused, 1000u);
}

} // namespace
} // namespace peltra::pack
