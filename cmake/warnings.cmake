# Our own code builds warning-free; third-party headers come in as system
# includes through their imported targets. Warnings stop the build only in
# our own builds (`make build` turns this on): a deployer's newer or older
# compiler may warn about things ours does not, and must still get a shell.
option(QOS_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

function(qos_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(QOS_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# GCC 12 at -O3 reports false warnings inside libstdc++'s std::string code
# once it is inlined into some of our files (an overlap for -Wrestrict, an
# uninitialised member of a table of test cases for -Wmaybe-uninitialized);
# the code is fine and later GCC releases no longer warn. Silenced for that
# compiler, that warning and the given files of `target` only.
function(qos_silence_gcc12 target warning)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
                                PROPERTIES COMPILE_OPTIONS -Wno-${warning})
  endif()
endfunction()
