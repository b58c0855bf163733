# find_package(Peltra): the packer of an unpacked Peltra toolkit, and a function that packs an
# application into one .exe after its build.
#
#   peltra_add_onefile(<name> {MAIN_LIBRARY <dll> | PROGRAM <program> [ARGUMENTS <argument>...]}
#                      OUTPUT <file>.exe
#                      [DIRECTORY <dir>] [FILES <file>...] [CONSOLE] [ICON <file>.ico]
#                      [VERSION <x.y.z>] [PACK_OPTIONS <option>...])
#
# makes a target <name>, built by default, that gathers the application directory (the main
# library or the program, the contents of DIRECTORY, each of FILES, all at its top) below the
# build tree and packs it with peltra-pack into OUTPUT (relative to the current binary
# directory). The main library, the program and each of FILES is a target (the project's own,
# defined before the call, or an imported one), a generator expression such as
# $<TARGET_FILE:helper>, or a file (relative to the current source directory); a main library
# or program that names a file of DIRECTORY's tree (bin/tool.exe) is packed where it lies there. A PROGRAM is
# packed in the program form (--program), with ARGUMENTS as its fixed arguments (--argument
# each, {EXTRACTION_DIR} as the packer reads it). CONSOLE, ICON and VERSION become the packer's
# --console, --icon and --version; PACK_OPTIONS go to the packer as they are (for example
# --level 3, or --product and --company). An option is passed only when it is given, so a
# packer that lacks one refuses it by name. An OUTPUT that would replace one of the inputs (the
# file of a target of the package or of the directory, one of FILES or ICON, anything below
# DIRECTORY or the gathered directory) is refused when the directory is configured.
#
# The packer is the toolkit's own: peltra-pack.exe on a Windows host, peltra-pack on a Linux
# host. A project that compiles must build for Windows x64 (on Linux with the toolchain file
# beside this one); one without a language only packs what it is given.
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
# _peltra_input(<what> <item> <path> <name> <depends>): where one input of a package is at build
# time (a generator expression), its file name there and what the packing depends on.
function(_peltra_input what item path_var name_var depends_var)
  if(TARGET "${item}")
    set(path "$<TARGET_FILE:${item}>")
    set(name "$<TARGET_FILE_NAME:${item}>")
    set(depends "${item}")
  elseif(item MATCHES "\\$<")
    if(CMAKE_VERSION VERSION_LESS 3.24 AND NOT what STREQUAL "FILES")
      message(FATAL_ERROR "peltra_add_onefile: ${what} ${item}: a generator expression there "
                          "needs CMake 3.24 or later (for its file name); give a target")
    endif()
    set(path "${item}")
    set(name "$<PATH:GET_FILENAME,${item}>")
    # In COMMAND a target's generator expression also makes the packing wait for the target.
    set(depends "${item}")
  else()
    get_filename_component(path "${item}" ABSOLUTE)
    get_source_file_property(generated "${path}" GENERATED)
    if(NOT EXISTS "${path}" AND NOT generated)
      message(FATAL_ERROR "peltra_add_onefile: ${what} ${item} is neither a target (defined "
                          "before this call) nor a file (${path})")
    endif()
    get_filename_component(name "${path}" NAME)
    set(depends "${path}")
  endif()
  set(${path_var} "${path}" PARENT_SCOPE)
  set(${name_var} "${name}" PARENT_SCOPE)
  set(${depends_var} "${depends}" PARENT_SCOPE)
endfunction()

