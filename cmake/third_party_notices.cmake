# Run by CPack once the files are staged (CPACK_PRE_BUILD_SCRIPTS). Writes the archive's
# third-party notices from the program's own link: every library file from which the linker took
# code into it, as the link map names them, the Debian package that installed each, at its
# installed version, and each package's copyright file in full with the licence texts it refers
# to. Whatever cannot be accounted for fails the packaging, naming what is at fault, so that no
# archive goes out without the notices of what it holds.
#
# Takes CPACK_TOVAR_LINK_MAP (the link map), CPACK_TOVAR_LINK_DIR (the folder the link ran in),
# CPACK_TOVAR_OBJECT_DIR (the program's own objects) and CPACK_TOVAR_NOTICES (the notices' path in
# the archive's folder). `cmake -D...=... -P` runs it alone, writing under
# CPACK_TEMPORARY_DIRECTORY.
cmake_policy(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)

# What each Debian source package's libraries are licensed under, in a few words, as its copyright
# file says; the file itself follows in full. A source package without a line here fails the
# packaging, so that a new library in the link is read before it ships.
set(licence_of_glibc "GNU LGPL 2.1 or later (the right to relink applies: see below)")
set(licence_of_gcc-12
    "GNU GPL 3 or later with the GCC Runtime Library Exception 3.1: no conditions on tovar")
set(licence_of_gcc-mingw-w64 "${licence_of_gcc-12}")
set(licence_of_mingw-w64
    "ZPL 2.1 (runtime), expat (winpthreads), public domain, BSD-style: notices below")

find_program(dpkg_query dpkg-query)
if(NOT dpkg_query)
  tovar_fail("release archives carry the notices of the libraries linked into the program, which "
             "are found with Debian's dpkg-query, and this system has none: package on Debian")
endif()
if(NOT EXISTS "${CPACK_TOVAR_LINK_MAP}")
  tovar_fail("no link map at ${CPACK_TOVAR_LINK_MAP}: build the program before packaging it")
endif()

# The map first names the archive members the linker took, each on a line that starts with
# "archive(member)", then, after "Discarded input sections", the files it loaded. Objects are
# taken whole; of an archive only its members count, and of a shared library no code at all.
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

# Each file's package, as dpkg answers "package[:arch][, ...]: path" for the very path asked. dpkg
# knows a file by the path its package installed it at, which may lie behind a link. Its answers
# are read untranslated; the diversions it reports name no owner, and any other line is no answer
# this script can read.
set(dpkg_query_untranslated ${CMAKE_COMMAND} -E env LC_ALL=C ${dpkg_query})
set(package_name "[a-z0-9][a-z0-9+.-]*(:[a-z0-9-]+)?")
set(packages "")
foreach(path IN LISTS library_files)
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
  if(NOT package)
    tovar_fail("the program is linked with ${path}, which no Debian package installed, so the "
               "notices cannot name its package and licence: release archives link only Debian's "
               "libraries")
  endif()
  string(MAKE_C_IDENTIFIER "${package}" key)
  list(APPEND files_of_${key} "${path}")
  list(APPEND packages "${package}")
endforeach()
list(REMOVE_DUPLICATES packages)
list(SORT packages)

# One line a package, the files taken from it below; then where the licences stand.
set(list_text "")
set(sources "")
set(copyright_files "")
foreach(package IN LISTS packages)
  set(format "\${Package}\t\${Version}\t\${source:Package}\t\${source:Version}\t\${Built-Using}")
  execute_process(COMMAND ${dpkg_query_untranslated} --show --showformat=${format} ${package}
                  OUTPUT_VARIABLE fields RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT fields MATCHES "^([^\t]+)\t([^\t]+)\t([^\t]+)\t([^\t]+)\t(.*)$")
    tovar_fail("dpkg-query cannot tell the version of the Debian package ${package}")
  endif()
  set(name ${CMAKE_MATCH_1})
  set(version ${CMAKE_MATCH_2})
  set(source ${CMAKE_MATCH_3})
  set(source_version ${CMAKE_MATCH_4})
  # A package built from another's sources, as MinGW-w64's GCC is from gcc-12, says so here.
  string(REGEX MATCHALL "[^ ,]+ \\(= [^)]+\\)" built_using "${CMAKE_MATCH_5}")
  if(NOT DEFINED licence_of_${source})
    tovar_fail("the program is linked with the Debian package ${name} (source package ${source}), "
               "whose licence these notices do not yet sum up: read "
               "/usr/share/doc/${name}/copyright and add a line for it to "
               "${CMAKE_CURRENT_LIST_FILE}")
  endif()
  set(copyright /usr/share/doc/${name}/copyright)
  if(NOT EXISTS ${copyright})
    tovar_fail("the Debian package ${name} has no copyright file at ${copyright}")
  endif()

  string(MAKE_C_IDENTIFIER "${package}" key)
  string(APPEND list_text "\n${name} ${version}\n")
  string(APPEND list_text "  Debian source package: ${source} ${source_version}\n")
  list(APPEND sources "${source}=${source_version}")
  foreach(other IN LISTS built_using)
    string(REGEX REPLACE " \\(= (.+)\\)" " \\1" other "${other}")
    string(APPEND list_text "  built with the sources of: ${other}\n")
    string(REPLACE " " "=" other "${other}")
    list(APPEND sources "${other}")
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
list(REMOVE_DUPLICATES sources)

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

string(JOIN " " source_list ${sources})
file(WRITE "${CPACK_TEMPORARY_DIRECTORY}/${CPACK_TOVAR_NOTICES}" "\
Third-party notices for ${CPACK_PACKAGE_FILE_NAME}

tovar's own code is under the MIT licence: see LICENSE beside this file. The program also holds
code of the libraries below, which the linker took from these files of Debian's packages when
it built the program, statically. Each package's copyright notices and licence texts follow the
list in full.
${list_text}
Their source
------------
The source of each package above, as Debian built it, is Debian's source package of that name
and version, kept for good at https://snapshot.debian.org. On Debian, with deb-src lines in the
apt sources:

  apt-get source ${source_list}

Rebuilding and relinking tovar
------------------------------
tovar-${CPACK_PACKAGE_VERSION}-source.tar.gz, published beside this archive, is the complete
source of this version of tovar. On Debian, with the package versions above, it builds this
program again, byte for byte. In the unpacked folder:

  cmake --preset PRESET -DBUILD_TESTING=OFF && cmake --build --preset PRESET

PRESET is default for Linux, windows-x86 or windows-x64 for Windows (their compilers are Debian's
g++-mingw-w64-i686 and g++-mingw-w64-x86-64). The program is build/tovar or
build-PRESET/tovar.exe.

To link tovar with a changed version of one of these libraries, as the LGPL entitles you to for
the GNU C library, build and install the changed library into a folder DIR of its own, then add
this to the configure command above:

  -DCMAKE_EXE_LINKER_FLAGS=\"-B DIR -L DIR\"

-B makes the compiler take its start-up files from DIR (for the GNU C library: crt1.o, crti.o
and crtn.o), and -L the libraries (libc.a), before the system's own. The link map the build
writes beside the program, tovar.map, names every file the linker took.
${texts}")
# The same modes whatever the packager's umask.
file(CHMOD "${CPACK_TEMPORARY_DIRECTORY}/${CPACK_TOVAR_NOTICES}"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
