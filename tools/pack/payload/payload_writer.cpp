/*
 * Turns a list of scanned files into a payload: a fixed header, one zstd frame that holds the
 * entry list, and a trailer that carries a length. write_payload passes each file through put_file
 * into a FrameWriter, whose staging buffer goes through the compressor to the output whenever it
 * fills. Each entry is a name, a size and the file's bytes, and an empty name closes the list. A
 * source file that no longer matches its scanned size ends the run with a Failure, by which time
 * part of the payload may already be written.
 */
#include "tools/pack/payload/payload_writer.h"

#include "tools/pack/errors.h"
#include "tools/pack/names/utf.h"
#include "tools/pack/payload/payload_format.h"
#include "tools/pack/platform/platform.h"

#include <cstring>

namespace peltra::pack {

namespace {

// Feeds the entry list to zstd through a staging buffer large enough that the many small
// pieces (names, sizes) do not each cost a call into the compressor.
class FrameWriter {
public:
  using Report = std::function<void(const PayloadProgress &)>;

  // The output file, its name and the report callback are kept as references, so they must outlive
  // the writer.
  FrameWriter(Compressor compressor, const os::File &out, const std::string &out_name,
              const Report &report)
      : compressor_(std::move(compressor)), staging_(1 << 20), output_(ZSTD_CStreamOutSize()),
        out_(out), out_name_(out_name), report_(report) {}

  void put(const void *bytes, size_t count) {
    const auto *in = static_cast<const unsigned char *>(bytes);
    while (count > 0) {
      // advance empties a full buffer at once, so there is room for at least one byte here and the
      // loop always moves on.
      size_t chunk = std::min(count, staging_.size() - used_);
      std::memcpy(staging_.data() + used_, in, chunk);
      advance(chunk);
      in += chunk;
      count -= chunk;
    }
  }

  // Free staging space to read file data straight into; at least one byte.
  unsigned char *space(size_t &available) {
    available = staging_.size() - used_;
    return staging_.data() + used_;
  }

  // Takes over `count` bytes already placed at space(), at most as many as it offered. Compressing
  // as soon as the buffer is full is what leaves room for the next caller.
  void advance(size_t count) {
    used_ += count;
    consumed_ += count;
    if (used_ == staging_.size())
      compress(ZSTD_e_continue);
  }

  void finish() { compress(ZSTD_e_end); }
  void file_done() {
    ++files_done_;
    report();
  }

  // written_ counts the frame alone, so the header that went out before it is added here.
  void report() const { report_({files_done_, consumed_, payload_header_size + written_}); }
  uint64_t files_done() const { return files_done_; }
  uint64_t written() const { return written_; }

private:
  void compress(ZSTD_EndDirective mode) {
    ZSTD_inBuffer input{staging_.data(), used_, 0};
    while (true) {
      ZSTD_outBuffer output{output_.data(), output_.size(), 0};
      size_t left = ZSTD_compressStream2(compressor_.get(), &output, &input, mode);
      if (ZSTD_isError(left))
        throw Failure(std::string("zstd compression failed: ") + ZSTD_getErrorName(left));
      os::write_all(out_, output_.data(), output.pos, out_name_);
      written_ += output.pos;
      // While more input is to come it is enough that zstd has taken all of this one, even if it
      // holds some back; at the end the loop runs until zstd has nothing left to flush.
      bool done = mode == ZSTD_e_end ? left == 0 : input.pos == input.size;
      if (done)
        break;
    }
    used_ = 0;
    report();
  }

  Compressor compressor_;
  std::vector<unsigned char> staging_;
  size_t used_ = 0;
  std::vector<unsigned char> output_;
  const os::File &out_;
  const std::string &out_name_;
  const Report &report_;
  uint64_t files_done_ = 0;
  uint64_t consumed_ = 0;
  uint64_t written_ = 0;
};

void put_name(FrameWriter &frame, const std::u16string &name) {
  std::vector<unsigned char> bytes;
  bytes.reserve(2 * name.size() + 2);
  for (char16_t unit : name) {
    bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
    bytes.push_back(static_cast<unsigned char>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  frame.put(bytes.data(), bytes.size());
}

void put_size(FrameWriter &frame, uint64_t size) {
  unsigned char bytes[8];
  store_u64_le(bytes, size);
  frame.put(bytes, sizeof bytes);
}

[[noreturn]] void changed(const SourceFile &file) {
  throw Failure("'" + printable(file.display) +
                "' changed while it was being packed; pack again once the application "
                "directory is left alone");
}

void put_file(FrameWriter &frame, const SourceFile &file, Sha256 *digest) {
  os::File in = os::open_for_reading(file.path);
  // The size goes into the frame ahead of the bytes and cannot be corrected later, so it is
  // checked before anything of this entry is written.
  if (os::file_size(in, file.path) != file.size)
    changed(file);
  put_name(frame, file.name);
  put_size(frame, file.size);
  for (uint64_t left = file.size; left > 0;) {
    size_t available;
    unsigned char *space = frame.space(available);
    size_t got = os::read_up_to(in, space, std::min<uint64_t>(available, left), file.path);
    if (got == 0)
      changed(file);
    if (digest)
      digest->update(space, got);
    frame.advance(got);
    left -= got;
  }
  // A file that grew after the size check would be packed cut short without this probe for one
  // byte more.
  unsigned char extra;
  if (os::read_up_to(in, &extra, 1, file.path) != 0)
    changed(file);
}

} // namespace

// Must match what put_name, put_size and put_file emit. A 100-byte file with a 5-unit name takes
// 10 + 2 + 8 + 100 = 120 bytes, so a list of that file alone is 122 with its end marker.
uint64_t entry_list_size(const std::vector<SourceFile> &files) {
  uint64_t total = 2;
  for (const SourceFile &file : files)
    total += 2 * file.name.size() + 2 + 8 + file.size;
  return total;
}

PayloadTotals write_payload(const std::vector<SourceFile> &files,
                            const CompressionSettings &settings, const os::File &out,
                            const std::string &out_name,
                            const std::function<void(const PayloadProgress &)> &progress,
                            std::vector<Sha256Digest> *digests) {
  uint64_t content = entry_list_size(files);
  os::write_all(out, payload_header, payload_header_size, out_name);
  FrameWriter frame(make_compressor(settings, content), out, out_name, progress);
  Sha256 digest;
  for (const SourceFile &file : files) {
    put_file(frame, file, digests ? &digest : nullptr);
    // finish also resets the state, which lets one Sha256 serve file after file.
    if (digests)
      digests->push_back(digest.finish());
    frame.file_done();
  }
  static const unsigned char end_marker[2] = {0, 0};
  frame.put(end_marker, sizeof end_marker);
  frame.finish();
  uint64_t payload = payload_header_size + frame.written() + payload_trailer_size;
  unsigned char trailer[payload_trailer_size] = {};
  // The length is stored less 8: a payload of 1000 bytes in all stores 992.
  store_u64_le(trailer + trailer_zero_bytes, payload - 8);
  os::write_all(out, trailer, sizeof trailer, out_name);
  // The frame's own reports leave out the trailer; this last one brings the count up to the whole
  // payload.
  progress({frame.files_done(), content, payload});
  return {frame.files_done(), content, payload};
}

} // namespace peltra::pack
