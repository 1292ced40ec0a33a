# tovar_publish(FILE STATUS MAKER): ends the making of FILE, which MAKER has written aside as
# FILE.part, so that a failure leaves nothing behind. With STATUS 0, FILE.part becomes FILE, with
# its SHA-256 beside it as sha256sum -c reads it; otherwise it is removed and the script stops.
include(${CMAKE_CURRENT_LIST_DIR}/fail.cmake)

function(tovar_publish file status maker)
  if(NOT status EQUAL 0)
    file(REMOVE ${file}.part)
    tovar_fail("${maker} could not write ${file}")
  endif()
  file(RENAME ${file}.part ${file})
  file(SHA256 ${file} checksum)
  get_filename_component(name ${file} NAME)
  file(WRITE ${file}.sha256 "${checksum}  ${name}\n")
  message(STATUS "tovar: ${file} and its .sha256 written")
endfunction()
