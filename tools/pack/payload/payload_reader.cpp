/*
 * Decodes a payload in one forward pass with fixed-size buffers, handing each entry to a sink as
 * it appears. RangeReader supplies compressed pieces, decode_frame runs them through zstd, and
 * EntryParser cuts the decoded bytes into names, sizes and data. Faults in the header, frame or
 * entry list are thrown, while a trailer fault is put in the report. Since the sink is called
 * during decoding, it may have received many entries before a later fault, such as a wrong
 * checksum, is thrown.
 */
#include "tools/pack/payload/payload_reader.h"

#include "tools/pack/errors.h"
#include "tools/pack/names/names.h"
#include "tools/pack/names/utf.h"
#include "tools/pack/payload/compression.h"
#include "tools/pack/payload/payload_format.h"
#include "tools/pack/platform/platform.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>
#include <zstd_errors.h>

namespace peltra::pack {

namespace {

// Lets unique_ptr free the decoder on the many paths where decode_frame or the parser throws.
struct DecompressorDeleter {
  void operator()(ZSTD_DCtx *context) const { ZSTD_freeDCtx(context); }
};

// The index counts from 0 and the message from 1, so index 0 reads "entry 1".
std::string entry_label(uint64_t index, const std::u16string &name) {
  return "entry " + std::to_string(index + 1) + " ('" + printable(name) + "')";
}

// Splits the decoded bytes into entries, whatever the pieces they arrive in.
class EntryParser {
public:
  explicit EntryParser(EntrySink &sink) : sink_(sink) {}

  void feed(const unsigned char *bytes, size_t count) {
    while (count > 0) {
      // Each step must use at least one byte or this loop would not end. The states ensure it:
      // size is left once its 8 bytes are in, and data is left once no bytes remain.
      size_t used = step(bytes, count);
      bytes += used;
      count -= used;
    }
  }

  // At the end of the frame: the list must be complete.
  void finish() const {
    switch (state_) {
    case State::name:
      // Stopping exactly between two entries means the end marker is absent; a lone first byte of
      // a unit already counts as being inside a name.
      if (name_.empty() && !half_unit_)
        throw Failure("the entry list has no end marker (it stops after " +
                      std::to_string(entries_) + " entries)");
      throw Failure("the entry list ends inside the name of entry " + std::to_string(entries_ + 1));
    case State::size:
      throw Failure("the entry list ends inside the size of " + entry_label(entries_, name_));
    case State::data:
      throw Failure("the entry list ends inside the data of " + entry_label(entries_, name_) +
                    ": " + std::to_string(size_ - left_) + " of " + std::to_string(size_) +
                    " bytes");
    case State::done:
      if (after_end_ > 0)
        throw Failure(std::to_string(after_end_) + " decoded bytes follow the end marker");
      return;
    }
  }

  uint64_t entries() const { return entries_; }

private:
  enum class State { name, size, data, done };

  size_t step(const unsigned char *bytes, size_t count) {
    switch (state_) {
    case State::name:
      return take_name_byte(bytes[0]);
    case State::size:
      return take_size(bytes, count);
    case State::data:
      return take_data(bytes, count);
    case State::done:
      after_end_ += count;
      return count;
    }
    return count;
  }

  // Works byte by byte because a piece may end in the middle of a UTF-16 unit; the low byte then
  // waits in low_byte_ for the next call.
  size_t take_name_byte(unsigned char byte) {
    if (!half_unit_) {
      half_unit_ = true;
      low_byte_ = byte;
      return 1;
    }
    half_unit_ = false;
    char16_t unit = static_cast<char16_t>(low_byte_ | (byte << 8));
    if (unit == 0) {
      // A zero unit after a name leads to its size; one with no name before it is the end marker.
      state_ = name_.empty() ? State::done : State::size;
      size_have_ = 0;
      return 1;
    }
    // Checked after the zero unit, so a name of exactly max_name_units is accepted and the next
    // unit is refused. This also bounds the memory a name can take.
    if (name_.size() == max_name_units)
      throw Failure("the name of entry " + std::to_string(entries_ + 1) + " is longer than " +
                    std::to_string(max_name_units) + " UTF-16 units, the launcher's limit");
    name_ += unit;
    return 1;
  }

