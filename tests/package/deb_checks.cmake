# SPDX-License-Identifier: Apache-2.0
# Checks of one architecture's Debian packages, for the package tests. Reads ARCH
# (Debian architecture), MULTIARCH (its triplet), UPSTREAM_VERSION, READELF, LINTIAN
# and SCRATCH; needs varnel_run (tests/install/consumer_check.cmake).

set(VARNEL_DEB_PACKAGES libzelt-platform1 libvarnel1 libvarnel-dev varnel-host)
# Those whose files of several architectures install side by side.
set(VARNEL_DEB_SAME libzelt-platform1 libvarnel1 libvarnel-dev)

# varnel_find_debs(<dir> <arch>): sets deb_<package> to each package's file in <dir>.
macro(varnel_find_debs dir arch)
  foreach(_package IN LISTS VARNEL_DEB_PACKAGES)
    file(GLOB _deb ${dir}/${_package}_*_${arch}.deb)
    list(LENGTH _deb _n)
    if(NOT _n EQUAL 1)
      file(GLOB _made ${dir}/*.deb)
      message(FATAL_ERROR "want one ${_package} package for ${arch} in ${dir}, found: ${_made}")
    endif()
    set(deb_${_package} ${_deb})
  endforeach()
endmacro()

# --- contents: every file or link a package holds matches one of its patterns, and
# every pattern matches something. Directories are not listed.
function(varnel_check_contents)
  set(lib "usr/lib/${MULTIARCH}")
  string(REPLACE "." "\\." v "${UPSTREAM_VERSION}")
  set(doc "usr/share/doc/@/(copyright|changelog\\.Debian\\.gz)")
  set(contents_libzelt-platform1
      "${lib}/libzelt_platform\\.so\\.1 -> libzelt_platform\\.so\\.${v}"
      "${lib}/libzelt_platform\\.so\\.${v}"
      ${doc})
  set(contents_libvarnel1
      "${lib}/libvarnel\\.so\\.1 -> libvarnel\\.so\\.${v}"
      "${lib}/libvarnel\\.so\\.${v}"
      ${doc})
  set(contents_libvarnel-dev
      "${lib}/libvarnel\\.so -> libvarnel\\.so\\.1"
      "${lib}/libzelt_platform\\.so -> libzelt_platform\\.so\\.1"
      "${lib}/cmake/Varnel/Varnel(Config|ConfigVersion|Targets|Targets-[a-z]+)\\.cmake"
      "${lib}/pkgconfig/varnel\\.pc"
      "usr/include/zelt/zelt_export\\.h"
      "usr/include/zelt/parcel/parcel\\.h"
      "usr/include/zelt/ability/ability_loader\\.h"
      "usr/include/zelt/varnel_data_ability\\.h"
      "usr/include/zelt/([a-z_]+/)?[a-z0-9_]+\\.h"
      ${doc})
  set(contents_varnel-host "usr/bin/varnel-host" "usr/share/man/man1/varnel-host\\.1\\.gz" ${doc})
  foreach(package IN LISTS VARNEL_DEB_PACKAGES)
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
endfunction()

# --- control fields: each must match its pattern; "Field=" means absent (Multi-Arch reads
# "no" when absent).
function(varnel_check_fields version)
  string(REPLACE "." "\\." v "${version}")
  string(REPLACE "+" "\\+" v "${v}")
  set(fields_common "Architecture=${ARCH}" "Version=${v}" "Source=varnel" "Priority=optional"
      "Maintainer=[^<>]+ <[^@ ]+@[^> ]+>" "Description=[^\n]+(\n [^\n]+)+"
      "Pre-Depends=" "Recommends=" "Suggests=")
  set(any "([^,]+, )*")
  set(rest "(, [^,]+)*")
  # System libraries come from dpkg-shlibdeps; the packages' own, pinned.
  set(fields_libzelt-platform1 "Section=libs" "Multi-Arch=same"
      "Depends=${any}libc6 \\(>= [^)]+\\)${rest}"
      "Depends=${any}libsqlite3-0 \\(>= [^)]+\\)${rest}"
      "Depends=${any}libstdc\\+\\+6 \\(>= [^)]+\\)${rest}")
  set(fields_libvarnel1 "Section=libs" "Multi-Arch=same"
      "Depends=${any}libzelt-platform1 \\(= ${v}\\)${rest}"
      "Depends=${any}libc6 \\(>= [^)]+\\)${rest}"
      "Depends=${any}libsafec[0-9]+ \\(>= [^)]+\\)${rest}"
      "Depends=${any}libstdc\\+\\+6 \\(>= [^)]+\\)${rest}")
  # Nothing of libsafec or pkg-config: the headers and the CMake package need neither.
  set(fields_libvarnel-dev "Section=libdevel" "Multi-Arch=same"
      "Depends=(libvarnel1|libzelt-platform1) \\(= ${v}\\), (libvarnel1|libzelt-platform1) \\(= ${v}\\)"
      "Depends=${any}libvarnel1 [^,]+${rest}" "Depends=${any}libzelt-platform1 [^,]+${rest}")
  set(fields_varnel-host "Section=utils" "Multi-Arch=no"
      "Depends=${any}libvarnel1 \\(= ${v}\\)${rest}"
      "Depends=${any}libzelt-platform1 \\(= ${v}\\)${rest}"
      "Depends=${any}libc6 \\(>= [^)]+\\)${rest}")
  foreach(package IN LISTS VARNEL_DEB_PACKAGES)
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

  # Control members: the library packages have a shlibs file (programs built against
  # a library depend on its package) and dpkg's ldconfig trigger; no package has a
  # maintainer script.
  set(members_libzelt-platform1 control md5sums shlibs triggers)
  set(members_libvarnel1 control md5sums shlibs triggers)
  set(members_libvarnel-dev control md5sums)
  set(members_varnel-host control md5sums)
  set(shlibs_libzelt-platform1 "libzelt_platform 1 libzelt-platform1 (>= ${version})\n")
  set(shlibs_libvarnel1 "libvarnel 1 libvarnel1 (>= ${version})\n")
  foreach(package IN LISTS VARNEL_DEB_PACKAGES)
    execute_process(COMMAND dpkg-deb --ctrl-tarfile ${deb_${package}}
                    COMMAND tar -tf - OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "cannot list the control members of ${deb_${package}}")
    endif()
    string(REGEX MATCHALL "[a-z0-9]+\n" members "${listing}")
    string(REPLACE "\n" "" members "${members}")
    list(SORT members)
    if(NOT members STREQUAL "${members_${package}}")
      message(FATAL_ERROR "${package}: control members ${members}, want ${members_${package}}")
    endif()
    if(shlibs_${package})
      varnel_run(dpkg-deb -I ${deb_${package}} shlibs)
      if(NOT LAST_OUTPUT STREQUAL shlibs_${package})
        message(FATAL_ERROR "${package}: shlibs is '${LAST_OUTPUT}', want '${shlibs_${package}}'")
      endif()
      varnel_run(dpkg-deb -I ${deb_${package}} triggers)
      if(NOT LAST_OUTPUT STREQUAL "activate-noawait ldconfig\n")
        message(FATAL_ERROR "${package}: triggers is '${LAST_OUTPUT}'")
      endif()
    endif()
  endforeach()
endfunction()

# --- hardening: every program and library is linked with read-only relocations
# bound at start (RELRO, BIND_NOW) and compiled with the stack protector and
# fortified calls.
function(varnel_check_hardening)
  foreach(package IN LISTS VARNEL_DEB_PACKAGES)
    set(dir ${SCRATCH}/hardening/${package})
    file(REMOVE_RECURSE ${dir})
    file(MAKE_DIRECTORY ${dir})
    varnel_run(dpkg -x ${deb_${package}} ${dir})
    file(GLOB_RECURSE files LIST_DIRECTORIES false ${dir}/*)
    foreach(file IN LISTS files)
      if(IS_SYMLINK ${file})
        continue()
      endif()
      file(READ ${file} magic LIMIT 4 HEX)
      if(NOT magic STREQUAL "7f454c46")
        continue()
      endif()
      file(RELATIVE_PATH name ${dir} ${file})
      varnel_run(${READELF} -dlW --dyn-syms ${file})
      set(missing "")
      if(NOT LAST_OUTPUT MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW|\\(FLAGS_1\\)[^\n]*NOW")
        list(APPEND missing BIND_NOW)
      endif()
      if(NOT LAST_OUTPUT MATCHES "\n *GNU_RELRO ")
        list(APPEND missing RELRO)
      endif()
      if(NOT LAST_OUTPUT MATCHES " UND __stack_chk_fail")
        list(APPEND missing "stack protector")
      endif()
      if(NOT LAST_OUTPUT MATCHES " UND __[a-z0-9_]+_chk(@|\n)")
        list(APPEND missing "fortified calls")
      endif()
      if(missing)
        message(FATAL_ERROR "${package}: ${name} is built without: ${missing}")
      endif()
    endforeach()
  endforeach()
endfunction()

# --- lintian: nothing above the informational level, except the one tag every first
# upload outside Debian's archive gets.
function(varnel_check_lintian)
  if(NOT LINTIAN)
    message(FATAL_ERROR "lintian not found (scripts/bootstrap installs it)")
  endif()
  set(debs)
  foreach(package IN LISTS VARNEL_DEB_PACKAGES)
    list(APPEND debs ${deb_${package}})
  endforeach()
  varnel_run_lintian(${debs})
endfunction()

function(varnel_run_lintian)
  execute_process(COMMAND ${LINTIAN} --fail-on error,warning
                          --suppress-tags initial-upload-closes-no-bugs ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "lintian (${rc}):\n${out}${err}")
  endif()
  message(STATUS "lintian: no error or warning\n${out}")
endfunction()

# --- the files whose bytes matter to consumers: varnel.pc names /usr plainly (so
# that pkg-config drops the system's own -L), every symbol libvarnel exports carries
# its version node, and no symbol is exported by both libraries (a program would bind
# it to libvarnel's node, and lose it once the module no longer emits it).
function(varnel_check_files)
  set(dir ${SCRATCH}/files)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  varnel_run(dpkg -x ${deb_libvarnel-dev} ${dir})
  file(READ ${dir}/usr/lib/${MULTIARCH}/pkgconfig/varnel.pc pc)
  string(REGEX REPLACE "\nCflags: -I\\$\\{includedir\\}( -D[A-Z0-9_]+=[0-9]+)*\n$" "\nCflags: @\n"
         pc_shape "${pc}")
  set(want "prefix=/usr\nlibdir=\${prefix}/lib/${MULTIARCH}\nincludedir=\${prefix}/include/zelt\n\n"
           "Name: varnel\nDescription: Demo abilities module and base utility library\n"
           "Version: ${UPSTREAM_VERSION}\nLibs: -L\${libdir} -lvarnel -lzelt_platform\n"
           "Cflags: @\n")
  string(CONCAT want ${want})
  if(NOT pc_shape STREQUAL want)
    message(FATAL_ERROR "varnel.pc is:\n${pc}\nwant (@: -I\${includedir} and definitions):\n${want}")
  endif()

  varnel_run(dpkg -x ${deb_libvarnel1} ${dir})
  file(GLOB lib ${dir}/usr/lib/${MULTIARCH}/libvarnel.so.*.*)
  varnel_run(${READELF} --dyn-syms -W ${lib})
  string(REPLACE "\n" ";" lines "${LAST_OUTPUT}")
  set(unversioned "")
  set(versioned 0)
  foreach(line IN LISTS lines)
    # Num: Value Size Type Bind Vis Ndx Name; defined global or weak symbols only.
    if(NOT line MATCHES "^ *[0-9]+: [0-9a-f]+ +[0-9]+ [A-Z_]+ +(GLOBAL|WEAK) +[A-Z]+ +([A-Z0-9]+) (.+)$"
       OR CMAKE_MATCH_2 STREQUAL "UND")
      continue()
    endif()
    set(name "${CMAKE_MATCH_3}")
    if(name MATCHES "@@VARNEL_0$")
      math(EXPR versioned "${versioned} + 1")
    elseif(NOT name STREQUAL "VARNEL_0")
      list(APPEND unversioned "${name}")
    endif()
  endforeach()
  if(unversioned OR versioned EQUAL 0)
    list(LENGTH unversioned n)
    list(SUBLIST unversioned 0 5 some)
    message(FATAL_ERROR "libvarnel exports ${n} symbols outside version node VARNEL_0 "
                        "(${versioned} inside), such as: ${some}")
  endif()

  varnel_run(dpkg -x ${deb_libzelt-platform1} ${dir})
  file(GLOB platform ${dir}/usr/lib/${MULTIARCH}/libzelt_platform.so.*.*)
  foreach(which lib platform)
    varnel_run(${READELF} --dyn-syms -W ${${which}})
    string(REPLACE "\n" ";" lines "${LAST_OUTPUT}")
    set(exports_${which} "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^ *[0-9]+: [0-9a-f]+ +[0-9]+ [A-Z_]+ +(GLOBAL|WEAK) +[A-Z]+ +([A-Z0-9]+) ([^@]+)"
         AND NOT CMAKE_MATCH_2 STREQUAL "UND")
        list(APPEND exports_${which} "${CMAKE_MATCH_3}")
      endif()
    endforeach()
  endforeach()
  if(NOT exports_platform)
    message(FATAL_ERROR "no symbol exported by ${platform}")
  endif()
  set(both "")
  foreach(name IN LISTS exports_platform)
    list(FIND exports_lib "${name}" at)
    if(NOT at EQUAL -1)
      list(APPEND both "${name}")
    endif()
  endforeach()
  if(both)
    message(FATAL_ERROR "exported by both libvarnel and libzelt_platform: ${both}")
  endif()
endfunction()

function(varnel_check_debs version)
  varnel_check_contents()
  varnel_check_files()
  varnel_check_fields(${version})
  varnel_check_hardening()
  varnel_check_lintian()
endfunction()

# --- the reference package: one for every architecture, holding the HTML reference and
# the Debian files under its own doc folder and nothing else, no dependency, and lintian
# finding no error or warning.
function(varnel_check_doc_package dir version)
  file(GLOB deb ${dir}/libvarnel-doc_*_all.deb)
  list(LENGTH deb n)
  if(NOT n EQUAL 1)
    file(GLOB made ${dir}/*.deb)
    message(FATAL_ERROR "want one libvarnel-doc package for all architectures, found: ${made}")
  endif()
  string(REPLACE "." "\\." v "${version}")
  string(REPLACE "+" "\\+" v "${v}")
  foreach(check "Package=libvarnel-doc" "Architecture=all" "Multi-Arch=foreign" "Section=doc"
                "Version=${v}" "Source=varnel" "Priority=optional" "Depends=" "Pre-Depends="
                "Description=[^\n]+(\n [^\n]+)+")
    string(REGEX MATCH "^[A-Za-z-]+" field "${check}")
    string(REGEX REPLACE "^[A-Za-z-]+=" "" pattern "${check}")
    varnel_run(dpkg-deb -f ${deb} ${field})
    string(STRIP "${LAST_OUTPUT}" value)
    if(NOT value MATCHES "^${pattern}$")
      message(FATAL_ERROR "libvarnel-doc: ${field} is '${value}', want /${pattern}/")
    endif()
  endforeach()
  varnel_run(dpkg-deb -c ${deb})
  set(docdir "usr/share/doc/libvarnel-doc")
  foreach(want "${docdir}/html/index\\.html" "${docdir}/html/classZELT_1_1Parcel\\.html"
               "${docdir}/copyright" "${docdir}/changelog\\.Debian\\.gz")
    if(NOT LAST_OUTPUT MATCHES " \\./${want}\n")
      message(FATAL_ERROR "libvarnel-doc lacks ${want}:\n${LAST_OUTPUT}")
    endif()
  endforeach()
  string(REGEX MATCHALL " \\./[^\n]*" paths "${LAST_OUTPUT}")
  foreach(path IN LISTS paths)
    string(REGEX REPLACE "^ \\./" "" path "${path}")
    if(NOT path STREQUAL "" AND NOT "${docdir}/" MATCHES "^${path}" AND
       NOT path MATCHES "^${docdir}/")
      message(FATAL_ERROR "libvarnel-doc holds what it should not: ${path}")
    endif()
  endforeach()
  varnel_run_lintian(${deb})
  message(STATUS "libvarnel-doc: fields, contents and lintian as they should be")
endfunction()
