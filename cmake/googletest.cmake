# GoogleTest from Debian's googletest sources, compiled for whichever build this is.
set(PELTRA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${PELTRA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  # Test executables carry their C and C++ runtimes with them, so Wine needs no mingw DLLs.
  set(PELTRA_TEST_LINK_OPTIONS -static -static-libgcc -static-libstdc++)
endif()
