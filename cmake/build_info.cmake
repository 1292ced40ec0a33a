# Run by CPack once the files are staged (CPACK_PRE_BUILD_SCRIPTS). Writes the archive's build
# information: the Debian packages that made it, at their installed versions, as dpkg names them
# (with the architecture where more than one could be installed).
# They are the packages of the compiler and of the programs it runs (the assembler and the
# linker), of the resource compiler on Windows, of CMake and CPack, which drive the build and
# write the archive, and of git, which dates it; of the shared libraries that these load; and of
# the library files linked into the program. With the same versions, the source archive builds
# the archive again byte for byte.
#
# Takes CPACK_TOVAR_COMPILER, CPACK_TOVAR_RC_COMPILER (Windows only), CPACK_TOVAR_CMAKE, the link
# map's variables as the notices' script does, and CPACK_TOVAR_BUILD_INFO (the file's path in the
# archive's folder).
cmake_policy(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)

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

set(packages "")
set(unpackaged "")
foreach(path IN LISTS tools real_tools loaded linked)
  tovar_debian_package("${path}" package)
  if(package)
    list(APPEND packages ${package})
  else()
    list(APPEND unpackaged "${path}")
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
string(JOIN "\n" versions ${versions})
set(elsewhere "")
if(unpackaged)
  list(REMOVE_DUPLICATES unpackaged)
  list(JOIN unpackaged "\n  " unpackaged)
  set(elsewhere "\nThese files took part too, and came from no Debian package, so nothing here \
tells their\nversions:\n  ${unpackaged}\n")
endif()

get_filename_component(notices_name "${CPACK_TOVAR_NOTICES}" NAME)
file(WRITE "${CPACK_TEMPORARY_DIRECTORY}/${CPACK_TOVAR_BUILD_INFO}" "\
Build information for ${CPACK_PACKAGE_FILE_NAME}

The Debian packages that made this archive, at their versions: the compiler, the assembler and
the linker (and for Windows the resource compiler), CMake, which drove the build and wrote the
archive, git, which dated it, the shared libraries these load, and the libraries linked into the
program, which ${notices_name} names. With the same versions, the source archive builds this
archive again, byte for byte.

${versions}
${elsewhere}")
file(CHMOD "${CPACK_TEMPORARY_DIRECTORY}/${CPACK_TOVAR_BUILD_INFO}"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
