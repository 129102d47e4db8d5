# Writes OUTPUT, a C++ file holding the bytes of TELEMETRY_DLL and PLUGIN_DLL as the two rows of
# the carried-plugin table, in that order. Nothing is rewritten when OUTPUT is newer than both
# libraries and this script.
foreach(input ${TELEMETRY_DLL} ${PLUGIN_DLL})
  if(NOT EXISTS ${input})
    message(FATAL_ERROR "${input} was not built")
  endif()
endforeach()
set(first_line "// Generated at build time from ${TELEMETRY_DLL} and ${PLUGIN_DLL}.")
set(previous_line "")
if(EXISTS ${OUTPUT})
  file(STRINGS ${OUTPUT} previous_line LIMIT_COUNT 1)
endif()
if(previous_line STREQUAL first_line
   AND NOT ${TELEMETRY_DLL} IS_NEWER_THAN ${OUTPUT}
   AND NOT ${PLUGIN_DLL} IS_NEWER_THAN ${OUTPUT}
   AND NOT ${CMAKE_CURRENT_LIST_FILE} IS_NEWER_THAN ${OUTPUT})
  return()
endif()

function(byte_array file var)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" length)
  if(length EQUAL 0)
    message(FATAL_ERROR "${file} is empty")
  endif()
  # 32 bytes per line keeps the generated file readable by editors and compilers alike.
  string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${var} "${bytes}" PARENT_SCOPE)
endfunction()

byte_array(${TELEMETRY_DLL} telemetry)
byte_array(${PLUGIN_DLL} plugin)
file(WRITE ${OUTPUT}.tmp "${first_line}
#include \"payload/carried_plugins.hpp\"

namespace korvalen::payload {
namespace {

const unsigned char kTelemetry[] = {
${telemetry}
};

const unsigned char kPlugin[] = {
${plugin}
};

const CarriedPlugin kRows[] = {
    {\"scs-telemetry.dll\", std::string_view(reinterpret_cast<const char*>(kTelemetry), sizeof kTelemetry)},
    {\"korvalen_plugin.dll\", std::string_view(reinterpret_cast<const char*>(kPlugin), sizeof kPlugin)},
};

}  // namespace

std::span<const CarriedPlugin> carried_plugins() { return kRows; }

}  // namespace korvalen::payload
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
