# Makes the source archive ARCHIVE, with its SHA-256 beside it: the files the last commit tracks
# outside debian/, under one folder FOLDER, dated by the last commit that changed any of them
# (README.md beside this file). The Debian packaging is left out, so that a commit
# that changes only the packaging leaves the archive, which is the Debian packages' upstream
# tarball, the same bytes.
#
#   cmake -D SOURCE_DIR=... -D ARCHIVE=... -D FOLDER=... -P source_archive.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/git_commit.cmake)

# The programs are built from the work tree: the archive must be their source.
tovar_last_commit(${SOURCE_DIR})
if(NOT tovar_commit)
  tovar_fail("the source archive holds the files of the last commit, and ${SOURCE_DIR} is no git "
             "checkout, so no source archive is made")
endif()
# Attributes of the checkout's own would change what git archive writes, and no commit has them.
execute_process(COMMAND ${git} -C ${SOURCE_DIR} rev-parse --git-path info/attributes
                OUTPUT_VARIABLE attributes OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(attributes "${attributes}" ABSOLUTE BASE_DIR ${SOURCE_DIR})
if(EXISTS "${attributes}")
  file(STRINGS "${attributes}" rules REGEX "^[^#]*[^# \t]")
  if(rules)
    tovar_fail("${attributes} sets attributes that no commit holds and that would change the "
               "source archive: empty it first")
  endif()
endif()

# git archive dates the files by the commit it is given, which holds the same files outside
# debian/ as the last commit.
set(upstream_files . ":(exclude)debian")
execute_process(COMMAND ${git} -C ${SOURCE_DIR} log -1 --format=%H -- ${upstream_files}
                OUTPUT_VARIABLE upstream_commit OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT upstream_commit)
  tovar_fail("git finds no commit in ${SOURCE_DIR} that changed a file outside debian/")
endif()

get_filename_component(archive_dir ${ARCHIVE} DIRECTORY)
file(MAKE_DIRECTORY ${archive_dir})
# The settings that could change the archive's bytes are pinned: line ends as committed, no
# attributes but the commit's, the modes and the compressor git uses when nothing else is set.
# Written aside first, so that a failure leaves no archive behind.
execute_process(COMMAND ${CMAKE_COMMAND} -E env GIT_ATTR_NOSYSTEM=1 --
                        ${git} -c core.autocrlf=false -c core.eol=lf
                        -c core.attributesFile=/dev/null -c tar.umask=0002
                        -c "tar.tar.gz.command=git archive gzip"
                        -C ${SOURCE_DIR} archive --format=tar.gz --prefix=${FOLDER}/
                        --output=${ARCHIVE}.part ${upstream_commit} -- ${upstream_files}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${ARCHIVE}.part)
  tovar_fail("git archive could not write ${ARCHIVE}")
endif()
file(RENAME ${ARCHIVE}.part ${ARCHIVE})
execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../publishing/write-sha256.sh ${ARCHIVE}
                COMMAND_ERROR_IS_FATAL ANY)
