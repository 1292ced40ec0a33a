# The Debian packages' tests that CMake runs (README.md beside this file): the packaging in debian/
# against the project, in the builds that run here, the Debian package build among them (the source
# archive leaves debian/ out); and the packages that release.mk builds from the source archive, as
# the .changes files in the archive folder name them, labelled release and debian, which its stage
# runs.
if(NOT BUILD_TESTING OR NOT Python3_Interpreter_FOUND OR CMAKE_CROSSCOMPILING OR WIN32)
  return()
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/debian)
  add_test(NAME debian_source
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/debian_source_test.py
                   --version ${PROJECT_VERSION} --description ${PROJECT_DESCRIPTION}
                   ${PROJECT_SOURCE_DIR})
endif()
add_test(NAME debian_packages
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/debian_package_test.py
                 ${source_archive} ${TOVAR_ARCHIVE_DIR} ${PROJECT_SOURCE_DIR})
set_tests_properties(debian_packages PROPERTIES LABELS "release;debian")
