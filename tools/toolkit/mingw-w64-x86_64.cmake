# Cross-compiling a project for Windows x64 on Linux with Debian's mingw-w64 (the package
# g++-mingw-w64-x86-64), so that peltra_add_onefile can pack what it builds:
#   cmake -S <project> -B <build> -DCMAKE_TOOLCHAIN_FILE=<toolkit>/lib/cmake/Peltra/mingw-w64-x86_64.cmake \
#         -DCMAKE_PREFIX_PATH=<toolkit>
# The compilers are those the system's alternatives name (x86_64-w64-mingw32-gcc and -g++);
# set CMAKE_C_COMPILER and CMAKE_CXX_COMPILER on the command line for another thread model
# (x86_64-w64-mingw32-g++-posix, which std::thread needs).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)
endif()
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# Libraries and headers for Windows come from mingw-w64's tree, programs from the build
# machine; CMake packages from both, so that the toolkit's own is found where it lies.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
