# Deployment values: compiled into the binary, never read at run time. The
# list itself is deployment_values.cmake.
set(QOS_DEPLOYMENT_CACHE_VARIABLES)
set(QOS_DEPLOYMENT_COMPILED)
set(QOS_DEPLOYMENT_FIELDS)

function(qos_deployment_value name kind default field doc)
  cmake_parse_arguments(PARSE_ARGV 5 arg "" "COMPILED" "")
  if(kind STREQUAL "FLAG")
    option(${name} "${doc}" ${default})
  elseif(kind STREQUAL "FILE")
    set(${name} "${default}" CACHE FILEPATH "${doc}")
  elseif(kind MATCHES "^(TEXT|BYTES|SECONDS)$")
    set(${name} "${default}" CACHE STRING "${doc}")
  else()
    message(FATAL_ERROR "${name}: unknown kind of deployment value '${kind}'")
  endif()
  set(compiled ${name})
  if(arg_COMPILED)
    set(compiled ${arg_COMPILED})
  elseif(kind STREQUAL "FILE")
    message(FATAL_ERROR "${name}: a FILE value names the variable its text goes in (COMPILED)")
  endif()
  # panel_url -> kPanelUrl
  string(REGEX MATCHALL "[a-z0-9]+" words "${field}")
  set(constant k)
  foreach(word IN LISTS words)
    string(SUBSTRING "${word}" 0 1 first)
    string(SUBSTRING "${word}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    string(APPEND constant "${first}${rest}")
  endforeach()
  set(QOS_DEPLOYMENT_KIND_${compiled} ${kind} PARENT_SCOPE)
  set(QOS_DEPLOYMENT_CONSTANT_${compiled} ${constant} PARENT_SCOPE)
  set(QOS_DEPLOYMENT_CACHE_OF_${compiled} ${name} PARENT_SCOPE)
  set(QOS_DEPLOYMENT_CACHE_VARIABLES ${QOS_DEPLOYMENT_CACHE_VARIABLES} ${name} PARENT_SCOPE)
  set(QOS_DEPLOYMENT_COMPILED ${QOS_DEPLOYMENT_COMPILED} ${compiled} PARENT_SCOPE)
  set(QOS_DEPLOYMENT_FIELDS "${QOS_DEPLOYMENT_FIELDS} \\\n  X(${field}, ${constant})" PARENT_SCOPE)
endfunction()

#   qos_write_deployment_header(PATH)
# deployment_values.h with the compiled variables as they are in the caller's
# scope (a variant has replaced some).
function(qos_write_deployment_header path)
  set(QOS_DEPLOYMENT_CONSTANTS)
  foreach(var IN LISTS QOS_DEPLOYMENT_COMPILED)
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "deployment value ${var} is never set: deployment.cmake works it out from "
                          "${QOS_DEPLOYMENT_CACHE_OF_${var}}")
    endif()
    set(kind ${QOS_DEPLOYMENT_KIND_${var}})
    set(constant ${QOS_DEPLOYMENT_CONSTANT_${var}})
    if(kind STREQUAL "BYTES")
      string(APPEND QOS_DEPLOYMENT_CONSTANTS "inline constexpr std::uint64_t ${constant} = ${${var}};\n")
    elseif(kind STREQUAL "SECONDS")
      string(APPEND QOS_DEPLOYMENT_CONSTANTS "inline constexpr std::uint32_t ${constant} = ${${var}};\n")
    elseif(kind STREQUAL "FLAG")
      set(value false)
      if(${var})
        set(value true)
      endif()
      string(APPEND QOS_DEPLOYMENT_CONSTANTS "inline constexpr bool ${constant} = ${value};\n")
    else()
      string(APPEND QOS_DEPLOYMENT_CONSTANTS
             "inline constexpr std::string_view ${constant} = R\"qosdv(${${var}})qosdv\";\n")
    endif()
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/deployment_values.h.in ${path} @ONLY)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/deployment_values.cmake)

foreach(var IN LISTS QOS_DEPLOYMENT_CACHE_VARIABLES)
  if(QOS_DEPLOYMENT_KIND_${var} MATCHES "^(BYTES|SECONDS)$")
    string(LENGTH "${${var}}" digits)
    if(NOT ${var} MATCHES "^[1-9][0-9]*$" OR digits GREATER 12)
      message(FATAL_ERROR "${var} must be a positive whole number, got '${${var}}'")
    endif()
  endif()
endforeach()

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
if(NOT QOS_UPDATE_DANGEROUS_INSECURE_TRANSPORT AND NOT QOS_UPDATE_ENDPOINT_VALUE MATCHES "^https://")
  message(FATAL_ERROR "the shell: QOS_UPDATE_ENDPOINT must be an https address, got "
                      "'${QOS_UPDATE_ENDPOINT_VALUE}': a shell refuses an endpoint in clear at every "
                      "start and never updates (a test build that serves releases over plain http "
                      "passes -DQOS_UPDATE_DANGEROUS_INSECURE_TRANSPORT=ON)")
endif()

set(QOS_EXTRA_TRUSTED_CERT_PEM "")
if(NOT QOS_EXTRA_TRUSTED_CERT STREQUAL "")
  file(READ "${QOS_EXTRA_TRUSTED_CERT}" QOS_EXTRA_TRUSTED_CERT_PEM)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QOS_EXTRA_TRUSTED_CERT}")
endif()

qos_write_deployment_header(${CMAKE_BINARY_DIR}/generated/deployment/deployment_values.h)

# The cache variables a variant build of the test harness copies from this
# build (tests/e2e/harness.py).
list(JOIN QOS_DEPLOYMENT_CACHE_VARIABLES "\", \"" qos_names)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/deployment/values.json
     CONTENT "{\"cache_variables\": [\"${qos_names}\"]}\n")
