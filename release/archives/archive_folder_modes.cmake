# Run by CPack once the files are staged (CPACK_PRE_BUILD_SCRIPTS). Install makes folders with
# the packager's umask taken off their modes; in the archive they have the same modes for all.
file(CHMOD_RECURSE ${CPACK_TEMPORARY_DIRECTORY}
     DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                           WORLD_READ WORLD_EXECUTE)
