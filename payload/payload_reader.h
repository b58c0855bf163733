// The decompressing reader: every decoded byte of the payload passes through one 128 KiB
// window, and the decoder runs only when the window is empty.
#pragma once

#include <stdint.h>

// Checks the "QJZ" header and creates the window and the decoder. Returns only on success;
// every failure ends the process with its message.
void open_payload(const unsigned char *start, uint32_t size);
// Delivers exactly `count` further decoded bytes; ends the process when they cannot come.
void read_payload_bytes(void *destination, uint64_t count);
void close_payload(void);
