// Finds the payload resource (RCDATA 27) in the launcher's own executable.
#pragma once

// Fills payload_resource_start and payload_resource_size; leaves them absent (null, 0) when
// the lookup, the load or the lock fails. Reports nothing: the header check does.
void find_payload_resource(void);
