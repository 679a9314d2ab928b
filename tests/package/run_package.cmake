# Makes the Debian packages of BUILD_DIR with cpack into SCRATCH and checks them:
# contents (dpkg-deb -c), control fields and files (dpkg-deb -f, -I), lintian; then
# unpacks them (dpkg -x) into a scratch root, builds and runs the install consumer
# against it, and runs varnel-host's demo from it, once with all three packages
# and once with only the host and what it depends on.
include(${CMAKE_CURRENT_LIST_DIR}/../install/consumer_check.cmake)
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
file(REMOVE_RECURSE ${SCRATCH})

varnel_run(${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${SCRATCH}/out)
set(packages libvarnel0 libvarnel-dev varnel-host)
foreach(package IN LISTS packages)
  file(GLOB deb ${SCRATCH}/out/${package}_*_${ARCH}.deb)
  list(LENGTH deb n)
  if(NOT n EQUAL 1)
    file(GLOB made ${SCRATCH}/out/*.deb)
    message(FATAL_ERROR "want one ${package} package for ${ARCH}, cpack made: ${made}")
  endif()
  set(deb_${package} ${deb})
endforeach()
varnel_run(dpkg-deb -f ${deb_libvarnel0} Version)
string(STRIP "${LAST_OUTPUT}" version)
if(NOT version MATCHES "^${UPSTREAM_VERSION}-[0-9]+$")
  message(FATAL_ERROR "libvarnel0's version '${version}' is not ${UPSTREAM_VERSION}-<revision>")
endif()
string(REPLACE "." "\\." v "${version}")

# --- contents: every file or link a package holds matches one of its patterns, and
# every pattern matches something. Directories are not listed.
set(doc "usr/share/doc/@/(copyright|changelog\\.Debian\\.gz)")
set(contents_libvarnel0
    "usr/lib/libvarnel\\.so\\.0 -> libvarnel\\.so\\.${UPSTREAM_VERSION}"
    "usr/lib/libvarnel\\.so\\.${UPSTREAM_VERSION}"
    "usr/lib/libzelt_platform\\.so\\.0 -> libzelt_platform\\.so\\.${UPSTREAM_VERSION}"
    "usr/lib/libzelt_platform\\.so\\.${UPSTREAM_VERSION}"
    ${doc})
set(contents_libvarnel-dev
    "usr/lib/libvarnel\\.so -> libvarnel\\.so\\.0"
    "usr/lib/libzelt_platform\\.so -> libzelt_platform\\.so\\.0"
    "usr/lib/cmake/Varnel/Varnel(Config|ConfigVersion|Targets|Targets-[a-z]+)\\.cmake"
    "usr/lib/pkgconfig/varnel\\.pc"
    "usr/include/zelt/zelt_export\\.h"
    "usr/include/zelt/parcel/parcel\\.h"
    "usr/include/zelt/ability/ability_loader\\.h"
    "usr/include/zelt/varnel_data_ability\\.h"
    "usr/include/zelt/([a-z_]+/)?[a-z0-9_]+\\.h"
    ${doc})
set(contents_varnel-host "usr/bin/varnel-host" ${doc})
foreach(package IN LISTS packages)
  varnel_run(dpkg-deb -c ${deb_${package}})
  string(REPLACE "\n" ";" lines "${LAST_OUTPUT}")
  string(REPLACE "@" "${package}" patterns "${contents_${package}}")
  set(unmatched ${patterns})
  foreach(line IN LISTS lines)
    if(line STREQUAL "" OR line MATCHES "^d")
      continue()
    endif()
    string(REGEX REPLACE "^.* \\./" "" path "${line}")
    set(known FALSE)
    foreach(pattern IN LISTS patterns)
      if(path MATCHES "^${pattern}$")
        set(known TRUE)
        list(REMOVE_ITEM unmatched "${pattern}")
      endif()
    endforeach()
    if(NOT known)
      message(FATAL_ERROR "${package} holds what it should not: ${path}")
    endif()
  endforeach()
  if(unmatched)
    message(FATAL_ERROR "${package} lacks: ${unmatched}\n${LAST_OUTPUT}")
  endif()
endforeach()

# --- control fields: each must match its pattern.
set(fields_common "Architecture=${ARCH}" "Version=${v}" "Source=varnel" "Priority=optional"
    "Maintainer=[^<>]+ <[^@ ]+@[^> ]+>" "Description=[^\n]+(\n [^\n]+)+")
# System libraries come from dpkg-shlibdeps; the packages' own, pinned.
set(fields_libvarnel0 "Section=libs"
    "Depends=([^,]+, )*libc6 \\(>= [^)]+\\)(, [^,]+)*"
    "Depends=([^,]+, )*libsafec[0-9]+ \\(>= [^)]+\\)(, [^,]+)*"
    "Depends=([^,]+, )*libsqlite3-0 \\(>= [^)]+\\)(, [^,]+)*"
    "Depends=([^,]+, )*libstdc\\+\\+6 \\(>= [^)]+\\)(, [^,]+)*")
set(fields_libvarnel-dev "Section=libdevel" "Depends=libvarnel0 \\(= ${v}\\), libsafec-dev")
set(fields_varnel-host "Section=utils"
    "Depends=([^,]+, )*libvarnel0 \\(= ${v}\\)(, [^,]+)*"
    "Depends=([^,]+, )*libc6 \\(>= [^)]+\\)(, [^,]+)*")
foreach(package IN LISTS packages)
  foreach(check IN LISTS fields_common fields_${package} ITEMS "Package=${package}")
    string(REGEX MATCH "^[A-Za-z-]+" field "${check}")
    string(REGEX REPLACE "^[A-Za-z-]+=" "" pattern "${check}")
    varnel_run(dpkg-deb -f ${deb_${package}} ${field})
    string(STRIP "${LAST_OUTPUT}" value)
    if(NOT value MATCHES "^${pattern}$")
      message(FATAL_ERROR "${package}: ${field} is '${value}', want /${pattern}/")
    endif()
  endforeach()
endforeach()
# Programs built against the libraries depend on libvarnel0 through its shlibs
# file; dpkg runs ldconfig for it through the trigger.
varnel_run(dpkg-deb -I ${deb_libvarnel0} shlibs)
foreach(lib libvarnel libzelt_platform)
  if(NOT LAST_OUTPUT MATCHES "(^|\n)${lib} 0 libvarnel0 \\(>= ${v}\\)\n")
    message(FATAL_ERROR "libvarnel0's shlibs lacks ${lib}:\n${LAST_OUTPUT}")
  endif()
endforeach()
varnel_run(dpkg-deb -I ${deb_libvarnel0} triggers)
if(NOT LAST_OUTPUT MATCHES "^activate-noawait ldconfig\n")
  message(FATAL_ERROR "libvarnel0's triggers: ${LAST_OUTPUT}")
endif()

# --- lintian: no error. Warnings are shown, not failed on.
if(NOT LINTIAN)
  message(FATAL_ERROR "lintian not found (scripts/bootstrap installs it)")
endif()
execute_process(COMMAND ${LINTIAN} --fail-on error ${deb_libvarnel0} ${deb_libvarnel-dev}
                        ${deb_varnel-host}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lintian (${rc}):\n${out}${err}")
endif()
message(STATUS "lintian: no error\n${out}")

# --- unpacked: everything; then the host and only what it depends on.
set(root ${SCRATCH}/root)
foreach(package IN LISTS packages)
  varnel_run(dpkg -x ${deb_${package}} ${root})
endforeach()
varnel_check_consumer(${root}/usr ${SCRATCH})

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
string(REGEX MATCHALL "libvarnel[a-z0-9-]*" needs "${LAST_OUTPUT}")
list(FIND needs libvarnel-dev dev_needed)
if(NOT dev_needed EQUAL -1)
  message(FATAL_ERROR "varnel-host needs only the runtime package: ${LAST_OUTPUT}")
endif()
set(host_root ${SCRATCH}/host-root)
foreach(package IN LISTS needs ITEMS varnel-host)
  varnel_run(dpkg -x ${deb_${package}} ${host_root})
endforeach()
check_demo(${host_root})
message(STATUS "packages work: ${packages}")
