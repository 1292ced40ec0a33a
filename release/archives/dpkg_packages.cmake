# Functions that read the program's link map and ask Debian's dpkg which package installed each
# file, for the third-party notices and the build information.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/fail.cmake)

# dpkg-query, whose answers are read untranslated.
find_program(dpkg_query dpkg-query)
set(dpkg_query_untranslated ${CMAKE_COMMAND} -E env LC_ALL=C ${dpkg_query})

# tovar_need_dpkg(WHAT): stops unless Debian's dpkg-query is there, saying WHAT needs it.
function(tovar_need_dpkg what)
  if(NOT dpkg_query)
    tovar_fail("${what}, which are found with Debian's dpkg-query, and this system has none: "
               "package on Debian")
  endif()
endfunction()

# tovar_linked_library_files(VARIABLE): every library file from which the linker took code into
# the program, sorted, leaving out the program's own objects (CPACK_TOVAR_OBJECTS_FILE lists
# them, one per line). The link map (CPACK_TOVAR_LINK_MAP, written in CPACK_TOVAR_LINK_DIR) first
# names the archive members the linker took, each on a line that starts with "archive(member)",
# then, after "Discarded input sections", the files it loaded. Objects are taken whole; of an
# archive only its members count, and of a shared library no code at all.
function(tovar_linked_library_files variable)
  if(NOT EXISTS "${CPACK_TOVAR_LINK_MAP}")
    tovar_fail("no link map at ${CPACK_TOVAR_LINK_MAP}: build the program before packaging it")
  endif()
  file(STRINGS "${CPACK_TOVAR_OBJECTS_FILE}" own_objects)
  if(NOT own_objects)
    tovar_fail("${CPACK_TOVAR_OBJECTS_FILE} names none of the program's own objects")
  endif()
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
    if(NOT path IN_LIST own_objects)
      list(APPEND library_files "${path}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES library_files)
  list(SORT library_files)
  if(NOT library_files)
    tovar_fail("the link map ${CPACK_TOVAR_LINK_MAP} names no library file")
  endif()
  set(${variable} "${library_files}" PARENT_SCOPE)
endfunction()

# tovar_debian_packages(VARIABLE PATH...): sets VARIABLE to the Debian package that installed each
# PATH, in their order, "-" where none did. dpkg is asked once for every path and the real path
# behind it: it answers "package[:arch][, ...]: path" for the very path asked, and knows a file by
# the path its package installed it at, which may lie behind a link. The diversions it reports
# name no owner, and any other line is no answer this script can read.
function(tovar_debian_packages variable)
  set(asked "")
  foreach(path IN LISTS ARGN)
    file(REAL_PATH "${path}" real)
    list(APPEND asked "${path}" "${real}")
  endforeach()
  list(REMOVE_DUPLICATES asked)
  execute_process(COMMAND ${dpkg_query_untranslated} --search ${asked} OUTPUT_VARIABLE answer
                  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" answer "${answer}")
  set(package_name "[a-z0-9][a-z0-9+.-]*(:[a-z0-9-]+)?")
  set(owned "")
  set(owners "")
  foreach(line IN LISTS answer)
    if(line MATCHES "^(${package_name}(, ${package_name})*): (/.*)$")
      if(NOT CMAKE_MATCH_5 IN_LIST owned)
        list(APPEND owned "${CMAKE_MATCH_5}")
        string(REGEX MATCH "^[^,]+" owner "${CMAKE_MATCH_1}")
        list(APPEND owners ${owner})
      endif()
    elseif(NOT line MATCHES "^(local diversion|diversion by [^ ]+) (from|to): /")
      tovar_fail("dpkg-query --search answered \"${line}\", which is neither \"package: path\" "
                 "nor a diversion")
    endif()
  endforeach()
  set(packages "")
  foreach(path IN LISTS ARGN)
    file(REAL_PATH "${path}" real)
    set(package -)
    foreach(known IN ITEMS "${path}" "${real}")
      list(FIND owned "${known}" index)
      if(package STREQUAL "-" AND index GREATER -1)
        list(GET owners ${index} package)
      endif()
    endforeach()
    list(APPEND packages ${package})
  endforeach()
  set(${variable} "${packages}" PARENT_SCOPE)
endfunction()

# tovar_linked_debian_packages(): reads the link map, as tovar_linked_library_files does, and asks
# dpkg about the package of each library file taken into the program. Sets linked_packages, the
# packages, sorted, and for each, under the key string(MAKE_C_IDENTIFIER) makes of its name:
# name_of_KEY and version_of_KEY, source_of_KEY and source_version_of_KEY (its Debian source
# package), built_using_of_KEY (the other source packages it was built with, each "NAME VERSION")
# and files_of_KEY (the library files taken from it). linked_sources lists every source package
# whose code the program holds, as "NAME VERSION", in the packages' order. A macro, so that all
# of these are the caller's.
macro(tovar_linked_debian_packages)
  tovar_linked_library_files(library_files)
  tovar_debian_packages(owners ${library_files})
  set(linked_packages "")
  foreach(path package IN ZIP_LISTS library_files owners)
    if(package STREQUAL "-")
      tovar_fail("the program is linked with ${path}, which no Debian package installed, so the "
                 "notices cannot name its package and licence: release archives link only "
                 "Debian's libraries")
    endif()
    string(MAKE_C_IDENTIFIER "${package}" key)
    if(NOT package IN_LIST linked_packages)
      set(files_of_${key} "")
    endif()
    list(APPEND files_of_${key} "${path}")
    list(APPEND linked_packages "${package}")
  endforeach()
  list(REMOVE_DUPLICATES linked_packages)
  list(SORT linked_packages)

  set(linked_sources "")
  foreach(package IN LISTS linked_packages)
    set(format "\${Package}\t\${Version}\t\${source:Package}\t\${source:Version}\t\${Built-Using}")
    execute_process(COMMAND ${dpkg_query_untranslated} --show --showformat=${format} ${package}
                    OUTPUT_VARIABLE fields RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0 OR NOT fields MATCHES "^([^\t]+)\t([^\t]+)\t([^\t]+)\t([^\t]+)\t(.*)$")
      tovar_fail("dpkg-query cannot tell the version of the Debian package ${package}")
    endif()
    string(MAKE_C_IDENTIFIER "${package}" key)
    set(name_of_${key} ${CMAKE_MATCH_1})
    set(version_of_${key} ${CMAKE_MATCH_2})
    set(source_of_${key} ${CMAKE_MATCH_3})
    set(source_version_of_${key} ${CMAKE_MATCH_4})
    # A package built from another's sources, as MinGW-w64's GCC is from GCC's own, says so here.
    string(REGEX MATCHALL "[^ ,]+ \\(= [^)]+\\)" built_using_of_${key} "${CMAKE_MATCH_5}")
    list(TRANSFORM built_using_of_${key} REPLACE " \\(= (.+)\\)" " \\1")
    list(APPEND linked_sources "${source_of_${key}} ${source_version_of_${key}}"
         ${built_using_of_${key}})
  endforeach()
  list(REMOVE_DUPLICATES linked_sources)
endmacro()
