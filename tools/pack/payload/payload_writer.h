#pragma once
// Compresses an application's files into a payload file, one file at a time, so that memory
// use depends on the compression parameters and never on the size of the application.
#include "tools/pack/payload/compression.h"
#include "tools/pack/payload/sha256.h"
#include "tools/pack/payload/tree_scan.h"
#include "tools/pack/platform/platform.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace peltra::pack {

struct PayloadProgress {
  uint64_t files_done;
  uint64_t bytes_in;  // decoded bytes consumed so far
  uint64_t bytes_out; // payload bytes written so far
};

struct PayloadTotals {
  uint64_t files;
  uint64_t content_bytes; // the decoded entry list
  uint64_t payload_bytes; // header, frame and trailer
};

// The size of the decoded entry list, end marker included.
uint64_t entry_list_size(const std::vector<SourceFile> &files);

// Writes the payload to `out` at its current position. With `digests`, also the SHA-256 of
// each file's bytes as they went into the payload, in the files' order.
PayloadTotals write_payload(const std::vector<SourceFile> &files,
                            const CompressionSettings &settings, const os::File &out,
                            const std::string &out_name,
                            const std::function<void(const PayloadProgress &)> &progress,
                            std::vector<Sha256Digest> *digests = nullptr);

} // namespace peltra::pack
