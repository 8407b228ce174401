# OpenSSL headers come from the found OpenSSL only.
#
# The compiler searches its standard directories (/usr/include and the
# multiarch one) after every directory given to it. When the found OpenSSL is
# another build and lacks a header that the system's OpenSSL has (1.1.1 has no
# <openssl/provider.h>), an include of that header would silently resolve to
# the system's copy, from another release. For each such header a stub that
# stops the build is put in a folder searched right after the found OpenSSL's
# own headers, on every target that uses OpenSSL::Crypto.
function(vemo_guard_openssl_headers)
  get_filename_component(found "${OPENSSL_INCLUDE_DIR}" REALPATH)
  set(system_dirs ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES} ${CMAKE_C_IMPLICIT_INCLUDE_DIRECTORIES})
  list(REMOVE_DUPLICATES system_dirs)
  set(real_dirs)
  foreach(dir IN LISTS system_dirs)
    get_filename_component(real "${dir}" REALPATH)
    if(real STREQUAL found)
      return()  # the system's OpenSSL itself: its headers span these directories
    endif()
    list(APPEND real_dirs "${real}")
  endforeach()

  set(guard "${PROJECT_BINARY_DIR}/openssl-header-guard")
  file(REMOVE_RECURSE "${guard}")
  file(MAKE_DIRECTORY "${guard}/openssl")
  set(count 0)
  foreach(dir IN LISTS real_dirs)
    file(GLOB headers RELATIVE "${dir}" "${dir}/openssl/*.h")
    foreach(header IN LISTS headers)
      if(NOT EXISTS "${found}/${header}" AND NOT EXISTS "${guard}/${header}")
        file(WRITE "${guard}/${header}"
          "#error \"<${header}> is not part of the OpenSSL in ${found}; the one in ${dir} belongs to another OpenSSL\"\n")
        math(EXPR count "${count} + 1")
      endif()
    endforeach()
  endforeach()
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${guard}")
  message(STATUS "OpenSSL headers from ${found}; ${count} system OpenSSL headers it lacks are blocked")
endfunction()
vemo_guard_openssl_headers()
