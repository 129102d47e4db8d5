# The resources of the client's Windows program (Windows run only): icon group 32512 with the six
# sizes made from web/logo.svg at build time, the version information from KORVALEN_VERSION, and
# the manifest (common controls 6, per-monitor DPI awareness, UTF-8 as the active code page, paths
# past 260 characters where the system allows them).
#
# A program takes them by linking the object library:
#   target_link_libraries(korvalen PRIVATE korvalen_exe_resources)
# (or one made for another version with korvalen_exe_resources_library, below).
# A program carries at most one set (one icon 32512, one manifest 1, one version block).
enable_language(RC)

set(KORVALEN_RESOURCES_DIR ${KORVALEN_SOURCE_ROOT}/src/app/resources)
set(KORVALEN_RESOURCES_OUT ${CMAKE_BINARY_DIR}/generated/resources)
set(KORVALEN_ICON_FILE ${KORVALEN_RESOURCES_OUT}/korvalen.ico)
set(KORVALEN_MANIFEST_FILE ${KORVALEN_RESOURCES_DIR}/korvalen.manifest)

add_custom_command(OUTPUT ${KORVALEN_ICON_FILE}
  COMMAND sh ${KORVALEN_RESOURCES_DIR}/make_icon.sh ${KORVALEN_SOURCE_ROOT}/web/logo.svg
          ${KORVALEN_ICON_FILE} ${KORVALEN_RESOURCES_OUT}/icon-images
  DEPENDS ${KORVALEN_RESOURCES_DIR}/make_icon.sh ${KORVALEN_SOURCE_ROOT}/web/logo.svg
  COMMENT "Making the program's icon from the logo"
  VERBATIM)
add_custom_target(korvalen_exe_icon DEPENDS ${KORVALEN_ICON_FILE})

# korvalen_exe_resources_library(NAME VERSION): an object library with the icon, the manifest and
# the version information of VERSION. The numeric version fields hold major, minor and patch; a
# pre-release or build text stays in the version texts only.
function(korvalen_exe_resources_library name version)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)([-+].*)?$")
    message(FATAL_ERROR "KORVALEN_VERSION \"${version}\" is not a semantic version (major.minor.patch)")
  endif()
  foreach(part 1 2 3)
    if(CMAKE_MATCH_${part} GREATER 65535)
      message(FATAL_ERROR "KORVALEN_VERSION \"${version}\": a version resource holds numbers up to 65535")
    endif()
  endforeach()
  set(KORVALEN_VERSION ${version})
  set(KORVALEN_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
  set(script ${KORVALEN_RESOURCES_OUT}/${name}.rc)
  configure_file(${KORVALEN_RESOURCES_DIR}/korvalen.rc.in ${script} @ONLY)
  add_library(${name} OBJECT ${script})
  # windres reads the icon when it compiles the script.
  set_source_files_properties(${script} PROPERTIES
    OBJECT_DEPENDS "${KORVALEN_ICON_FILE};${KORVALEN_MANIFEST_FILE}")
  add_dependencies(${name} korvalen_exe_icon)
endfunction()

korvalen_exe_resources_library(korvalen_exe_resources ${KORVALEN_VERSION})
