# Flags of the launcher's own code and of the launcher image.
#
# peltra_launcher_code: everything that ends up in the launcher (also when a test links it):
# no exceptions, no RTTI, no unwind tables, a stack protector, and nothing that would need
# the C runtime's start-up code (thread-safe statics, global constructors).
add_library(peltra_launcher_code INTERFACE)
target_compile_options(peltra_launcher_code INTERFACE
  -O2 -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-threadsafe-statics -fstack-protector-strong -ffunction-sections)
target_compile_definitions(peltra_launcher_code INTERFACE
  WIN32_LEAN_AND_MEAN UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0600
  PELTRA_COMPANY=L"${PELTRA_COMPANY}" PELTRA_PRODUCT=L"${PELTRA_PRODUCT}"
  PELTRA_VERSION=L"${PELTRA_VERSION}")
target_include_directories(peltra_launcher_code INTERFACE ${CMAKE_SOURCE_DIR})

# The image settings of the launcher: a GUI program for Windows 6.0 and later that imports
# KERNEL32 only (it may import SHELL32, but loads it from the system folder when a start first
# needs it, paths/system_functions.h), starts at the runtime layer's entry point and carries no
# timestamp, so that the same sources give the same bytes. Its sections start at page-aligned
# file offsets, and so does the payload's section that the packer appends after them: Wine maps
# such sections from the file, but reads any other image whole into private memory at load, so
# that each of the two processes of every start would copy the entire payload before its first
# instruction (the child would then hold it for the application's whole run).
set(PELTRA_IMAGE_LINK_OPTIONS
  -nostdlib -static
  -Wl,--entry,rt_entry
  -Wl,--subsystem,windows:6.0
  -Wl,--major-os-version,6 -Wl,--minor-os-version,0
  -Wl,--high-entropy-va -Wl,--dynamicbase -Wl,--nxcompat -Wl,--tsaware
  "SHELL:-Xlinker --stack -Xlinker 0x100000,0x1000" "SHELL:-Xlinker --heap -Xlinker 0x100000,0x1000"
  -Wl,--no-insert-timestamp -Wl,--gc-sections -Wl,--build-id=none
  -Wl,--file-alignment,0x1000
  -s)
set(PELTRA_IMAGE_LIBRARIES kernel32 gcc)
