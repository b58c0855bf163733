# find_package(Peltra): the packer of an unpacked Peltra toolkit, and a function that packs an
# application into one .exe after its build.
#
#   peltra_add_onefile(<name> {MAIN_LIBRARY <dll target> | PROGRAM <executable target>
#                      [ARGUMENTS <argument>...]} OUTPUT <file>.exe
#                      [DIRECTORY <dir>] [FILES <file>...] [CONSOLE] [ICON <file>.ico]
#                      [VERSION <x.y.z>] [PACK_OPTIONS <option>...])
#
# makes a target <name>, built by default, that gathers the application directory (the main
# library or the program, the contents of DIRECTORY, each of FILES, all at its top) below the
# build tree and packs it with peltra-pack into OUTPUT (relative to the current binary
# directory). A PROGRAM is packed in the program form (--program), with ARGUMENTS as its fixed
# arguments (--argument each, {EXTRACTION_DIR} as the packer reads it). CONSOLE, ICON and
# VERSION become the packer's --console, --icon and --version; PACK_OPTIONS go to the packer as
# they are (for example --level 3, or --product and --company). An option is passed only when
# it is given, so a packer that lacks one refuses it by name.
#
# The packer is the toolkit's own: peltra-pack.exe on a Windows host, peltra-pack when a Linux
# host cross-compiles. The project must build for Windows x64.
get_filename_component(PELTRA_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(CMAKE_HOST_WIN32)
  set(PELTRA_PACK_EXECUTABLE "${PELTRA_PREFIX}/bin/peltra-pack.exe")
else()
  set(PELTRA_PACK_EXECUTABLE "${PELTRA_PREFIX}/bin/peltra-pack")
endif()
set(PELTRA_STUB "${PELTRA_PREFIX}/bin/peltra-stub.exe")
foreach(_peltra_file "${PELTRA_PACK_EXECUTABLE}" "${PELTRA_STUB}")
  if(NOT EXISTS "${_peltra_file}")
    set(Peltra_FOUND FALSE)
    set(Peltra_NOT_FOUND_MESSAGE "the toolkit at ${PELTRA_PREFIX} has no ${_peltra_file}: it is "
                                 "not the toolkit for this host system")
    return()
  endif()
endforeach()
function(peltra_add_onefile name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "CONSOLE"
                        "MAIN_LIBRARY;PROGRAM;OUTPUT;DIRECTORY;ICON;VERSION"
                        "FILES;ARGUMENTS;PACK_OPTIONS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "peltra_add_onefile(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if((NOT ARG_MAIN_LIBRARY AND NOT ARG_PROGRAM) OR (ARG_MAIN_LIBRARY AND ARG_PROGRAM)
     OR NOT ARG_OUTPUT)
    message(FATAL_ERROR "peltra_add_onefile(${name}) needs MAIN_LIBRARY <dll target> or "
                        "PROGRAM <executable target>, one of them, and OUTPUT <file>.exe")
  endif()
  if(ARG_ARGUMENTS AND NOT ARG_PROGRAM)
    message(FATAL_ERROR "peltra_add_onefile(${name}): ARGUMENTS are a PROGRAM's fixed arguments")
  endif()
  set(first ${ARG_MAIN_LIBRARY} ${ARG_PROGRAM})
  if(NOT TARGET ${first})
    message(FATAL_ERROR "peltra_add_onefile(${name}): ${first} is not a target")
  endif()
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows" OR NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
    message(FATAL_ERROR "peltra_add_onefile(${name}): the project must build for Windows x64 "
                        "(cross-compiling from Linux: -DCMAKE_TOOLCHAIN_FILE="
                        "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake, in the Linux "
                        "toolkit)")
  endif()

  get_filename_component(output "${ARG_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  set(app "${CMAKE_CURRENT_BINARY_DIR}/peltra/${name}/app")
  set(depends ${first})
  # The application directory is made afresh each time, so that nothing removed from the
  # project lingers in the package.
  set(gather
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${app}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${app}"
    COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:${first}>" "${app}/")
  if(ARG_DIRECTORY)
    get_filename_component(directory "${ARG_DIRECTORY}" ABSOLUTE)
    file(GLOB_RECURSE directory_files CONFIGURE_DEPENDS "${directory}/*")
    list(APPEND depends ${directory_files})
    list(APPEND gather COMMAND "${CMAKE_COMMAND}" -E copy_directory "${directory}" "${app}")
  endif()
  foreach(file IN LISTS ARG_FILES)
    get_filename_component(file "${file}" ABSOLUTE)
    list(APPEND depends "${file}")
    list(APPEND gather COMMAND "${CMAKE_COMMAND}" -E copy "${file}" "${app}/")
  endforeach()

  if(ARG_PROGRAM)
    set(options --program "$<TARGET_FILE_NAME:${ARG_PROGRAM}>" --quiet)
    foreach(argument IN LISTS ARG_ARGUMENTS)
      list(APPEND options --argument "${argument}")
    endforeach()
  else()
    set(options --main "$<TARGET_FILE_NAME:${ARG_MAIN_LIBRARY}>" --quiet)
  endif()
  if(ARG_CONSOLE)
    list(APPEND options --console)
  endif()
  if(ARG_ICON)
    get_filename_component(icon "${ARG_ICON}" ABSOLUTE)
    list(APPEND options --icon "${icon}")
    list(APPEND depends "${icon}")
  endif()
  if(ARG_VERSION)
    list(APPEND options --version "${ARG_VERSION}")
  endif()
  list(APPEND options ${ARG_PACK_OPTIONS})

  add_custom_command(OUTPUT "${output}"
    ${gather}
    COMMAND "${PELTRA_PACK_EXECUTABLE}" pack "${app}" -o "${output}" ${options}
    DEPENDS ${depends} "${PELTRA_PACK_EXECUTABLE}" "${PELTRA_STUB}"
    COMMENT "Packing ${name} into ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
endfunction()
