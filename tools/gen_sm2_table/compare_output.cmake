# Runs GENERATOR (under EMULATOR when cross-compiling) and fails unless its
# output equals the file EXPECTED. Carriage returns (text-mode output of a
# Windows build) are dropped before the comparison.
execute_process(COMMAND ${EMULATOR} ${GENERATOR} OUTPUT_VARIABLE generated RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed: ${rc}")
endif()
string(REPLACE "\r" "" generated "${generated}")
file(READ ${EXPECTED} committed)
if(NOT generated STREQUAL committed)
  message(FATAL_ERROR "${EXPECTED} differs from the generator's output; regenerate it")
endif()
