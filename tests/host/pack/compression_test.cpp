/*
 * Checks the window that window_log_for picks for a 2^40-byte input, so large that the input's own
 * size cannot be what keeps the window small: no level may pass max_window_log, and at the default
 * level only long matching reaches 27.
 */
#include "tools/pack/payload/compression.h"

#include <gtest/gtest.h>

namespace peltra::pack {
namespace {

// The launcher's decoder refuses frames with a window above 2^27 bytes.
TEST(CompressionWindow, NeverExceedsWhatTheLauncherDecodes) {
  const uint64_t huge = uint64_t{1} << 40;
  for (int level = 1; level <= ZSTD_maxCLevel(); ++level) {
    for (bool long_window : {false, true}) {
      CompressionSettings settings;
      settings.level = level;
      settings.long_window = long_window;
      EXPECT_LE(window_log_for(settings, huge), max_window_log) << level;
    }
  }
}

TEST(CompressionWindow, LongMatchingUsesTheWholeAllowedWindow) {
  CompressionSettings settings;
  settings.long_window = true;
  EXPECT_EQ(window_log_for(settings, uint64_t{1} << 40), 27);
  settings.long_window = false;
  EXPECT_LT(window_log_for(settings, uint64_t{1} << 40), 27);
}

} // namespace
} // namespace peltra::pack
