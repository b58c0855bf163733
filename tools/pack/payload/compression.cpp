#include "tools/pack/payload/compression.h"

#include "tools/pack/errors.h"

#include <algorithm>
#include <string>

namespace peltra::pack {

namespace {

void set(ZSTD_CCtx *context, ZSTD_cParameter parameter, int value, const char *what) {
  size_t result = ZSTD_CCtx_setParameter(context, parameter, value);
  if (ZSTD_isError(result))
    throw Failure(std::string("zstd refuses ") + what + " " + std::to_string(value) + ": " +
                  ZSTD_getErrorName(result));
}

} // namespace

int window_log_for(const CompressionSettings &settings, uint64_t content_size) {
  if (settings.long_window)
    return max_window_log;
  // The levels' own tables reach 2^27 at the top (level 22); the cap keeps a later zstd
  // release with larger tables from producing frames the launcher cannot read.
  ZSTD_compressionParameters table = ZSTD_getCParams(settings.level, content_size, 0);
  return std::min(static_cast<int>(table.windowLog), max_window_log);
}

int max_threads() {
  return ZSTD_cParam_getBounds(ZSTD_c_nbWorkers).upperBound;
}

Compressor make_compressor(const CompressionSettings &settings, uint64_t content_size) {
  Compressor context(ZSTD_createCCtx());
  if (!context)
    throw Failure("cannot allocate the zstd compressor");
  ZSTD_CCtx *c = context.get();
  set(c, ZSTD_c_compressionLevel, settings.level, "level");
  set(c, ZSTD_c_windowLog, window_log_for(settings, content_size), "window log");
  set(c, ZSTD_c_enableLongDistanceMatching, settings.long_window ? 1 : 0, "long matching");
  set(c, ZSTD_c_checksumFlag, settings.checksum ? 1 : 0, "checksum flag");
  // Always the multithreaded mode, even with one worker: its output depends on the
  // parameters alone, not on the number of workers, so every machine makes the same bytes.
  set(c, ZSTD_c_nbWorkers, settings.threads, "worker count");
  size_t pledged = ZSTD_CCtx_setPledgedSrcSize(c, content_size);
  if (ZSTD_isError(pledged))
    throw Failure(std::string("zstd refuses the content size: ") + ZSTD_getErrorName(pledged));
  return context;
}

} // namespace peltra::pack
