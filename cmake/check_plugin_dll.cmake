# Checks korvalen_plugin.dll's export and import tables with mingw's objdump:
cmake_minimum_required(VERSION 3.25)
#   cmake -DDLL=path/korvalen_plugin.dll -P check_plugin_dll.cmake
execute_process(COMMAND x86_64-w64-mingw32-objdump -p ${DLL}
  OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objdump could not read ${DLL}")
endif()

string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" names_part "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z_0-9@]+" entries "${names_part}")
set(exports "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "\\[ *[0-9]+\\] " "" name "${entry}")
  list(APPEND exports ${name})
endforeach()
list(SORT exports)
if(NOT exports STREQUAL "scs_telemetry_init;scs_telemetry_shutdown")
  message(FATAL_ERROR "exports are '${exports}', expected scs_telemetry_init and scs_telemetry_shutdown")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
set(allowed kernel32.dll msvcrt.dll shell32.dll ole32.dll user32.dll advapi32.dll
    api-ms-win-crt-runtime-l1-1-0.dll)
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${import}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll IN_LIST allowed)
    message(FATAL_ERROR "korvalen_plugin.dll needs ${dll}, which is not a system DLL")
  endif()
  message(STATUS "imports ${dll}")
endforeach()
message(STATUS "exports ${exports}")
