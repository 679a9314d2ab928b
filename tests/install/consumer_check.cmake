# Shared by the install and package tests: builds the consumer project against an
# installed prefix, once through find_package(Varnel) and once through pkg-config,
# and runs both programs.
#
# Reads CONSUMER_SOURCE, GENERATOR, CXX and, for a cross build, TOOLCHAIN_FILE,
# PKG_CONFIG (the target's pkg-config) and EMULATOR (runs target programs).

# varnel_run(<command> [args...]): runs it, stops the test with its output if it
# fails, and leaves its stdout in LAST_OUTPUT.
function(varnel_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(LAST_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

# varnel_check_consumer(<prefix> <scratch>)
function(varnel_check_consumer prefix scratch)
  separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
  set(expected "VarnelDataAbility VarnelDataAbility2 VarnelPageAbility")

  # find_package(Varnel) and Varnel::varnel
  set(toolchain)
  if(TOOLCHAIN_FILE)
    set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
  endif()
  varnel_run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${scratch}/consumer -G ${GENERATOR}
             -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} ${toolchain})
  varnel_run(${CMAKE_COMMAND} --build ${scratch}/consumer)
  varnel_run(${emulator} ${scratch}/consumer/varnel_consumer)
  if(NOT LAST_OUTPUT MATCHES "${expected}")
    message(FATAL_ERROR "unexpected consumer output: ${LAST_OUTPUT}")
  endif()

  # Without libsafec's pkg-config file the package is not found, and a find_package
  # without REQUIRED goes on.
  get_filename_component(optional_source ${CONSUMER_SOURCE}/../optional ABSOLUTE)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_LIBDIR} ${scratch}/no-pkgconfig)
  varnel_run(${CMAKE_COMMAND} -S ${optional_source} -B ${scratch}/optional -G ${GENERATOR}
             -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} ${toolchain})
  unset(ENV{PKG_CONFIG_LIBDIR})
  if(NOT LAST_OUTPUT MATCHES "varnel: not found")
    message(FATAL_ERROR "found without libsafec:\n${LAST_OUTPUT}")
  endif()

  # pkg-config --cflags --libs varnel
  if(NOT PKG_CONFIG)
    set(PKG_CONFIG pkg-config)
  endif()
  file(GLOB_RECURSE pcfile ${prefix}/*/varnel.pc)
  get_filename_component(pcdir "${pcfile}" DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} "${pcdir}")
  varnel_run(${PKG_CONFIG} --cflags --libs varnel)
  string(STRIP "${LAST_OUTPUT}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  get_filename_component(libdir "${pcdir}" DIRECTORY)
  varnel_run(${CXX} -std=c++17 ${CONSUMER_SOURCE}/main.cpp -o ${scratch}/pc_consumer ${flags}
             -Wl,-rpath,${libdir})
  varnel_run(${emulator} ${scratch}/pc_consumer)
  if(NOT LAST_OUTPUT MATCHES "${expected}")
    message(FATAL_ERROR "unexpected pkg-config consumer output: ${LAST_OUTPUT}")
  endif()
endfunction()
