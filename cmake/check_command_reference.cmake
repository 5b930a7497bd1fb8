# cmake -DGENERATOR=... -DCOMMITTED=... -DPRINTED=... -P check_command_reference.cmake
# Fails, showing the difference, when the committed reference is not what the
# generator prints.
execute_process(COMMAND ${GENERATOR} OUTPUT_FILE ${PRINTED} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed (${status})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${COMMITTED} ${PRINTED}
                RESULT_VARIABLE differs)
if(differs)
  find_program(DIFF diff)
  if(DIFF)
    execute_process(COMMAND ${DIFF} -u ${COMMITTED} ${PRINTED})
  endif()
  message(FATAL_ERROR "${COMMITTED} is not what the code declares; `make reference` writes it anew")
endif()