# _peltra_target_files(<target> <out>): the files <target> makes (its .exe or .dll), for each
# configuration, as its properties give them at the end of its directory; a location made by a
# generator expression is left out.
function(_peltra_target_files target out)
  set(files)
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  if(CMAKE_CONFIGURATION_TYPES)
    set(configs ${CMAKE_CONFIGURATION_TYPES})
  elseif(CMAKE_BUILD_TYPE)
    set(configs "${CMAKE_BUILD_TYPE}")
  else()
    set(configs "-") # none: no property of a configuration applies
  endif()
  if(imported)
    set(properties IMPORTED_LOCATION)
    foreach(config IN LISTS configs)
      string(TOUPPER "${config}" upper)
      if(NOT config STREQUAL "-")
        list(APPEND properties IMPORTED_LOCATION_${upper})
      endif()
    endforeach()
    foreach(property IN LISTS properties)
      get_target_property(location ${target} ${property})
      if(location)
        list(APPEND files "${location}")
      endif()
    endforeach()
  elseif(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY"
         OR type STREQUAL "MODULE_LIBRARY")
    if(type STREQUAL "EXECUTABLE")
      set(kind RUNTIME)
      set(prefix "")
      set(suffix "${CMAKE_EXECUTABLE_SUFFIX}")
    elseif(type STREQUAL "SHARED_LIBRARY")
      set(kind RUNTIME) # a DLL is a runtime artifact on Windows
      set(prefix "${CMAKE_SHARED_LIBRARY_PREFIX}")
      set(suffix "${CMAKE_SHARED_LIBRARY_SUFFIX}")
    else()
      set(kind LIBRARY)
      set(prefix "${CMAKE_SHARED_MODULE_PREFIX}")
      set(suffix "${CMAKE_SHARED_MODULE_SUFFIX}")
    endif()
    foreach(property PREFIX SUFFIX)
      get_target_property(value ${target} ${property})
      if(NOT value STREQUAL "value-NOTFOUND")
        string(TOLOWER "${property}" variable)
        set(${variable} "${value}")
      endif()
    endforeach()
    get_target_property(binary_dir ${target} BINARY_DIR)
    foreach(config IN LISTS configs)
      string(TOUPPER "${config}" upper)
      if(config STREQUAL "-")
        set(upper "")
      endif()
      set(directory "")
      set(base "${target}")
      foreach(property ${kind}_OUTPUT_DIRECTORY_${upper} ${kind}_OUTPUT_DIRECTORY)
        get_target_property(value ${target} ${property})
        if(value AND directory STREQUAL "")
          set(directory "${value}")
          if(property STREQUAL "${kind}_OUTPUT_DIRECTORY" AND CMAKE_CONFIGURATION_TYPES)
            string(APPEND directory "/${config}")
          endif()
        endif()
      endforeach()
      if(directory STREQUAL "")
        set(directory "${binary_dir}")
        if(CMAKE_CONFIGURATION_TYPES)
          string(APPEND directory "/${config}")
        endif()
      endif()
      # The last of these that is set names the file (CMake's precedence, lowest first).
      foreach(property OUTPUT_NAME OUTPUT_NAME_${upper} ${kind}_OUTPUT_NAME
                       ${kind}_OUTPUT_NAME_${upper})
        get_target_property(value ${target} ${property})
        if(value)
          set(base "${value}")
        endif()
      endforeach()
      get_target_property(postfix ${target} ${upper}_POSTFIX)
      if(NOT postfix OR NOT upper)
        set(postfix "")
      endif()
      set(file "${directory}/${prefix}${base}${postfix}${suffix}")
      if(NOT file MATCHES "\\$<")
        get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${binary_dir}")
        list(APPEND files "${file}")
      endif()
    endforeach()
  endif()
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# Paths as the host's file system compares them.
function(_peltra_same_path a b out)
  if(CMAKE_HOST_WIN32)
    string(TOLOWER "${a}" a)
    string(TOLOWER "${b}" b)
  endif()
  if(a STREQUAL b)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# _peltra_check_output(<name> <caller> <output> <target>...): run at the end of the calling
# directory, when the targets' properties are final. Refuses an output that is the file of one
# of the package's targets or of any target of the directory.
function(_peltra_check_output name caller output)
  get_directory_property(own BUILDSYSTEM_TARGETS)
  list(APPEND own ${ARGN})
  list(REMOVE_DUPLICATES own)
  foreach(target IN LISTS own)
    _peltra_target_files(${target} files)
    foreach(file IN LISTS files)
      _peltra_same_path("${file}" "${output}" same)
      if(same)
        message(FATAL_ERROR "peltra_add_onefile(${name}) in ${caller}: OUTPUT ${output} is "
                            "the file of the target ${target}, which packing would replace: "
                            "give the packed .exe a name of its own (for example "
                            "${name}-packed.exe)")
      endif()
    endforeach()
  endforeach()
endfunction()

