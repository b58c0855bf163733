// The user's shell folders ({HOME}, {CACHE_DIR}), as the shell names them.
#pragma once

#include <stddef.h>

// Appends the path of shell folder `folder` (a CSIDL_ value) behind the string in
// `destination`. False, with nothing appended, when the system gives no path or it does not fit.
bool append_shell_folder(wchar_t *destination, int folder, size_t capacity);
