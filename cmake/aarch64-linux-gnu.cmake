# Linux on 64-bit ARM, cross-built with Debian's g++-aarch64-linux-gnu against Debian's own arm64
# C and C++ libraries (libc6-dev:arm64, libstdc++-12-dev:arm64, installed through multiarch),
# which get Debian's security updates at the same versions as the x86-64 ones. The cross
# compiler's own copies (libc6-dev-arm64-cross and the like) are not updated after a release, so
# they are searched only after these. Its preset names the emulator that runs the program for the
# tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The folders of those libraries are named for GCC's major version, which the compiler tells.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion OUTPUT_VARIABLE gcc
                RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT gcc MATCHES "^[0-9]+")
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} -dumpversion tells no GCC version: install "
                      "g++-aarch64-linux-gnu")
endif()
set(gcc ${CMAKE_MATCH_0})

# The headers of those libraries, before the cross compiler's: its C++ headers are left out, and
# the multiarch folders come first.
set(headers -nostdinc++ -isystem /usr/include/c++/${gcc}
            -isystem /usr/include/aarch64-linux-gnu/c++/${gcc}
            -isystem /usr/include/c++/${gcc}/backward -isystem /usr/include/aarch64-linux-gnu
            -isystem /usr/include)
list(JOIN headers " " headers)
set(CMAKE_C_FLAGS_INIT "${headers}")
set(CMAKE_CXX_FLAGS_INIT "${headers}")
# Their start-up files (-B) and libraries (-L), before the cross compiler's. They stand after the
# linker flags a user gives, so that a library put first there, as the notices describe for
# relinking, still comes first.
set(libraries "-B/usr/lib/aarch64-linux-gnu/ -B/usr/lib/gcc/aarch64-linux-gnu/${gcc}/"
              "-L/usr/lib/aarch64-linux-gnu -L/usr/lib/gcc/aarch64-linux-gnu/${gcc}")
list(JOIN libraries " " libraries)
set(CMAKE_C_STANDARD_LIBRARIES_INIT "${libraries}")
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "${libraries}")

# Libraries and headers are found in the target's multiarch folders (CMake looks in
# lib/aarch64-linux-gnu under each prefix); programs run on the build machine.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
