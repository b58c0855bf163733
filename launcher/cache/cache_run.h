// Cache mode's run: the package's tree in its version directory, unpacked only when it is not
// there whole, and the application run in this process.
#pragma once

// Returns the application's exit code; every failure ends the process with the default mode's
// messages.
int run_from_cache(int argc, wchar_t **argv);
