# The program needs neither GoogleTest nor Python, so a plain configure builds it without them and
# says which tests it leaves out. The test presets want every test: they stop instead, and name at
# once every tool that is missing, with the Debian package that brings it. The program's tests and
# the release channels' tests note what they miss with tovar_missing(); the top-level
# CMakeLists.txt stops, once all have, with tovar_stop_if_tools_missing().
option(TOVAR_REQUIRE_TESTS "Stop at configure when a tool the tests need is missing" OFF)

# tovar_missing(WHAT PACKAGE CONSEQUENCE): notes that WHAT, which PACKAGE brings, is missing.
function(tovar_missing what package consequence)
  set_property(GLOBAL APPEND PROPERTY tovar_missing_tools "${what} (${package})")
  set_property(GLOBAL APPEND PROPERTY tovar_missing_packages ${package})
  if(NOT TOVAR_REQUIRE_TESTS)
    message(STATUS "${what} not found: ${consequence}")
  endif()
endfunction()

# tovar_find_tools(CONSEQUENCE TOOL:PACKAGE...): finds each TOOL as TOVAR_<TOOL>, and notes those
# missing with the package that brings them.
function(tovar_find_tools consequence)
  foreach(tool_and_package IN LISTS ARGN)
    string(REPLACE ":" ";" tool_and_package ${tool_and_package})
    list(GET tool_and_package 0 tool)
    list(GET tool_and_package 1 package)
    find_program(TOVAR_${tool} ${tool})
    if(NOT TOVAR_${tool})
      tovar_missing(${tool} ${package} "${consequence}")
    endif()
  endforeach()
endfunction()

function(tovar_stop_if_tools_missing)
  get_property(tools GLOBAL PROPERTY tovar_missing_tools)
  get_property(packages GLOBAL PROPERTY tovar_missing_packages)
  if(tools AND TOVAR_REQUIRE_TESTS)
    list(JOIN tools ", " tools)
    list(REMOVE_DUPLICATES packages)
    list(JOIN packages " " packages)
    # A message that starts with a blank is left unwrapped, so the command can be copied whole.
    message(FATAL_ERROR " The tests need what is missing here: ${tools}. On Debian or Ubuntu, "
                        "as root:\n   apt-get install ${packages}\n A plain configure, without "
                        "the test presets, builds the program alone.")
  endif()
endfunction()

# Every test but the unit tests is a Python script.
find_package(Python3 QUIET COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  tovar_missing("Python 3" python3 "the program's tests are not built")
endif()

# The environment in which the Windows program's tests start Wine, in this build's own prefix,
# as tests/wine.py gives it.
if(WIN32 AND Python3_Interpreter_FOUND)
  set(tovar_wine_prefix ${PROJECT_BINARY_DIR}/wine)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/wine.py environment
                          ${tovar_wine_prefix}
                  OUTPUT_VARIABLE tovar_wine_environment OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" tovar_wine_environment "${tovar_wine_environment}")
endif()

# tovar_under_wine(TEST...): the tests start Wine in that prefix, which the test wine_prefix
# prepares before them and wine_stop ends after them.
function(tovar_under_wine)
  set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED wine
                                          ENVIRONMENT "${tovar_wine_environment}")
endfunction()
