// Keys under which two entry names may reach the same file or directory. The file system
// compares names without regard to case, drops trailing dots and blanks, takes a forward slash
// for a separator and knows other spellings (short names, streams, "." and ".."), so names that
// differ can name one object. The keys err on the side of "may be the same": two names that
// reach the same object always share a key, two that do not share one rarely.
#pragma once

#include <stdint.h>

enum : unsigned {
  // Every component takes at least one unit and a separator; an entry name has at most 1023
  // units.
  name_level_capacity = 512,
};

struct name_levels {
  // The name holds a spelling whose object cannot be told from the name alone (a component
  // that is empty, ".", "..", only dots and blanks, or that holds ':' or '~'): it may reach
  // anything.
  bool reaches_anything;
  // level[i] is the key of the directory (or, for the last, the file) that the first i + 1
  // components name.
  unsigned count;
  uint64_t level[name_level_capacity];
};

// The levels of the entry name `name` (relative to the extraction directory). A name with more
// components than name_level_capacity reaches anything.
void fold_entry_name(const wchar_t *name, name_levels *levels);
// The key of the file that `levels` names.
uint64_t file_key(const name_levels *levels);
