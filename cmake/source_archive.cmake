# Makes tovar-<version>-source.tar.gz, with its SHA-256 beside it: the files the last commit
# tracks, under one folder tovar-<version>. git archive dates them with the commit's time and
# gives them fixed modes and owners, so the same commit gives the same bytes.
#
#   cmake -D SOURCE_DIR=... -D VERSION=... -D ARCHIVE_DIR=... -P source_archive.cmake

# The reason on one line of its own: CMake leaves a message that starts with a blank unwrapped.
function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR " tovar: ${text}")
endfunction()

find_program(git git)
if(git AND EXISTS ${SOURCE_DIR}/.git)
  execute_process(COMMAND ${git} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                  OUTPUT_VARIABLE changed RESULT_VARIABLE status ERROR_QUIET)
endif()
if(NOT git OR NOT EXISTS ${SOURCE_DIR}/.git OR NOT status EQUAL 0)
  fail("the source archive holds the files of the last commit, and ${SOURCE_DIR} is no git "
       "checkout, so no source archive is made")
endif()
# The programs are built from the work tree: the archive must be their source.
if(changed)
  fail("files in ${SOURCE_DIR} differ from the last commit, so the programs built from them "
       "have no source archive: commit the changes first")
endif()

set(name tovar-${VERSION}-source.tar.gz)
set(archive ${ARCHIVE_DIR}/${name})
file(MAKE_DIRECTORY ${ARCHIVE_DIR})
# Written aside first, so that a failure leaves no archive behind.
execute_process(COMMAND ${git} -C ${SOURCE_DIR} archive --format=tar.gz --prefix=tovar-${VERSION}/
                        --output=${archive}.part HEAD
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${archive}.part)
  fail("git archive could not write ${archive}")
endif()
file(RENAME ${archive}.part ${archive})
file(SHA256 ${archive} checksum)
file(WRITE ${archive}.sha256 "${checksum}  ${name}\n")
message(STATUS "tovar: ${archive} and its .sha256 written")
