# Deployment values: compiled into the binary, never read at run time.
set(QOS_PANEL_URL "https://panel.example.com/" CACHE STRING "The panel's root address")
set(QOS_UPDATE_ENDPOINT "" CACHE STRING "Update endpoint (default: the panel's origin + /downloads/latest.json)")
set(QOS_UPDATE_PUBKEY "" CACHE STRING "Release-signing public key: base64 of the minisign public key file")
set(QOS_VERSION "0.5.0" CACHE STRING "The shell's version")
set(QOS_OPENER_PROGRAM "/usr/bin/xdg-open" CACHE STRING "Program that opens addresses in the system's handlers")
set(QOS_EXTRA_TRUSTED_CERT "" CACHE FILEPATH "PEM of one extra trusted certificate (test and demo builds only)")

if(NOT QOS_PANEL_URL MATCHES "^https://[^/]+/$")
  message(FATAL_ERROR "QOS_PANEL_URL must be an https root address ending in '/', got '${QOS_PANEL_URL}'")
endif()
string(REGEX REPLACE "/$" "" QOS_PANEL_ORIGIN "${QOS_PANEL_URL}")
if(QOS_UPDATE_ENDPOINT STREQUAL "")
  set(QOS_UPDATE_ENDPOINT_VALUE "${QOS_PANEL_ORIGIN}/downloads/latest.json")
else()
  set(QOS_UPDATE_ENDPOINT_VALUE "${QOS_UPDATE_ENDPOINT}")
endif()

set(QOS_EXTRA_TRUSTED_CERT_PEM "")
if(NOT QOS_EXTRA_TRUSTED_CERT STREQUAL "")
  file(READ "${QOS_EXTRA_TRUSTED_CERT}" QOS_EXTRA_TRUSTED_CERT_PEM)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QOS_EXTRA_TRUSTED_CERT}")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/deployment_values.h.in
               ${CMAKE_BINARY_DIR}/generated/deployment/deployment_values.h @ONLY)
