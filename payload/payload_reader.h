// The decompressing reader: every decoded byte of the payload passes through one 128 KiB
// window, and the decoder runs only when the window is empty.
#pragma once

#include <stdint.h>

// Checks the "QJZ" header and creates the window and the decoder. Returns only on success;
// every failure ends the process with its message.
void open_payload(const unsigned char *start, uint32_t size);
// Delivers exactly `count` further decoded bytes; ends the process when they cannot come.
void read_payload_bytes(void *destination, uint64_t count);
// The same, the bytes decoded and passed over (an entry whose file is there already).
void pass_over_payload_bytes(uint64_t count);
// Runs the decoder to the end of the frame, past whatever follows the entry list's end marker
// (normally nothing), so that the frame's content checksum is checked; what it decodes there
// is not used. Ends the process when the frame is damaged or cut short.
void finish_payload_frame(void);
void close_payload(void);
// How many bytes of the frame's content read_payload_bytes has delivered so far.
uint64_t payload_bytes_delivered(void);
