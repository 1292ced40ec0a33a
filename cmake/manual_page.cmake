# Makes the manual page for SYSTEM (linux or windows) from its source, dated as the commit record
# says. The page is written every time it is made, so that it is newer than the record.
#
#   cmake -D RECORD=... -D SOURCE=... -D PAGE=... -D SYSTEM=... -D PROJECT_VERSION=...
#         -D PROJECT_DESCRIPTION=... -P manual_page.cmake
include(${CMAKE_CURRENT_LIST_DIR}/fill_template.cmake)

include(${RECORD})
set(TOVAR_MANUAL_DATE ${TOVAR_RECORDED_DATE})
set(${SYSTEM} TRUE)
tovar_fill_template(${SOURCE} ${PAGE})
