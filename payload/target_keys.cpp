// fold_entry_name: each component folded unit by unit and hashed, the hash after each
// component being that level's key. Equal folded names give equal keys, so the keys may only
// ever say "the same" too often, never too rarely.
#include "payload/target_keys.h"

static const uint64_t hash_start = 14695981039346656037ull;
static const uint64_t hash_factor = 1099511628211ull;
// Stands for every unit whose case partners may lie outside ASCII.
static const unsigned folded_wide = 0x10000;

static uint64_t add_to_hash(uint64_t hash, unsigned value) {
  return (hash ^ value) * hash_factor;
}

// Case is folded for ASCII letters. Which units outside ASCII the file system takes for the
// same is its own table's business (Windows' and Wine's differ from Unicode's in places), so
// they all fold to one value; so do I, K and S, whose case partners include U+0130, U+0131,
// U+212A and U+017F.
static unsigned fold_unit(wchar_t unit) {
  if (unit >= 0x80)
    return folded_wide;
  if (unit >= L'a' && unit <= L'z')
    unit = static_cast<wchar_t>(unit - L'a' + L'A');
  if (unit == L'I' || unit == L'K' || unit == L'S')
    return folded_wide;
  return unit;
}

static bool is_separator(wchar_t unit) {
  return unit == L'\\' || unit == L'/';
}

// Adds the component [start, end) to `hash`. False when the component's object cannot be told
// from its spelling.
static bool add_component(const wchar_t *start, const wchar_t *end, uint64_t *hash) {
  // The system drops trailing dots and blanks: "a.txt. " is "a.txt", and ".." is nothing left.
  while (end > start && (end[-1] == L'.' || end[-1] == L' '))
    --end;
  if (end == start)
    return false;
  for (const wchar_t *unit = start; unit < end; ++unit) {
    // A stream of a file ("a.txt:s"), a short name ("LONGNA~1.TXT").
    if (*unit == L':' || *unit == L'~')
      return false;
    *hash = add_to_hash(*hash, fold_unit(*unit));
  }
  *hash = add_to_hash(*hash, L'\\');
  return true;
}

void fold_entry_name(const wchar_t *name, name_levels *levels) {
  levels->reaches_anything = false;
  levels->count = 0;
  uint64_t hash = hash_start;
  const wchar_t *start = name;
  for (;;) {
    const wchar_t *end = start;
    while (*end != 0 && !is_separator(*end))
      ++end;
    if (levels->count == name_level_capacity || !add_component(start, end, &hash)) {
      levels->reaches_anything = true;
      return;
    }
    levels->level[levels->count++] = hash;
    if (*end == 0)
      return;
    start = end + 1;
  }
}

uint64_t file_key(const name_levels *levels) {
  return levels->count > 0 ? levels->level[levels->count - 1] : 0;
}
