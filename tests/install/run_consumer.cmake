# SPDX-License-Identifier: Apache-2.0
# Installs the build tree into a prefix under SCRATCH, checks the run paths of what it
# installed, builds the consumer project against it with CMake and with pkg-config
# and runs its programs; then moves the prefix elsewhere and does the same again
# from there (the CMake package and libvarnel's run path follow the prefix;
# pkg-config is told the new prefix). Both prefixes have a space in their name, as
# a user's folders may: every path must stay one argument.
include(${CMAKE_CURRENT_LIST_DIR}/consumer_check.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/check_runpath.cmake)
file(REMOVE_RECURSE ${SCRATCH})
set(prefix "${SCRATCH}/install prefix")
varnel_run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
varnel_check_runpaths(${READELF} ${prefix})
varnel_check_consumer(${prefix} ${SCRATCH}/at-prefix)

set(moved "${SCRATCH}/elsewhere/moved varnel")
file(MAKE_DIRECTORY ${SCRATCH}/elsewhere)
file(RENAME ${prefix} ${moved})
varnel_check_consumer(${moved} ${SCRATCH}/moved PC_PREFIX ${moved})
message(STATUS "installed copy works, in place and moved")
