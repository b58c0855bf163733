// The package settings' text: what is read, and every way it can be malformed.
#include "launcher/package/package_settings.h"
#include "paths/package_identity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Goes by the string's length and does not stop at a zero unit, which the malformed case with a
// zero inside depends on.
std::vector<unsigned char> utf16le(const std::wstring &text) {
  std::vector<unsigned char> bytes;
  for (wchar_t unit : text) {
    bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
    bytes.push_back(static_cast<unsigned char>(unit >> 8));
  }
  return bytes;
}

// Parses into the process-wide settings that the accessors read. The byte buffer is gone when this
// returns, so the tests read what the parser has kept for itself.
bool parse(const std::wstring &text) {
  std::vector<unsigned char> bytes = utf16le(text);
  return parse_package_settings(bytes.data(), bytes.size());
}

// Empty text is valid and puts every setting back to its default. It is parsed before and after
// each test, so no test depends on what another one set.
class PackageSettings : public ::testing::Test {
protected:
  void SetUp() override { parse(L""); }
  void TearDown() override { parse(L""); }
};

TEST_F(PackageSettings, ReadsKnownNamesAndPassesOverOthers) {
  ASSERT_TRUE(parse(L"company=Zele\u0144 & Syn\nfuture=whatever it is\n"
                    L"directory={CACHE_DIR}\\{COMPANY}\\run_{PID}_{TIME}\nversion=4.17\n"));
  // The spec is stored as written; its variables are not expanded by the parser.
  EXPECT_STREQ(package_directory_spec, L"{CACHE_DIR}\\{COMPANY}\\run_{PID}_{TIME}");
  EXPECT_STREQ(extraction_directory_spec(), package_directory_spec);
  EXPECT_STREQ(identity_company(), L"Zele\u0144 & Syn");
  EXPECT_STREQ(identity_version(), L"4.17");
  // Not set: the build's own value.
  EXPECT_STREQ(identity_product(), L"Halvora");
}

TEST_F(PackageSettings, NoSettingsMeansTheBuildDefaults) {
  ASSERT_TRUE(parse(L""));
  // The default comes from the accessor. The package_directory_spec buffer itself stays empty
  // while no directory is set.
  EXPECT_STREQ(extraction_directory_spec(), L"{TEMP}\\onefile_{PID}_{TIME}");
  EXPECT_STREQ(identity_company(), L"Corvane Sp. z .o.o.");
  EXPECT_STREQ(identity_version(), L"1.2.0");
}

TEST_F(PackageSettings, MalformedTextIsRefusedAndLeavesNothingSet) {
  const std::wstring long_value(1024, L'x');
  // The case with a zero unit gives its length, 12, because a string built from the literal alone
  // would end at that zero.
  const std::wstring cases[] = {
      L"product=A\nproduct=B\n",           // repeated
      L"product=A",                        // no line feed
      L"product=A\nno equals sign\n",      // not name=value
      L"=A\n",                             // empty name
      L"product=\n",                       // empty value
      std::wstring(L"product=A\0B\n", 12), // a zero unit
      L"directory=" + long_value + L"\n",  // too long for its buffer
  };
  for (const std::wstring &text : cases) {
    // A valid company line stands before each fault, so a parser that kept values while reading
    // would leave it set. The build's own company must be back instead: a text counts as a whole
    // or not at all.
    EXPECT_FALSE(parse(L"company=Set first\n" + text)) << std::string(text.begin(), text.end());
    EXPECT_STREQ(identity_company(), L"Corvane Sp. z .o.o.");
    EXPECT_STREQ(identity_product(), L"Halvora");
    EXPECT_EQ(package_directory_spec[0], 0);
  }
  // Three bytes are no whole number of UTF-16 units.
  const unsigned char odd[] = {'a', 0, '='};
  EXPECT_FALSE(parse_package_settings(odd, sizeof odd));
}

// Cache mode needs a content id of exactly 16 lower-case hex digits, and the settings that belong
// to it are refused without it. A keep count is plain digits without sign or leading zero; 0 and
// 1001 are both out of range.
TEST_F(PackageSettings, CacheModeWantsItsContentIdAndAKeepCountInRange) {
  ASSERT_TRUE(parse(L"cache=1\ncontent=0123456789abcdef\nkeep-versions=3\n"));
  EXPECT_TRUE(package_cache_mode());
  EXPECT_STREQ(package_content_id(), L"0123456789abcdef");
  EXPECT_EQ(package_keep_versions(), 3u);
  EXPECT_TRUE(package_shares_files());
  ASSERT_TRUE(parse(L"cache=1\ncontent=0123456789abcdef\nhard-links=off\n"));
  // Sharing files is the default in cache mode, and "off" is the one value accepted here; even
  // "on" is refused.
  EXPECT_FALSE(package_shares_files());
  EXPECT_STREQ(cache_folder_spec(), L"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}");
  ASSERT_TRUE(parse(L"cache=1\ncontent=0123456789abcdef\ndirectory={HOME}\\apps\n"));
  // Since a written 0 is refused, 0 here can only mean that no count was given. It also shows that
  // the 3 parsed earlier is gone.
  EXPECT_EQ(package_keep_versions(), 0u);
  EXPECT_STREQ(cache_folder_spec(), L"{HOME}\\apps");
  const wchar_t *refused[] = {
      L"cache=1\n",                             // no content id
      L"cache=yes\ncontent=0123456789abcdef\n", // not "1"
      L"cache=1\ncontent=0123456789ABCDEF\n",   // upper case
      L"cache=1\ncontent=0123456789abcde\n",    // 15 digits
      L"cache=1\ncontent=0123456789abcdef0\n",  // 17 digits
      L"cache=1\ncontent=0123456789abcdeg\n",   // not hex
      L"content=0123456789abcdef\n",            // without cache mode
      L"keep-versions=2\n",                     // without cache mode
      L"cache=1\ncontent=0123456789abcdef\nkeep-versions=0\n",
      L"cache=1\ncontent=0123456789abcdef\nkeep-versions=1001\n",
      L"cache=1\ncontent=0123456789abcdef\nkeep-versions=+2\n",
      L"cache=1\ncontent=0123456789abcdef\nkeep-versions=02\n",
      L"hard-links=off\n", // without cache mode
      L"cache=1\ncontent=0123456789abcdef\nhard-links=on\n",
  };
  for (const wchar_t *text : refused) {
    EXPECT_FALSE(parse(text)) << std::wstring(text).size();
    // Holds even where the cache=1 line itself was fine and a later line was at fault.
    EXPECT_FALSE(package_cache_mode());
  }
}

TEST_F(PackageSettings, TheProgressDisplayIsOffOrTheSplashImageOrThePlainWindow) {
  const struct {
    const wchar_t *text;
    package_progress_display display;
  } read[] = {
      {L"", progress_plain},
      {L"progress=off\n", progress_off},
      {L"product=P\nprogress=splash\n", progress_splash},
  };
  for (const auto &setting : read) {
    ASSERT_TRUE(parse(setting.text)) << setting.text;
    EXPECT_EQ(package_progress(), setting.display) << setting.text;
  }
  // Values are matched exactly, by case and down to a trailing blank, and a repeated name is
  // refused. The last good row left the splash display set, so reading the plain one after the
  // first refusal shows that a refused text also clears what was set before.
  for (const wchar_t *text : {L"progress=on\n", L"progress=Off\n", L"progress=off \n",
                              L"progress=off\nprogress=splash\n"}) {
    EXPECT_FALSE(parse(text)) << text;
    EXPECT_EQ(package_progress(), progress_plain) << text;
  }
}

} // namespace
