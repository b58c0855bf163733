# zstd's Debian source package, fetched by scripts/setup: the launcher's decoder and the
# packer's library are both compiled from it, so that every build uses the same zstd.
set(PELTRA_ZSTD_SOURCE "${CMAKE_SOURCE_DIR}/.cache/deps/zstd-src" CACHE PATH "zstd source tree")
if(NOT EXISTS "${PELTRA_ZSTD_SOURCE}/lib/zstd.h")
  message(FATAL_ERROR "zstd source not found at ${PELTRA_ZSTD_SOURCE}; run scripts/setup")
endif()
