# SPDX-License-Identifier: Apache-2.0
# Makes the Debian packages of BUILD_DIR with cpack into SCRATCH and checks them:
# contents (dpkg-deb -c), control fields and files (dpkg-deb -f, -I), the hardening
# of every program and library, lintian; then unpacks them (dpkg -x) into a scratch
# root, builds and runs the install consumer against it, and runs varnel-host's demo
# from it, once with all packages and once with only the host and what it depends on.
include(${CMAKE_CURRENT_LIST_DIR}/../install/consumer_check.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../install/check_runpath.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/deb_checks.cmake)
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
file(REMOVE_RECURSE ${SCRATCH})

# The reference package holds what the docs target made.
if(DOC_PACKAGE)
  varnel_run(${CMAKE_COMMAND} --build ${BUILD_DIR} --target docs)
endif()
varnel_run(${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${SCRATCH}/out)
varnel_find_debs(${SCRATCH}/out ${ARCH})
varnel_run(dpkg-deb -f ${deb_libvarnel1} Version)
string(STRIP "${LAST_OUTPUT}" version)
if(NOT version STREQUAL "${UPSTREAM_VERSION}-${RELEASE}")
  message(FATAL_ERROR "libvarnel1's version '${version}' is not ${UPSTREAM_VERSION}-${RELEASE}")
endif()
varnel_check_debs(${version})
if(DOC_PACKAGE)
  varnel_check_doc_package(${SCRATCH}/out ${version})
endif()

# --- unpacked: everything; then the host and only what it depends on.
# varnel.pc names /usr, where the packages install: pkg-config is told the root's.
set(root ${SCRATCH}/root)
foreach(package IN LISTS VARNEL_DEB_PACKAGES)
  varnel_run(dpkg -x ${deb_${package}} ${root})
endforeach()
varnel_check_runpaths(${READELF} ${root})
varnel_check_consumer(${root}/usr ${SCRATCH}/consumer PC_PREFIX ${root}/usr)

# The trace lines checked are at info level, whatever TARNLOG_LEVEL says.
function(check_demo root)
  varnel_run(${emulator} ${root}/usr/bin/varnel-host demo --data-dir ${SCRATCH}/data
             --log-level info)
  foreach(want "insertTest::OnReceiveEvent result = 1" "deleteTest::OnReceiveEvent result = 1"
               "== VarnelDataAbility2 Query: table \"test\"")
    string(FIND "${LAST_OUTPUT}" "${want}" at)
    if(at LESS 0)
      message(FATAL_ERROR "varnel-host demo from ${root} lacks '${want}':\n${LAST_OUTPUT}")
    endif()
  endforeach()
endfunction()
check_demo(${root})

varnel_run(dpkg-deb -f ${deb_varnel-host} Depends)
string(REGEX MATCHALL "lib(varnel|zelt-platform)[a-z0-9-]*" needs "${LAST_OUTPUT}")
list(FIND needs libvarnel-dev dev_needed)
if(NOT dev_needed EQUAL -1)
  message(FATAL_ERROR "varnel-host needs only the runtime packages: ${LAST_OUTPUT}")
endif()
set(host_root ${SCRATCH}/host-root)
foreach(package IN LISTS needs ITEMS varnel-host)
  varnel_run(dpkg -x ${deb_${package}} ${host_root})
endforeach()
check_demo(${host_root})
message(STATUS "packages work: ${VARNEL_DEB_PACKAGES}")
