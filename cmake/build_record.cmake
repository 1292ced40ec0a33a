# Run at every build, before the program is linked: records which commit the build is of, whether
# tracked files differed from it, and the date the manual page carries. Packaging compares the
# record with the last commit, so that an archive never holds a build of another one.
#
#   cmake -D SOURCE_DIR=... -D RECORD=... -P build_record.cmake
#
# The record is rewritten only when it changes, so that what depends on it is made again only
# then.
include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)

tovar_work_tree(${SOURCE_DIR})
# The date is the commit's; outside a git checkout SOURCE_DATE_EPOCH's or, without it, today's
# (string(TIMESTAMP) reads SOURCE_DATE_EPOCH).
if(tovar_commit)
  set(ENV{SOURCE_DATE_EPOCH} ${tovar_commit_time})
endif()
string(TIMESTAMP date "%Y-%m-%d" UTC)

set(record "\
set(TOVAR_BUILT_COMMIT \"${tovar_commit}\")
set(TOVAR_BUILT_CHANGED [==[${tovar_changed}]==])
set(TOVAR_BUILT_DATE \"${date}\")
")
set(old "")
if(EXISTS ${RECORD})
  file(READ ${RECORD} old)
endif()
if(NOT old STREQUAL record)
  file(WRITE ${RECORD} "${record}")
endif()
