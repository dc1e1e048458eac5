# plx_add_gtest(<name> SOURCES <files...> [LIBS <libs...>] [SANDBOX] [TIMEOUT <s>])
#
# One GoogleTest program, run by CTest as one test of the same name;
# plx_add_gtest_run adds another run of it under a name of its own. SANDBOX runs it through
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
  set(run_args)
  if(T_SANDBOX)
    list(APPEND run_args SANDBOX)
  endif()
  if(T_TIMEOUT)
    list(APPEND run_args TIMEOUT ${T_TIMEOUT})
  endif()
  plx_add_gtest_run(${name} ${name} ${run_args})
endfunction()

# plx_add_gtest_run(<test name> <program> [SANDBOX] [TIMEOUT <s>] [ENV <VAR=VALUE...>])
#
# One CTest test that runs the GoogleTest program <program> (made by
# plx_add_gtest) with the given settings in its environment.
function(plx_add_gtest_run test program)
  cmake_parse_arguments(T "SANDBOX" "TIMEOUT" "ENV" ${ARGN})
  if(T_SANDBOX)
    add_test(NAME ${test} COMMAND ${PLX_SANDBOX} $<TARGET_FILE:${program}>)
  else()
    add_test(NAME ${test} COMMAND $<TARGET_FILE:${program}>)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(env "PLX_BUILD_DIR=${CMAKE_BINARY_DIR}" ${T_ENV})
  set_tests_properties(${test} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
endfunction()
