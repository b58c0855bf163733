// The user's shell folders ({HOME}, {CACHE_DIR}), as the shell names them, or as the logon
// variables do for a start that must not wait for SHELL32 to load.
#pragma once

#include <stddef.h>

// Appends the path of shell folder `folder` (a CSIDL_ value) behind the string in
// `destination`. False, with nothing appended, when the system gives no path or it does not fit.
bool append_shell_folder(wchar_t *destination, int folder, size_t capacity);

// From this call on, append_shell_folder takes the profile and the local application-data
// folder from the variables that Windows sets for them at logon (USERPROFILE, LOCALAPPDATA)
// when those name an existing directory by a full path, and asks the shell only otherwise. The
// two give the same folders unless someone has changed the variable or moved the folder since
// logon. For the process's life; not undone.
void take_shell_folders_from_environment(void);

// Appends the folder as append_shell_folder does after take_shell_folders_from_environment,
// whether or not that has been called: for a use to which a folder other than the shell's
// costs at most time, never correctness.
bool append_folder_from_environment_first(wchar_t *destination, int folder, size_t capacity);