function(peltra_add_onefile name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "CONSOLE"
                        "MAIN_LIBRARY;PROGRAM;OUTPUT;DIRECTORY;ICON;VERSION"
                        "FILES;ARGUMENTS;PACK_OPTIONS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "peltra_add_onefile(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if((NOT ARG_MAIN_LIBRARY AND NOT ARG_PROGRAM) OR (ARG_MAIN_LIBRARY AND ARG_PROGRAM)
     OR NOT ARG_OUTPUT)
    message(FATAL_ERROR "peltra_add_onefile(${name}) needs MAIN_LIBRARY <dll> or PROGRAM "
                        "<program>, one of them, and OUTPUT <file>.exe")
  endif()
  if(ARG_ARGUMENTS AND NOT ARG_PROGRAM)
    message(FATAL_ERROR "peltra_add_onefile(${name}): ARGUMENTS are a PROGRAM's fixed arguments")
  endif()
  # A project that builds must build for Windows x64; one without a language (it packs
  # programs built elsewhere, as imported targets or files) builds nothing.
  if(DEFINED CMAKE_SIZEOF_VOID_P AND
     (NOT CMAKE_SYSTEM_NAME STREQUAL "Windows" OR NOT CMAKE_SIZEOF_VOID_P EQUAL 8))
    message(FATAL_ERROR "peltra_add_onefile(${name}): the project must build for Windows x64 "
                        "(cross-compiling from Linux: -DCMAKE_TOOLCHAIN_FILE="
                        "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/mingw-w64-x86_64.cmake, in the "
                        "Linux toolkit)")
  endif()
  if(ARG_PROGRAM)
    set(first_what PROGRAM)
    set(first "${ARG_PROGRAM}")
  else()
    set(first_what MAIN_LIBRARY)
    set(first "${ARG_MAIN_LIBRARY}")
  endif()

  get_filename_component(output "${ARG_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  set(work "${CMAKE_CURRENT_BINARY_DIR}/peltra/${name}")
  set(app "${work}/app")
  # What the output would replace that is known now; targets' files are checked at the end of
  # the directory, when their properties are final.
  set(refused_below "${work}")
  set(targets)
  set(plain_files)

  # The application directory is made afresh each time, so that nothing removed from the
  # project lingers in the package.
  set(gather
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${app}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${app}")
  if(ARG_DIRECTORY)
    get_filename_component(directory "${ARG_DIRECTORY}" ABSOLUTE)
  endif()
  if(ARG_DIRECTORY AND NOT TARGET "${first}" AND NOT first MATCHES "\\$<"
     AND NOT IS_ABSOLUTE "${first}" AND EXISTS "${directory}/${first}")
    # A program (or main library) of DIRECTORY's tree, such as an interpreter's bin/tool.exe,
    # is packed where it lies there, beside its DLLs.
    set(first_name "${first}")
    set(depends)
  else()
    _peltra_input(${first_what} "${first}" first_path first_name depends)
    if(TARGET "${first}")
      list(APPEND targets "${first}")
    elseif(NOT first MATCHES "\\$<")
      list(APPEND plain_files "${first_path}")
    endif()
    list(APPEND gather COMMAND "${CMAKE_COMMAND}" -E copy "${first_path}" "${app}/")
  endif()
  if(ARG_DIRECTORY)
    list(APPEND refused_below "${directory}")
    file(GLOB_RECURSE directory_files CONFIGURE_DEPENDS "${directory}/*")
    list(APPEND depends ${directory_files})
    list(APPEND gather COMMAND "${CMAKE_COMMAND}" -E copy_directory "${directory}" "${app}")
  endif()
  foreach(file IN LISTS ARG_FILES)
    _peltra_input(FILES "${file}" path file_name file_depends)
    list(APPEND depends "${file_depends}")
    list(APPEND gather COMMAND "${CMAKE_COMMAND}" -E copy "${path}" "${app}/")
    if(TARGET "${file}")
      list(APPEND targets "${file}")
    elseif(NOT file MATCHES "\\$<")
      list(APPEND plain_files "${path}")
    endif()
  endforeach()

  if(ARG_PROGRAM)
    set(options --program "${first_name}" --quiet)
    foreach(argument IN LISTS ARG_ARGUMENTS)
      list(APPEND options --argument "${argument}")
    endforeach()
  else()
    set(options --main "${first_name}" --quiet)
  endif()
  if(ARG_CONSOLE)
    list(APPEND options --console)
  endif()
  if(ARG_ICON)
    get_filename_component(icon "${ARG_ICON}" ABSOLUTE)
    list(APPEND options --icon "${icon}")
    list(APPEND depends "${icon}")
    list(APPEND plain_files "${icon}")
  endif()
  if(ARG_VERSION)
    list(APPEND options --version "${ARG_VERSION}")
  endif()
  list(APPEND options ${ARG_PACK_OPTIONS})

  list(APPEND plain_files "${PELTRA_PACK_EXECUTABLE}" "${PELTRA_STUB}")
  foreach(file IN LISTS plain_files)
    _peltra_same_path("${file}" "${output}" same)
    if(same)
      message(FATAL_ERROR "peltra_add_onefile(${name}): OUTPUT ${output} is ${file}, an input "
                          "of the package, which packing would replace: give the packed .exe "
                          "a name of its own (for example ${name}-packed.exe)")
    endif()
  endforeach()
  foreach(below IN LISTS refused_below)
    _peltra_same_path("${below}" "${output}" same)
    string(LENGTH "${below}/" length)
    string(SUBSTRING "${output}" 0 ${length} start)
    _peltra_same_path("${below}/" "${start}" inside)
    if(same OR inside)
      message(FATAL_ERROR "peltra_add_onefile(${name}): OUTPUT ${output} lies in ${below}, "
                          "which the package is made from: put it elsewhere (for example "
                          "${CMAKE_CURRENT_BINARY_DIR}/${name}.exe)")
    endif()
  endforeach()
  string(CONCAT check "_peltra_check_output [==[${name}]==] [==[${CMAKE_CURRENT_LIST_FILE}]==]"
                " [==[${output}]==]")
  foreach(target IN LISTS targets)
    string(APPEND check " [==[${target}]==]")
  endforeach()
  cmake_language(EVAL CODE "cmake_language(DEFER CALL ${check})")

  add_custom_command(OUTPUT "${output}"
    ${gather}
    COMMAND "${PELTRA_PACK_EXECUTABLE}" pack "${app}" -o "${output}" ${options}
    DEPENDS ${depends} "${PELTRA_PACK_EXECUTABLE}" "${PELTRA_STUB}"
    COMMENT "Packing ${name} into ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
endfunction()
