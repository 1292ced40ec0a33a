# What the scripts that make release archives share. Included by them; finds git and defines two
# functions.

find_program(git git)

# tovar_fail(TEXT...): stops the packaging with the reason on one line of its own (CMake leaves a
# message that starts with a blank unwrapped).
function(tovar_fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR " tovar: ${text}")
endfunction()

# tovar_last_commit(SOURCE_DIR VARIABLE): sets VARIABLE to the time of SOURCE_DIR's last commit,
# in seconds since 1970, or to "" where SOURCE_DIR is no git checkout. An archive is dated by that
# commit and must hold what it holds, so tracked files that differ from it stop the packaging.
function(tovar_last_commit source_dir variable)
  set(${variable} "" PARENT_SCOPE)
  if(NOT EXISTS ${source_dir}/.git)
    return()
  endif()
  if(NOT git)
    tovar_fail("${source_dir} is a git checkout, and no git is found to tell its last commit")
  endif()
  execute_process(COMMAND ${git} -C ${source_dir} status --porcelain --untracked-files=no
                  OUTPUT_VARIABLE changed RESULT_VARIABLE status ERROR_VARIABLE reason)
  if(NOT status EQUAL 0)
    string(STRIP "${reason}" reason)
    tovar_fail("git cannot tell whether ${source_dir} is as last committed: ${reason}")
  endif()
  # Each line is "XY path": the first names one of the files.
  if(changed MATCHES "^...([^\n]*)")
    tovar_fail("tracked files in ${source_dir} differ from the last commit (${CMAKE_MATCH_1} among "
               "them), so no commit gives what would be packaged: commit the changes first")
  endif()
  execute_process(COMMAND ${git} -C ${source_dir} log -1 --format=%ct
                  OUTPUT_VARIABLE time OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT time MATCHES "^[0-9]+$")
    tovar_fail("git cannot tell the time of the last commit in ${source_dir}")
  endif()
  set(${variable} ${time} PARENT_SCOPE)
endfunction()
