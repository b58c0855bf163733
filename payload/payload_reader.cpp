// The payload's zstd frame, decoded front to back in one pass through output_window.
#include "payload/payload_reader.h"

#include "payload/extraction_progress.h"
#include "runtime/errors.h"
#include "runtime/runtime.h"

#include <string.h>
#include <zstd.h>
#include <zstd_errors.h>

enum : size_t { output_window_capacity = 131072 };

static ZSTD_inBuffer payload_input;
// Between decoder calls, `size` is the number of decoded bytes held and `pos` the read position.
static ZSTD_outBuffer output_window;
static ZSTD_DCtx *decoder_context;
// Whether the most recent decoder call filled the whole window. A full window may leave decoded
// bytes pending inside the decoder after the input is used up, so this must survive from one
// read to the next: were it reset per read, a read that starts on an empty window with the
// input used up would fail although the frame still holds bytes.
static bool window_was_filled;
// Whether the most recent decoder call ended the frame: all of it decoded, checksum included.
static bool frame_complete;
// The frame's content decoded so far, the window's included.
static uint64_t bytes_decoded;

void open_payload(const unsigned char *start, uint32_t size) {
  if (start == nullptr || size < 3 || start[0] != 'Q' || start[1] != 'J' || start[2] != 'Z')
    exit_with_message("Error, couldn't find attached data header.");
  void *window = rt_alloc(output_window_capacity);
  if (window == nullptr)
    exit_with_message("Error, couldn't allocate memory.");
  decoder_context = ZSTD_createDCtx();
  if (decoder_context == nullptr)
    exit_with_message("Error, couldn't allocate memory.");
  payload_input.src = start + 3;
  payload_input.size = size - 3;
  payload_input.pos = 0;
  output_window.dst = window;
  output_window.size = 0;
  output_window.pos = 0;
  window_was_filled = false;
  frame_complete = false;
  bytes_decoded = 0;
  payload_bytes_written = 0;
}

uint64_t payload_bytes_delivered(void) {
  return bytes_decoded - (output_window.size - output_window.pos);
}

uint64_t payload_content_size(void) {
  if (decoder_context == nullptr)
    return 0;
  unsigned long long size = ZSTD_getFrameContentSize(payload_input.src, payload_input.size);
  return size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR ? 0 : size;
}

// Runs the decoder once into the whole, empty window. Returns whether it filled the window, in
// which case more output may be pending inside the decoder even when the input is used up.
static bool decode_into_window(void) {
  output_window.size = output_window_capacity;
  output_window.pos = 0;
  size_t result = ZSTD_decompressStream(decoder_context, &output_window, &payload_input);
  // The decoder takes the memory for the frame's window at its first call: a shortage there is
  // no fault of the payload's.
  if (ZSTD_isError(result) && ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation)
    exit_with_message("Error, couldn't allocate memory.");
  if (ZSTD_isError(result))
    exit_with_message("Error, couldn't decode attached data.");
  frame_complete = result == 0;
  bool filled = output_window.pos == output_window_capacity;
  output_window.size = output_window.pos;
  output_window.pos = 0;
  bytes_decoded += output_window.size;
  give_progress_turn();
  return filled;
}

// Copies `count` decoded bytes to `out`, or with no `out` only goes past them.
static void deliver_payload_bytes(unsigned char *out, uint64_t count) {
  while (count > 0) {
    size_t available = output_window.size - output_window.pos;
    if (available > 0) {
      size_t take = count < available ? static_cast<size_t>(count) : available;
      if (out != nullptr) {
        memcpy(out, static_cast<unsigned char *>(output_window.dst) + output_window.pos, take);
        out += take;
      }
      output_window.pos += take;
      count -= take;
      continue;
    }
    if (payload_input.pos < payload_input.size || window_was_filled) {
      window_was_filled = decode_into_window();
      continue;
    }
    exit_with_message("Error, couldn't decode attached data.");
  }
}

void read_payload_bytes(void *destination, uint64_t count) {
  deliver_payload_bytes(static_cast<unsigned char *>(destination), count);
}

void pass_over_payload_bytes(uint64_t count) {
  deliver_payload_bytes(nullptr, count);
}

// The entry list may end before the frame does: damage can make any unit an end marker. Only
// the frame's end checks its checksum, so the parent decodes that far before it starts the
// child. The call that ends the frame is the last: another one would take the trailing bytes
// for the start of a new frame.
void finish_payload_frame(void) {
  while (!frame_complete) {
    if (payload_input.pos >= payload_input.size && !window_was_filled)
      exit_with_message("Error, couldn't decode attached data.");
    window_was_filled = decode_into_window();
  }
}

void close_payload(void) {
  ZSTD_freeDCtx(decoder_context);
  decoder_context = nullptr;
  rt_free(output_window.dst);
  output_window.dst = nullptr;
}
