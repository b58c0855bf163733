// The keys under which the entry loop tells whether two names may reach the same object: every
// spelling the file system takes for the same name shares a key, and plain different names do
// not, or every file would wait for the one before it.
#include "payload/target_keys.h"

#include <gtest/gtest.h>

namespace {

name_levels levels_of(const wchar_t *name) {
  static name_levels levels;
  fold_entry_name(name, &levels);
  return levels;
}

TEST(TargetKeys, SpellingsOfOneObjectShareTheFileKeyAndOtherNamesDoNot) {
  struct Case {
    const wchar_t *first, *second;
    bool same;
  } cases[] = {
      {L"data\\same.txt", L"DATA\\SAME.TXT", true},
      {L"data\\same.txt", L"Data\\Same.Txt", true},
      {L"data\\same.txt", L"data/same.txt", true},
      {L"data\\same.txt", L"data.\\same.txt", true},
      {L"data\\same.txt", L"data \\same.txt. . ", true},
      {L"na\u00efve.txt", L"NA\u00cfVE.TXT", true},
      {L"\u00fcber\\x", L"\u00dcBER\\X", true},
      // Case partners outside ASCII: the dotless i, the long s, the Kelvin sign.
      {L"inis.txt", L"\u0131n\u0131s.txt", true},
      {L"sink", L"\u017fin\u212a", true},
      {L"a\\b.txt", L"a\\c.txt", false},
      {L"a\\b.txt", L"b\\b.txt", false},
      {L"a\\b.txt", L"a\\b.txt2", false},
      {L"a\\b", L"ab", false},
      {L"a\\b", L"a\\b\\c", false},
      {L" a", L"a", false},
      {L"data\\1.bin", L"data\\2.bin", false},
  };
  for (const Case &c : cases) {
    name_levels first = levels_of(c.first);
    name_levels second = levels_of(c.second);
    EXPECT_FALSE(first.reaches_anything || second.reaches_anything) << c.first << L" " << c.second;
    EXPECT_EQ(file_key(&first) == file_key(&second), c.same) << c.first << L" " << c.second;
  }
}

TEST(TargetKeys, SpellingsThatMayReachAnything) {
  const wchar_t *cases[] = {L"..\\beside.txt", L"a\\..\\b.txt", L"a\\.\\b.txt",  L"a\\\\b.txt",
                            L"\\a.txt",        L"a\\",          L"a.txt:stream", L"LONGNA~1.TXT",
                            L"dir~2\\x",       L"...",          L"a\\ \\b"};
  for (const wchar_t *name : cases)
    EXPECT_TRUE(levels_of(name).reaches_anything) << name;
}

TEST(TargetKeys, EveryDirectoryHasTheKeyOfTheFileOfItsName) {
  // A file "x\y" in the way of the directory that a later "X\Y\z" needs.
  name_levels file = levels_of(L"x\\y");
  name_levels deeper = levels_of(L"X\\Y\\z.txt");
  ASSERT_EQ(deeper.count, 3u);
  EXPECT_EQ(deeper.level[1], file_key(&file));
  EXPECT_NE(deeper.level[2], file_key(&file));
  EXPECT_NE(deeper.level[0], file_key(&file));
}

TEST(TargetKeys, ANameDeeperThanTheLevelsReachesAnything) {
  std::wstring name;
  for (unsigned i = 0; i < name_level_capacity; ++i)
    name += L"a\\";
  name += L"leaf";
  EXPECT_TRUE(levels_of(name.c_str()).reaches_anything);
  name.erase(0, 2);
  name_levels levels = levels_of(name.c_str());
  EXPECT_FALSE(levels.reaches_anything);
  EXPECT_EQ(levels.count, name_level_capacity);
}

} // namespace
