/*
 * Holds the written-bytes mark and runs the progress hook.
 */
#include "payload/extraction_progress.h"

volatile uint64_t payload_bytes_written;
void (*volatile extraction_progress_hook)(void);

void give_progress_turn(void) {
  // Read once, so that the pointer tested is the one called.
  void (*hook)(void) = extraction_progress_hook;
  if (hook != nullptr)
    hook();
}

void advance_bytes_written(uint64_t offset) {
  if (offset > payload_bytes_written)
    payload_bytes_written = offset;
}
