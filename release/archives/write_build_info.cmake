# Run by CPack once the files are staged (CPACK_PRE_BUILD_SCRIPTS): writes the archive's build
# information, the Debian packages that made it at their installed versions, from
# BUILDINFO.in (README.md beside this file). Takes the CPACK_TOVAR_ variables
# that archives.cmake sets.
cmake_policy(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/dpkg_packages.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/fill_template.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/git_commit.cmake)

tovar_need_dpkg("release archives name the versions of the Debian packages that made them")

# The compiler names the programs it runs; a bare name is looked up as it would look it up.
set(tools ${CPACK_TOVAR_COMPILER} ${CPACK_TOVAR_RC_COMPILER} ${CPACK_TOVAR_CMAKE}
          ${CMAKE_CPACK_COMMAND} ${git})
foreach(part IN ITEMS cc1plus as collect2 ld)
  execute_process(COMMAND ${CPACK_TOVAR_COMPILER} -print-prog-name=${part} OUTPUT_VARIABLE found
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}")
    find_program(path NAMES ${found} NO_CACHE)
    set(found ${path})
    unset(path)
  endif()
  if(NOT found)
    tovar_fail("${CPACK_TOVAR_COMPILER} cannot tell where its ${part} is")
  endif()
  list(APPEND tools ${found})
endforeach()

# The shared libraries each program loads, as the dynamic loader finds them. One preloaded into
# this run, such as fakeroot's, is not the program's own.
set(loaded "")
foreach(tool IN LISTS tools)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_PRELOAD ldd ${tool}
                  OUTPUT_VARIABLE libraries ERROR_QUIET)
  string(REGEX MATCHALL "/[^ \t\n]+ \\(0x" libraries "${libraries}")
  list(TRANSFORM libraries REPLACE " \\(0x$" "")
  list(APPEND loaded ${libraries})
endforeach()

tovar_linked_library_files(linked)

# A program is often a link, such as /usr/bin/ld, owned by another package than the file it
# leads to: both take part.
set(real_tools "")
foreach(tool IN LISTS tools)
  file(REAL_PATH ${tool} real)
  list(APPEND real_tools ${real})
endforeach()

set(paths ${tools} ${real_tools} ${loaded} ${linked})
list(REMOVE_DUPLICATES paths)
tovar_debian_packages(owners ${paths})
set(packages "")
set(unpackaged "")
foreach(path package IN ZIP_LISTS paths owners)
  if(package STREQUAL "-")
    list(APPEND unpackaged "${path}")
  else()
    list(APPEND packages ${package})
  endif()
endforeach()
list(REMOVE_DUPLICATES packages)
set(format "\${binary:Package} \${Version}\\n")
execute_process(COMMAND ${dpkg_query_untranslated} --show --showformat=${format} ${packages}
                OUTPUT_VARIABLE versions RESULT_VARIABLE status ERROR_VARIABLE reason)
if(NOT status EQUAL 0)
  tovar_fail("dpkg-query cannot tell the versions of ${packages}: ${reason}")
endif()
string(REGEX REPLACE "\n$" "" versions "${versions}")
string(REPLACE "\n" ";" versions "${versions}")
list(REMOVE_DUPLICATES versions)
list(SORT versions)
string(JOIN "\n" VERSIONS ${versions})
string(JOIN "\n  " UNPACKAGED ${unpackaged})

get_filename_component(NOTICES_NAME "${CPACK_TOVAR_NOTICES}" NAME)
set(build_info "${CPACK_TEMPORARY_DIRECTORY}/${CPACK_TOVAR_BUILD_INFO}")
tovar_fill_template(${CMAKE_CURRENT_LIST_DIR}/BUILDINFO.in "${build_info}")
file(CHMOD "${build_info}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
