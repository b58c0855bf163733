// How far the extraction has come, for a display of its progress, and that display's turns on
// the extraction's own thread. Nothing here costs an extraction that nobody watches more than a
// test of one pointer at each entry and at each window of decoded bytes.
#pragma once

#include <stdint.h>

// How far into the frame's content the files are written: the content's bytes up to the end of
// the last piece of data that has gone to its file (and of the last entry whose file is closed).
// Written by whichever thread writes files (the writers under their lock); any thread may read it
// (an aligned 64-bit value reads whole on x64).
extern volatile uint64_t payload_bytes_written;
// Moves payload_bytes_written up to `offset`, never back: writers finish out of order.
void advance_bytes_written(uint64_t offset);

// The size of the open payload's content as its frame header states it; 0 when the header does
// not state it or no payload is open. Reads the header only.
uint64_t payload_content_size(void);

// Called on the extraction's thread now and then while it decodes and writes: before each entry,
// after each window of decoded bytes, and about every 50 ms while it waits for the writers.
// Null unless set; it may clear itself.
extern void (*volatile extraction_progress_hook)(void);
void give_progress_turn(void);
