// The command line split into argv as the Microsoft C runtime (msvcrt.dll) splits it, and the
// wWinMain command line (what follows the program name).
#include "runtime/runtime.h"

int rt_argc;
wchar_t **rt_wargv;

namespace {

// Where the split goes. In the measuring pass `argv` and `text` are null and only the counts
// grow, so that both passes share one walk over the line.
struct split_output {
  wchar_t **argv;
  wchar_t *text;
  size_t argument_count;
  size_t text_units;
};

bool is_blank(wchar_t unit) {
  return unit == L' ' || unit == L'\t';
}

void begin_argument(split_output *out) {
  if (out->argv)
    out->argv[out->argument_count] = out->text + out->text_units;
  ++out->argument_count;
}

void put_unit(split_output *out, wchar_t unit) {
  if (out->text)
    out->text[out->text_units] = unit;
  ++out->text_units;
}

void put_units(split_output *out, wchar_t unit, size_t count) {
  for (size_t i = 0; i < count; ++i)
    put_unit(out, unit);
}

// The program name: up to the next quote when it starts with one, otherwise up to the first
// blank or tab. Backslashes are plain units here, since a file name cannot hold a quote.
const wchar_t *split_program_name(const wchar_t *p, split_output *out) {
  begin_argument(out);
  if (*p == L'"') {
    for (++p; *p && *p != L'"'; ++p)
      put_unit(out, *p);
    if (*p == L'"')
      ++p;
  } else {
    for (; *p && !is_blank(*p); ++p)
      put_unit(out, *p);
  }
  put_unit(out, 0);
  return p;
}

// One argument after the program name. 2n backslashes and a quote give n backslashes and
// open or close a quoted part; 2n + 1 backslashes and a quote give n backslashes and a
// literal quote; other backslashes stand for themselves. Inside a quoted part, two quotes give
// one literal quote and the part goes on.
const wchar_t *split_argument(const wchar_t *p, split_output *out) {
  begin_argument(out);
  bool quoted = false;
  for (;;) {
    size_t backslashes = 0;
    for (; *p == L'\\'; ++p)
      ++backslashes;
    if (*p == L'"') {
      put_units(out, L'\\', backslashes / 2);
      if (backslashes % 2 == 1) {
        put_unit(out, L'"');
        ++p;
      } else if (quoted && p[1] == L'"') {
        put_unit(out, L'"');
        p += 2;
      } else {
        quoted = !quoted;
        ++p;
      }
      continue;
    }
    put_units(out, L'\\', backslashes);
    if (*p == 0 || (!quoted && is_blank(*p)))
      break;
    put_unit(out, *p++);
  }
  put_unit(out, 0);
  return p;
}

void split_line(const wchar_t *line, split_output *out) {
  const wchar_t *p = split_program_name(line, out);
  for (;;) {
    while (is_blank(*p))
      ++p;
    if (*p == 0)
      break;
    p = split_argument(p, out);
  }
}

} // namespace

void rt_measure_command_line(const wchar_t *line, size_t *argument_count, size_t *text_units) {
  split_output out = {nullptr, nullptr, 0, 0};
  split_line(line, &out);
  *argument_count = out.argument_count;
  *text_units = out.text_units;
}

void rt_split_command_line(const wchar_t *line, wchar_t **argv, wchar_t *text) {
  split_output out = {argv, text, 0, 0};
  split_line(line, &out);
  argv[out.argument_count] = nullptr;
}

// As the C runtime's start-up finds wWinMain's command line: a quoted program name ends at the
// next quote, an unquoted one at the first unit up to U+0020; then those units are skipped.
const wchar_t *rt_skip_program_name(const wchar_t *line) {
  const wchar_t *p = line;
  if (*p == L'"') {
    for (++p; *p && *p != L'"'; ++p) {
    }
    if (*p == L'"')
      ++p;
  } else {
    while (*p > L' ')
      ++p;
  }
  while (*p && *p <= L' ')
    ++p;
  return p;
}
