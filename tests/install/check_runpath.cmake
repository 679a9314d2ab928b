# SPDX-License-Identifier: Apache-2.0
# varnel_check_runpaths(<readelf> <dir>...): fails unless every ELF program and shared
# library under the folders has run paths (RPATH, RUNPATH) without an empty element.
# The loader reads an empty element as the current directory, so a library looked up
# at run time would also be taken from wherever the process happens to be. Build
# scratch folders (CMakeFiles, test scratch trees, cpack's staging) are not looked at.
function(varnel_check_runpaths readelf)
  set(checked 0)
  set(bad "")
  foreach(dir IN LISTS ARGN)
    # The build tree's programs and libraries lie at the top of their folders, beside the
    # scratch folders that running tests make and remove; an installed tree is walked whole.
    if(VARNEL_RUNPATH_TOP_ONLY)
      file(GLOB files LIST_DIRECTORIES false ${dir}/*)
    else()
      file(GLOB_RECURSE files LIST_DIRECTORIES false ${dir}/*)
    endif()
    foreach(file IN LISTS files)
      file(RELATIVE_PATH name ${dir} ${file})
      if(IS_SYMLINK ${file} OR name MATCHES "(^|/)(CMakeFiles|scratch|_CPack_Packages|Testing)/"
         OR name MATCHES "\\.(o|a)$")
        continue()
      endif()
      file(READ ${file} magic LIMIT 4 HEX)
      if(NOT magic STREQUAL "7f454c46")
        continue()
      endif()
      execute_process(COMMAND ${readelf} -d ${file} OUTPUT_VARIABLE dynamic
                      RESULT_VARIABLE rc ERROR_QUIET)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${readelf} -d ${file} failed")
      endif()
      math(EXPR checked "${checked} + 1")
      string(REGEX MATCHALL "\\((RPATH|RUNPATH)\\)[^\n]*\\[[^]\n]*\\]" entries "${dynamic}")
      foreach(entry IN LISTS entries)
        string(REGEX REPLACE "^.*\\[(.*)\\]$" "\\1" path "${entry}")
        if(path STREQUAL "" OR path MATCHES "^:|::|:$")
          list(APPEND bad "${file}: ${entry}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(bad)
    string(REPLACE ";" "\n  " bad "${bad}")
    message(FATAL_ERROR "run paths with an empty element (the current directory):\n  ${bad}")
  endif()
  if(checked EQUAL 0)
    message(FATAL_ERROR "no ELF file found under ${ARGN}")
  endif()
  message(STATUS "run paths of ${checked} ELF files checked")
endfunction()

# As a script: the build tree's program and library folders, BIN_DIR and LIB_DIR.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  set(VARNEL_RUNPATH_TOP_ONLY ON)
  varnel_check_runpaths(${READELF} ${BIN_DIR} ${LIB_DIR})
endif()
