# Makes the manual page from its source, dated as the build record says. The page is written
# every time it is made, so that it is newer than the record that made it.
#
#   cmake -D RECORD=... -D SOURCE=... -D PAGE=... -D PROJECT_VERSION=... -P manual_page.cmake
include(${RECORD})
set(TOVAR_MANUAL_DATE ${TOVAR_BUILT_DATE})
file(READ ${SOURCE} page)
string(CONFIGURE "${page}" page @ONLY)
file(WRITE ${PAGE} "${page}")
