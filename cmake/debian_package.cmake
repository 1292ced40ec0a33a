# Run by CPack once it has made a Linux program archive (CPACK_POST_BUILD_SCRIPTS): makes the
# Debian package of the same program, with its SHA-256 beside it, with dpkg-deb, which takes the
# dates from SOURCE_DATE_EPOCH (docs/RELEASING.md, "The Debian packages"). Takes the CPACK_TOVAR_
# variables that CMakeLists.txt sets; a build without a Debian architecture makes none.
cmake_policy(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/debian_packages.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/fill_template.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/published_file.cmake)

if(NOT CPACK_TOVAR_DEBIAN_PACKAGE)
  return()
endif()
tovar_need_dpkg("Debian packages name the source packages of the libraries linked into the program")
find_program(dpkg_deb dpkg-deb)
find_program(gzip gzip)
if(NOT dpkg_deb OR NOT gzip)
  tovar_fail("Debian packages are made with dpkg-deb and gzip, and this system lacks one of them")
endif()
set(release ${CPACK_TOVAR_SOURCE_DIR}/release)
include(${release}/licence_summaries.cmake)

set(stage ${CPACK_TOPLEVEL_DIRECTORY}/debian-package)
set(doc ${stage}/usr/share/doc/${CPACK_PACKAGE_NAME})
file(REMOVE_RECURSE ${stage})
set(overrides ${stage}/usr/share/lintian/overrides)
file(MAKE_DIRECTORY ${stage}/DEBIAN ${stage}/usr/bin ${stage}/usr/share/man/man1 ${doc}
                    ${overrides})

# gzip_file(SOURCE DESTINATION): compresses as Debian does, with neither name nor date inside.
function(gzip_file source destination)
  execute_process(COMMAND ${gzip} -9n -c ${source} OUTPUT_FILE ${destination}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    tovar_fail("gzip could not compress ${source}")
  endif()
endfunction()

# The program the tests ran and the manual page, compressed.
get_filename_component(program ${CPACK_TOVAR_BUILT_PROGRAM} NAME)
get_filename_component(page ${CPACK_TOVAR_MANUAL_PAGE} NAME)
file(COPY_FILE ${CPACK_TOVAR_SOURCE_DIR}/${CPACK_TOVAR_BUILT_PROGRAM} ${stage}/usr/bin/${program})
gzip_file(${CPACK_TOVAR_MANUAL_PAGE} ${stage}/usr/share/man/man1/${page}.gz)
# The lintian tags that do not apply to the package, where lintian looks for them.
file(COPY_FILE ${release}/debian/lintian-overrides ${overrides}/${CPACK_PACKAGE_NAME})

# What every template below may name.
set(PROJECT_NAME ${CPACK_PACKAGE_NAME})
set(PROJECT_VERSION ${CPACK_PACKAGE_VERSION})
set(PROJECT_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION_SUMMARY})
set(DEBIAN_VERSION ${CPACK_TOVAR_DEBIAN_VERSION})
set(DEBIAN_ARCHITECTURE ${CPACK_TOVAR_DEBIAN_ARCHITECTURE})
set(DEBIAN_MAINTAINER ${CPACK_TOVAR_DEBIAN_MAINTAINER})
set(SOURCE_ARCHIVE_NAME ${CPACK_TOVAR_SOURCE_ARCHIVE_NAME})

