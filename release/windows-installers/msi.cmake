# Run by CPack once it has made the zip (CPACK_POST_BUILD_SCRIPTS), while the zip still stands in
# CPack's staging folder: builds the Windows Installer package of its files into the folder the
# zip is published in, with the CPACK_TOVAR_ variables that windows-installers.cmake sets.
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${zip} NAME_WLE)
  execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/build-msi.sh ${zip}
                          ${CPACK_OUTPUT_FILE_PREFIX}/${name}.msi ${CPACK_TOVAR_MSI_ARCHITECTURE}
                          ${CPACK_TOVAR_VERSION} ${CPACK_TOVAR_PUBLISHER}
                          ${CPACK_TOVAR_DESCRIPTION}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
