# Run by CPack once the files are staged (CPACK_PRE_BUILD_SCRIPTS), for the Windows archives
# only: their text files end each line with CR LF, which every Notepad shows as lines (before
# Windows 10 1809 it shows a file with LF alone as one long line).
file(GLOB_RECURSE texts "${CPACK_TEMPORARY_DIRECTORY}/*.txt")
foreach(path IN LISTS texts)
  file(READ "${path}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${path}" "${text}")
endforeach()
