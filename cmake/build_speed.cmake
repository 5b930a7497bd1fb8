# Build time of the targets only the tests use (the sanitized core and the
# unit tests): their code is compiled once more for the tests and shipped
# nowhere, so it may be compiled in batches of files (one parse and one copy
# of each template instantiation per batch instead of per file) and against
# precompiled headers. The shipped programs' targets are left as they are.
#
# Off with -DQOS_FAST_TEST_BUILD=OFF, e.g. to see a file compiled on its own.
# Precompiled headers stay off when ccache is the compiler launcher: the
# cache then serves each file, and it would need its own settings (and
# -fpch-preprocess) to cache a build that uses them.
option(QOS_FAST_TEST_BUILD "Compile the test-only targets in batches, with precompiled headers" ON)

#   qos_test_build_speed(target [BATCH n] [HEADERS <a> ...] [SEPARATE file ...])
# BATCH compiles the files n at a time; SEPARATE names files compiled on
# their own: they define a helper of the same name as another file in an
# unnamed namespace. HEADERS are precompiled for every file of the target.
function(qos_test_build_speed target)
  cmake_parse_arguments(S "" "BATCH" "HEADERS;SEPARATE" ${ARGN})
  if(NOT QOS_FAST_TEST_BUILD)
    return()
  endif()
  if(S_BATCH)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${S_BATCH})
  endif()
  if(S_SEPARATE)
    set_source_files_properties(${S_SEPARATE} TARGET_DIRECTORY ${target}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  if(S_HEADERS AND NOT CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    target_precompile_headers(${target} PRIVATE ${S_HEADERS})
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
