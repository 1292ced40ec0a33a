# Linux on another processor, cross-built with Debian's cross compiler for the GNU triplet
# TOVAR_GNU_TRIPLET (aarch64-linux-gnu, say), which the target's preset gives, against Debian's
# own C and C++ libraries for that architecture (libc6-dev:ARCH and libstdc++-N-dev:ARCH, installed
# through multiarch), which get Debian's security updates at the same versions as the build
# machine's. The cross compiler's own copies (libc6-dev-arm64-cross and the like) are not updated
# after a release, so they are searched only after these. The preset also names the emulator that
# runs the program for the tests.
if(NOT TOVAR_GNU_TRIPLET)
  message(FATAL_ERROR "linux-multiarch.cmake cross-builds for the GNU triplet that "
                      "TOVAR_GNU_TRIPLET names, and it names none")
endif()
# Each configure, try_compile's among them, reads this file with the triplet.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOVAR_GNU_TRIPLET)
set(triplet ${TOVAR_GNU_TRIPLET})
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR ${triplet})
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)

# The folders of those libraries are named for GCC's major version, which the compiler tells.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion OUTPUT_VARIABLE gcc
                RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT gcc MATCHES "^[0-9]+")
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} -dumpversion tells no GCC version: install "
                      "g++-${triplet}")
endif()
set(gcc ${CMAKE_MATCH_0})

# The headers of those libraries, before the cross compiler's: its C++ headers are left out, and
# the multiarch folders come first.
set(headers -nostdinc++ -isystem /usr/include/c++/${gcc}
            -isystem /usr/include/${triplet}/c++/${gcc}
            -isystem /usr/include/c++/${gcc}/backward -isystem /usr/include/${triplet}
            -isystem /usr/include)
list(JOIN headers " " headers)
set(CMAKE_C_FLAGS_INIT "${headers}")
set(CMAKE_CXX_FLAGS_INIT "${headers}")
# Their start-up files (-B) and libraries (-L), before the cross compiler's. They stand after the
# linker flags a user gives, so that a library put first there, as the notices describe for
# relinking, still comes first.
set(libraries "-B/usr/lib/${triplet}/ -B/usr/lib/gcc/${triplet}/${gcc}/"
              "-L/usr/lib/${triplet} -L/usr/lib/gcc/${triplet}/${gcc}")
list(JOIN libraries " " libraries)
set(CMAKE_C_STANDARD_LIBRARIES_INIT "${libraries}")
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "${libraries}")

# Libraries and headers are found in the target's multiarch folders (CMake looks in
# lib/TRIPLET under each prefix); programs run on the build machine.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
