// The child's command line: the quoting examples, joining, the buffer's end, and random argument
// lists (empty arguments among them) that must split back into themselves with both the
// system's and the runtime's splitter.
#include "launcher/package/package_settings.h"
#include "launcher/roles/command_line.h"
#include "launcher/roles/program.h"
#include "launcher/roles/state.h"
#include "paths/bounded.h"
#include "payload/extraction_state.h"
#include "runtime/runtime.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>

#include <random>
#include <string>
#include <vector>

namespace {

using argument_list = std::vector<std::wstring>;

// What one call of join_command_line gave: its own answer, and the line read back up to its first
// zero unit.
struct joined_line {
  bool completed;
  std::wstring text;
};

// Runs join_command_line against a buffer whose usable size the caller picks, with eight more
// units behind it that must stay untouched. With a capacity of 10, units 10 to 17 are the ones
// checked.
joined_line join(const argument_list &arguments, size_t capacity = 32768) {
  // These pointers lead into the caller's strings, which outlive the call, so nothing is copied
  // here.
  std::vector<const wchar_t *> pointers;
  for (const std::wstring &argument : arguments)
    pointers.push_back(argument.c_str());
  const wchar_t guard = 0xA5A5;
  // The guard value fills the whole buffer, not only its tail, so a zero found in the usable part
  // was written by the function under test.
  std::vector<wchar_t> buffer(capacity + 8, guard);
  bool completed = join_command_line(buffer.data(), capacity, pointers.data(), pointers.size());
  for (size_t i = capacity; i < buffer.size(); ++i)
    EXPECT_EQ(buffer[i], guard) << "written past capacity at " << i;
  return {completed, std::wstring(buffer.data())};
}

// Splits a line as CommandLineToArgvW does. A failed call gives an empty list, which then fails
// the caller's comparison instead of being read through a null pointer.
argument_list split_by_system(const std::wstring &line) {
  int count = 0;
  wchar_t **vector = CommandLineToArgvW(line.c_str(), &count);
  argument_list arguments;
  if (vector == nullptr)
    return arguments;
  for (int i = 0; i < count; ++i)
    arguments.push_back(vector[i]);
  // The system hands back the pointers and the strings in one block, so one LocalFree releases
  // both; the loop above has already copied the strings.
  LocalFree(vector);
  return arguments;
}

// Splits in two passes: the first counts the arguments and the text units, the second fills
// buffers of just that size. The results are copied into strings before those buffers go out of
// scope.
argument_list split_by_runtime(const std::wstring &line) {
  size_t count = 0, units = 0;
  rt_measure_command_line(line.c_str(), &count, &units);
  // One slot more than there are arguments, for the null pointer that must close the list.
  std::vector<wchar_t *> vector(count + 1);
  std::vector<wchar_t> text(units);
  rt_split_command_line(line.c_str(), vector.data(), text.data());
  argument_list arguments;
  for (size_t i = 0; i < count; ++i)
    arguments.push_back(vector[i]);
  EXPECT_EQ(vector[count], nullptr);
  return arguments;
}

const std::wstring bs = L"\\";
const std::wstring q = L"\"";

// The rows fix the quoting rules. Blank, tab, line feed, vertical tab, a double quote and
// emptiness force quotes; a carriage return or a non-ASCII letter does not. Backslashes are
// doubled only where a quote follows: three backslashes and a quote become 2 * 3 + 1 = 7
// backslashes and the quote, and the one at the end of "my dir\" becomes two before the closing
// quote. Without forced quotes a trailing backslash stays single.
TEST(CommandLine, QuotesOnlyArgumentsWithForcingCharacters) {
  const struct {
    std::wstring argument;
    std::wstring written;
  } cases[] = {
      {L"ab", L"ab"},
      {L"a b", q + L"a b" + q},
      {L"C:\\dir\\", L"C:\\dir\\"},
      {L"my dir\\", q + L"my dir" + bs + bs + q},
      {bs + bs + bs + q, q + std::wstring(7, L'\\') + q + q},
      {L"", q + q},
      {q, q + bs + q + q},
      {L"a\rb", L"a\rb"},
      {L"a\tb", q + L"a\tb" + q},
      {L"a\nb", q + L"a\nb" + q},
      {L"a\vb", q + L"a\vb" + q},
      {L"a\\\\b c", q + L"a\\\\b c" + q},
      {L"x\\\\\"y", q + L"x" + std::wstring(5, L'\\') + q + L"y" + q},
      {L"\u00e9\u4e2d", L"\u00e9\u4e2d"},
  };
  for (const auto &c : cases) {
    joined_line line = join({c.argument});
    EXPECT_TRUE(line.completed) << c.argument;
    EXPECT_EQ(line.text, c.written) << c.argument;
  }
}

// An empty argument must be written as a pair of quotes, or the split would lose it and shift
// those behind it. An empty list is no failure: it gives an empty line.
TEST(CommandLine, SeparatesArgumentsByOneBlank) {
  const struct {
    argument_list arguments;
    std::wstring written;
  } cases[] = {
      {{L"C:\\Apps\\tool.exe"}, L"C:\\Apps\\tool.exe"},
      {{L"C:\\My Apps\\tool.exe"}, L"\"C:\\My Apps\\tool.exe\""},
      {{L"p", L"a", L"b c"}, L"p a \"b c\""},
      {{L"p", L"", L"x"}, L"p \"\" x"},
      {{L"p", L"a", L""}, L"p a \"\""},
      {{L"p", L"", L""}, L"p \"\" \"\""},
      {{}, L""},
  };
  for (const auto &c : cases) {
    joined_line line = join(c.arguments);
    EXPECT_TRUE(line.completed) << c.written;
    EXPECT_EQ(line.text, c.written);
  }
}

// The line is 1 + 1 + 5 + 1 + 100 = 108 units long, the quotes around "a b" included. With its
// closing zero it needs 109, so a capacity of 109 fits while 108, 107 and 1 are refused.
TEST(CommandLine, LineMayFillItsBufferExactly) {
  argument_list arguments = {L"p", L"a b", std::wstring(100, L'x')};
  size_t length = join(arguments).text.size();
  joined_line fits = join(arguments, length + 1);
  EXPECT_TRUE(fits.completed);
  EXPECT_EQ(fits.text.size(), length);
  for (size_t capacity : {length, length - 1, size_t{1}}) {
    joined_line too_long = join(arguments, capacity);
    EXPECT_FALSE(too_long.completed) << capacity;
    // The buffer began full of guard units, so an empty text means that the refusing call itself
    // put a zero at the front.
    EXPECT_EQ(too_long.text, L"") << "no partial line is left behind";
  }
  EXPECT_FALSE(join(arguments, 0).completed);
}

// Program names are file paths: no double quote, no trailing backslash.
std::wstring random_program(std::mt19937 &random) {
  // The blank among these units makes some paths need quotes, and the last two units take the
  // paths beyond ASCII.
  static const wchar_t units[] = L"abcXYZ09 ._-\u00e9\u4e2d";
  std::wstring path = L"C:";
  int segments = 1 + static_cast<int>(random() % 3);
  for (int s = 0; s < segments; ++s) {
    path += L'\\';
    int length = 1 + static_cast<int>(random() % 8);
    // The divisor is one less than the array's length, which keeps the literal's closing zero out
    // of the path.
    for (int i = 0; i < length; ++i)
      path += units[random() % (sizeof units / sizeof units[0] - 1)];
  }
  return path + L".exe";
}

std::wstring random_argument(std::mt19937 &random) {
  // Short runs of backslashes, quotes and blanks stand as separate pieces, so that joining them at
  // random makes longer runs and puts backslashes right before a quote or at an argument's end,
  // where the doubling rule matters. The emoji is a surrogate pair and, being one piece, is never
  // cut in half.
  static const std::wstring pieces[] = {L"a",      L"Z",          L"0",    L" ",  L"  ",
                                        L"\t",     L"\"",         L"\"\"", L"\\", L"\\\\",
                                        L"\\\\\\", L"\r",         L"\n",   L"\v", L"\u00e9",
                                        L"\u4e2d", L"\U0001F600", L"-",    L"=",  L"C:\\dir\\"};
  std::wstring argument;
  // One argument in nine is empty.
  int count = static_cast<int>(random() % 9);
  for (int i = 0; i < count; ++i)
    argument += pieces[random() % (sizeof pieces / sizeof pieces[0])];
  return argument;
}

TEST(CommandLine, RandomArgumentListsSplitBackIntoThemselves) {
  // The seed is fixed and the output of mt19937 is laid down by the standard, so each run draws
  // the same lists and a reported round number can be found again.
  std::mt19937 random(20261218);
  for (int round = 0; round < 3000; ++round) {
    // The first place takes a program path because CommandLineToArgvW reads the program name by a
    // rule of its own, where a backslash does not escape a quote. A random argument there might
    // not come back unchanged.
    argument_list arguments = {random_program(random)};
    int count = static_cast<int>(random() % 7);
    for (int i = 0; i < count; ++i)
      arguments.push_back(random_argument(random));
    // At most six arguments of eight short pieces follow the path, which keeps the line under a
    // thousand units, so the default capacity is never what makes a join fail.
    joined_line line = join(arguments);
    ASSERT_TRUE(line.completed);
    ASSERT_EQ(split_by_system(line.text), arguments) << "round " << round << ": " << line.text;
    ASSERT_EQ(split_by_runtime(line.text), arguments) << "round " << round << ": " << line.text;
  }
}

TEST(CommandLine, ChildLineIsTheOwnArgumentsBehindTheModulePath) {
  ASSERT_TRUE(obtain_own_module_path());
  wchar_t module[4096];
  DWORD length = GetModuleFileNameW(nullptr, module, 4096);
  ASSERT_GT(length, 0u);
  EXPECT_STREQ(own_module_path, module);

  ASSERT_TRUE(build_child_command_line());
  // The expectation comes from this process's real command line, so the test holds whatever
  // options the test runner was started with.
  argument_list expected = split_by_system(GetCommandLineW());
  ASSERT_FALSE(expected.empty());
  // The name a process was started by may be relative or bare; the child's line must carry the
  // full module path in its place.
  expected[0] = module;
  EXPECT_EQ(split_by_system(child_command_line), expected) << child_command_line;
}

// Loads settings from text by spelling it as UTF-16LE, low byte first. The parser is given the
// length in bytes, twice the number of units.
bool use_settings(const std::wstring &text) {
  std::vector<unsigned char> bytes;
  for (wchar_t unit : text) {
    bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
    bytes.push_back(static_cast<unsigned char>(unit >> 8));
  }
  return parse_package_settings(bytes.data(), bytes.size());
}

// The program form: the program's full path, the fixed arguments with the extraction directory
// in place of its variable (a directory with a blank), then the process's own arguments.
TEST(CommandLine, ProgramLineIsItsPathTheFixedArgumentsThenTheOwnOnes) {
  const std::wstring directory = L"C:\\Users\\Ana Maria\\Temp\\onefile_8_134";
  ASSERT_TRUE(copy_bounded(extraction_directory, directory.c_str(), extraction_directory_capacity));
  // The fixed arguments follow command-line quoting themselves. Two backslashes before a closing
  // quote mean one, a backslash before a quote makes it a plain character, a bare pair of quotes
  // stays an empty argument, and {x}, which is no known variable, is kept as written.
  ASSERT_TRUE(use_settings(L"program=bin\\tool.exe\n"
                           L"arguments=\"{EXTRACTION_DIR}\\app.py\" \"\" plain "
                           L"\"{EXTRACTION_DIR}\\\\\" \"say \\\"hi\\\"\" {x}\n"));
  ASSERT_TRUE(compose_program_command_line());
  EXPECT_EQ(std::wstring(program_path), directory + L"\\bin\\tool.exe");
  argument_list expected = {directory + L"\\bin\\tool.exe",
                            directory + L"\\app.py",
                            L"",
                            L"plain",
                            directory + L"\\",
                            L"say \"hi\"",
                            L"{x}"};
  argument_list own = split_by_system(GetCommandLineW());
  // The first own argument is this test's program name, whose place the packaged program's path
  // takes, so copying starts at the second.
  expected.insert(expected.end(), own.begin() + 1, own.end());
  EXPECT_EQ(split_by_system(child_command_line), expected) << child_command_line;
  EXPECT_EQ(split_by_runtime(child_command_line), expected) << child_command_line;

  // Without fixed arguments: the path and the own arguments.
  ASSERT_TRUE(use_settings(L"program=tool.exe\n"));
  // The fixed arguments of the settings before must be gone now; any left over would show up
  // between the path and the own arguments.
  ASSERT_TRUE(compose_program_command_line());
  argument_list plain = {directory + L"\\tool.exe"};
  plain.insert(plain.end(), own.begin() + 1, own.end());
  EXPECT_EQ(split_by_system(child_command_line), plain);

  // A line that would not fit is no line at all.
  std::wstring many = L"program=tool.exe\narguments=";
  // The settings text stays small, 400 pieces of 19 units, and is accepted. Only the expansion is
  // too long: 400 directories of 203 units make 81200, far beyond the 32767 that CreateProcessW
  // takes.
  for (int i = 0; i < 400; ++i)
    many += L"\"{EXTRACTION_DIR}\" ";
  // A setting must end in a line feed, so the last blank is turned into one.
  many.back() = L'\n';
  std::wstring long_directory = L"C:\\" + std::wstring(200, L'd');
  ASSERT_TRUE(
      copy_bounded(extraction_directory, long_directory.c_str(), extraction_directory_capacity));
  ASSERT_TRUE(use_settings(many));
  EXPECT_FALSE(compose_program_command_line());
  EXPECT_EQ(child_command_line[0], 0);
  // Settings and extraction directory are state of the whole process; both are emptied so that
  // tests run later do not see them.
  use_settings(L"");
  extraction_directory[0] = 0;
}

// The five loader statuses each turn into the Win32 error of the same meaning. Any other exit code
// in the table gives 0, failures of a program that did run among them, such as 1 or the access
// violation 0xC0000005.
TEST(CommandLine, OnlyTheLoadersStartFailuresNameAProgramThatNeverRan) {
  const struct {
    DWORD status, error;
  } cases[] = {{0xC0000135, ERROR_MOD_NOT_FOUND},
               {0xC0000139, ERROR_PROC_NOT_FOUND},
               {0xC0000138, ERROR_INVALID_ORDINAL},
               {0xC000007B, ERROR_BAD_EXE_FORMAT},
               {0xC0000142, ERROR_DLL_INIT_FAILED},
               {0, 0},
               {1, 0},
               {259, 0},
               {0xC0000005, 0},
               {0xC000013A, 0},
               {0xC0000409, 0}};
  for (const auto &c : cases)
    EXPECT_EQ(program_start_failure(c.status), c.error) << std::hex << c.status;
}

} // namespace
