# Helpers shared by every folder's CMakeLists.txt, so a folder only lists its files.
#
#   korvalen_library(NAME SOURCES a.cpp b.cpp DEPS other_lib [PUBLIC_DEPS ...])
#   korvalen_tests(NAME SOURCES a_test.cpp DEPS lib [WINDOWS_LOCK name] [WITH_TEST_SERVERS])
#                                                          -> one GoogleTest binary, run by ctest;
#                          under Wine, tests holding the same lock never run at the same time;
#                          WITH_TEST_SERVERS runs each one under Wine inside the host's test
#                          servers (tests/windows), which carry what Windows lacks (HTTPS on
#                          OpenSSL)
#   korvalen_bench(NAME SOURCES x_bench.cpp DEPS lib [WINDOWS])
#                                                          -> a Google Benchmark program; WINDOWS
#                          also builds it in the Windows run (when the host build has benchmarks)
#   korvalen_fuzz(NAME SOURCES x_fuzz.cpp DEPS lib)        -> a libFuzzer target (fuzz builds only)

# Designated initialisers that leave optional members out are the normal way to build records.
# g++ 12 reports out-of-bounds moves inside libstdc++'s own vector code once optimised (known
# false positives of that release); they stay warnings so they cannot break an optimised build.
set(KORVALEN_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND KORVALEN_WARNINGS -Wno-error=array-bounds -Wno-error=stringop-overflow
       -Wno-error=restrict)
endif()

# A test program's own code is built for a short build rather than a fast run: at -O1 where the
# build type optimises, with line tables only for debug information, which is what a failure's
# stack and a sanitizer's report need. On one core that takes the largest test file from 22 s to
# 10 s, and test code is most of what the build compiles; the code under test keeps the build
# type's flags.
set(KORVALEN_TEST_CODE_OPTIONS
    $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>
    $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
function(korvalen_test_code)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE ${KORVALEN_TEST_CODE_OPTIONS})
  endforeach()
endfunction()

# Every test file starts from one precompiled header per build: GoogleTest and the standard
# headers the tests share. Parsing them again cost each of the ninety-odd test files one to two
# seconds, a third of a small file's compile, in each of the four builds that compile the tests.
# It is built with the test programs' own options, which is what lets each of them take it as it
# is (GCC refuses a header compiled under other macros, and -Werror makes that a failure).
set(KORVALEN_TEST_HEADERS <gtest/gtest.h> <algorithm> <array> <atomic> <chrono> <cstdint>
    <filesystem> <fstream> <functional> <limits> <map> <mutex> <optional> <set> <string>
    <string_view> <thread> <vector>)
function(korvalen_test_headers)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/korvalen_test_headers.cpp
       CONTENT "// Compiles the test programs' shared header once.\n")
  add_library(korvalen_test_headers OBJECT ${CMAKE_BINARY_DIR}/korvalen_test_headers.cpp)
  target_compile_options(korvalen_test_headers PRIVATE ${KORVALEN_WARNINGS})
  korvalen_test_code(korvalen_test_headers)
  target_link_libraries(korvalen_test_headers PRIVATE GTest::gmock GTest::gtest)
  target_precompile_headers(korvalen_test_headers PRIVATE ${KORVALEN_TEST_HEADERS})
endfunction()

# A Windows program carries its C and C++ runtimes, so it imports nothing but system DLLs.
if(KORVALEN_WINDOWS)
  set(KORVALEN_PROGRAM_LINK_OPTIONS -static -static-libgcc -static-libstdc++)
else()
  set(KORVALEN_PROGRAM_LINK_OPTIONS "")
endif()

function(korvalen_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${KORVALEN_SOURCE_ROOT}/src)
  target_compile_options(${name} PRIVATE ${KORVALEN_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

function(korvalen_tests name)
  cmake_parse_arguments(A "WITH_TEST_SERVERS" "WINDOWS_LOCK" "SOURCES;DEPS" ${ARGN})
  if(NOT KORVALEN_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${KORVALEN_SOURCE_ROOT}/src ${KORVALEN_SOURCE_ROOT})
  target_compile_options(${name} PRIVATE ${KORVALEN_WARNINGS})
  korvalen_test_code(${name})
  target_precompile_headers(${name} REUSE_FROM korvalen_test_headers)
  target_link_libraries(${name} PRIVATE ${A_DEPS} korvalen_test_support GTest::gmock GTest::gtest_main)
  target_link_options(${name} PRIVATE ${KORVALEN_PROGRAM_LINK_OPTIONS})
  if(KORVALEN_WINDOWS)
    # Beside the other Windows programs; under Wine through the cross-compiling emulator.
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    if(A_WITH_TEST_SERVERS AND KORVALEN_WINDOWS_TEST_SERVERS)
      # The listing of the tests and every test run under Wine inside the host's servers.
      set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
        "${KORVALEN_WINDOWS_TEST_SERVERS};${CMAKE_CROSSCOMPILING_EMULATOR}")
    endif()
  endif()
  set(properties TIMEOUT 120)
  if(KORVALEN_WINDOWS AND A_WINDOWS_LOCK)
    list(APPEND properties RESOURCE_LOCK ${A_WINDOWS_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

function(korvalen_bench name)
  cmake_parse_arguments(A "WINDOWS" "" "SOURCES;DEPS" ${ARGN})
  if(KORVALEN_WINDOWS)
    if(NOT KORVALEN_WINDOWS_BENCH OR NOT A_WINDOWS)
      return()
    endif()
  elseif(NOT KORVALEN_BUILD_BENCH)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${KORVALEN_SOURCE_ROOT}/src ${KORVALEN_SOURCE_ROOT})
  target_compile_options(${name} PRIVATE ${KORVALEN_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} korvalen_test_support benchmark::benchmark)
  target_link_options(${name} PRIVATE ${KORVALEN_PROGRAM_LINK_OPTIONS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

function(korvalen_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT KORVALEN_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${KORVALEN_SOURCE_ROOT}/src ${KORVALEN_SOURCE_ROOT})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined
    -fno-sanitize-recover=all)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  # The fuzz stage builds the targets and what they link, not every library of the tree.
  if(NOT TARGET korvalen_fuzzers)
    add_custom_target(korvalen_fuzzers)
  endif()
  add_dependencies(korvalen_fuzzers ${name})
endfunction()
