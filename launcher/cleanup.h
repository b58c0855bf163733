// The parent's clean-up: ends a child that is still running and deletes the extraction
// directory; also run from the console control handler.
#pragma once

#include "runtime/win32.h"

void shutdown_cleanup(void);
BOOL WINAPI console_control_handler(DWORD event);
