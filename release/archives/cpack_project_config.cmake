# Run by CPack before it packages (CPACK_PROJECT_CONFIG_FILE): refuses a build that is not of the
# last commit, and fixes what an archive records besides the files' bytes and modes, so that the
# same commit gives the same archive (README.md beside this file).
include(${CPACK_TOVAR_SOURCE_DIR}/cmake/git_commit.cmake)

# A work tree that no commit holds, and a build that is not of the last commit, are refused here,
# before anything is written.
tovar_last_commit(${CPACK_TOVAR_SOURCE_DIR})
get_filename_component(build_dir ${CPACK_TOVAR_COMMIT_RECORD} DIRECTORY)
if(NOT EXISTS ${CPACK_TOVAR_COMMIT_RECORD})
  tovar_fail("${build_dir} holds no build yet: build it, then package")
endif()
include(${CPACK_TOVAR_COMMIT_RECORD})
if(NOT "${TOVAR_RECORDED_COMMIT}" STREQUAL "${tovar_commit}")
  if(NOT TOVAR_RECORDED_COMMIT)
    set(TOVAR_RECORDED_COMMIT "no commit")
  endif()
  tovar_fail("the build in ${build_dir} is of ${TOVAR_RECORDED_COMMIT}, not of the last commit "
             "${tovar_commit}: build again, then package")
elseif(TOVAR_RECORDED_CHANGED_FILE)
  tovar_fail("the build in ${build_dir} was made while ${TOVAR_RECORDED_CHANGED_FILE} differed "
             "from commit ${tovar_commit}: build again, then package")
endif()

# The files' dates: the last commit's. Outside a git checkout, CPack's archives take them from
# SOURCE_DATE_EPOCH, which the caller may give.
if(tovar_commit)
  set(ENV{SOURCE_DATE_EPOCH} ${tovar_commit_time})
elseif(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(STATUS "tovar: no git checkout and no SOURCE_DATE_EPOCH to date the files, "
                 "so this archive cannot be reproduced")
endif()

# A zip file stores local times: in UTC they are the same in every time zone.
set(ENV{TZ} UTC)

# CMake before 4.3 records whoever packages as the files' owner, and CPACK_ARCHIVE_UID is ignored.
if(CMAKE_VERSION VERSION_LESS 4.3 AND CMAKE_HOST_UNIX)
  execute_process(COMMAND id -u OUTPUT_VARIABLE packager OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT packager STREQUAL "0")
    message(STATUS "tovar: this CMake names the packaging user (uid ${packager}) as the files' "
                   "owner; packaged as root or under fakeroot, the archive is the released one")
  endif()
endif()
