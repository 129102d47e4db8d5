# Helpers shared by every folder's CMakeLists.txt, so a folder only lists its files.
#
#   korvalen_library(NAME SOURCES a.cpp b.cpp DEPS other_lib [PUBLIC_DEPS ...])
#   korvalen_tests(NAME SOURCES a_test.cpp DEPS lib)       -> one GoogleTest binary, run by ctest
#   korvalen_bench(NAME SOURCES x_bench.cpp DEPS lib)      -> a Google Benchmark program
#   korvalen_fuzz(NAME SOURCES x_fuzz.cpp DEPS lib)        -> a libFuzzer target (fuzz builds only)

# Designated initialisers that leave optional members out are the normal way to build records.
# g++ 12 reports out-of-bounds moves inside libstdc++'s own vector code once optimised (known
# false positives of that release); they stay warnings so they cannot break an optimised build.
set(KORVALEN_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND KORVALEN_WARNINGS -Wno-error=array-bounds -Wno-error=stringop-overflow
       -Wno-error=restrict)
endif()

function(korvalen_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${KORVALEN_SOURCE_ROOT}/src)
  target_compile_options(${name} PRIVATE ${KORVALEN_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

function(korvalen_tests name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT KORVALEN_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${KORVALEN_SOURCE_ROOT}/src ${KORVALEN_SOURCE_ROOT})
  target_compile_options(${name} PRIVATE ${KORVALEN_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} korvalen_test_support GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

function(korvalen_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT KORVALEN_BUILD_BENCH)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${KORVALEN_SOURCE_ROOT}/src ${KORVALEN_SOURCE_ROOT})
  target_compile_options(${name} PRIVATE ${KORVALEN_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} korvalen_test_support benchmark::benchmark)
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
endfunction()
