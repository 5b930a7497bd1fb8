# Build time of the unit tests and the sanitized core only they use: that
# code is compiled for them alone and shipped nowhere, so it is compiled in
# batches of files (one parse of the shared headers and one copy of each
# template instantiation per batch instead of per file). The shipped
# programs' targets are compiled file by file as before. Off with
# -DQOS_FAST_TEST_BUILD=OFF, e.g. to see a file compiled on its own.
option(QOS_FAST_TEST_BUILD "Compile the unit tests and their sanitized core in batches of files" ON)

#   qos_test_build_speed(target BATCH n [SEPARATE file ...])
# SEPARATE names files compiled on their own: they define a helper of the
# same name as another file in an unnamed namespace.
function(qos_test_build_speed target)
  cmake_parse_arguments(S "" "BATCH" "SEPARATE" ${ARGN})
  if(NOT QOS_FAST_TEST_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${S_BATCH})
  if(S_SEPARATE)
    set_source_files_properties(${S_SEPARATE} TARGET_DIRECTORY ${target}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

#   qos_schedule_long_tests_first()
# A clean tree has no record of run times, so ctest would start the tests in
# the order they were added, and the end-to-end tests, which run one at a
# time on the panel's port, would wait behind the short ones. Start that
# chain and the long unit run first; call after every test is added. A
# tree's own recorded times take over once they exist.
function(qos_schedule_long_tests_first)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test ${tests})
    get_test_property(${test} RESOURCE_LOCK lock)
    if(lock MATCHES "panel_port")
      set_tests_properties(${test} PROPERTIES COST 100)
    endif()
  endforeach()
  if(TEST unit_tests)
    set_tests_properties(unit_tests PROPERTIES COST 200)
  endif()
endfunction()
