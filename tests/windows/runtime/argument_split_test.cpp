// Command-line splitting against msvcrt.dll's own: each command line of the tables is given to
// a helper process (argv_oracle.exe) whose argv msvcrt's start-up code splits, and our split
// must agree with what the helper reports.
#include "runtime/runtime.h"
#include "runtime/win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using arguments = std::vector<std::wstring>;

arguments split_with_runtime(const std::wstring &line) {
  size_t count = 0, units = 0;
  rt_measure_command_line(line.c_str(), &count, &units);
  // Poisoned, and one element larger than asked for, to see writes past the measured room.
  std::vector<wchar_t *> argv(count + 2, reinterpret_cast<wchar_t *>(0x5555));
  std::vector<wchar_t> text(units + 1, L'\x5555');
  rt_split_command_line(line.c_str(), argv.data(), text.data());
  EXPECT_EQ(argv[count], nullptr);
  EXPECT_EQ(argv[count + 1], reinterpret_cast<wchar_t *>(0x5555)) << "argv overrun";
  EXPECT_EQ(text[units], L'\x5555') << "text overrun";
  arguments result(argv.begin(), argv.begin() + static_cast<ptrdiff_t>(count));
  size_t used = 0;
  for (const std::wstring &argument : result)
    used += argument.size() + 1;
  EXPECT_EQ(used, units) << "measured text units";
  return result;
}

std::wstring oracle_path() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring own(path, length);
  return own.substr(0, own.rfind(L'\\') + 1) + L"argv_oracle.exe";
}

std::string read_all(HANDLE pipe) {
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0)
    bytes.append(chunk, got);
  return bytes;
}

// Starts the helper with `line` as its whole command line and returns its argv.
arguments split_with_msvcrt(const std::wstring &line) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0))
    ADD_FAILURE() << "CreatePipe";
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  std::wstring writable = line;
  std::wstring application = oracle_path();
  BOOL started = CreateProcessW(application.c_str(), &writable[0], nullptr, nullptr, TRUE, 0,
                                nullptr, nullptr, &startup, &process);
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    ADD_FAILURE() << "cannot start the oracle: " << GetLastError();
    return {};
  }
  std::string bytes = read_all(read_end);
  CloseHandle(read_end);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD argc = 0;
  GetExitCodeProcess(process.hProcess, &argc);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  arguments result;
  std::wstring units(reinterpret_cast<const wchar_t *>(bytes.data()), bytes.size() / 2);
  for (size_t start = 0, end; (end = units.find(L'\0', start)) != std::wstring::npos;
       start = end + 1)
    result.push_back(units.substr(start, end - start));
  EXPECT_EQ(result.size(), argc) << "oracle output for " << testing::PrintToString(line);
  return result;
}

TEST(CommandLine, OracleIsAlive) {
  EXPECT_EQ(split_with_msvcrt(L"prog \"a b\" c"), (arguments{L"prog", L"a b", L"c"}));
}

// Lines on which Wine's msvcrt and ours must agree unit for unit.
const wchar_t *const agreeing_lines[] = {
    // Blanks and tabs: runs of them, before, between and after arguments.
    L"prog",
    L"prog a b",
    L"prog  a\tb\t\tc  ",
    L"prog\ta",
    L" prog a",
    L"\tprog a",
    L"prog a\nb a\rb a\vb", // only blanks and tabs separate
    // The program name, quoted and unquoted, with a blank or a backslash.
    L"\"C:\\Program Files\\app.exe\" a",
    L"C:\\dir\\app.exe a\\b",
    L"\"C:\\dir\\app.exe\"",
    L"\"prog",
    L"\"prog x",
    L"\"\" a",
    L"\"\"",
    L"\\\\server\\share\\app.exe x",
    // Quotes inside and around words.
    L"prog \"a b\" \"\" c",
    L"prog a\"b c\"d",
    L"prog \"a b\"c d",
    L"prog a\"\"b",
    L"prog \" \" x",
    L"prog \"\t\" x",
    L"prog \"",
    L"prog a \"",
    L"prog \"\" \"\"",
    L"prog \"a",
    // Two quotes inside a quoted part.
    L"prog \"a\"\"b\" c",
    L"prog \"a\"\"\"b c",
    L"prog \"\"\"a b\"\"\"",
    L"prog \"\"\"\"",
    L"prog \"\"\"\"\"\"",
    L"prog \"\"\" x",
    L"prog \"ab\"\"c d\"",
    // Runs of backslashes before quotes and elsewhere.
    L"prog \\\"a",
    L"prog \\\\\"a b\"",
    L"prog \\\\\\\"a",
    L"prog \\\\\\\\\"a b\"",
    L"prog a\\\"b",
    L"prog \"a\\\\\" b",
    L"prog \"a\\\" b\"",
    L"prog \"\\\\\\\"\" x",
    L"prog a\\\\b \\\\ c\\",
    L"prog \"C:\\my dir\\\\\" y",
    L"prog \\\\server\\share\\ d\\\\",
    // Text beyond ASCII passes through.
    L"prog \u00e9\u20ac \"\U0001F600 x\"",
};

