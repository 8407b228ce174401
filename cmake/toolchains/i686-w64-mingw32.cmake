# Cross-build for 32-bit Windows with mingw-w64 (Debian: g++-mingw-w64-i686).
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-w64-mingw32.cmake \
#         -DCMAKE_PREFIX_PATH="<OpenSSL for mingw>;<other mingw packages>"
# The posix thread model is required: the win32 model of this toolchain has no
# std::thread or std::mutex, which the tests and the tool use.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(VEMO_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VEMO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEMO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VEMO_MINGW_TRIPLE}-windres)

# Libraries, headers and packages come from the mingw sysroot and the folders
# given in CMAKE_PREFIX_PATH, never from the build machine's /usr; programs
# (python3, the shell) are the build machine's.
# The folders of CMAKE_PREFIX_PATH (OpenSSL built for mingw and the like) are
# roots of their own.
set(CMAKE_FIND_ROOT_PATH /usr/${VEMO_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under wine: gtest_discover_tests lists their cases when
# ctest starts (the environment of scripts/test-windows.sh, WINEPATH among it,
# is then in place), and add_test runs the project's own programs through it.
find_program(VEMO_WINE NAMES wine)
if(VEMO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VEMO_WINE})
endif()
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
