# SPDX-License-Identifier: Apache-2.0
# Fails when the shipped module carries any of the scheduling seams the test builds of the
# reference counting, the thread pool, the timers and the read-write lock have: their hook
# variables, the timers' test clock, or any code of the test scheduler. Run with -DNM=<nm>
# -DMODULE=<libvarnel.so>.
execute_process(COMMAND ${NM} -C ${MODULE} RESULT_VARIABLE _rc OUTPUT_VARIABLE _all
                ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${NM} ${MODULE} failed: ${_err}")
endif()
execute_process(COMMAND ${NM} -C -D ${MODULE} RESULT_VARIABLE _rc OUTPUT_VARIABLE _dynamic
                ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${NM} -D ${MODULE} failed: ${_err}")
endif()
string(LENGTH "${_all}${_dynamic}" _length)
if(_length EQUAL 0)
  message(FATAL_ERROR "${NM} listed no symbols of ${MODULE}")
endif()
# The module's own counting must be there, or the search below proves nothing.
if(NOT _dynamic MATCHES "ZELT::RefBase::DecStrongRef")
  message(FATAL_ERROR "${MODULE} does not export ZELT::RefBase::DecStrongRef")
endif()
if(NOT _dynamic MATCHES "ZELT::Utils::Timer::Register")
  message(FATAL_ERROR "${MODULE} does not export ZELT::Utils::Timer::Register")
endif()
set(_found "")
foreach(_pattern g_atomicStep g_beforeWeakDecrement g_beforeStrongDecrement g_counterFreed
                 g_betweenReleaseStores
                 "ZELT::sched::" "ZELT::Utils::internal::TestClock"
                 "ZELT::Utils::internal::LastRemovedRead" "ZELT::Utils::internal::TimerRemovedFlag")
  string(FIND "${_all}\n${_dynamic}" "${_pattern}" _at)
  if(NOT _at EQUAL -1)
    list(APPEND _found "${_pattern}")
  endif()
endforeach()
# A stripped module has no symbol table to search: the names the counting and the timers'
# wait give their steps for the scheduler are in its data then.
file(STRINGS "${MODULE}" _steps
     REGEX "^(W-- bias|L-- cas|S-=sentinel|F\\|=bias|epoll readable|epoll readable or the limit)$")
if(_steps)
  list(REMOVE_DUPLICATES _steps)
  list(APPEND _found ${_steps})
endif()
if(_found)
  message(FATAL_ERROR "${MODULE} carries scheduling hooks: ${_found}")
endif()
message(STATUS "${MODULE}: no scheduling hook")