  size_t take_size(const unsigned char *bytes, size_t count) {
    // The 8 size bytes may be spread over several pieces: with 3 already held and 10 offered, 5
    // are taken and the rest is left for the data state.
    size_t used = std::min(count, sizeof size_bytes_ - size_have_);
    std::memcpy(size_bytes_ + size_have_, bytes, used);
    size_have_ += used;
    if (size_have_ == sizeof size_bytes_) {
      size_ = left_ = load_u64_le(size_bytes_);
      sink_.begin(name_, size_);
      // The state must be set before end_entry, which moves it on to name. An entry of size 0 ends
      // here, so its sink sees begin and end without data.
      state_ = State::data;
      if (left_ == 0)
        end_entry();
    }
    return used;
  }

  size_t take_data(const unsigned char *bytes, size_t count) {
    // The minimum is taken in 64 bits, as an entry may be larger than size_t can hold on a 32-bit
    // build; the result never exceeds count, so the cast is exact.
    size_t used = static_cast<size_t>(std::min<uint64_t>(count, left_));
    sink_.data(bytes, used);
    left_ -= used;
    if (left_ == 0)
      end_entry();
    return used;
  }

  // Clearing the name matters beyond tidiness: the next zero unit is read as the end marker only
  // when name_ is empty.
  void end_entry() {
    sink_.end();
    ++entries_;
    name_.clear();
    state_ = State::name;
  }

  EntrySink &sink_;
  State state_ = State::name;
  std::u16string name_;
  bool half_unit_ = false;
  unsigned char low_byte_ = 0;
  unsigned char size_bytes_[8] = {};
  size_t size_have_ = 0;
  uint64_t size_ = 0;
  uint64_t left_ = 0;
  uint64_t entries_ = 0;
  uint64_t after_end_ = 0;
};

// Reads the payload range in pieces.
class RangeReader {
public:
  explicit RangeReader(const PayloadRange &range)
      : range_(range), position_(payload_header_size), buffer_(ZSTD_DStreamInSize()) {}

  // The next piece of the frame and what follows it; empty at the end of the range.
  ZSTD_inBuffer next() {
    // The subtraction cannot wrap: check_header has made sure the range holds the header, and
    // position_ never passes range_.size. Each call overwrites the buffer, so the previous piece
    // must be used up first.
    size_t count = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), range_.size - position_));
    os::read_at(*range_.file, buffer_.data(), count, range_.offset + position_, range_.name);
    position_ += count;
    return {buffer_.data(), count, 0};
  }

  uint64_t position() const { return position_; }

private:
  const PayloadRange &range_;
  uint64_t position_;
  std::vector<unsigned char> buffer_;
};

void check_header(const PayloadRange &range) {
  if (range.size < payload_header_size)
    throw Failure("the payload is " + std::to_string(range.size) +
                  " bytes long, shorter than its header \"QJZ\"");
  char header[payload_header_size];
  os::read_at(*range.file, header, sizeof header, range.offset, range.name);
  if (std::memcmp(header, payload_header, sizeof header) != 0)
    throw Failure("the payload does not begin with the header \"QJZ\"");
}

