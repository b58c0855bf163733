// printf-style formatting into 8-bit and UTF-16 buffers for the few directives the launcher
// uses: %s, %ls, %ld, %lld, %lu and %%.
#include "runtime/runtime.h"
#include "runtime/unicode.h"

namespace {

// The buffer being filled. Once something did not fit, nothing more is written, so a cut
// output never has a gap and never ends inside a character.
template <typename Unit> struct output {
  Unit *units;
  size_t capacity;
  size_t length;
  bool cut;
};

template <typename Unit> void put_units(output<Unit> *out, const Unit *units, size_t count) {
  if (out->cut)
    return;
  if (out->capacity == 0 || count > out->capacity - 1 - out->length) {
    out->cut = true;
    return;
  }
  for (size_t i = 0; i < count; ++i)
    out->units[out->length++] = units[i];
}

template <typename Unit> void put_unit(output<Unit> *out, Unit unit) {
  put_units(out, &unit, 1);
}

template <typename Unit> void put_ascii(output<Unit> *out, const char *text) {
  for (; *text; ++text)
    put_unit(out, static_cast<Unit>(*text));
}

// %s: bytes as they are into 8-bit output, each byte widened into UTF-16 output.
template <typename Unit> void put_narrow(output<Unit> *out, const char *text) {
  if (!text)
    return put_ascii(out, "(null)");
  for (; *text; ++text)
    put_unit(out, static_cast<Unit>(static_cast<unsigned char>(*text)));
}

// %ls into 8-bit output: UTF-8, whole characters only.
void put_wide(output<char> *out, const wchar_t *text) {
  if (!text)
    return put_ascii(out, "(null)");
  size_t units = rt_wcslen(text), position = 0;
  while (position < units) {
    char bytes[4];
    size_t count = rt_encode_utf8(rt_next_utf16(text, units, &position), bytes);
    put_units(out, bytes, count);
  }
}

// %ls into UTF-16 output: the units unchanged, a surrogate pair never split by a cut.
void put_wide(output<wchar_t> *out, const wchar_t *text) {
  if (!text)
    return put_ascii(out, "(null)");
  size_t units = rt_wcslen(text), position = 0;
  while (position < units) {
    size_t start = position;
    rt_next_utf16(text, units, &position);
    put_units(out, text + start, position - start);
  }
}

template <typename Unit>
void put_decimal(output<Unit> *out, unsigned long long magnitude, bool negative) {
  char digits[21];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (negative)
    put_unit(out, static_cast<Unit>('-'));
  while (count)
    put_unit(out, static_cast<Unit>(digits[--count]));
}

template <typename Unit> void put_signed(output<Unit> *out, long long value) {
  unsigned long long magnitude = static_cast<unsigned long long>(value);
  put_decimal(out, value < 0 ? 0 - magnitude : magnitude, value < 0);
}

// Handles the directive after a '%' and returns the position after it. An unknown directive
// takes no argument and is written as it stands.
template <typename Unit>
const Unit *put_directive(output<Unit> *out, const Unit *format, va_list *arguments) {
  const Unit *p = format;
  if (*p == '%') {
    put_unit(out, static_cast<Unit>('%'));
    return p + 1;
  }
  if (*p == 's') {
    put_narrow(out, va_arg(*arguments, const char *));
    return p + 1;
  }
  if (p[0] == 'l' && p[1] == 's') {
    put_wide(out, va_arg(*arguments, const wchar_t *));
    return p + 2;
  }
  if (p[0] == 'l' && p[1] == 'd') {
    put_signed(out, va_arg(*arguments, long));
    return p + 2;
  }
  if (p[0] == 'l' && p[1] == 'u') {
    put_decimal(out, va_arg(*arguments, unsigned long), false);
    return p + 2;
  }
  if (p[0] == 'l' && p[1] == 'l' && p[2] == 'd') {
    put_signed(out, va_arg(*arguments, long long));
    return p + 3;
  }
  put_unit(out, static_cast<Unit>('%'));
  return p;
}

template <typename Unit>
int format_into(Unit *destination, size_t capacity, const Unit *format, va_list arguments) {
  output<Unit> out = {destination, capacity, 0, false};
  va_list pending;
  va_copy(pending, arguments);
  for (const Unit *p = format; *p;) {
    if (*p == '%')
      p = put_directive(&out, p + 1, &pending);
    else
      put_unit(&out, *p++);
  }
  va_end(pending);
  if (capacity > 0)
    destination[out.length] = 0;
  if (out.cut || capacity == 0)
    return -1;
  return static_cast<int>(out.length);
}

} // namespace

int rt_vformat(char *destination, size_t capacity, const char *format, va_list arguments) {
  return format_into(destination, capacity, format, arguments);
}

int rt_vwformat(wchar_t *destination, size_t capacity, const wchar_t *format, va_list arguments) {
  return format_into(destination, capacity, format, arguments);
}

int rt_format(char *destination, size_t capacity, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int result = rt_vformat(destination, capacity, format, arguments);
  va_end(arguments);
  return result;
}

int rt_wformat(wchar_t *destination, size_t capacity, const wchar_t *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int result = rt_vwformat(destination, capacity, format, arguments);
  va_end(arguments);
  return result;
}
