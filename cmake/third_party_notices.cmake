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

tovar_need_dpkg("release archives carry the notices of the libraries linked into the program")
tovar_linked_library_files(library_files)

# Each file's package; the files taken from each are listed under it.
set(packages "")
foreach(path IN LISTS library_files)
  tovar_debian_package("${path}" package)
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

# One line per package, the files taken from it below; then where the licences stand.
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
get_filename_component(licence_name "${CPACK_TOVAR_LICENCE}" NAME)
get_filename_component(build_info_name "${CPACK_TOVAR_BUILD_INFO}" NAME)
if(CPACK_TOVAR_SYSTEM STREQUAL "windows")
  set(relinking "\
To link tovar with a changed version of one of these libraries (MinGW-w64's runtime and
winpthreads, or GCC's C++ library, libgcc and libssp), build the changed library with Debian's
MinGW-w64 compiler named above (on Windows 10 or later, Debian runs in WSL), install it into a
folder DIR of its own, then add this to the configure command above:

  -DCMAKE_EXE_LINKER_FLAGS=\"-B DIR -L DIR\"

-B makes the compiler take its start-up files from DIR (MinGW-w64's crt2.o, GCC's crtbegin.o
and crtend.o), and -L the libraries (for example libmingwex.a, libmsvcrt.a, libwinpthread.a,
libstdc++.a), before its own. None of these licences asks for this, but nothing here stops it.
The link map the build writes beside the program, tovar.map, names every file the linker took.")
else()
  set(relinking "\
To link tovar with a changed version of one of these libraries, as the LGPL entitles you to for
the GNU C library, build and install the changed library into a folder DIR of its own, then add
this to the configure command above:

  -DCMAKE_EXE_LINKER_FLAGS=\"-B DIR -L DIR\"

-B makes the compiler take its start-up files from DIR (for the GNU C library, as this static
position-independent program uses them: rcrt1.o, crti.o and crtn.o), and -L the libraries
(libc.a), before the system's own. The link map the build writes beside the program, tovar.map,
names every file the linker took.")
endif()
file(WRITE "${CPACK_TEMPORARY_DIRECTORY}/${CPACK_TOVAR_NOTICES}" "\
Third-party notices for ${CPACK_PACKAGE_FILE_NAME}

tovar's own code is under the MIT licence: see ${licence_name} beside this file. The program also
holds code of the libraries below, which the linker took from these files of Debian's packages
when it built the program, statically. Each package's copyright notices and licence texts follow
the list in full.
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
source of this version of tovar. On Debian, with the versions of the packages that
${build_info_name} beside this file lists (the compiler, the linker and CMake among them), it
builds this archive again, byte for byte. In the unpacked folder:

  cmake --preset PRESET -DBUILD_TESTING=OFF && cmake --build --preset PRESET

PRESET is default for Linux, windows-x86 or windows-x64 for Windows (their compilers are Debian's
g++-mingw-w64-i686 and g++-mingw-w64-x86-64). The program is build/tovar or
build-PRESET/tovar.exe.

${relinking}
${texts}")
# The same modes whatever the packager's umask.
file(CHMOD "${CPACK_TEMPORARY_DIRECTORY}/${CPACK_TOVAR_NOTICES}"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
