// The formats of a package's own resources where a whole packing run cannot reach every case:
// version blocks from other tools, package settings as the launcher reads them, manifests
// written in other ways, assembly names, the system DLL list, and the SHA-256 of the entry
// hashes.
#include "tools/pack/check/system_libraries.h"
#include "tools/pack/errors.h"
#include "tools/pack/package/package_identity.h"
#include "tools/pack/package/settings_text.h"
#include "tools/pack/payload/sha256.h"
#include "tools/pack/pe/manifest_identity.h"
#include "tools/pack/pe/version_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace peltra::pack {
namespace {

// Writes the low byte of each unit first, whatever the host's byte order: 'p' becomes 0x70 0x00.
std::vector<unsigned char> utf16(const std::u16string &text) {
  std::vector<unsigned char> out;
  for (char16_t unit : text) {
    out.push_back(static_cast<unsigned char>(unit));
    out.push_back(static_cast<unsigned char>(unit >> 8));
  }
  return out;
}

// The version block tests reach into the written bytes at fixed offsets, so CompanyName must stay
// first and its value must stay four units long. The product version, 4 in the high half and 17 in
// the low, shows that the fixed part is really carried over.
VersionInfo sample_info() {
  VersionInfo info;
  info.fixed = default_fixed_file_info();
  info.fixed[fixed::product_version_ms] = 0x00040011;
  info.strings = {{u"CompanyName", u"Acme"}, {u"ProductName", u"P"}, {u"Comments", u"x y z"}};
  return info;
}

TEST(VersionBlock, WhatIsWrittenReadsBackAndEveryCutIsRefused) {
  std::vector<unsigned char> block = write_version_block(sample_info());
  std::optional<VersionInfo> back = read_version_block(block);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->fixed, sample_info().fixed);
  EXPECT_EQ(back->strings, sample_info().strings);
  // The block opens with its own total length as a 16-bit little-endian number, which must cover
  // everything written.
  EXPECT_EQ(block[0] | block[1] << 8, static_cast<int>(block.size()));
  // A block cut anywhere before its fixed part ends, or with a broken signature, is no block.
  for (size_t size : {0, 5, 6, 39, 40, 91}) {
    std::vector<unsigned char> cut(block.begin(), block.begin() + size);
    EXPECT_FALSE(read_version_block(cut)) << size;
  }
  std::vector<unsigned char> unsigned_block = block;
  // Offset 40 is the first byte of the fixed part, where its signature stands; one flipped bit is
  // enough to spoil it.
  unsigned_block[40] ^= 1;
  EXPECT_FALSE(read_version_block(unsigned_block));
  // A length that claims more than there is stops the walk, but the fixed part still reads.
  std::vector<unsigned char> long_child = block;
  // The first child starts at 92 with its length. These two bytes make it 0x7FFF, or 32767, far
  // more than the block holds.
  long_child[92] = 0xFF;
  long_child[93] = 0x7F;
  std::optional<VersionInfo> partial = read_version_block(long_child);
  ASSERT_TRUE(partial);
  // No string is taken from the damaged child, yet the caller still gets a result and not a
  // refusal.
  EXPECT_TRUE(partial->strings.empty());
}

TEST(VersionBlock, ValueLengthsInBytesAndOtherTablesAreReadToo) {
  // Some tools count a string's value length in bytes; the value is read up to its zero.
  std::vector<unsigned char> block = write_version_block(sample_info());
  std::vector<unsigned char> byte_counted = block;
  // The first string (CompanyName) follows StringFileInfo (36 bytes) and the table (24).
  size_t company = 92 + 36 + 24;
  ASSERT_EQ(byte_counted[company + 2], 5); // "Acme" and its zero, in units
  // Five units are ten bytes. Taken as units, 10 would reach 20 bytes from the value's start and
  // into the next string, so the reader has to stop at the zero. The string's own length stays as
  // it was, and the walk can still find ProductName.
  byte_counted[company + 2] = 10;
  std::optional<VersionInfo> info = read_version_block(byte_counted);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->text(u"CompanyName"), u"Acme");
  EXPECT_EQ(info->text(u"ProductName"), u"P");
  // A name that the block lacks reads as empty text.
  EXPECT_EQ(info->text(u"LegalCopyright"), u"");
}

