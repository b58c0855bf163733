#pragma once
// The zstd parameters of a payload. The launcher's decoder keeps its default limit and
// refuses frames whose window exceeds 2^27 bytes, so no setting may ask for more.
#include <cstdint>
#include <memory>
// For ZSTD_getCParams and ZSTD_getFrameHeader, whose ABI only holds for the exact library
// release compiled against: the packer is linked with the zstd it is compiled against, built
// from the same source as the launcher's decoder (cmake/zstd-library.cmake).
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

namespace peltra::pack {

// Chosen from the measurements in bench/packer/README.md.
constexpr int default_level = 19;
constexpr int max_window_log = 27;

struct CompressionSettings {
  int level = default_level;
  bool long_window = false; // long-distance matching over the largest window allowed
  bool checksum = true;
  int threads = 1; // zstd workers; the output does not depend on their number
};

struct CompressorDeleter {
  void operator()(ZSTD_CCtx *context) const { ZSTD_freeCCtx(context); }
};
using Compressor = std::unique_ptr<ZSTD_CCtx, CompressorDeleter>;

// The window the frame will declare (log2), never above max_window_log.
int window_log_for(const CompressionSettings &settings, uint64_t content_size);
int max_threads();
// A context for one frame of exactly `content_size` decoded bytes.
Compressor make_compressor(const CompressionSettings &settings, uint64_t content_size);

} // namespace peltra::pack
