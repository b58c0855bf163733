# Test registration helpers.
#
# peltra_windows_gtest(NAME SOURCES ... LIBRARIES ...): a GoogleTest executable built with
# mingw's C runtime, run by ctest under Wine. The launcher's code is compiled with a stack
# protector, which the launcher image gets from runtime/stack_protector.cpp and a test from
# libssp.
# peltra_process_test(NAME SCRIPT [ARGS ...]): a Python unittest script that runs real .exe
# files under Wine (tests/support/peltra_testing.py); it finds the products through the
# environment set here.
function(peltra_windows_gtest name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBRARIES} GTest::gtest_main kernel32 shell32 ssp)
  target_link_options(${name} PRIVATE ${PELTRA_TEST_LINK_OPTIONS})
  add_test(NAME ${name} COMMAND ${name})
endfunction()

function(peltra_process_test name script)
  add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} ${script} ${ARGN})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
    "PELTRA_BIN=${PELTRA_BIN_DIR};PELTRA_WIN_BUILD=${CMAKE_BINARY_DIR};PELTRA_SOURCE=${CMAKE_SOURCE_DIR};PYTHONDONTWRITEBYTECODE=1")
endfunction()
