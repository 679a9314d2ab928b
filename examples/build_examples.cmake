# SPDX-License-Identifier: Apache-2.0
# Installs the build tree BUILD_DIR into SCRATCH/prefix and builds the examples (SOURCE)
# against that copy in SCRATCH/build, as a consumer would. Only the components of the
# runtime, platform and -dev packages are installed: what a consumer builds against.
file(REMOVE_RECURSE ${SCRATCH}/prefix ${SCRATCH}/build)
foreach(step
    "${CMAKE_COMMAND};--install;${BUILD_DIR};--prefix;${SCRATCH}/prefix;--component;platform"
    "${CMAKE_COMMAND};--install;${BUILD_DIR};--prefix;${SCRATCH}/prefix;--component;runtime"
    "${CMAKE_COMMAND};--install;${BUILD_DIR};--prefix;${SCRATCH}/prefix;--component;dev"
    "${CMAKE_COMMAND};-S;${SOURCE};-B;${SCRATCH}/build;-G;${GENERATOR};-DCMAKE_CXX_COMPILER=${CXX};-DCMAKE_PREFIX_PATH=${SCRATCH}/prefix"
    "${CMAKE_COMMAND};--build;${SCRATCH}/build")
  execute_process(COMMAND ${step} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${step}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
endforeach()
message(STATUS "examples built against ${SCRATCH}/prefix")
