# SPDX-License-Identifier: Apache-2.0
# The C library settings that are part of the module's binary interface.
#
# On a 32-bit target glibc keeps time_t and off_t in 32 bits unless asked otherwise: times
# from 2038-01-19 03:14:08 UTC on do not fit, and files of 2 GiB and more cannot be sized.
# The devices keep time in 64 bits, so every 32-bit build (whatever its toolchain) compiles
# everything, the library, the platform stand-ins, the host, the tests and the benchmarks,
# with 64-bit time_t and file offsets (glibc takes _TIME_BITS=64 only together with
# _FILE_OFFSET_BITS=64). On 64-bit targets both are 64 bits already and nothing is set.
#
# The public headers carry timespec (NamedSemaphore::TimedWait), so a consumer must compile
# with the same setting: VARNEL_ABI_DEFINITIONS is passed on by the CMake package's targets
# and by varnel.pc's Cflags.

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VARNEL_ABI_DEFINITIONS _TIME_BITS=64 _FILE_OFFSET_BITS=64)
else()
  set(VARNEL_ABI_DEFINITIONS "")
endif()

# The same as compiler options for varnel.pc's Cflags: each after a space, or nothing.
set(VARNEL_PC_ABI_CFLAGS "")
foreach(_definition IN LISTS VARNEL_ABI_DEFINITIONS)
  string(APPEND VARNEL_PC_ABI_CFLAGS " -D${_definition}")
endforeach()

if(VARNEL_ABI_DEFINITIONS)
  add_compile_definitions(${VARNEL_ABI_DEFINITIONS})
  message(STATUS "32-bit target: compiling with ${VARNEL_ABI_DEFINITIONS}")
endif()
