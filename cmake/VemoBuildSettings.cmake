# vemo_build_settings: the project's compile settings in one INTERFACE target,
# linked by the library's objects, the tests, fuzz targets, benchmarks and the
# tool. It carries the warnings (errors with VEMO_WERROR), the configuration's
# definitions and the sanitizer flags of VEMO_SANITIZE.
add_library(vemo_build_settings INTERFACE)

if(MSVC)
  target_compile_options(vemo_build_settings INTERFACE /W4 $<$<BOOL:${VEMO_WERROR}>:/WX>)
else()
  target_compile_options(vemo_build_settings INTERFACE
    -Wall -Wextra -Wshadow -Wformat=2 $<$<BOOL:${VEMO_WERROR}>:-Werror>)
endif()

if(VEMO_AES_NI)
  target_compile_definitions(vemo_build_settings INTERFACE VEMO_AES_NI)
endif()
if(VEMO_SM2_LIMB32)
  target_compile_definitions(vemo_build_settings INTERFACE VEMO_SM2_LIMB32)
endif()
if(VEMO_CT_CHECK)
  include(CheckIncludeFileCXX)
  check_include_file_cxx(valgrind/memcheck.h VEMO_HAVE_MEMCHECK_H)
  if(NOT VEMO_HAVE_MEMCHECK_H)
    message(FATAL_ERROR "VEMO_CT_CHECK needs valgrind/memcheck.h (Debian package valgrind)")
  endif()
  target_compile_definitions(vemo_build_settings INTERFACE VEMO_CT_CHECK)
endif()

if(VEMO_SANITIZE)
  if(MSVC)
    message(FATAL_ERROR "VEMO_SANITIZE needs GCC or clang")
  endif()
  target_compile_options(vemo_build_settings INTERFACE
    -fsanitize=${VEMO_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(vemo_build_settings INTERFACE -fsanitize=${VEMO_SANITIZE})
endif()
