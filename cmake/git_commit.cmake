# Functions that tell which commit a work tree is of, for the commit record, the source archive
# and packaging. Finds git.
include(${CMAKE_CURRENT_LIST_DIR}/fail.cmake)

find_program(git git)

# tovar_work_tree(SOURCE_DIR): tells what SOURCE_DIR's work tree is, without failing. Sets
# tovar_commit (the last commit's hash, "" outside a git checkout), tovar_commit_time (its time in
# seconds since 1970), tovar_changed_file (one tracked file that differs from that commit, "" when
# none does) and tovar_git_error (why git could not tell, "" when it could).
function(tovar_work_tree source_dir)
  foreach(variable commit commit_time changed_file git_error)
    set(tovar_${variable} "" PARENT_SCOPE)
  endforeach()
  if(NOT EXISTS ${source_dir}/.git)
    return()
  endif()
  if(NOT git)
    set(tovar_git_error "${source_dir} is a git checkout, and no git is found" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${git} -C ${source_dir} status --porcelain --untracked-files=no
                  OUTPUT_VARIABLE changed RESULT_VARIABLE status ERROR_VARIABLE reason)
  if(status EQUAL 0)
    execute_process(COMMAND ${git} -C ${source_dir} log -1 --format=%H%n%ct
                    OUTPUT_VARIABLE commit RESULT_VARIABLE status ERROR_VARIABLE reason)
  endif()
  if(NOT status EQUAL 0 OR NOT commit MATCHES "^([0-9a-f]+)\n([0-9]+)\n$")
    string(STRIP "${reason}" reason)
    set(tovar_git_error "git cannot tell the last commit of ${source_dir}: ${reason}" PARENT_SCOPE)
    return()
  endif()
  set(tovar_commit ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(tovar_commit_time ${CMAKE_MATCH_2} PARENT_SCOPE)
  # Each line is "XY path": the first names one of the files.
  if(changed MATCHES "^...([^\n]*)")
    set(tovar_changed_file "${CMAKE_MATCH_1}" PARENT_SCOPE)
  endif()
endfunction()

# tovar_last_commit(SOURCE_DIR): as tovar_work_tree, for packaging, which stops unless the work
# tree is as last committed: an archive is dated by that commit and must hold what it holds.
# Outside a git checkout tovar_commit is "".
function(tovar_last_commit source_dir)
  tovar_work_tree(${source_dir})
  if(tovar_git_error)
    tovar_fail("${tovar_git_error}")
  endif()
  if(tovar_changed_file)
    tovar_fail("tracked files in ${source_dir} differ from the last commit (${tovar_changed_file} "
               "among them), so no commit gives what would be packaged: commit the changes first")
  endif()
  set(tovar_commit "${tovar_commit}" PARENT_SCOPE)
  set(tovar_commit_time "${tovar_commit_time}" PARENT_SCOPE)
endfunction()
