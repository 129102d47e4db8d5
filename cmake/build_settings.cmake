# The compiled-in settings (version, tracker address, update key, Discord application) live in one
# source file made from src/client_state/build_settings.cpp.in. The default program takes the
# build's cache variables; a program built with other settings (the update test's client
# versions) makes its own copy of that one file and links it in place of the default one.
#
#   korvalen_check_settings(VERSION SITE_URL PUBKEY DISCORD_APP_ID)   stops on a bad value
#   korvalen_settings_source(OUTPUT file VERSION v SITE_URL url PUBKEY_FILE key.pub
#                            [DEPENDS ...])
#       a build step writing the source file, with the key read from a minisign public-key
#       file when the step runs (for keys that another build step makes)
#
# The same file, run with cmake -P, does that step's writing.

function(korvalen_check_settings version site_url pubkey discord_app_id)
  if(NOT version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+(-[0-9A-Za-z.-]+)?(\\+[0-9A-Za-z.-]+)?$")
    message(FATAL_ERROR "KORVALEN_VERSION must be a semantic version, not '${version}'")
  endif()
  # The address stands in a raw string literal: nothing in it may close the literal early.
  if(site_url MATCHES "\\)korvalen\"")
    message(FATAL_ERROR "KORVALEN_SITE_URL must be a plain address, not '${site_url}'")
  endif()
  if(NOT pubkey MATCHES "^[A-Za-z0-9+/=]*$")
    message(FATAL_ERROR "KORVALEN_UPDATE_PUBKEY must be the base64 text of a minisign public-key file")
  endif()
  if(NOT discord_app_id MATCHES "^[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]$")
    message(FATAL_ERROR "KORVALEN_DISCORD_APP_ID must be 19 decimal digits, not '${discord_app_id}'")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED SETTINGS_OUTPUT)
  cmake_policy(VERSION 3.25)
  execute_process(COMMAND base64 -w0 "${SETTINGS_PUBKEY_FILE}"
    OUTPUT_VARIABLE pubkey RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot read the public key ${SETTINGS_PUBKEY_FILE}: ${error}")
  endif()
  # Known by its two lines, not by its size: minisign writes the key id in the comment without
  # leading zeros, so about one key in a hundred makes a shorter file.
  file(READ "${SETTINGS_PUBKEY_FILE}" key_text)
  string(REPEAT "[A-Za-z0-9+/]" 53 key_tail)
  if(NOT key_text MATCHES "^untrusted comment: [^\n]*\nRW[QRST]${key_tail}\n?$")
    message(FATAL_ERROR "${SETTINGS_PUBKEY_FILE} is not a minisign public-key file")
  endif()
  korvalen_check_settings("${SETTINGS_VERSION}" "${SETTINGS_SITE_URL}" "${pubkey}"
                          "${SETTINGS_DISCORD_APP_ID}")
  set(KORVALEN_VERSION "${SETTINGS_VERSION}")
  set(KORVALEN_SITE_URL "${SETTINGS_SITE_URL}")
  set(KORVALEN_UPDATE_PUBKEY "${pubkey}")
  set(KORVALEN_DISCORD_APP_ID "${SETTINGS_DISCORD_APP_ID}")
  # Rewritten only when its text changes, so an unchanged build compiles nothing again.
  configure_file("${SETTINGS_TEMPLATE}" "${SETTINGS_OUTPUT}" @ONLY)
  return()
endif()

set(KORVALEN_SETTINGS_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
set(KORVALEN_SETTINGS_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/../src/client_state/build_settings.cpp.in)

function(korvalen_settings_source)
  cmake_parse_arguments(S "" "OUTPUT;VERSION;SITE_URL;PUBKEY_FILE" "DEPENDS" ${ARGN})
  add_custom_command(OUTPUT ${S_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DSETTINGS_OUTPUT=${S_OUTPUT}
            -DSETTINGS_TEMPLATE=${KORVALEN_SETTINGS_TEMPLATE} -DSETTINGS_VERSION=${S_VERSION}
            -DSETTINGS_SITE_URL=${S_SITE_URL} -DSETTINGS_PUBKEY_FILE=${S_PUBKEY_FILE}
            -DSETTINGS_DISCORD_APP_ID=${KORVALEN_DISCORD_APP_ID} -P ${KORVALEN_SETTINGS_SCRIPT}
    DEPENDS ${KORVALEN_SETTINGS_TEMPLATE} ${KORVALEN_SETTINGS_SCRIPT} ${S_PUBKEY_FILE} ${S_DEPENDS}
    COMMENT "Writing the compiled-in settings of ${S_OUTPUT}"
    VERBATIM)
endfunction()
