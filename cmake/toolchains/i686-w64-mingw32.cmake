# Cross-build for 32-bit Windows with mingw-w64 (Debian: g++-mingw-w64-i686).
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-w64-mingw32.cmake \
#         -DCMAKE_PREFIX_PATH="<OpenSSL for mingw>;<other mingw packages>"
# The posix thread model is required: the win32 model of this toolchain has no
# std::thread or std::mutex, which the tests and the tool use.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VEMO_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
