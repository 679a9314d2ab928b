# SPDX-License-Identifier: Apache-2.0
# Shared by the install and package tests: builds the consumer project against an
# installed prefix, once through find_package(Varnel) and once through pkg-config,
# and runs its programs with no environment at all (no LD_LIBRARY_PATH): the one
# that uses the abilities and the one that uses only the utility library.
#
# Reads CONSUMER_SOURCE, GENERATOR, CXX, TIME_BYTES (the size of time_t and off_t in
# the library: 8, 32-bit targets included, once they build with 64-bit time) and, for
# a cross build, TOOLCHAIN_FILE, PKG_CONFIG (the target's pkg-config) and EMULATOR
# (runs target programs).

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

set(VARNEL_ABILITY_NAMES "VarnelDataAbility VarnelDataAbility2 VarnelPageAbility\n")
# varnel_utility_lines(<time bytes>): the utility program's exact output, its last line
# the sizes of time_t and off_t it was compiled with.
function(varnel_utility_lines bytes)
  set(VARNEL_UTILITY_LINES
      "parcel ok\ntext ok\nfile ok\ntimer ok\npool ok\nashmem ok\ntime_t ${bytes} off_t ${bytes}\n"
      PARENT_SCOPE)
endfunction()
if(NOT TIME_BYTES)
  set(TIME_BYTES 8)
endif()
varnel_utility_lines(${TIME_BYTES})

# varnel_check_programs(<what> <ability program> <utility program> <scratch>): runs both
# with an empty environment and checks their exact output.
function(varnel_check_programs what ability utility scratch)
  separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
  varnel_run(env -i ${emulator} ${ability})
  if(NOT LAST_OUTPUT STREQUAL VARNEL_ABILITY_NAMES)
    message(FATAL_ERROR "${what}: unexpected output of ${ability}:\n${LAST_OUTPUT}")
  endif()
  varnel_run(env -i ${emulator} ${utility} ${scratch}/utility.txt)
  if(NOT LAST_OUTPUT STREQUAL VARNEL_UTILITY_LINES)
    message(FATAL_ERROR "${what}: unexpected output of ${utility}:\n${LAST_OUTPUT}")
  endif()
endfunction()

# varnel_check_consumer(<prefix> <scratch> [PC_PREFIX <dir>])
# PC_PREFIX: the prefix to give pkg-config, for a copy moved from where it was installed.
function(varnel_check_consumer prefix scratch)
  cmake_parse_arguments(ARG "" "PC_PREFIX" "" ${ARGN})
  file(MAKE_DIRECTORY ${scratch})

  # find_package(Varnel) and Varnel::varnel, with no pkg-config to be had: the package
  # must not need one.
  set(toolchain)
  if(TOOLCHAIN_FILE)
    set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
  endif()
  varnel_run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${scratch}/consumer -G ${GENERATOR}
             -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} ${toolchain}
             -DPKG_CONFIG_EXECUTABLE=${scratch}/no-such-pkg-config)
  varnel_run(${CMAKE_COMMAND} --build ${scratch}/consumer)
  varnel_check_programs("find_package" ${scratch}/consumer/varnel_consumer
                        ${scratch}/consumer/varnel_utility_consumer ${scratch})

  # pkg-config --cflags --libs varnel, linked with --as-needed and a run path to the
  # library folder only.
  if(NOT PKG_CONFIG)
    set(PKG_CONFIG pkg-config)
  endif()
  file(GLOB_RECURSE pcfile ${prefix}/*/varnel.pc)
  get_filename_component(pcdir "${pcfile}" DIRECTORY)
  get_filename_component(libdir "${pcdir}" DIRECTORY)
  set(define)
  if(ARG_PC_PREFIX)
    # Escaped as varnel.pc escapes its own paths, so that a space stays in the path.
    string(REPLACE " " "\\ " pc_prefix "${ARG_PC_PREFIX}")
    set(define "--define-variable=prefix=${pc_prefix}")
  endif()
  set(ENV{PKG_CONFIG_PATH} "${pcdir}")
  varnel_run(${PKG_CONFIG} ${define} --cflags --libs varnel)
  string(STRIP "${LAST_OUTPUT}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  foreach(program main utility_main)
    varnel_run(${CXX} -std=c++17 -Wl,--as-needed ${CONSUMER_SOURCE}/${program}.cpp
               -o ${scratch}/pc_${program} ${flags} -Wl,-rpath,${libdir})
  endforeach()
  varnel_check_programs("pkg-config" ${scratch}/pc_main ${scratch}/pc_utility_main ${scratch})
endfunction()
