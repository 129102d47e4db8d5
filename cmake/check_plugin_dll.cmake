# Checks korvalen_plugin.dll's export table with mingw's objdump (its imports are checked with
# every other Windows binary by check_windows_imports.cmake):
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

message(STATUS "exports ${exports}")
