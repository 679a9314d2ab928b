# Installs the build tree into SCRATCH/prefix, builds the consumer project against
# it with CMake and with pkg-config, and runs both programs.
include(${CMAKE_CURRENT_LIST_DIR}/consumer_check.cmake)
file(REMOVE_RECURSE ${SCRATCH})
set(prefix ${SCRATCH}/prefix)
varnel_run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
varnel_check_consumer(${prefix} ${SCRATCH})
message(STATUS "installed copy works")