TEST(CommandLine, SplitsAsMsvcrtDoes) {
  for (const wchar_t *line : agreeing_lines)
    EXPECT_EQ(split_with_runtime(line), split_with_msvcrt(line)) << testing::PrintToString(line);
}

// Program names on which Wine's msvcrt departs from Microsoft's: it reads them with the rules
// of the other arguments. Microsoft's msvcrt.dll, and CommandLineToArgvW (on Windows and in
// Wine), end a program name at the next quote when it starts with one, otherwise at the first
// blank or tab, without backslash rules. So here argv[0] is checked against
// CommandLineToArgvW and the arguments after it against msvcrt, on a line with a plain
// program name in front of the same remainder.
struct program_name_case {
  const wchar_t *program_name; // as written on the line
  const wchar_t *remainder;
};

const program_name_case program_name_cases[] = {
    {L"\"C:\\Pro\"", L"gram a"}, {L"\"C:\\x y\"", L"z"},     {L"\"C:\\dir\\\"", L" x"},
    {L"\"a\"", L"\"b\" c"},      {L"C:\\a\\\"b", L" c\" d"}, {L"prog\\\"a", L" b"},
    {L"prog\"a", L" b\" c"},     {L"\"a\"", L"\"\"b c"},
};

TEST(CommandLine, EndsTheProgramNameAsMicrosoftsRuntimeDoes) {
  for (const program_name_case &c : program_name_cases) {
    std::wstring line = std::wstring(c.program_name) + c.remainder;
    arguments ours = split_with_runtime(line);
    ASSERT_FALSE(ours.empty());
    int count = 0;
    wchar_t **shell = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(ours[0], shell[0]) << testing::PrintToString(line);
    LocalFree(shell);
    arguments rest = split_with_msvcrt(L"x " + std::wstring(c.remainder));
    EXPECT_EQ(arguments(ours.begin() + 1, ours.end()), arguments(rest.begin() + 1, rest.end()))
        << testing::PrintToString(line);
  }
}

TEST(CommandLine, EmptyLineGivesAnEmptyProgramName) {
  // No process can be started with an empty command line (Windows puts the application name
  // there), so this one is checked on its own.
  EXPECT_EQ(split_with_runtime(L""), (arguments{L""}));
}

TEST(CommandLine, SkipsTheProgramNameForWWinMain) {
  struct skip_case {
    const wchar_t *line;
    const wchar_t *rest;
  } cases[] = {
      {L"prog a b", L"a b"},
      {L"\"C:\\Program Files\\app.exe\"  \t a \"b\"", L"a \"b\""},
      {L"\"a\"b c", L"b c"},
      {L"\"prog", L""},
      {L"prog", L""},
      {L"prog\x01\x1f x", L"x"}, // every unit up to U+0020 ends the name and is skipped
      {L"", L""},
      {L"   a", L"a"},
  };
  for (const skip_case &c : cases)
    EXPECT_STREQ(rt_skip_program_name(c.line), c.rest) << testing::PrintToString(c.line);
}

} // namespace
