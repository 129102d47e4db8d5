# The Windows products (korvalen_plugin.dll, the stand-in scs-telemetry.dll and the Windows tests)
# come from a second CMake run of this same tree with the mingw-w64 toolchain, as an external
# project of the host build, so one build command makes everything. Its programs land in
# ${CMAKE_BINARY_DIR}/windows/bin. Its first configure builds the client's C libraries for
# Windows into a cache shared by every build of this machine (cmake/windows_libraries.cmake).
include(ExternalProject)

set(KORVALEN_WINDOWS_JOBS 4 CACHE STRING "Parallel jobs of the Windows sub-build")
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(korvalen_cache_default $ENV{XDG_CACHE_HOME}/korvalen)
else()
  set(korvalen_cache_default $ENV{HOME}/.cache/korvalen)
endif()
set(KORVALEN_WINDOWS_DEPS_CACHE ${korvalen_cache_default} CACHE PATH
    "Where the Windows builds of curl, libsodium, zlib and libzip are kept, shared by every build of this machine")

# The Windows tests that talk to servers run inside a host program that starts them.
if(KORVALEN_BUILD_TESTS)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/windows ${CMAKE_BINARY_DIR}/tests/windows)
endif()

# One configure gives both programs the same settings: every KORVALEN_ cache setting of this
# build reaches the Windows run, except those that only concern the host build or its link to
# the Windows run. A changed setting configures the Windows run again.
set(host_only KORVALEN_WITH_WINDOWS KORVALEN_WINDOWS_BIN_DIR KORVALEN_SANITIZE KORVALEN_FUZZ
    KORVALEN_BUILD_BENCH KORVALEN_BUILD_APP KORVALEN_SANITIZE_THREAD)
set(korvalen_windows_settings "")
get_cmake_property(cache_names CACHE_VARIABLES)
foreach(name IN LISTS cache_names)
  if(NOT name MATCHES "^KORVALEN_" OR name IN_LIST host_only)
    continue()
  endif()
  get_property(type CACHE ${name} PROPERTY TYPE)
  if(type STREQUAL "INTERNAL" OR type STREQUAL "STATIC")
    continue()
  endif()
  list(APPEND korvalen_windows_settings "-D${name}:${type}=${${name}}")
endforeach()
set(KORVALEN_WINDOWS_SETTINGS ${korvalen_windows_settings} CACHE INTERNAL
    "The settings handed to the Windows run")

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
  CMAKE_CACHE_ARGS
    ${korvalen_windows_settings}
    -DKORVALEN_WINDOWS_TEST_SERVERS:FILEPATH=${CMAKE_BINARY_DIR}/tests/windows/korvalen_windows_test_servers
    -DKORVALEN_MINISIGN_VECTORS_DIR:PATH=${KORVALEN_MINISIGN_VECTORS_DIR}
    -DKORVALEN_WINDOWS_BENCH:BOOL=${KORVALEN_BUILD_BENCH}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel ${KORVALEN_WINDOWS_JOBS}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${KORVALEN_PLUGIN_DLL}
  # The first configure builds the libraries: show its progress as it goes.
  USES_TERMINAL_CONFIGURE ON
  USES_TERMINAL_BUILD ON)
# The client embeds the libraries this run makes. Its folder was added before this file, when the
# run did not exist yet, so the order is set here.
add_dependencies(carried_plugins_embed korvalen_windows)
# The Windows tests compile in the minisign vectors signed here and run inside the host's servers.
if(TARGET minisign_vectors)
  add_dependencies(korvalen_windows minisign_vectors)
endif()
if(TARGET korvalen_windows_test_servers)
  add_dependencies(korvalen_windows korvalen_windows_test_servers)
endif()
# The telemetry pass of both systems side by side needs the Windows benchmark.
if(TARGET bench_telemetry_pass)
  add_dependencies(bench_telemetry_pass korvalen_windows)
endif()
if(TARGET bench_save_placing)
  add_dependencies(bench_save_placing korvalen_windows)
endif()

if(KORVALEN_BUILD_TESTS)
  # The export table of the in-game plugin: exactly the two SDK entry points.
  add_test(NAME korvalen_plugin_dll_exports
    COMMAND ${CMAKE_COMMAND} -DDLL=${KORVALEN_PLUGIN_DLL}
            -P ${CMAKE_SOURCE_DIR}/cmake/check_plugin_dll.cmake)
  # Every program and library of the Windows run imports nothing but system DLLs: the C++
  # runtime and the client's libraries are linked in.
  add_test(NAME korvalen_windows_imports
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${KORVALEN_WINDOWS_BUILD}
            -DREQUIRED=bin/korvalen.exe$<SEMICOLON>bin/korvalen_plugin.dll$<SEMICOLON>bin/scs-telemetry.dll$<SEMICOLON>bin/windows_libraries_test.exe
            -P ${CMAKE_SOURCE_DIR}/cmake/check_windows_imports.cmake)
  # The libraries' cache: hit without apt, never taking a stopped build for a finished one.
  add_test(NAME korvalen_windows_deps_cache
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/windows/deps_cache_test.sh
            ${CMAKE_SOURCE_DIR}/cmake/windows_deps.sh ${KORVALEN_WINDOWS_DEPS_CACHE}
            ${CMAKE_SOURCE_DIR}/cmake/mingw-w64.cmake)
  # The WebView2 SDK's cache: one restore when cold, nothing asked when warm, nothing half-made.
  add_test(NAME webview2_sdk_cache
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/windows/webview2_sdk_cache_test.sh
            ${CMAKE_SOURCE_DIR}/cmake/webview2_sdk.cmake)
  # The Windows run holds the same settings as this build.
  add_test(NAME korvalen_windows_settings
    COMMAND ${CMAKE_COMMAND} -DCACHE=${KORVALEN_WINDOWS_BUILD}/CMakeCache.txt
            "-DSETTINGS=${korvalen_windows_settings}"
            -P ${CMAKE_SOURCE_DIR}/cmake/check_windows_settings.cmake)
  if(KORVALEN_X86_64_HOST)
    # Every Windows test under Wine, with the prefix and its HOME inside the build folder.
    add_test(NAME korvalen_windows_tests
      COMMAND ${CMAKE_SOURCE_DIR}/cmake/run_wine_tests.sh ${KORVALEN_WINDOWS_BUILD}
              ${KORVALEN_WINDOWS_JOBS})
    set_tests_properties(korvalen_windows_tests PROPERTIES TIMEOUT 2400)
  else()
    add_test(NAME korvalen_windows_tests
      COMMAND ${CMAKE_COMMAND} -E echo
        "skipped: Wine runs the x86-64 Windows tests only on an x86-64 host (KORVALEN_X86_64_HOST is off)")
    set_tests_properties(korvalen_windows_tests PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: ")
  endif()
endif()
