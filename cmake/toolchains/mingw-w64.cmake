# What the mingw-w64 toolchain files share; each sets VEMO_MINGW_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR, then includes this file.
set(CMAKE_SYSTEM_NAME Windows)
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
# VEMO_WINE_NAMES: the loader for the target's programs (wine; wine64 for
# 64-bit Windows, which Debian keeps in /usr/lib/wine).
if(NOT VEMO_WINE_NAMES)
  set(VEMO_WINE_NAMES wine)
endif()
find_program(VEMO_WINE NAMES ${VEMO_WINE_NAMES} PATHS /usr/lib/wine)
if(VEMO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VEMO_WINE})
endif()
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
