// Standard output and standard error. A console gets UTF-16 through WriteConsoleW, a file or
// pipe gets UTF-8 through WriteFile; a line feed goes out as CR LF unless a CR came just
// before it, as in the C runtime's text mode (which turns "\r\n" into "\r\r\n"; we do not).
//
// NOTE: the streams take no lock; only the main thread may write (or exit through rt_exit).
// NOTE: each call is converted on its own, so a UTF-8 sequence (to a console) or a surrogate
// pair (to a file) split across two calls is written as two U+FFFD. No caller splits them.
#include "runtime/runtime.h"
#include "runtime/unicode.h"
#include "runtime/win32.h"

namespace {

enum class target : unsigned char { unopened, none, console, file };

struct stream_state {
  DWORD std_handle;
  HANDLE handle;
  target kind;
  bool last_was_cr;
};

// Text ready to go out, in the target's units: UTF-8 bytes for a file, UTF-16 for a console.
struct pending {
  union {
    char bytes[4096];
    wchar_t units[2048];
  };
  size_t used;
};

stream_state standard_output = {STD_OUTPUT_HANDLE, nullptr, target::unopened, false};
stream_state standard_error = {STD_ERROR_HANDLE, nullptr, target::unopened, false};
pending standard_output_buffer;
// The columns that the status line covers on standard error's console; 0 when none is shown.
size_t status_columns;

stream_state *find_stream(rt_stream stream) {
  return stream == RT_STDERR ? &standard_error : &standard_output;
}

void open_stream(stream_state *stream) {
  HANDLE handle = GetStdHandle(stream->std_handle);
  DWORD mode;
  stream->handle = handle;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
    stream->kind = target::none;
  else
    stream->kind = GetConsoleMode(handle, &mode) ? target::console : target::file;
}

size_t pending_capacity(const stream_state *stream) {
  return stream->kind == target::console ? sizeof(pending::units) / sizeof(wchar_t)
                                         : sizeof(pending::bytes);
}

// A failed write drops the rest of that text; there is nobody to tell.
void write_pending(stream_state *stream, pending *text) {
  size_t done = 0;
  while (done < text->used) {
    DWORD written = 0;
    DWORD want = static_cast<DWORD>(text->used - done);
    BOOL ok = stream->kind == target::console
                  ? WriteConsoleW(stream->handle, text->units + done, want, &written, nullptr)
                  : WriteFile(stream->handle, text->bytes + done, want, &written, nullptr);
    if (!ok || written == 0)
      break;
    done += written;
  }
  text->used = 0;
}

void put_unit(stream_state *stream, pending *text, uint32_t unit) {
  if (text->used == pending_capacity(stream))
    write_pending(stream, text);
  if (stream->kind == target::console)
    text->units[text->used++] = static_cast<wchar_t>(unit);
  else
    text->bytes[text->used++] = static_cast<char>(unit);
}

// One unit of the target's encoding; CR and LF are single units in both.
void put_text_unit(stream_state *stream, pending *text, uint32_t unit) {
  if (unit == '\n' && !stream->last_was_cr)
    put_unit(stream, text, '\r');
  put_unit(stream, text, unit);
  stream->last_was_cr = unit == '\r';
}

void put_code_point(stream_state *stream, pending *text, uint32_t code_point) {
  if (stream->kind == target::console) {
    wchar_t units[2];
    size_t count = rt_encode_utf16(code_point, units);
    for (size_t i = 0; i < count; ++i)
      put_text_unit(stream, text, static_cast<uint16_t>(units[i]));
  } else {
    char bytes[4];
    size_t count = rt_encode_utf8(code_point, bytes);
    for (size_t i = 0; i < count; ++i)
      put_text_unit(stream, text, static_cast<unsigned char>(bytes[i]));
  }
}

void write_to_console(const wchar_t *units, size_t count) {
  DWORD written = 0;
  WriteConsoleW(standard_error.handle, units, static_cast<DWORD>(count), &written, nullptr);
}

// Blanks over the status line, and the cursor back where the line began.
void erase_status_line(void) {
  if (status_columns == 0)
    return;
  wchar_t blanks[rt_status_line_capacity + 2];
  size_t count = 0;
  blanks[count++] = L'\r';
  for (size_t column = 0; column < status_columns; ++column)
    blanks[count++] = L' ';
  blanks[count++] = L'\r';
  write_to_console(blanks, count);
  status_columns = 0;
}

// Standard output collects in its buffer; standard error goes out before the call returns.
pending *begin_write(stream_state *stream, pending *local) {
  erase_status_line();
  if (stream->kind == target::unopened)
    open_stream(stream);
  if (stream->kind == target::none)
    return nullptr;
  if (stream == &standard_output)
    return &standard_output_buffer;
  local->used = 0;
  return local;
}

void end_write(stream_state *stream, pending *text) {
  if (stream != &standard_output)
    write_pending(stream, text);
}

void flush_standard_output(void) {
  if (standard_output.kind == target::console || standard_output.kind == target::file)
    write_pending(&standard_output, &standard_output_buffer);
}

} // namespace

void rt_write(rt_stream which, const char *utf8, size_t bytes) {
  stream_state *stream = find_stream(which);
  pending local;
  pending *text = begin_write(stream, &local);
  if (!text)
    return;
  for (size_t position = 0; position < bytes;) {
    // A file takes the bytes as they are; only a console needs them decoded.
    if (stream->kind == target::file)
      put_text_unit(stream, text, static_cast<unsigned char>(utf8[position++]));
    else
      put_code_point(stream, text, rt_next_utf8(utf8, bytes, &position));
  }
  end_write(stream, text);
}

void rt_write_wide(rt_stream which, const wchar_t *text_units, size_t units) {
  stream_state *stream = find_stream(which);
  pending local;
  pending *text = begin_write(stream, &local);
  if (!text)
    return;
  for (size_t position = 0; position < units;) {
    if (stream->kind == target::console)
      put_text_unit(stream, text, static_cast<uint16_t>(text_units[position++]));
    else
      put_code_point(stream, text, rt_next_utf16(text_units, units, &position));
  }
  end_write(stream, text);
}

void rt_print(rt_stream stream, const char *format, ...) {
  // Room for the longest line the launcher writes: a message that quotes a 4096-unit path and a
  // 1024-unit name, at up to three UTF-8 bytes a unit.
  char line[16384];
  va_list arguments;
  va_start(arguments, format);
  rt_vformat(line, sizeof line, format, arguments);
  va_end(arguments);
  rt_write(stream, line, rt_strlen(line));
}

void rt_show_status_line(const wchar_t *text, size_t units) {
  if (standard_error.kind == target::unopened)
    open_stream(&standard_error);
  if (standard_error.kind != target::console)
    return;
  if (units > rt_status_line_capacity)
    units = rt_status_line_capacity;
  flush_standard_output();
  wchar_t line[rt_status_line_capacity + 1];
  size_t count = 0;
  line[count++] = L'\r';
  for (size_t i = 0; i < units; ++i)
    line[count++] = text[i];
  // What the last line had beyond this one's end is blanked.
  for (size_t column = units; column < status_columns; ++column)
    line[count++] = L' ';
  write_to_console(line, count);
  if (units > status_columns)
    status_columns = units;
}

void rt_clear_status_line(void) {
  erase_status_line();
}

void rt_flush(void) {
  erase_status_line();
  flush_standard_output();
}
