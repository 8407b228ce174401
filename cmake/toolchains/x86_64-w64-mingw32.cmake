# Cross-build for 64-bit Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64).
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake \
#         -DCMAKE_PREFIX_PATH="<OpenSSL for mingw>;<other mingw packages>"
# The posix thread model is required: the win32 model of this toolchain has no
# std::thread or std::mutex, which the tests and the tool use.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(VEMO_MINGW_TRIPLE x86_64-w64-mingw32)
set(VEMO_WINE_NAMES wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
