# Installs the build tree into SCRATCH/prefix, builds the consumer project against
# it with CMake and with pkg-config, and runs both programs.
file(REMOVE_RECURSE ${SCRATCH})
set(prefix ${SCRATCH}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(LAST_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# find_package(Varnel) and Varnel::varnel
run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${SCRATCH}/consumer -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX})
run(${CMAKE_COMMAND} --build ${SCRATCH}/consumer)
run(${SCRATCH}/consumer/varnel_consumer)
if(NOT LAST_OUTPUT MATCHES "VarnelDataAbility VarnelDataAbility2 VarnelPageAbility")
  message(FATAL_ERROR "unexpected consumer output: ${LAST_OUTPUT}")
endif()

# pkg-config --cflags --libs varnel
file(GLOB_RECURSE pcfile ${prefix}/*/varnel.pc)
get_filename_component(pcdir "${pcfile}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pcdir}")
run(pkg-config --cflags --libs varnel)
string(STRIP "${LAST_OUTPUT}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
get_filename_component(libdir "${pcdir}" DIRECTORY)
run(${CXX} -std=c++17 ${CONSUMER_SOURCE}/main.cpp -o ${SCRATCH}/pc_consumer ${flags}
    -Wl,-rpath,${libdir})
run(${SCRATCH}/pc_consumer)
if(NOT LAST_OUTPUT MATCHES "VarnelDataAbility VarnelDataAbility2 VarnelPageAbility")
  message(FATAL_ERROR "unexpected pkg-config consumer output: ${LAST_OUTPUT}")
endif()
message(STATUS "installed copy works")
