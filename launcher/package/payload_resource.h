// Finds the payload resource (RCDATA 27) in the launcher's own executable.
#pragma once

#include "runtime/win32.h"

// The payload resource as the lookup found it: no start and size 0 when it is absent.
extern const unsigned char *payload_resource_start;
extern DWORD payload_resource_size;

// Fills payload_resource_start and payload_resource_size; leaves them absent (null, 0) when
// the lookup, the load or the lock fails. Reports nothing: the header check does.
void find_payload_resource(void);
