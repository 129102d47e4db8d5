# The resources of the client's Windows program (Windows run only): icon group 32512 with the six
# sizes made from web/logo.svg at build time, the version information from KORVALEN_VERSION, and
# the manifest (common controls 6, per-monitor DPI awareness, UTF-8 as the active code page).
#
# A program takes them by linking the object library:
#   target_link_libraries(korvalen PRIVATE korvalen_exe_resources)
# A program carries at most one set (one icon 32512, one manifest 1, one version block).
enable_language(RC)

set(resources_dir ${KORVALEN_SOURCE_ROOT}/src/app/resources)
set(resources_out ${CMAKE_BINARY_DIR}/generated/resources)
set(KORVALEN_ICON_FILE ${resources_out}/korvalen.ico)
set(KORVALEN_MANIFEST_FILE ${resources_dir}/korvalen.manifest)

add_custom_command(OUTPUT ${KORVALEN_ICON_FILE}
  COMMAND sh ${resources_dir}/make_icon.sh ${KORVALEN_SOURCE_ROOT}/web/logo.svg
          ${KORVALEN_ICON_FILE} ${resources_out}/icon-images
  DEPENDS ${resources_dir}/make_icon.sh ${KORVALEN_SOURCE_ROOT}/web/logo.svg
  COMMENT "Making the program's icon from the logo"
  VERBATIM)
add_custom_target(korvalen_exe_icon DEPENDS ${KORVALEN_ICON_FILE})

# The numeric version fields hold major, minor and patch; a pre-release or build text stays in
# the version texts only.
if(NOT KORVALEN_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)([-+].*)?$")
  message(FATAL_ERROR "KORVALEN_VERSION \"${KORVALEN_VERSION}\" is not a semantic version (major.minor.patch)")
endif()
foreach(part 1 2 3)
  if(CMAKE_MATCH_${part} GREATER 65535)
    message(FATAL_ERROR "KORVALEN_VERSION \"${KORVALEN_VERSION}\": a version resource holds numbers up to 65535")
  endif()
endforeach()
set(KORVALEN_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
configure_file(${resources_dir}/korvalen.rc.in ${resources_out}/korvalen.rc @ONLY)

add_library(korvalen_exe_resources OBJECT ${resources_out}/korvalen.rc)
# windres reads the icon when it compiles the script.
set_source_files_properties(${resources_out}/korvalen.rc PROPERTIES
  OBJECT_DEPENDS "${KORVALEN_ICON_FILE};${KORVALEN_MANIFEST_FILE}")
add_dependencies(korvalen_exe_resources korvalen_exe_icon)
