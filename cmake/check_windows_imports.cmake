# Checks that every program and DLL of a Windows build imports only DLLs that every Windows
# installation has (the C++ runtime and the client's libraries are linked in statically):
#   cmake -DFOLDER=build/windows [-DREQUIRED=bin/a.dll;bin/b.exe] -P check_windows_imports.cmake
# REQUIRED names files (relative to FOLDER) that must be among those checked.
cmake_minimum_required(VERSION 3.25)
set(system_dlls
  kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll shlwapi.dll ole32.dll oleaut32.dll
  msvcrt.dll ws2_32.dll crypt32.dll bcrypt.dll secur32.dll normaliz.dll wldap32.dll
  iphlpapi.dll userenv.dll version.dll dbghelp.dll comctl32.dll)

file(GLOB_RECURSE binaries LIST_DIRECTORIES false RELATIVE ${FOLDER} ${FOLDER}/*.exe ${FOLDER}/*.dll)
# CMake's own compiler probes and the Wine prefix (Wine's DLLs) are not the build's products.
list(FILTER binaries EXCLUDE REGEX "(^|/)(CMakeFiles|wine-prefix|wine-home)/")
foreach(required IN LISTS REQUIRED)
  if(NOT required IN_LIST binaries)
    message(FATAL_ERROR "${FOLDER}/${required} is missing")
  endif()
endforeach()

set(bad "")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND x86_64-w64-mingw32-objdump -p ${FOLDER}/${binary}
    OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "objdump could not read ${FOLDER}/${binary}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  set(names "")
  foreach(import IN LISTS imports)
    string(REPLACE "DLL Name: " "" dll "${import}")
    string(STRIP "${dll}" dll)
    string(TOLOWER "${dll}" dll)
    list(APPEND names ${dll})
    if(NOT dll IN_LIST system_dlls AND NOT dll MATCHES "^api-ms-win-crt-[a-z]+-l1-1-0\\.dll$")
      list(APPEND bad "${binary} imports ${dll}")
    endif()
  endforeach()
  list(JOIN names " " names)
  message(STATUS "${binary}: ${names}")
endforeach()
if(bad)
  list(JOIN bad "\n  " bad)
  message(FATAL_ERROR "not system DLLs:\n  ${bad}")
endif()
list(LENGTH binaries count)
message(STATUS "${count} Windows programs and libraries import only system DLLs")
