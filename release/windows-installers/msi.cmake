# Run by CPack once it has made the zip (CPACK_POST_BUILD_SCRIPTS): builds the Windows Installer
# package of its files beside it, with the CPACK_TOVAR_ variables that windows-installers.cmake
# sets.
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  string(REGEX REPLACE "\\.zip$" ".msi" msi ${zip})
  execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/build-msi.sh ${zip} ${msi}
                          ${CPACK_TOVAR_MSI_ARCHITECTURE} ${CPACK_TOVAR_VERSION}
                          ${CPACK_TOVAR_PUBLISHER} ${CPACK_TOVAR_DESCRIPTION}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
