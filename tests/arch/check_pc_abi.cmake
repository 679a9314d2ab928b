# SPDX-License-Identifier: Apache-2.0
# Fails unless the Cflags of PC_FILE define each of DEFINITIONS (a list of NAME=VALUE), and
# define no _TIME_BITS or _FILE_OFFSET_BITS when the list is empty.
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${PC_FILE} cflags REGEX "^Cflags:")
if(NOT cflags)
  message(FATAL_ERROR "${PC_FILE} has no Cflags line")
endif()
separate_arguments(flags UNIX_COMMAND "${cflags}")
foreach(definition IN LISTS DEFINITIONS)
  if(NOT "-D${definition}" IN_LIST flags)
    message(FATAL_ERROR "${PC_FILE} does not pass on -D${definition}: ${cflags}")
  endif()
endforeach()
if(NOT DEFINITIONS AND cflags MATCHES "_TIME_BITS|_FILE_OFFSET_BITS")
  message(FATAL_ERROR "${PC_FILE} sets a width the target does not need: ${cflags}")
endif()
message(STATUS "${cflags}")