TEST(PackageSettings, WrittenSettingsReadBackAndTheLaunchersRefusalsAreMirrored) {
  PackageSettings settings;
  put_setting(settings, setting::directory, u"{TEMP}\\x_{PID}_{TIME}");
  put_setting(settings, setting::product, u"\u017b\u00f3\u0142w");
  // Setting a name again replaces its value where it stands. A second entry would make the encoded
  // text one that decode_settings refuses, and the front entry checked below would not be the new
  // one.
  put_setting(settings, setting::directory, u"{HOME}\\y_{PID}");
  std::string fault;
  std::optional<PackageSettings> back = decode_settings(encode_settings(settings), fault);
  ASSERT_TRUE(back) << fault;
  EXPECT_EQ(*back, settings);
  EXPECT_EQ(back->front().second, u"{HOME}\\y_{PID}");

  struct Case {
    std::u16string text;
    bool accepted;
    const char *fault;
  };
  // The fault is looked for as a part of the reason, so the empty one in accepted rows matches
  // anything. Limits are tested on both sides: 255 units for the company, 1023 for the directory.
  // The row with a zero unit passes its length, 6, because a plain literal would end at that zero.
  const Case cases[] = {
      {u"", true, ""},
      {u"product=p\n", true, ""},
      {u"future=anything\nfuture=again\n", true, ""}, // unknown names are passed over
      {u"product=p", false, "no line feed"},
      {u"product=\n", false, "empty"},
      {u"=p\n", false, "not name=value"},
      {u"product\n", false, "not name=value"},
      {u"product=a\nproduct=b\n", false, "second 'product'"},
      {std::u16string(u"x=a\0b\n", 6), false, "zero unit"},
      {u"company=" + std::u16string(256, u'c') + u"\n", false, "more than the 255"},
      {u"company=" + std::u16string(255, u'c') + u"\n", true, ""},
      {u"directory=" + std::u16string(1024, u'd') + u"\n", false, "more than the 1023"},
      {u"directory=" + std::u16string(1023, u'd') + u"\n", true, ""},
      {u"Product=p\nproduct=q\n", true, ""}, // names are compared exactly, as the launcher does
  };
  for (const Case &c : cases) {
    std::string why;
    EXPECT_EQ(decode_settings(utf16(c.text), why).has_value(), c.accepted)
        << std::string(c.text.begin(), c.text.end());
    EXPECT_NE(why.find(c.fault), std::string::npos) << why;
  }
  std::string why;
  // Three bytes cannot be whole 16-bit units, so the input is refused for its size.
  EXPECT_FALSE(decode_settings({'p', 0, 'x'}, why));
  EXPECT_NE(why.find("odd"), std::string::npos);
}

TEST(PackageIdentity, EachValueComesFromItsOptionThenTheProgramThenAPackedStub) {
  VersionInfo program;
  program.strings = {{u"CompanyName", u"Tessera Works"},
                     {u"ProductName", u"Tessera"},
                     {u"ProductVersion", u"3.1.4"}};
  VersionInfo partial; // a block without a company, and a version that is no setting
  // 300 units are over the 255 a setting may have, so this version must be passed over and the
  // stub's used, while the product name from the same block still counts.
  partial.strings = {{u"ProductName", u"Half"}, {u"ProductVersion", std::u16string(300, u'9')}};
  PackageSettings packed = {{setting::company, u"Kept"}, {setting::version, u"2"}};
  // The company here is the folder name used when there is none. It must not come back as a real
  // company when a packed file is packed again.
  PackageSettings unnamed = {{setting::company, no_company_folder}, {setting::product, u"old"}};
  PackageOptions options;
  options.product = u"Given";

  using O = IdentityOrigin;
  struct Case {
    const PackageOptions *options;
    const VersionInfo *program;
    const PackageSettings *stub;
    // The values expected from choose_identity. Empty braces stand for a value found nowhere, with
    // the origin a default IdentityValue has.
    IdentityValue product, company, version;
  };
  const PackageOptions none;
  const PackageSettings empty;
  // Each value is chosen by itself, so one row can mix origins: the product from the option, the
  // company and version from the program. The product alone falls back to the output's name, which
  // is why it is never empty here.
  const Case cases[] = {
      {&none, nullptr, &empty, {u"hello", O::output_name}, {}, {}},
      {&options, nullptr, &empty, {u"Given", O::option}, {}, {}},
      {&none,
       &program,
       &empty,
       {u"Tessera", O::program},
       {u"Tessera Works", O::program},
       {u"3.1.4", O::program}},
      {&options,
       &program,
       &packed,
       {u"Given", O::option},
       {u"Tessera Works", O::program},
       {u"3.1.4", O::program}},
      {&none,
       &partial,
       &packed,
       {u"Half", O::program},
       {u"Kept", O::stub_settings},
       {u"2", O::stub_settings}},
      // A packed file without a company has the stand-in, which is no company either.
      {&none, nullptr, &unnamed, {u"old", O::stub_settings}, {}, {}},
  };
  for (const Case &c : cases) {
    // The program is a pointer because it may have no version block; null then means that the
    // choice goes on to the stub's settings.
    PackageIdentity chosen = choose_identity(*c.options, c.program, *c.stub, u"hello");
    for (auto [got, wanted] :
         {std::pair{chosen.product, c.product}, std::pair{chosen.company, c.company},
          std::pair{chosen.version, c.version}}) {
      EXPECT_EQ(got.text, wanted.text);
      EXPECT_EQ(got.origin, wanted.origin);
    }
  }
  PackageIdentity nothing = choose_identity(none, nullptr, empty, u"hello");
  EXPECT_EQ(company_setting(nothing), no_company_folder);
  EXPECT_EQ(version_setting(nothing), u"0");
}

