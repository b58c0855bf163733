// The clean-up while the entry loop and its writers are still at work, as the console handler's
// thread may run it: once shutdown_cleanup has deleted the directory, nothing comes back, and
// the entry loop waits for the process to end. The stop is for good, so each case runs in a
// process of its own (tests/windows/payload/CMakeLists.txt).
#include "launcher/cleanup/cleanup.h"
#include "payload/entry_loop.h"
#include "payload/extraction_state.h"
#include "payload/payload_reader.h"

#include "payload_frames.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

std::string payload;

DWORD WINAPI run_extraction(void *) {
  open_payload(reinterpret_cast<const unsigned char *>(payload.data()),
               static_cast<uint32_t>(payload.size()));
  extract_payload_entries(false);
  return 0;
}

bool exists(const std::wstring &path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Starts the extraction on a thread of its own, waits until `witness` is on disk, cleans up.
void stop_when_written(const wchar_t *witness, unsigned writers) {
  std::vector<test_entry> entries = {{L"main.dll", pattern_bytes(4000, 1)}};
  for (unsigned i = 0; i < 20; ++i)
    entries.push_back({L"early\\" + std::to_wstring(i), pattern_bytes(3000, i)});
  entries.push_back({L"large\\streamed.bin", pattern_bytes(48 << 20, 7)});
  for (unsigned i = 0; i < 3000; ++i)
    entries.push_back(
        {L"late\\d" + std::to_wstring(i % 20) + L"\\" + std::to_wstring(i), pattern_bytes(200, i)});
  payload = payload_of(entries);

  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring root =
      std::wstring(temp) + L"peltra_stop_test_" + std::to_wstring(GetCurrentProcessId());
  wcscpy(extraction_directory, root.c_str());
  fix_entry_writer_count(writers);
  HANDLE extraction = CreateThread(nullptr, 0, run_extraction, nullptr, 0, nullptr);
  ASSERT_NE(extraction, nullptr);
  for (unsigned waited = 0; !exists(root + witness); ++waited) {
    ASSERT_LT(waited, 60000u) << "never written";
    Sleep(1);
  }
  shutdown_cleanup();
  EXPECT_FALSE(exists(root));
  // Had the entry loop gone on, it would have made the directory again for its next file.
  Sleep(1000);
  EXPECT_FALSE(exists(root));
  EXPECT_EQ(WaitForSingleObject(extraction, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // A second clean-up (the normal end after the handler's) finds nothing to wait for.
  shutdown_cleanup();
  EXPECT_FALSE(exists(root));
}

TEST(ExtractionStop, WhileTheFirstFilesAreWritten) {
  stop_when_written(L"\\early\\3", 3);
}

TEST(ExtractionStop, AfterALargeFile) {
  stop_when_written(L"\\late\\d4\\304", 3);
}

TEST(ExtractionStop, WithoutWriters) {
  stop_when_written(L"\\late\\d4\\304", 0);
}

} // namespace
