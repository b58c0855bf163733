# zstd's decompression side, compiled from Debian's source package (fetched by scripts/setup)
# as a static library for the launcher. Compiled as ordinary hosted code so that the compiler
# keeps inlining its fixed-size memcpy calls; the launcher's runtime provides the few libc
# symbols it links against (memcpy, memmove, memset, malloc, calloc, free).
include(${CMAKE_CURRENT_LIST_DIR}/zstd-source.cmake)
set(_zstd "${PELTRA_ZSTD_SOURCE}/lib")
add_library(zstd_decoder STATIC
  ${_zstd}/common/debug.c
  ${_zstd}/common/entropy_common.c
  ${_zstd}/common/error_private.c
  ${_zstd}/common/fse_decompress.c
  ${_zstd}/common/xxhash.c
  ${_zstd}/common/zstd_common.c
  ${_zstd}/decompress/huf_decompress.c
  ${_zstd}/decompress/zstd_ddict.c
  ${_zstd}/decompress/zstd_decompress.c
  ${_zstd}/decompress/zstd_decompress_block.c)
target_include_directories(zstd_decoder PUBLIC ${_zstd})
target_compile_definitions(zstd_decoder PRIVATE
  ZSTD_DISABLE_ASM ZSTD_LEGACY_SUPPORT=0 ZSTD_NO_TRACE XXH_NAMESPACE=ZSTD_ DEBUGLEVEL=0)
target_compile_options(zstd_decoder PRIVATE -O2 -w -fno-asynchronous-unwind-tables
  -fstack-protector-strong)
