# Installation: the shared library with its SONAME links, the header, the
# vemo tool (installed by tools/vemo), a CMake package and a pkg-config file;
# and a Debian package of all of it through CPack.
include(CMakePackageConfigHelpers)

set(VEMO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vemo_encrypt)

install(TARGETS vemo_encrypt EXPORT vemo_encryptTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/vemo_encrypt.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT vemo_encryptTargets
  NAMESPACE vemo_encrypt::
  DESTINATION ${VEMO_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vemo_encryptConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vemo_encryptConfig.cmake
  INSTALL_DESTINATION ${VEMO_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vemo_encryptConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/vemo_encryptConfig.cmake
  ${PROJECT_BINARY_DIR}/vemo_encryptConfigVersion.cmake
  DESTINATION ${VEMO_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so that it stays
# right for `cmake --install --prefix DIR` and inside the Debian package.
file(RELATIVE_PATH VEMO_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VEMO_PC_TO_PREFIX "${VEMO_PC_TO_PREFIX}")
set(VEMO_PC_PREFIX "\${pcfiledir}/${VEMO_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/vemo_encrypt.pc.in ${PROJECT_BINARY_DIR}/vemo_encrypt.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vemo_encrypt.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Windows: the ZIP package carries, beside vemo_encrypt.dll and vemo.exe in
# bin/, the DLLs they load: OpenSSL's libcrypto-3.dll, its legacy provider
# module (single DES; the library looks for it beside itself when OpenSSL's
# built-in module folder has none) and the mingw-w64 runtime (libstdc++,
# libgcc, winpthread), which std::string and CX509 callers share with the
# library. cpack -G ZIP in the build folder.
if(WIN32)
  get_filename_component(VEMO_OPENSSL_LIBDIR "${OPENSSL_CRYPTO_LIBRARY}" DIRECTORY)
  get_filename_component(VEMO_OPENSSL_PREFIX "${VEMO_OPENSSL_LIBDIR}" DIRECTORY)
  file(GLOB VEMO_RUNTIME_DLLS "${VEMO_OPENSSL_PREFIX}/bin/libcrypto-3*.dll")
  file(GLOB VEMO_OPENSSL_MODULES "${VEMO_OPENSSL_LIBDIR}/ossl-modules/legacy.dll")
  foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
      OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${found}" AND EXISTS "${found}")
      list(APPEND VEMO_RUNTIME_DLLS "${found}")
    endif()
  endforeach()
  if(NOT VEMO_RUNTIME_DLLS MATCHES "libcrypto" OR NOT VEMO_OPENSSL_MODULES OR NOT VEMO_RUNTIME_DLLS MATCHES "libstdc")
    message(WARNING "the Windows package misses DLLs it needs: found ${VEMO_RUNTIME_DLLS};${VEMO_OPENSSL_MODULES}")
  endif()
  install(FILES ${VEMO_RUNTIME_DLLS} ${VEMO_OPENSSL_MODULES} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Debian package: cpack -G DEB in the build folder.
set(CPACK_PACKAGE_NAME vemo-encrypt)
set(CPACK_PACKAGE_VENDOR "vemo_encrypt developers")
set(CPACK_PACKAGE_CONTACT "vemo_encrypt developers <vemo-encrypt@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Cryptographic helper library (SM2, SM3, SM4, RSA, AES, DES) and the vemo tool")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
find_program(VEMO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VEMO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3 | libssl1.1, libstdc++6, libc6")
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libssl-dev")
if(WIN32)
  # vemo-encrypt-VERSION-win32.zip: bin/, include/, lib/ at its top.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
  set(CPACK_SYSTEM_NAME win32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  endif()
endif()
include(CPack)
