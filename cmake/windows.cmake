# The Windows products (korvalen_plugin.dll and the Windows tests) come from a second CMake run
# of this same tree with the mingw-w64 toolchain, as an external project of the host build, so
# one build command makes everything. Its programs land in ${CMAKE_BINARY_DIR}/windows/bin.
include(ExternalProject)

set(KORVALEN_WINDOWS_JOBS 4 CACHE STRING "Parallel jobs of the Windows sub-build")

set(KORVALEN_WINDOWS_BUILD ${CMAKE_BINARY_DIR}/windows)
set(KORVALEN_PLUGIN_DLL ${KORVALEN_WINDOWS_BUILD}/bin/korvalen_plugin.dll
    CACHE INTERNAL "The in-game plugin built for Windows, for embedding in the client")

ExternalProject_Add(korvalen_windows
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${KORVALEN_WINDOWS_BUILD}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DKORVALEN_BUILD_TESTS=${KORVALEN_BUILD_TESTS}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel ${KORVALEN_WINDOWS_JOBS}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${KORVALEN_PLUGIN_DLL}
  USES_TERMINAL_BUILD ON)

if(KORVALEN_BUILD_TESTS)
  # The export table and the imports of the DLL: exactly the two SDK entry points, and nothing
  # but system DLLs (the C++ runtime is linked in).
  add_test(NAME korvalen_plugin_dll_exports
    COMMAND ${CMAKE_COMMAND} -DDLL=${KORVALEN_PLUGIN_DLL}
            -P ${CMAKE_SOURCE_DIR}/cmake/check_plugin_dll.cmake)
  # Every Windows test under Wine, with the prefix and its HOME inside the build folder.
  add_test(NAME korvalen_windows_tests
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/run_wine_tests.sh ${KORVALEN_WINDOWS_BUILD})
  set_tests_properties(korvalen_windows_tests PROPERTIES TIMEOUT 300)
endif()
