# run(COMMAND ARGS...): runs a command of a test script and stops the test
# with its exit status when it fails.
function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Failed (${rc}): ${ARGV}")
  endif()
endfunction()
