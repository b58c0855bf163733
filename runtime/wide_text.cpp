// Wide-string helpers with the C locale's rules: lengths, case-blind comparison, base-10
// conversion, the digit class and the 8-bit to wide conversion.
#include "runtime/runtime.h"

#include <limits.h>

size_t rt_wcslen(const wchar_t *text) {
  size_t length = 0;
  while (text[length])
    ++length;
  return length;
}

size_t rt_strlen(const char *text) {
  size_t length = 0;
  while (text[length])
    ++length;
  return length;
}

// The C locale folds to lower case (as _wcsicmp does), so '_' sorts before the letters.
static wchar_t fold_ascii(wchar_t unit) {
  return unit >= L'A' && unit <= L'Z' ? static_cast<wchar_t>(unit - L'A' + L'a') : unit;
}

bool rt_wcsequal(const wchar_t *left, const wchar_t *right) {
  while (*left != 0 && *left == *right) {
    ++left;
    ++right;
  }
  return *left == *right;
}

int rt_wcsicmp(const wchar_t *left, const wchar_t *right) {
  for (;; ++left, ++right) {
    wchar_t a = fold_ascii(*left), b = fold_ascii(*right);
    if (a != b || a == 0)
      return static_cast<int>(a) - static_cast<int>(b);
  }
}

bool rt_iswdigit(wchar_t unit) {
  return unit >= L'0' && unit <= L'9';
}

static bool is_c_space(wchar_t unit) {
  return unit == L' ' || (unit >= L'\t' && unit <= L'\r');
}

long rt_wcstol(const wchar_t *text, const wchar_t **end, bool *out_of_range) {
  const wchar_t *p = text;
  while (is_c_space(*p))
    ++p;
  bool negative = *p == L'-';
  if (*p == L'-' || *p == L'+')
    ++p;
  // Accumulated as a magnitude, which may be one more than LONG_MAX for LONG_MIN.
  unsigned long limit = negative ? 0x80000000ul : 0x7ffffffful;
  unsigned long magnitude = 0;
  bool overflow = false, any_digit = false;
  for (; rt_iswdigit(*p); ++p) {
    any_digit = true;
    unsigned long digit = static_cast<unsigned long>(*p - L'0');
    if (overflow || magnitude > (limit - digit) / 10)
      overflow = true;
    else
      magnitude = magnitude * 10 + digit;
  }
  if (end)
    *end = any_digit ? p : text;
  if (out_of_range)
    *out_of_range = overflow;
  if (!any_digit)
    return 0;
  if (overflow)
    return negative ? LONG_MIN : LONG_MAX;
  return negative ? static_cast<long>(0 - magnitude) : static_cast<long>(magnitude);
}

size_t rt_mbstowcs(wchar_t *destination, const char *source, size_t max_units) {
  size_t converted = 0;
  for (; source[converted]; ++converted) {
    if (!destination)
      continue;
    if (converted == max_units)
      return converted;
    destination[converted] = static_cast<unsigned char>(source[converted]);
  }
  if (destination && converted < max_units)
    destination[converted] = 0;
  return converted;
}
