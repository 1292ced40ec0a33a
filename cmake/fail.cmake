# tovar_fail(TEXT...): stops the script with the reason on one line of its own (CMake leaves a
# message that starts with a blank unwrapped).
function(tovar_fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR " tovar: ${text}")
endfunction()
