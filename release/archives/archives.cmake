# The release archives: one per target, tovar-VERSION-TARGET, made by CPack from the installed files
# with the notices of the libraries in the program and its build information, each with a SHA-256
# beside it; and the source of the programs, the last commit's files, which rebuild them. Packaging
# takes the build of the last commit, as its record says, and refuses any other. The archives' tests
# are labelled archive, which the archive test presets run (README.md beside this file).

# What an archive is named for: each target's preset names its own, and a plain configure names
# the system and processor it builds for.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(processor x64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86|i[3-6]86)$")
  set(processor x86)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(processor arm64)
else()
  string(TOLOWER ${CMAKE_SYSTEM_PROCESSOR} processor)
endif()
set(TOVAR_TARGET ${system}-${processor} CACHE STRING "What the release archive is named for")
set(TOVAR_ARCHIVE_DIR ${PROJECT_BINARY_DIR} CACHE PATH "Where cpack puts the archives")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(archive_extension .zip)
  set(line_ends_script ${CMAKE_CURRENT_LIST_DIR}/windows_line_ends.cmake)
  # The Debian source packages of the libraries that MinGW-w64 links into the program.
  set(library_sources "gcc-mingw-w64 mingw-w64")
else()
  set(CPACK_GENERATOR TGZ)
  set(archive_extension .tar.gz)
  set(line_ends_script "")
  # Those of the C library and of GCC's libraries, named for GCC's major version.
  string(REGEX MATCH "^[0-9]+" gcc_major "${CMAKE_CXX_COMPILER_VERSION}")
  set(library_sources "gcc-${gcc_major} glibc")
endif()
set(notices THIRD-PARTY-NOTICES${text_extension})
set(build_info BUILDINFO${text_extension})

# The linker's own account of the files it took code from, for the archive's third-party notices,
# and the program's own objects, which are not among them: the linker takes them whole or, where
# CMake links through an archive of them in the target's object folder (with MinGW-w64), from that.
set(link_map ${PROJECT_BINARY_DIR}/tovar.map)
target_link_options(tovar PRIVATE LINKER:-Map=${link_map})
# The notices and BUILDINFO name the versions of the packages installed when packaging, so the
# program is linked again after dpkg has installed or upgraded any package: an upgraded library
# keeps the date Debian built it, which is older than the program, but dpkg's status file is
# written at every change. It is the one dpkg-query reads, in DPKG_ADMINDIR when that is set.
if(DEFINED ENV{DPKG_ADMINDIR})
  set(dpkg_status $ENV{DPKG_ADMINDIR}/status)
else()
  set(dpkg_status /var/lib/dpkg/status)
endif()
if(EXISTS ${dpkg_status})
  set_property(TARGET tovar APPEND PROPERTY LINK_DEPENDS ${dpkg_status})
endif()
set(own_objects ${PROJECT_BINARY_DIR}/tovar-objects.txt)
set(own_objects_list "$<JOIN:$<TARGET_OBJECTS:tovar>,\n>\n")
if(CMAKE_CXX_LINK_EXECUTABLE MATCHES "<OBJECT_DIR>/objects\\.a")
  string(APPEND own_objects_list "${PROJECT_BINARY_DIR}/CMakeFiles/tovar.dir/objects.a\n")
endif()
file(GENERATE OUTPUT ${own_objects} CONTENT "${own_objects_list}")


set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${TOVAR_TARGET})
set(archive ${TOVAR_ARCHIVE_DIR}/${CPACK_PACKAGE_FILE_NAME}${archive_extension})
set(source_folder ${PROJECT_NAME}-${PROJECT_VERSION})
set(source_archive_name ${source_folder}-source.tar.gz)
set(source_archive ${TOVAR_ARCHIVE_DIR}/${source_archive_name})

set(CPACK_PACKAGE_CHECKSUM SHA256)
# Only the archives go there: CPack stages them in the build folder.
set(CPACK_OUTPUT_FILE_PREFIX ${TOVAR_ARCHIVE_DIR})
# Files owned by root, as released archives are; CMake 4.3 and later take these.
set(CPACK_ARCHIVE_UID 0)
set(CPACK_ARCHIVE_GID 0)
set(CPACK_VERBATIM_VARIABLES ON)
# What an archive records besides the files' bytes is fixed when packaging: the dates, the time
# zone and the folders' modes.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_project_config.cmake)
# Each archive carries the notices of the libraries in its program, made from the program's link
# when packaging: only a release needs Debian's dpkg to find their packages. So does its build
# information, the versions of the packages that made it.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/write_notices.cmake
                            ${CMAKE_CURRENT_LIST_DIR}/write_build_info.cmake
                            ${CMAKE_CURRENT_LIST_DIR}/archive_folder_modes.cmake
                            ${line_ends_script})
