# plx_add_gtest(<name> SOURCES <files...> [LIBS <libs...>] [SANDBOX] [TIMEOUT <s>])
#
# One GoogleTest program, run by CTest as one test. SANDBOX runs it through
# scripts/sandbox: private IPC, mount and PID namespaces, tmpfs over /tmp,
# /mnt, /usr/local/bin and /dev, fakes first on PATH. Use it for every test
# that touches System V keys, fixed paths or shell commands.
#
# Tests see PLX_BIN_DIR (where every executable lands) and PLX_SOURCE_DIR as
# compile definitions, and the project's root on the include path.
find_package(GTest REQUIRED)

set(PLX_SANDBOX ${PROJECT_SOURCE_DIR}/scripts/sandbox)

function(plx_add_gtest name)
  cmake_parse_arguments(T "SANDBOX" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Shared test helpers are included as "tests/support/...", also by tests
  # that link none of the project's libraries.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    PLX_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    PLX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(T_SANDBOX)
    add_test(NAME ${name} COMMAND ${PLX_SANDBOX} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND $<TARGET_FILE:${name}>)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "PLX_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()
