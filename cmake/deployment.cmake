# Deployment values: compiled into the binary, never read at run time.
set(QOS_PANEL_URL "https://panel.example.com/" CACHE STRING "The panel's root address")
set(QOS_UPDATE_ENDPOINT "" CACHE STRING "Update endpoint (default: the panel's origin + /downloads/latest.json)")
set(QOS_UPDATE_PUBKEY "" CACHE STRING "Release-signing public key: base64 of the minisign public key file")
set(QOS_VERSION "0.5.0" CACHE STRING "The shell's version")
set(QOS_OPENER_PROGRAM "/usr/bin/xdg-open" CACHE STRING "Program that opens addresses in the system's handlers")
set(QOS_PKEXEC_PROGRAM "/usr/bin/pkexec" CACHE STRING "Program that runs a command as the administrator after asking")
set(QOS_UPDATE_MAX_MANIFEST_BYTES 1048576 CACHE STRING "Largest update manifest the shell reads")
set(QOS_UPDATE_MAX_PACKAGE_BYTES 536870912 CACHE STRING "Largest release package the shell downloads")
set(QOS_UPDATE_STALL_SECONDS 60 CACHE STRING "An update transfer slower than 10 bytes/s for this long fails")
set(QOS_UPDATE_LOCK_WAIT_SECONDS 300 CACHE STRING "An installation that waits this long for another one fails")
foreach(var QOS_UPDATE_MAX_MANIFEST_BYTES QOS_UPDATE_MAX_PACKAGE_BYTES QOS_UPDATE_STALL_SECONDS
            QOS_UPDATE_LOCK_WAIT_SECONDS)
  string(LENGTH "${${var}}" digits)
  if(NOT ${var} MATCHES "^[1-9][0-9]*$" OR digits GREATER 12)
    message(FATAL_ERROR "${var} must be a positive whole number, got '${${var}}'")
  endif()
endforeach()
set(QOS_EXTRA_TRUSTED_CERT "" CACHE FILEPATH "PEM of one extra trusted certificate (test and demo builds only)")

# A shell with the placeholder panel, no release key or a version it cannot
# read never works or never updates; such values are refused unless a test or
# demo build asks for them on purpose (`make build` does).
option(QOS_REFUSE_UNUSABLE "Refuse a placeholder panel address, an empty public key or a version that is not semantic" ON)
set(QOS_PLACEHOLDER_PANEL_URL "https://panel.example.com/")
set(QOS_SEMVER_REGEX "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(-(0|[1-9][0-9]*|[0-9]*[a-zA-Z-][0-9a-zA-Z-]*)(\\.(0|[1-9][0-9]*|[0-9]*[a-zA-Z-][0-9a-zA-Z-]*))*)?(\\+[0-9a-zA-Z-]+(\\.[0-9a-zA-Z-]+)*)?$")

function(qos_check_panel_url what panel_url)
  if(NOT panel_url MATCHES "^https://[^/]+/$")
    message(FATAL_ERROR "${what}: QOS_PANEL_URL must be an https root address ending in '/', got '${panel_url}'")
  endif()
endfunction()

#   qos_check_deployment(WHAT panel_url pubkey version)
function(qos_check_deployment what panel_url pubkey version)
  qos_check_panel_url("${what}" "${panel_url}")
  if(NOT QOS_REFUSE_UNUSABLE)
    return()
  endif()
  set(problems)
  if(panel_url STREQUAL QOS_PLACEHOLDER_PANEL_URL)
    list(APPEND problems "QOS_PANEL_URL is the placeholder '${panel_url}': set the panel's own address")
  endif()
  if(pubkey STREQUAL "")
    list(APPEND problems "QOS_UPDATE_PUBKEY is empty: a shell without the release key can never update")
  endif()
  if(NOT version MATCHES "${QOS_SEMVER_REGEX}")
    list(APPEND problems "QOS_VERSION '${version}' is not a semantic version such as 0.5.1")
  endif()
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "${what}:\n  ${text}\n(test and demo builds that want such a shell pass -DQOS_REFUSE_UNUSABLE=OFF)")
  endif()
endfunction()

qos_check_deployment("the shell" "${QOS_PANEL_URL}" "${QOS_UPDATE_PUBKEY}" "${QOS_VERSION}")
string(REGEX REPLACE "/$" "" QOS_PANEL_ORIGIN "${QOS_PANEL_URL}")
if(QOS_UPDATE_ENDPOINT STREQUAL "")
  set(QOS_UPDATE_ENDPOINT_VALUE "${QOS_PANEL_ORIGIN}/downloads/latest.json")
else()
  set(QOS_UPDATE_ENDPOINT_VALUE "${QOS_UPDATE_ENDPOINT}")
endif()

# A shell refuses an update endpoint in clear at every start, unless its
# updater is told to accept plain transport: a test build's choice alone.
option(QOS_UPDATE_DANGEROUS_INSECURE_TRANSPORT
       "Let the updater fetch over plain http (its dangerousInsecureTransportProtocol); test builds only" OFF)
if(QOS_UPDATE_DANGEROUS_INSECURE_TRANSPORT)
  set(QOS_UPDATE_INSECURE_TRANSPORT_VALUE true)
else()
  set(QOS_UPDATE_INSECURE_TRANSPORT_VALUE false)
  if(NOT QOS_UPDATE_ENDPOINT_VALUE MATCHES "^https://")
    message(FATAL_ERROR "the shell: QOS_UPDATE_ENDPOINT must be an https address, got "
                        "'${QOS_UPDATE_ENDPOINT_VALUE}': a shell refuses an endpoint in clear at every "
                        "start and never updates (a test build that serves releases over plain http "
                        "passes -DQOS_UPDATE_DANGEROUS_INSECURE_TRANSPORT=ON)")
  endif()
endif()

set(QOS_EXTRA_TRUSTED_CERT_PEM "")
if(NOT QOS_EXTRA_TRUSTED_CERT STREQUAL "")
  file(READ "${QOS_EXTRA_TRUSTED_CERT}" QOS_EXTRA_TRUSTED_CERT_PEM)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QOS_EXTRA_TRUSTED_CERT}")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/deployment_values.h.in
               ${CMAKE_BINARY_DIR}/generated/deployment/deployment_values.h @ONLY)
