# The whole of zstd (compressor with its worker threads, and decoder) as a static library for
# the packer, from the same source as the launcher's decoder, for the Linux and the Windows
# build alike: both packers then make the same bytes, and neither needs a libzstd installed
# beside it. Compiled without the sanitizers, which would only slow every packing test down.
include(${CMAKE_CURRENT_LIST_DIR}/zstd-source.cmake)
set(_zstd "${PELTRA_ZSTD_SOURCE}/lib")
file(GLOB _zstd_sources ${_zstd}/common/*.c ${_zstd}/compress/*.c ${_zstd}/decompress/*.c)
add_library(zstd_packer STATIC ${_zstd_sources})
target_include_directories(zstd_packer SYSTEM PUBLIC ${_zstd})
# Multithreading through POSIX threads, or on Windows through zstd's own use of the Win32
# thread API. No assembly: the one file of it is a decoder speed-up for System V hosts only.
target_compile_definitions(zstd_packer PRIVATE ZSTD_MULTITHREAD ZSTD_DISABLE_ASM
  ZSTD_LEGACY_SUPPORT=0 ZSTD_NO_TRACE XXH_NAMESPACE=ZSTD_ DEBUGLEVEL=0)
target_compile_options(zstd_packer PRIVATE -O3 -w)
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  target_compile_options(zstd_packer PRIVATE -fno-sanitize=all)
  find_package(Threads REQUIRED)
  target_link_libraries(zstd_packer PUBLIC Threads::Threads)
endif()
