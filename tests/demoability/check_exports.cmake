# SPDX-License-Identifier: Apache-2.0
# Fails unless every symbol that LIBRARY defines for others is in namespace ZELT
# (functions, data, vtables, type info), and the registration functions are there.
execute_process(COMMAND ${NM} -D -C --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(stray "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  # "<address> <type> <name>"; absolute symbols (type A) are version nodes.
  string(REGEX REPLACE "^[0-9a-fA-F]+ ([A-Za-z]) (.*)$" "\\1;\\2" parts "${line}")
  list(GET parts 0 type)
  list(GET parts 1 name)
  if(type STREQUAL "A" OR name MATCHES "^_(init|fini)$")
    continue()
  endif()
  if(NOT name MATCHES "^((vtable|typeinfo|typeinfo name|VTT|guard variable) for |(non-)?virtual thunk to )?ZELT::")
    list(APPEND stray "${name}")
  endif()
endforeach()
if(stray)
  string(REPLACE ";" "\n  " stray_text "${stray}")
  message(FATAL_ERROR "symbols exported outside namespace ZELT:\n  ${stray_text}")
endif()
foreach(required "ZELT::AppExecFwk::RegisterAAVarnelDataAbility()"
                 "ZELT::AppExecFwk::RegisterAAVarnelDataAbility2()"
                 "ZELT::AppExecFwk::RegisterAAVarnelPageAbility()"
                 "vtable for ZELT::AppExecFwk::VarnelPageAbility")
  string(FIND "${symbols}" "${required}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing export: ${required}")
  endif()
endforeach()
list(LENGTH lines count)
message(STATUS "exports checked: ${count} lines")
