#pragma once
// What the POSIX side of the platform shares between its files.

namespace peltra::pack::os {

// Removes uncommitted temporary files when SIGINT, SIGTERM or SIGHUP ends the program.
void remove_temporaries_on_signals();

} // namespace peltra::pack::os