TEST(PackageIdentity, TheOutputsFileNameNamesAPackageThatNothingElseNames) {
  // Only a final .exe is dropped, in upper or lower case, so b.c.exe keeps its inner dot.
  // Backslashes and drive letters separate parts of a path on Windows alone, hence the rows for
  // that system.
  const std::pair<const char *, const char16_t *> names[] = {
      {"hello.exe", u"hello"},
      {"dist/My Tool.EXE", u"My Tool"},
      {"dist/tool", u"tool"},
      {"a/b.c.exe", u"b.c"},
      {"dist/\u00e9t\u00e9.exe", u"\u00e9t\u00e9"},
#ifdef _WIN32
      {"C:\\dist\\Widget.exe", u"Widget"},
      {"Z:widget.exe", u"widget"},
#endif
  };
  for (const auto &[output, product] : names)
    EXPECT_EQ(product_of_output(output), product) << output;
  // The first leaves no name once .exe is gone, and the second holds 0xFF, a byte that never
  // occurs in UTF-8.
  for (const char *output : {"dist/.exe", "dist/bad\xff.exe"})
    EXPECT_THROW(product_of_output(output), Failure) << output;
}

TEST(ManifestIdentity, OnlyTheManifestsOwnIdentityChanges) {
  // The element Windows reads: asm.v1's assemblyIdentity directly inside asm.v1's <assembly>.
  const std::string v1 = "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\">";
  struct Case {
    std::string manifest;
    std::string expected;
  };
  // Everything outside the two values must come back byte for byte, quotes, line breaks and
  // comments included. Attributes already there keep their place, and missing ones are added just
  // before the tag closes. That is why type="win32" is followed by two blanks: the old one stays
  // and the new attribute brings its own. The '>' inside note must not be taken for the end of the
  // tag.
  const Case cases[] = {
      {v1 + "<assemblyIdentity name=\"Mini\" version=\"1.0.0.0\"/></assembly>",
       v1 + "<assemblyIdentity name=\"App\" version=\"2.0.0.0\"/></assembly>"},
      {"<?xml version='1.0'?><!-- <assembly><assemblyIdentity name='c'/> -->"
       "<asm:assembly xmlns:asm='urn:schemas-microsoft-com:asm.v1'><asm:assemblyIdentity "
       "version='9' type='win32' name='Mini' note='a > b'></asm:assemblyIdentity></asm:assembly>",
       "<?xml version='1.0'?><!-- <assembly><assemblyIdentity name='c'/> -->"
       "<asm:assembly xmlns:asm='urn:schemas-microsoft-com:asm.v1'><asm:assemblyIdentity "
       "version='2.0.0.0' type='win32' name='App' note='a > b'></asm:assemblyIdentity>"
       "</asm:assembly>"},
      {v1 + "<dependency><assemblyIdentity name=\"Dep\"/></dependency>"
            "<assemblyIdentity type=\"win32\" /></assembly>",
       v1 + "<dependency><assemblyIdentity name=\"Dep\"/></dependency>"
            "<assemblyIdentity type=\"win32\"  name=\"App\" version=\"2.0.0.0\"/></assembly>"},
      {v1 + "\n  <assemblyIdentity\n    name = \"Mini\"\n    version=\"1\">\n  "
            "</assemblyIdentity>\n</assembly>",
       v1 + "\n  <assemblyIdentity\n    name = \"App\"\n    version=\"2.0.0.0\">\n  "
            "</assemblyIdentity>\n</assembly>"},
      // An element of that name in another namespace, before the own one, is not it.
      {v1 + "<x:assemblyIdentity xmlns:x=\"urn:other\" name=\"Foreign\"/>"
            "<assemblyIdentity name=\"Mini\"/></assembly>",
       v1 + "<x:assemblyIdentity xmlns:x=\"urn:other\" name=\"Foreign\"/>"
            "<assemblyIdentity name=\"App\" version=\"2.0.0.0\"/></assembly>"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(set_manifest_identity(c.manifest, "App", "2.0.0.0", "m"), c.expected);
  // In turn: an identity only inside a dependency, one in another namespace, an assembly without a
  // namespace, another root element, an empty text, and UTF-16 with a byte order mark. The last
  // needs its length of 8 given, because it contains zero bytes.
  for (const std::string &refused :
       {v1 + "<dependency><assemblyIdentity name=\"Dep\"/></dependency></assembly>",
        v1 + "<assemblyIdentity xmlns=\"urn:other\" name=\"x\"/></assembly>",
        std::string("<assembly><assemblyIdentity name=\"x\"/></assembly>"),
        std::string("<other><assemblyIdentity name=\"x\"/></other>"), std::string(),
        std::string("\xFF\xFE<\0a\0>\0", 8)})
    EXPECT_THROW(set_manifest_identity(refused, "App", "2.0.0.0", "m"), Failure) << refused;
}

TEST(ManifestIdentity, AssemblyNamesKeepTheCharactersAnAssemblyNameMayHold) {
  EXPECT_EQ(assembly_name(u"Halvora"), "Halvora");
  EXPECT_EQ(assembly_name(u"Widget Pro 2"), "Widget.Pro.2");
  // A run of characters that may not stand in the name becomes a single dot, and none is left at
  // either end: the blank and the bracket before x64 give one dot between them.
  EXPECT_EQ(assembly_name(u"  Acme::Tools (x64)  "), "Acme.Tools.x64");
  EXPECT_EQ(assembly_name(u"my_app-cli"), "my_app-cli");
  EXPECT_EQ(assembly_name(u"a.b"), "a.b");
  // With no character left to keep, a fixed name is used, so the result is never empty.
  EXPECT_EQ(assembly_name(u"\u65e5\u672c"), "Application");
}

// Gives two lower case digits for each byte, the high half first, to match the way the expected
// digests are written: 0xE3 becomes "e3".
std::string hex(const Sha256Digest &digest) {
  std::string out;
  for (unsigned char byte : digest) {
    out += "0123456789abcdef"[byte >> 4];
    out += "0123456789abcdef"[byte & 15];
  }
  return out;
}

// FIPS 180-4's examples and one million 'a' (NIST's long message), each given in one piece and
// in pieces of every length around the block's 64 bytes, so that the buffering at each block's
// edge is crossed in every way; a digest resets the state for the next file. Both ways: the
// plain one, and the processor's SHA extensions where it has them.
TEST(Sha256, TheStandardsExamplesInPiecesOfEveryLength) {
  for (bool extensions : {false, true}) {
    const std::string million(1000000, 'a');
    const std::pair<std::string, const char *> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "mnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // One object serves all texts and piece lengths, so anything finish() left behind would spoil
    // the next digest.
    Sha256 digest(extensions);
    for (const auto &[text, expected] : cases) {
      const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
      // The first length takes the whole text in one call. 55 bytes are the most that still fit
      // one block with the padding, as 55 + 1 + 8 = 64, and 127 is one byte short of two blocks.
      for (size_t piece : {text.size() + 1, size_t{1}, size_t{55}, size_t{63}, size_t{64},
                           size_t{65}, size_t{127}}) {
        // Only the million is longer than 200 bytes; feeding it byte by byte would take a million
        // calls for each way.
        if (text.size() > 200 && piece < 55)
          continue;
        for (size_t at = 0; at < text.size(); at += piece)
          digest.update(bytes + at, std::min(piece, text.size() - at));
        EXPECT_EQ(hex(digest.finish()), expected)
            << text.size() << " bytes in pieces of " << piece << (extensions ? ", extensions" : "");
      }
    }
  }
}

TEST(SystemLibraries, TheListTheSetsAndTheRuntimes) {
  // Case does not matter, but the extension does: kernel32 alone and kernel32.dll.bak are refused
  // below, as is a name one letter short of the api-ms-win names.
  for (const char *system : {"KERNEL32.dll", "kernel32.DLL", "msvcrt.dll", "winspool.drv",
                             "api-ms-win-crt-runtime-l1-1-0.dll", "API-MS-WIN-CORE-FILE-L1-1-0.DLL",
                             "ext-ms-win-gdi-draw-l1-1-0.dll"})
    EXPECT_TRUE(is_system_library(system)) << system;
  for (const char *other : {"kernel32", "kernel32.dll.bak", "api-ms-wi.dll", "libstdc++-6.dll",
                            "vcruntime140.dll", "zlib1.dll", ""})
    EXPECT_FALSE(is_system_library(other)) << other;
  // The advice fits the toolchain: -static for GCC's C++ runtime, /MT for Microsoft's. A system
  // library or an ordinary one such as zlib1.dll gets none.
  EXPECT_NE(runtime_library_advice("LIBSTDC++-6.DLL", "m.dll").find("-static"), std::string::npos);
  EXPECT_NE(runtime_library_advice("msvcp140.dll", "m.dll").find("/MT"), std::string::npos);
  EXPECT_EQ(runtime_library_advice("msvcrt.dll", "m.dll"), "");
  EXPECT_EQ(runtime_library_advice("zlib1.dll", "m.dll"), "");
}

} // namespace
} // namespace peltra::pack