# What those scripts read.
file(RELATIVE_PATH built_program ${PROJECT_SOURCE_DIR}
     ${PROJECT_BINARY_DIR}/tovar${CMAKE_EXECUTABLE_SUFFIX})
set(CPACK_TOVAR_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_TOVAR_COMMIT_RECORD ${commit_record})
set(CPACK_TOVAR_LINK_MAP ${link_map})
set(CPACK_TOVAR_LINK_DIR ${PROJECT_BINARY_DIR})
set(CPACK_TOVAR_OBJECTS_FILE ${own_objects})
set(CPACK_TOVAR_NOTICES ${doc_dir}/${notices})
set(CPACK_TOVAR_BUILD_INFO ${doc_dir}/${build_info})
set(CPACK_TOVAR_LICENCE ${doc_dir}/${licence})
set(CPACK_TOVAR_SOURCE_ARCHIVE_NAME ${source_archive_name})
set(CPACK_TOVAR_SYSTEM ${system})
set(CPACK_TOVAR_CROSS_BUILT ${CMAKE_CROSSCOMPILING})
set(CPACK_TOVAR_STATIC_PIE ${TOVAR_STATIC_PIE})
set(CPACK_TOVAR_TARGET ${TOVAR_TARGET})
set(CPACK_TOVAR_BUILT_PROGRAM ${built_program})
set(CPACK_TOVAR_COMPILER ${CMAKE_CXX_COMPILER})
set(CPACK_TOVAR_RC_COMPILER ${CMAKE_RC_COMPILER})
set(CPACK_TOVAR_CMAKE ${CMAKE_COMMAND})
set(CPACK_TOVAR_LIBRARY_ARCHITECTURE ${CMAKE_LIBRARY_ARCHITECTURE})

add_custom_target(source_archive
                  COMMAND ${CMAKE_COMMAND} -D SOURCE_DIR=${PROJECT_SOURCE_DIR}
                          -D ARCHIVE=${source_archive} -D FOLDER=${source_folder}
                          -P ${CMAKE_CURRENT_LIST_DIR}/source_archive.cmake
                  VERBATIM)

# The checks of the archives as their users get them, labelled release and archive. The files
# exist only once they are made, and making them needs Debian's dpkg, so these tests run only
# when asked for: the archive test presets run them, and the other test presets, and a Debian
# package build, leave those labelled release out.
if(NOT BUILD_TESTING OR NOT Python3_Interpreter_FOUND)
  return()
endif()
if(WIN32)
  set(windows_program --windows)
endif()
get_filename_component(manual_name ${manual} NAME)
add_test(NAME archive
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/archive_test.py
                 ${windows_program} --library-sources "${library_sources}"
                 --licence ${doc_dir}/${licence} --changelog ${doc_dir}/${changelog}
                 --notices ${doc_dir}/${notices} --build-info ${doc_dir}/${build_info}
                 --compiler ${CMAKE_CXX_COMPILER} --own-objects ${own_objects}
                 --manual ${manual_dir}/${manual_name} --manual-source ${manual}
                 --readme-source ${readme_source} ${archive} $<TARGET_FILE:tovar>
                 ${program_dir}/$<TARGET_FILE_NAME:tovar> ${doc_dir}/${readme}
                 ${CMAKE_CROSSCOMPILING_EMULATOR})
set(archive_tests archive)
if(WIN32)
  tovar_under_wine(archive)
elseif(NOT CMAKE_CROSSCOMPILING)
  # The source archive and the failures of packaging, once, from the build that runs here.
  add_test(NAME source_archive
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/source_archive_test.py
                   ${source_archive} ${source_folder} ${PROJECT_SOURCE_DIR} ${CMAKE_COMMAND})
  add_test(NAME packaging
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/packaging_test.py
                   ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} ${CMAKE_COMMAND}
                   ${CMAKE_CXX_COMPILER} $<TARGET_FILE:tovar>)
  list(APPEND archive_tests source_archive packaging)
endif()
set_tests_properties(${archive_tests} PROPERTIES LABELS "release;archive")
