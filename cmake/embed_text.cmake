# Turns text files (page scripts, assets) into std::string_view constants of a
# generated header, so scripts stay real files that can be linted and tested.
#
#   qos_embed_text(TARGET custom_target HEADER name.h NAMESPACE ns FILES a.js b.js)
#
# Each file becomes `k<CamelName>` (fresco.js -> kFresco, main_window.js ->
# kMainWindow) in the given namespace; the header is reachable as
# "embedded/<name.h>" under ${CMAKE_BINARY_DIR}/generated; targets that
# include it depend on the custom target.
function(qos_embed_text)
  cmake_parse_arguments(E "" "TARGET;HEADER;NAMESPACE" "FILES" ${ARGN})
  set(out_dir ${CMAKE_BINARY_DIR}/generated/embedded)
  set(out ${out_dir}/${E_HEADER})
  set(inputs)
  foreach(f ${E_FILES})
    get_filename_component(abs ${f} ABSOLUTE)
    list(APPEND inputs ${abs})
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DNS=${E_NAMESPACE} "-DINPUTS=${inputs}"
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_text_run.cmake
    DEPENDS ${inputs} ${PROJECT_SOURCE_DIR}/cmake/embed_text_run.cmake
    VERBATIM)
  add_custom_target(${E_TARGET} DEPENDS ${out})
endfunction()
