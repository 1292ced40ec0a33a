# Renders the manual page as plain text, for the Windows archives: mandoc's ASCII output without
# the overstrikes ("x", backspace, "x") that a terminal shows as bold or underlined letters.
#
#   cmake -D MANDOC=... -D PAGE=... -D TEXT=... -P manual_text.cmake
execute_process(COMMAND ${MANDOC} -T ascii -O width=78 ${PAGE} OUTPUT_VARIABLE text
                RESULT_VARIABLE status ERROR_VARIABLE reason)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mandoc could not render ${PAGE}: ${reason}")
endif()
string(ASCII 8 backspace)
string(REGEX REPLACE "[^\n]${backspace}" "" text "${text}")
file(WRITE ${TEXT} "${text}")
