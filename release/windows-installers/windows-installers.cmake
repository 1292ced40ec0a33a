# The Windows Installer package of a Windows build, tovar-VERSION-TARGET.msi, made by CPack right
# after the zip, from its files (build-msi.sh): installed into %ProgramFiles%\tovar, with a
# Start-menu shortcut, by the publisher that the licence's copyright line names. Its test is
# labelled archive, as the zip's are (README.md beside this file).
if(NOT WIN32)
  return()
endif()
string(REGEX REPLACE "^Copyright (\\([cC]\\) )?[0-9, -]+ " "" TOVAR_PUBLISHER "${TOVAR_COPYRIGHT}")
list(APPEND CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/msi.cmake)
set(CPACK_TOVAR_MSI_ARCHITECTURE ${processor})
set(CPACK_TOVAR_PUBLISHER ${TOVAR_PUBLISHER})
set(CPACK_TOVAR_DESCRIPTION ${PROJECT_DESCRIPTION})
set(CPACK_TOVAR_VERSION ${PROJECT_VERSION})
string(REGEX REPLACE "\\.zip$" ".msi" msi ${archive})

if(NOT BUILD_TESTING)
  return()
endif()
tovar_find_tools("the Windows Installer package is neither built nor checked" wixl:wixl
                 wixl-heat:wixl msiinfo:msitools msibuild:msitools msiextract:msitools
                 faketime:faketime unzip:unzip)
if(NOT Python3_Interpreter_FOUND)
  return()
endif()
# Read and, under Wine, installed, upgraded and removed in prefixes of the test's own.
add_test(NAME msi
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/msi_test.py --zip ${archive}
                 --version ${PROJECT_VERSION} --publisher ${TOVAR_PUBLISHER}
                 --architecture ${processor}
                 --build-msi ${CMAKE_CURRENT_LIST_DIR}/build-msi.sh
                 --prefix ${CMAKE_BINARY_DIR}/msi-wine ${msi} ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(msi PROPERTIES LABELS "release;archive")
