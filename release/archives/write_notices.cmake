# Run by CPack once the files are staged (CPACK_PRE_BUILD_SCRIPTS): writes the archive's
# third-party notices from the program's own link, from THIRD-PARTY-NOTICES.in
# (README.md beside this file). Takes the CPACK_TOVAR_ variables that
# archives.cmake sets.
cmake_policy(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/dpkg_packages.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/fill_template.cmake)

# What each Debian source package's libraries are licensed under, in a few words.
set(licence_summaries ${CMAKE_CURRENT_LIST_DIR}/licence_summaries.cmake)
include(${licence_summaries})

tovar_need_dpkg("release archives carry the notices of the libraries linked into the program")
tovar_linked_debian_packages()

# One line per package, the files taken from it below; then where the licences stand.
set(list_text "")
set(copyright_files "")
foreach(package IN LISTS linked_packages)
  string(MAKE_C_IDENTIFIER "${package}" key)
  set(name ${name_of_${key}})
  set(source ${source_of_${key}})
  if(NOT DEFINED licence_of_${source})
    tovar_fail("the program is linked with the Debian package ${name} (source package ${source}), "
               "whose licence these notices do not yet sum up: read "
               "/usr/share/doc/${name}/copyright and add a line for it to ${licence_summaries}")
  endif()
  set(copyright /usr/share/doc/${name}/copyright)
  if(NOT EXISTS ${copyright})
    tovar_fail("the Debian package ${name} has no copyright file at ${copyright}")
  endif()

  string(APPEND list_text "\n${name} ${version_of_${key}}\n")
  string(APPEND list_text "  Debian source package: ${source} ${source_version_of_${key}}\n")
  foreach(other IN LISTS built_using_of_${key})
    string(APPEND list_text "  built with the sources of: ${other}\n")
  endforeach()
  string(APPEND list_text "  licence: ${licence_of_${source}}\n")
  string(APPEND list_text "  copyright file: ${copyright}, below\n")
  string(APPEND list_text "  library files taken into the program:\n")
  foreach(path IN LISTS files_of_${key})
    string(APPEND list_text "    ${path}\n")
  endforeach()

  # Packages built from one source often share one copyright file: it is given once.
  file(REAL_PATH ${copyright} real)
  if(NOT real IN_LIST copyright_files)
    list(APPEND copyright_files ${real})
  endif()
  string(MAKE_C_IDENTIFIER "${real}" real_key)
  list(APPEND copyright_of_${real_key} ${copyright})
endforeach()

set(rule "==============================================================================")
set(texts "")
set(licence_files "")
foreach(real IN LISTS copyright_files)
  string(MAKE_C_IDENTIFIER "${real}" real_key)
  file(READ ${real} text)
  string(JOIN ", " names ${copyright_of_${real_key}})
  string(APPEND texts "\n${rule}\n${names}\n${rule}\n\n${text}")
  # The licence texts a copyright file refers to by their place on Debian systems.
  string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9.+_-]*[A-Za-z0-9+_-]" referred
               "${text}")
  foreach(licence IN LISTS referred)
    if(NOT EXISTS ${licence})
      tovar_fail("${real} refers to the licence text ${licence}, which this system does not have, "
                 "so the notices would lack it")
    endif()
    file(REAL_PATH ${licence} licence)
    list(APPEND licence_files ${licence})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES licence_files)
list(SORT licence_files)
foreach(licence IN LISTS licence_files)
  file(READ ${licence} text)
  string(APPEND texts "\n${rule}\n${licence}, as the copyright files above refer to it\n${rule}\n\n"
         "${text}")
endforeach()

tovar_debian_packages(compiler_package ${CPACK_TOVAR_COMPILER})
if(compiler_package STREQUAL "-")
  tovar_fail("no Debian package installed the compiler ${CPACK_TOVAR_COMPILER}, so the notices "
             "cannot name it")
endif()
string(REGEX REPLACE ":.*" "" COMPILER_PACKAGE "${compiler_package}")
set(LIBRARIES "${list_text}")
list(TRANSFORM linked_sources REPLACE " " "=" OUTPUT_VARIABLE sources)
string(JOIN " " SOURCE_PACKAGES ${sources})
# What the template puts in: its own line ends the last of the texts.
string(REGEX REPLACE "\n$" "" TEXTS "${texts}")
get_filename_component(LICENCE_NAME "${CPACK_TOVAR_LICENCE}" NAME)
get_filename_component(BUILD_INFO_NAME "${CPACK_TOVAR_BUILD_INFO}" NAME)
set(SOURCE_ARCHIVE_NAME ${CPACK_TOVAR_SOURCE_ARCHIVE_NAME})
set(TARGET ${CPACK_TOVAR_TARGET})
set(PROGRAM ${CPACK_TOVAR_BUILT_PROGRAM})
set(${CPACK_TOVAR_SYSTEM} TRUE)
# A cross-built Linux program links the target's libraries as Debian's multiarch installs them,
# in the folders of its GNU triplet, whose Debian architecture dpkg-architecture names.
if(linux AND CPACK_TOVAR_CROSS_BUILT)
  set(multiarch TRUE)
  execute_process(COMMAND dpkg-architecture --host-type ${CPACK_TOVAR_LIBRARY_ARCHITECTURE}
                          --query DEB_HOST_ARCH
                  OUTPUT_VARIABLE DEBIAN_ARCHITECTURE RESULT_VARIABLE status ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT DEBIAN_ARCHITECTURE)
    tovar_fail("dpkg-architecture names no Debian architecture for the GNU triplet "
               "\"${CPACK_TOVAR_LIBRARY_ARCHITECTURE}\" of the program's libraries")
  endif()
endif()
# The GNU C library's start-up files that the program is linked with: those of a static PIE, or
# of a static program at a fixed address where the C library has none for a static PIE.
if(CPACK_TOVAR_STATIC_PIE)
  set(START_FILES "static\nposition-independent program uses them: rcrt1.o, crti.o and crtn.o")
else()
  set(START_FILES "static\nprogram uses them: crt1.o, crti.o and crtn.o")
endif()
set(notices "${CPACK_TEMPORARY_DIRECTORY}/${CPACK_TOVAR_NOTICES}")
tovar_fill_template(${CMAKE_CURRENT_LIST_DIR}/THIRD-PARTY-NOTICES.in "${notices}")
# The same modes whatever the packager's umask.
file(CHMOD "${notices}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
