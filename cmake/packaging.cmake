# What the scripts that record a build and make release archives share. Included by them; finds
# git and defines the functions below.

find_program(git git)

# tovar_fail(TEXT...): stops the packaging with the reason on one line of its own (CMake leaves a
# message that starts with a blank unwrapped).
function(tovar_fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR " tovar: ${text}")
endfunction()

# tovar_work_tree(SOURCE_DIR): tells what SOURCE_DIR's work tree is, without failing. Sets
# tovar_commit (the last commit's hash, "" outside a git checkout), tovar_commit_time (its time in
# seconds since 1970), tovar_changed (one tracked file that differs from that commit, "" when none
# does) and tovar_git_error (why git could not tell, "" when it could).
function(tovar_work_tree source_dir)
  foreach(variable commit commit_time changed git_error)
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
    set(tovar_changed "${CMAKE_MATCH_1}" PARENT_SCOPE)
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
  if(tovar_changed)
    tovar_fail("tracked files in ${source_dir} differ from the last commit (${tovar_changed} among "
               "them), so no commit gives what would be packaged: commit the changes first")
  endif()
  set(tovar_commit "${tovar_commit}" PARENT_SCOPE)
  set(tovar_commit_time "${tovar_commit_time}" PARENT_SCOPE)
endfunction()

# tovar_need_dpkg(WHAT): stops unless Debian's dpkg-query is there, saying WHAT needs it.
function(tovar_need_dpkg what)
  if(NOT dpkg_query)
    tovar_fail("${what}, which are found with Debian's dpkg-query, and this system has none: "
               "package on Debian")
  endif()
endfunction()

# dpkg-query, whose answers are read untranslated.
find_program(dpkg_query dpkg-query)
set(dpkg_query_untranslated ${CMAKE_COMMAND} -E env LC_ALL=C ${dpkg_query})

# tovar_linked_library_files(VARIABLE): every library file outside the program's own objects from
# which the linker took code into it, sorted. The link map (CPACK_TOVAR_LINK_MAP, written in
# CPACK_TOVAR_LINK_DIR) first names the archive members the linker took, each on a line that
# starts with "archive(member)", then, after "Discarded input sections", the files it loaded.
# Objects are taken whole; of an archive only its members count, and of a shared library no code
# at all.
function(tovar_linked_library_files variable)
  if(NOT EXISTS "${CPACK_TOVAR_LINK_MAP}")
    tovar_fail("no link map at ${CPACK_TOVAR_LINK_MAP}: build the program before packaging it")
  endif()
  file(STRINGS "${CPACK_TOVAR_LINK_MAP}" lines
       REGEX "^(Discarded input sections$|LOAD |[^ (]+\\([^ )]+\\))")
  set(members_listed FALSE)
  set(inputs "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "Discarded input sections")
      set(members_listed TRUE)
    elseif(line MATCHES "^LOAD (.+\\.(o|obj))$")
      list(APPEND inputs "${CMAKE_MATCH_1}")
    elseif(NOT members_listed AND line MATCHES "^([^ (]+)\\([^ )]+\\)")
      list(APPEND inputs "${CMAKE_MATCH_1}")
    endif()
  endforeach()

  set(library_files "")
  foreach(input IN LISTS inputs)
    get_filename_component(path "${input}" ABSOLUTE BASE_DIR "${CPACK_TOVAR_LINK_DIR}")
    cmake_path(IS_PREFIX CPACK_TOVAR_OBJECT_DIR "${path}" NORMALIZE own)
    if(NOT own)
      list(APPEND library_files "${path}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES library_files)
  list(SORT library_files)
  if(NOT library_files)
    tovar_fail("the link map ${CPACK_TOVAR_LINK_MAP} names no library file")
  endif()
  set(${variable} "${library_files}" PARENT_SCOPE)
endfunction()

# tovar_debian_package(PATH VARIABLE): sets VARIABLE to the Debian package that installed the file,
# "" when none did. dpkg answers "package[:arch][, ...]: path" for the very path asked, and knows
# a file by the path its package installed it at, which may lie behind a link. The diversions it
# reports name no owner, and any other line is no answer this script can read.
function(tovar_debian_package path variable)
  set(package_name "[a-z0-9][a-z0-9+.-]*(:[a-z0-9-]+)?")
  file(REAL_PATH "${path}" real)
  set(package "")
  foreach(asked IN ITEMS "${path}" "${real}")
    execute_process(COMMAND ${dpkg_query_untranslated} --search "${asked}" OUTPUT_VARIABLE answer
                    ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE "\n" ";" answer "${answer}")
    foreach(line IN LISTS answer)
      if(line MATCHES "^(${package_name}(, ${package_name})*): (/.*)$")
        if(NOT package AND CMAKE_MATCH_5 STREQUAL asked)
          string(REGEX MATCH "^[^,]+" package "${CMAKE_MATCH_1}")
        endif()
      elseif(NOT line MATCHES "^(local diversion|diversion by [^ ]+) (from|to): /")
        tovar_fail("dpkg-query --search ${asked} answered \"${line}\", which is neither "
                   "\"package: path\" nor a diversion")
      endif()
    endforeach()
  endforeach()
  set(${variable} "${package}" PARENT_SCOPE)
endfunction()