# The changelog is dated as the files are, by the commit (SOURCE_DATE_EPOCH).
string(TIMESTAMP DEBIAN_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
tovar_fill_template(${release}/debian/changelog.in ${stage}/changelog.Debian)
gzip_file(${stage}/changelog.Debian ${doc}/changelog.Debian.gz)
file(REMOVE ${stage}/changelog.Debian)

# The copyright file: tovar's own licence, then a paragraph for the libraries of each source
# package in the link, with the files taken from its packages. From LICENSE its copyright line,
# and its text, each line indented and a blank line written as ".".
file(READ ${CPACK_TOVAR_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "\nCopyright (\\([cC]\\) )?([^\n]+)\n+(.*[^\n])\n*$")
  tovar_fail("${CPACK_TOVAR_SOURCE_DIR}/LICENSE has no copyright line followed by the licence")
endif()
set(TOVAR_COPYRIGHT "${CMAKE_MATCH_2}")
string(REPLACE "\n\n" "\n.\n" expat "${CMAKE_MATCH_3}")
string(REPLACE "\n" "\n " expat "${expat}")
set(EXPAT " ${expat}")

tovar_linked_debian_packages()
set(sources "")
foreach(package IN LISTS linked_packages)
  string(MAKE_C_IDENTIFIER "${package}" key)
  set(source ${source_of_${key}})
  if(NOT DEFINED copyright_of_${source} OR NOT DEFINED licence_paragraph_of_${source})
    tovar_fail("the program is linked with the Debian package ${name_of_${key}} (source package "
               "${source}), whose copyright and licence paragraph the Debian package's copyright "
               "file does not yet have: add them to ${release}/licence_summaries.cmake")
  endif()
  list(APPEND sources ${source})
  list(TRANSFORM files_of_${key} REPLACE "^/" "")
  list(APPEND files_of_source_${source} ${files_of_${key}})
  string(CONCAT built_from "${name_of_${key}} ${version_of_${key}} (source package ${source} "
         "${source_version_of_${key}})")
  list(APPEND packages_of_source_${source} "${built_from}")
endforeach()
list(REMOVE_DUPLICATES sources)
set(LIBRARIES "")
set(paragraph_files "")
foreach(source IN LISTS sources)
  set(paragraph_file ${release}/licences/${licence_paragraph_of_${source}})
  file(STRINGS ${paragraph_file} licence_line LIMIT_COUNT 1 REGEX "^License: ")
  list(JOIN files_of_source_${source} "\n " files)
  list(JOIN packages_of_source_${source} ",\n " packages)
  string(APPEND LIBRARIES "\nFiles: ${files}\nCopyright: ${copyright_of_${source}}\n"
         "${licence_line}\nComment: From the Debian packages\n ${packages}.\n")
  list(APPEND paragraph_files ${paragraph_file})
endforeach()
# Each licence once, in the order of the paragraphs, a blank line before each.
list(REMOVE_DUPLICATES paragraph_files)
set(LICENCES "")
foreach(paragraph_file IN LISTS paragraph_files)
  file(READ ${paragraph_file} paragraph)
  string(APPEND LICENCES "\n${paragraph}")
endforeach()
string(REGEX REPLACE "\n$" "" LICENCES "${LICENCES}")
tovar_fill_template(${release}/debian/copyright.in ${doc}/copyright)

# The control file, its Installed-Size counted as dpkg-gencontrol does (a KiB per folder, the top
# one too, and each file's size in KiB, rounded up), and the files' checksums.
file(GLOB_RECURSE installed LIST_DIRECTORIES true RELATIVE ${stage} ${stage}/*)
list(FILTER installed EXCLUDE REGEX "^DEBIAN(/|$)")
list(SORT installed)
set(INSTALLED_SIZE 1)
set(md5sums "")
set(folder_modes OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                 WORLD_EXECUTE)
foreach(path IN LISTS installed)
  if(IS_DIRECTORY ${stage}/${path})
    math(EXPR INSTALLED_SIZE "${INSTALLED_SIZE} + 1")
    file(CHMOD ${stage}/${path} PERMISSIONS ${folder_modes})
  else()
    file(SIZE ${stage}/${path} size)
    math(EXPR INSTALLED_SIZE "${INSTALLED_SIZE} + (${size} + 1023) / 1024")
    file(MD5 ${stage}/${path} md5)
    string(APPEND md5sums "${md5}  ${path}\n")
    set(modes OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    if(path STREQUAL "usr/bin/${program}")
      list(APPEND modes OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
    endif()
    file(CHMOD ${stage}/${path} PERMISSIONS ${modes})
  endif()
endforeach()
list(TRANSFORM linked_sources REPLACE "^([^ ]+) (.+)$" "\\1 (= \\2)" OUTPUT_VARIABLE built_using)
list(JOIN built_using ", " BUILT_USING)
tovar_fill_template(${release}/debian/control.in ${stage}/DEBIAN/control)
file(WRITE ${stage}/DEBIAN/md5sums "${md5sums}")
file(CHMOD ${stage} ${stage}/DEBIAN PERMISSIONS ${folder_modes})
file(CHMOD ${stage}/DEBIAN/control ${stage}/DEBIAN/md5sums
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Files owned by root; xz on one thread, whose output is the same on any machine. Written aside
# first, so that a failure leaves no package behind.
set(package ${CPACK_OUTPUT_FILE_PREFIX}/${CPACK_TOVAR_DEBIAN_PACKAGE})
file(MAKE_DIRECTORY ${CPACK_OUTPUT_FILE_PREFIX})
execute_process(COMMAND ${dpkg_deb} --root-owner-group -Zxz --threads-max=1 --build ${stage}
                        ${package}.part
                RESULT_VARIABLE status)
tovar_publish(${package} ${status} dpkg-deb)
