# SPDX-License-Identifier: Apache-2.0
# Runs doxygen on DOXYFILE; any warning fails (the Doxyfile sets WARN_AS_ERROR). Without
# doxygen: prints the reason with "SKIP:" (which ctest takes as a skip), or fails when
# REQUIRED.
if(NOT DOXYGEN OR NOT EXISTS "${DOXYGEN}")
  if(REQUIRED)
    message(FATAL_ERROR "doxygen not found: apt-get install doxygen (scripts/bootstrap installs it)")
  endif()
  message("SKIP: doxygen not found, so the API reference was not built "
          "(apt-get install doxygen; scripts/bootstrap installs it)")
  return()
endif()
execute_process(COMMAND ${DOXYGEN} ${DOXYFILE} RESULT_VARIABLE rc ERROR_VARIABLE err
                OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "doxygen failed (${rc}); every public declaration needs a comment:\n${err}")
endif()
message(STATUS "API reference built without a warning")
