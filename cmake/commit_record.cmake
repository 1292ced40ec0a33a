# Run at every build, before the program is linked: records which commit the build is of, whether
# a tracked file differed from it, and the date the manual page carries. Packaging refuses a build
# whose record is not of the last commit (release/archives/README.md).
#
#   cmake -D SOURCE_DIR=... -D RECORD=... -P commit_record.cmake
#
# The record is rewritten only when it changes, so that what depends on it is made again only
# then.
include(${CMAKE_CURRENT_LIST_DIR}/git_commit.cmake)

tovar_work_tree(${SOURCE_DIR})
# The date is the commit's; outside a git checkout SOURCE_DATE_EPOCH's or, without it, today's
# (string(TIMESTAMP) reads SOURCE_DATE_EPOCH).
if(tovar_commit)
  set(ENV{SOURCE_DATE_EPOCH} ${tovar_commit_time})
endif()
string(TIMESTAMP date "%Y-%m-%d" UTC)

set(record "\
set(TOVAR_RECORDED_COMMIT \"${tovar_commit}\")
set(TOVAR_RECORDED_CHANGED_FILE [==[${tovar_changed_file}]==])
set(TOVAR_RECORDED_DATE \"${date}\")
")
set(old "")
if(EXISTS ${RECORD})
  file(READ ${RECORD} old)
endif()
if(NOT old STREQUAL record)
  file(WRITE ${RECORD} "${record}")
endif()
