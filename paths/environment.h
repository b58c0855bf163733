// Reading, setting and removing variables of the process environment by 8-bit ASCII names of
// at most 39 characters. A name that cannot be widened (too long, or a character that does not
// become exactly one UTF-16 unit) never reaches the system: it reads as absent, and setting or
// removing it does nothing.
#pragma once

// A new heap copy of the value, owned by the caller (release it with rt_free), or null when the
// variable is absent: not set, set to the empty string, or longer than 32767 units. Without
// memory for the copy the process ends with "Error, couldn't allocate memory.".
wchar_t *get_environment_variable(const char *name);
// Creates or replaces the variable. Failures of the system call go unnoticed.
void set_environment_variable(const char *name, const wchar_t *value);
void remove_environment_variable(const char *name);