void check_frame_header(const ZSTD_inBuffer &first, PayloadReport &report) {
  if (first.size == 0)
    throw Failure("nothing follows the header: the payload has no zstd frame");
  ZSTD_frameHeader header;
  size_t result = ZSTD_getFrameHeader(&header, first.src, first.size);
  if (ZSTD_isError(result) || header.frameType != ZSTD_frame)
    throw Failure("no zstd frame follows the header");
  // A positive result asks for more input. The first piece is far larger than a frame header can
  // be unless the payload itself ends, so this means truncation.
  if (result > 0)
    throw Failure("the zstd frame is cut short inside its header");
  if (header.dictID != 0)
    throw Failure("the zstd frame needs dictionary " + std::to_string(header.dictID) +
                  ", which the launcher does not have");
  if (header.windowSize > (uint64_t{1} << 27))
    throw Failure("the zstd frame needs a window of " + std::to_string(header.windowSize) +
                  " bytes; the launcher decodes at most 134217728 (2^27)");
  report.window_bytes = header.windowSize;
  // This records only that a checksum is present; a mismatch makes decode_frame throw, so a
  // returned report implies that it matched.
  report.checksum = header.checksumFlag != 0;
}

[[noreturn]] void decoder_failed(size_t code) {
  if (ZSTD_getErrorCode(code) == ZSTD_error_checksum_wrong)
    throw Failure("the zstd frame's content checksum does not match: the payload is damaged");
  throw Failure(std::string("the zstd frame is damaged: ") + ZSTD_getErrorName(code));
}

// Decodes the frame; returns the payload offset just past it.
uint64_t decode_frame(const PayloadRange &range, EntryParser &parser, PayloadReport &report) {
  std::unique_ptr<ZSTD_DCtx, DecompressorDeleter> decoder(ZSTD_createDCtx());
  if (!decoder)
    throw Failure("cannot allocate the zstd decoder");
  std::vector<unsigned char> window(ZSTD_DStreamOutSize());
  RangeReader reader(range);
  ZSTD_inBuffer input = reader.next();
  check_frame_header(input, report);
  while (true) {
    ZSTD_outBuffer output{window.data(), window.size(), 0};
    size_t result = ZSTD_decompressStream(decoder.get(), &output, &input);
    if (ZSTD_isError(result))
      decoder_failed(result);
    parser.feed(window.data(), output.pos);
    report.content_bytes += output.pos;
    // Zero means the frame is decoded and flushed. Bytes read but unused belong to the trailer: in
    // a 100-byte payload read in one piece, position is 100 and 11 are unused, so the frame ends
    // at 89.
    if (result == 0)
      return reader.position() - (input.size - input.pos);
    // A full output buffer may mean that the decoder still holds decoded bytes, so it is called
    // again before more input is read. Otherwise the end of the range could be mistaken for a
    // truncated frame.
    if (input.pos == input.size && output.pos < output.size) {
      input = reader.next();
      if (input.size == 0)
        throw Failure("the zstd frame is cut short: the payload ends before the frame does");
    }
  }
}

std::string trailer_fault(const PayloadRange &range, uint64_t frame_end) {
  uint64_t length = range.size - frame_end;
  if (length != payload_trailer_size)
    return std::to_string(length) + " bytes follow the zstd frame, not the " +
           std::to_string(payload_trailer_size) + " of the trailer";
  unsigned char trailer[payload_trailer_size];
  os::read_at(*range.file, trailer, sizeof trailer, range.offset + frame_end, range.name);
  for (size_t i = 0; i < trailer_zero_bytes; ++i)
    if (trailer[i] != 0)
      return "the trailer does not begin with three zero bytes";
  uint64_t stated = load_u64_le(trailer + trailer_zero_bytes);
  // For a payload of 100 bytes the trailer must state 92.
  if (stated != range.size - 8)
    return "the trailer states " + std::to_string(stated) + " where the payload size less 8 is " +
           std::to_string(range.size - 8);
  return {};
}

} // namespace

// The order is fixed: the header check protects the reader's arithmetic, finish can judge the list
// only after the whole frame is fed, and the trailer is found from where the frame ended.
PayloadReport read_payload(const PayloadRange &range, EntrySink &sink) {
  check_header(range);
  PayloadReport report;
  report.payload_bytes = range.size;
  EntryParser parser(sink);
  uint64_t frame_end = decode_frame(range, parser, report);
  parser.finish();
  report.entries = parser.entries();
  report.trailer_fault = trailer_fault(range, frame_end);
  return report;
}

} // namespace peltra::pack
