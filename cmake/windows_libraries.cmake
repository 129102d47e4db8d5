# The Windows build's libraries, under the same target names the host build gets from Debian's
# packages, so a folder links the same targets on both sides:
#
#   nlohmann_json::nlohmann_json, fmt::fmt   header-only, through a private include folder
#   cpp_httplib                              header-only (from its source package), for the
#                                            tests' fake servers
#   ZLIB::ZLIB, PkgConfig::SODIUM, CURL::libcurl, PkgConfig::LIBZIP
#                                            static libraries built from Debian's source packages
#                                            by windows_deps.sh, cached outside the build tree
#   benchmark::benchmark                     likewise, only for the Windows benchmarks
#
# find_package(CURL) and find_package(ZLIB) find these too (their cache variables are set).

# A private include folder exposing only the header-only libraries keeps /usr/include (and its
# glibc headers) off the cross compiler's path.
set(KORVALEN_MINGW_INCLUDE ${CMAKE_BINARY_DIR}/mingw-include)
file(MAKE_DIRECTORY ${KORVALEN_MINGW_INCLUDE})
foreach(header_folder nlohmann fmt)
  file(CREATE_LINK /usr/include/${header_folder} ${KORVALEN_MINGW_INCLUDE}/${header_folder} SYMBOLIC)
endforeach()
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${KORVALEN_MINGW_INCLUDE})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
set_target_properties(fmt::fmt PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${KORVALEN_MINGW_INCLUDE}
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

if(NOT KORVALEN_WINDOWS_DEPS_CACHE)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(KORVALEN_WINDOWS_DEPS_CACHE $ENV{XDG_CACHE_HOME}/korvalen)
  else()
    set(KORVALEN_WINDOWS_DEPS_CACHE $ENV{HOME}/.cache/korvalen)
  endif()
endif()
if(NOT KORVALEN_WINDOWS_JOBS)
  set(KORVALEN_WINDOWS_JOBS 4)
endif()

set(deps_script ${CMAKE_CURRENT_LIST_DIR}/windows_deps.sh)
set(deps_extra "")
if(KORVALEN_WINDOWS_BENCH)
  set(deps_extra benchmark)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${deps_script})
message(STATUS "Windows libraries: cache in ${KORVALEN_WINDOWS_DEPS_CACHE}")
execute_process(
  COMMAND sh ${deps_script} ${KORVALEN_WINDOWS_DEPS_CACHE} ${KORVALEN_WINDOWS_JOBS}
          ${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake ${deps_extra}
  OUTPUT_VARIABLE prefixes
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "Windows libraries: building them from Debian's source packages failed (see above)")
endif()
string(REGEX MATCHALL "[a-z]+=[^\n]+" prefixes "${prefixes}")
foreach(line IN LISTS prefixes)
  string(REGEX REPLACE "=.*" "" name "${line}")
  string(REGEX REPLACE "^[a-z]+=" "" prefix "${line}")
  set(prefix_${name} ${prefix})
endforeach()
foreach(name zlib libsodium curl libzip httplib ${deps_extra})
  if(NOT prefix_${name})
    message(FATAL_ERROR "Windows libraries: no ${name} from ${deps_script}")
  endif()
  message(STATUS "Windows libraries: ${name} in ${prefix_${name}}")
endforeach()

function(korvalen_windows_library target prefix archive)
  cmake_parse_arguments(A "" "" "DEFINITIONS;LINK" ${ARGN})
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${prefix}/lib/${archive}
    INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include
    INTERFACE_COMPILE_DEFINITIONS "${A_DEFINITIONS}"
    INTERFACE_LINK_LIBRARIES "${A_LINK}")
endfunction()

korvalen_windows_library(ZLIB::ZLIB ${prefix_zlib} libz.a)
# Static builds: the headers must not declare the functions as imported from a DLL.
korvalen_windows_library(PkgConfig::SODIUM ${prefix_libsodium} libsodium.a
  DEFINITIONS SODIUM_STATIC=1
  LINK advapi32)
# Schannel needs the security, certificate and crypto-provider libraries; Winsock for sockets;
# normaliz for international host names.
korvalen_windows_library(CURL::libcurl ${prefix_curl} libcurl.a
  DEFINITIONS CURL_STATICLIB
  LINK ZLIB::ZLIB ws2_32 crypt32 bcrypt secur32 advapi32 normaliz)
# libzip's Windows crypto (AES archives) uses bcrypt.
korvalen_windows_library(PkgConfig::LIBZIP ${prefix_libzip} libzip.a
  DEFINITIONS ZIP_STATIC
  LINK ZLIB::ZLIB bcrypt advapi32)

if(KORVALEN_WINDOWS_BENCH)
  # Google Benchmark's Windows code asks the shell API for the machine's description.
  korvalen_windows_library(benchmark::benchmark ${prefix_benchmark} libbenchmark.a
    DEFINITIONS BENCHMARK_STATIC_DEFINE
    LINK shlwapi)
endif()

# cpp-httplib (the tests' fake servers), header-only, with gzip and without OpenSSL.
add_library(cpp_httplib INTERFACE)
target_include_directories(cpp_httplib SYSTEM INTERFACE ${prefix_httplib}/include)
target_compile_definitions(cpp_httplib INTERFACE CPPHTTPLIB_ZLIB_SUPPORT)
target_link_libraries(cpp_httplib INTERFACE ZLIB::ZLIB ws2_32)

set(CURL_INCLUDE_DIR ${prefix_curl}/include CACHE PATH "curl built for Windows" FORCE)
set(CURL_LIBRARY ${prefix_curl}/lib/libcurl.a CACHE FILEPATH "curl built for Windows" FORCE)
set(ZLIB_INCLUDE_DIR ${prefix_zlib}/include CACHE PATH "zlib built for Windows" FORCE)
set(ZLIB_LIBRARY ${prefix_zlib}/lib/libz.a CACHE FILEPATH "zlib built for Windows" FORCE)
