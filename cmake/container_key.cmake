# The container key: the single-DES key under which key containers are
# encrypted. Only containers made under the same key load, so every build that
# must read a deployment's containers is configured with that deployment's key.
#
#   -DVEMO_CONTAINER_KEY=<six ASCII decimal digits>
#
# The key is the six digits followed by two zero bytes. The default, 000000, is
# a development value known to everyone who reads this file; configuring with
# it prints a warning. Deployments set their own.
#
# The value reaches the code through a generated header in the build tree, not
# a compile definition, so it never appears on a compiler command line or in
# the build output; no message of this file prints it.

set(VEMO_CONTAINER_KEY_DEVELOPMENT_DEFAULT "000000")
set(VEMO_CONTAINER_KEY "${VEMO_CONTAINER_KEY_DEVELOPMENT_DEFAULT}" CACHE STRING
  "Key container key: six ASCII decimal digits (development default 000000; deployments set their own)")

if(NOT "${VEMO_CONTAINER_KEY}" MATCHES "^[0-9][0-9][0-9][0-9][0-9][0-9]$")
  # The rejected value is not echoed: it may be a mistyped real key.
  message(FATAL_ERROR
    "VEMO_CONTAINER_KEY must be exactly six ASCII decimal digits (0-9); the value given is not. "
    "Configure with -DVEMO_CONTAINER_KEY=<six digits>.")
endif()
if("${VEMO_CONTAINER_KEY}" STREQUAL "${VEMO_CONTAINER_KEY_DEVELOPMENT_DEFAULT}")
  message(WARNING
    "VEMO_CONTAINER_KEY is the development default. Containers made under it can be read by anyone "
    "with a default build; deployments must set their own with -DVEMO_CONTAINER_KEY=<six digits>.")
endif()

# Bytes of the digits as numbers, so the header holds no plain copy of the text.
set(VEMO_CONTAINER_KEY_BYTES "")
foreach(i RANGE 0 5)
  string(SUBSTRING "${VEMO_CONTAINER_KEY}" ${i} 1 digit)
  math(EXPR byte "48 + ${digit}")
  string(APPEND VEMO_CONTAINER_KEY_BYTES "${byte}, ")
endforeach()
set(VEMO_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
# Readable by its owner only: it holds the key. (CMakeCache.txt holds it too
# and CMake creates that file with the umask's mode; docs/building.md says so.)
configure_file(${CMAKE_CURRENT_LIST_DIR}/container_key.h.in ${VEMO_GENERATED_DIR}/vemo/container_key.h @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
# configure_file leaves an unchanged file alone, mode included: a header
# from an older configuration gets the mode here.
file(CHMOD ${VEMO_GENERATED_DIR}/vemo/container_key.h PERMISSIONS OWNER_READ OWNER_WRITE)
unset(VEMO_CONTAINER_KEY_BYTES)
unset(byte)
unset(digit)

# Targets that need the key (the library, the container writer, the tests that
# build containers) link this.
add_library(vemo_container_key INTERFACE)
target_include_directories(vemo_container_key INTERFACE ${VEMO_GENERATED_DIR})
