# SPDX-License-Identifier: Apache-2.0
# The library and development packages of several architectures install side by side,
# and each architecture's consumer builds and runs there with its own pkg-config.
#
# The packages come from cpack in BUILD_DIR and in each of TREES that is built (other
# build trees, such as those of the default and armhf configurations). They are installed with
# dpkg, one architecture after the other, into a fresh dpkg database and root
# (--admindir, --instdir) that knows the other architectures (--add-architecture).
# The system libraries they depend on are declared installed in that database rather
# than installed, which keeps the test to seconds and off the network; what is being
# proved is dpkg's verdict on our packages: it refuses a package of a second
# architecture unless it is Multi-Arch: same, and a file that two architectures ship
# at one path unless both copies are byte for byte the same.
#
# Then, for each architecture, its pkg-config (the native one, or <triplet>-pkg-config),
# searching its own default folders inside the root, must find that architecture's
# varnel.pc, give the system's -L no more (the paths read as the system folders), and
# give the definitions the CMake package gives; the install consumer built with those
# flags runs (under qemu for a foreign architecture), with the root's library folder
# as the system's.
#
# Reads BUILD_DIR, TREES, SCRATCH, CPACK, CONSUMER_SOURCE; needs dpkg, and root or fakeroot.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../install/consumer_check.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/deb_checks.cmake)
file(REMOVE_RECURSE ${SCRATCH})

# What builds and runs each architecture's programs.
set(triplet_amd64 x86_64-linux-gnu)
set(triplet_armhf arm-linux-gnueabihf)
set(triplet_arm64 aarch64-linux-gnu)
set(qemu_armhf qemu-arm)
set(qemu_arm64 qemu-aarch64)
set(qemu_amd64 qemu-x86_64)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE native
                OUTPUT_STRIP_TRAILING_WHITESPACE)

set(link_dir "")
macro(skip reason)
  if(link_dir)
    file(REMOVE_RECURSE ${link_dir})
  endif()
  message(STATUS "SKIP: ${reason}")
  return()
endmacro()

set(dpkg dpkg)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT uid STREQUAL "0")
  find_program(FAKEROOT fakeroot)
  if(NOT FAKEROOT)
    skip("dpkg installs as root only, and fakeroot is not installed")
  endif()
  # fakeroot fakes a chown only where the real one is refused with EPERM; in a user
  # namespace that maps no root (as the unprivileged test run) it fails with EINVAL,
  # so it is told not to try at all.
  set(dpkg ${CMAKE_COMMAND} -E env FAKEROOTDONTTRYCHOWN=1 ${FAKEROOT} dpkg)
endif()

# --- the packages of every tree
set(arches "")
set(index 0)
set(missing "")
foreach(tree IN LISTS BUILD_DIR TREES)
  if(NOT EXISTS ${tree}/CPackConfig.cmake OR NOT EXISTS ${tree}/bin/varnel-host)
    list(APPEND missing ${tree})
    continue()
  endif()
  set(out ${SCRATCH}/out/${index})
  math(EXPR index "${index} + 1")
  varnel_run(${CPACK} -G DEB --config ${tree}/CPackConfig.cmake -B ${out})
  file(GLOB debs ${out}/libvarnel1_*.deb)
  varnel_run(dpkg-deb -f ${debs} Architecture)
  string(STRIP "${LAST_OUTPUT}" arch)
  if(NOT triplet_${arch})
    message(FATAL_ERROR "packages of ${tree} are for ${arch}, which this test does not know")
  endif()
  list(APPEND arches ${arch})
  set(out_${arch} ${out})
endforeach()
if(missing)
  message(STATUS "left out, not built: ${missing}")
endif()
list(LENGTH arches n)
if(n EQUAL 1)
  skip("no other architecture's tree is built (${missing}): nothing to install beside ${arches}")
endif()
list(REMOVE_DUPLICATES arches)
list(LENGTH arches unique)
if(NOT unique EQUAL n)
  message(FATAL_ERROR "two trees make packages of one architecture: ${arches}")
endif()

# --- a fresh dpkg database and root that knows the architectures
set(root ${SCRATCH}/root)
set(admin ${root}/var/lib/dpkg)
file(MAKE_DIRECTORY ${admin}/info ${admin}/updates ${admin}/triggers)
file(TOUCH ${admin}/status ${admin}/available)
set(dpkg ${dpkg} --admindir=${admin} --instdir=${root} --log=${SCRATCH}/dpkg.log)
foreach(arch IN LISTS arches)
  if(NOT arch STREQUAL native)
    varnel_run(${dpkg} --add-architecture ${arch})
  endif()
endforeach()

# The system libraries our packages depend on, declared installed in every
# architecture at a version that meets any lower bound.
set(ours ${VARNEL_DEB_PACKAGES})
set(declared "")
set(status "")
foreach(arch IN LISTS arches)
  varnel_find_debs(${out_${arch}} ${arch})
  foreach(package IN LISTS VARNEL_DEB_SAME)
    varnel_run(dpkg-deb -f ${deb_${package}} Depends)
    string(REGEX MATCHALL "(^|, )[a-z0-9.+-]+" names "${LAST_OUTPUT}")
    foreach(name IN LISTS names)
      string(REGEX REPLACE "^, " "" name "${name}")
      if(name IN_LIST ours OR "${name}:${arch}" IN_LIST declared)
        continue()
      endif()
      list(APPEND declared "${name}:${arch}")
      string(APPEND status "Package: ${name}\nStatus: install ok installed\nPriority: optional\n"
             "Section: libs\nMaintainer: declared <declared@localhost>\nArchitecture: ${arch}\n"
             "Multi-Arch: same\nVersion: 999\n"
             "Description: declared installed for the co-installation test\n\n")
    endforeach()
  endforeach()
endforeach()
file(WRITE ${admin}/status "${status}")

# --- install: one architecture after the other
foreach(arch IN LISTS arches)
  varnel_find_debs(${out_${arch}} ${arch})
  set(debs "")
  foreach(package IN LISTS VARNEL_DEB_SAME)
    list(APPEND debs ${deb_${package}})
  endforeach()
  varnel_run(${dpkg} -i ${debs})
endforeach()
varnel_run(dpkg-query --admindir=${admin} -W -f "\${binary:Package} \${db:Status-Abbrev}\n"
           ${VARNEL_DEB_SAME})
string(REGEX REPLACE " +\n" "\n" installed "${LAST_OUTPUT}")
foreach(arch IN LISTS arches)
  foreach(package IN LISTS VARNEL_DEB_SAME)
    if(NOT installed MATCHES "(^|\n)${package}:${arch} ii\n")
      message(FATAL_ERROR "${package}:${arch} is not installed:\n${LAST_OUTPUT}")
    endif()
  endforeach()
endforeach()
message(STATUS "installed side by side:\n${installed}")

# --- each architecture's pkg-config and consumer
# pkg-config prefixes the sysroot to each path unescaped (and, for a sysroot with a
# space, twice), so a root whose path has a space, as a checkout's may, is reached
# through a link of a plain name in a scratch folder of TMPDIR.
set(sysroot ${root})
if(root MATCHES "[ \t]")
  execute_process(COMMAND mktemp -d OUTPUT_VARIABLE link_dir OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR link_dir MATCHES "[ \t]")
    skip("the root's path has a space, and mktemp -d gives no folder without one")
  endif()
  set(sysroot ${link_dir}/root)
  file(CREATE_LINK ${root} ${sysroot} SYMBOLIC)
endif()
foreach(arch IN LISTS arches)
  set(triplet ${triplet_${arch}})
  if(arch STREQUAL native)
    set(tool pkg-config)
    find_program(cxx_${arch} NAMES ${triplet}-g++ g++ c++)
    set(emulator "")
  else()
    set(tool ${triplet}-pkg-config)
    find_program(cxx_${arch} NAMES ${triplet}-g++)
    find_program(emulator_${arch} NAMES ${qemu_${arch}})
    set(emulator ${emulator_${arch}})
    if(NOT emulator)
      skip("${qemu_${arch}} not found (scripts/bootstrap --${arch} installs qemu-user)")
    endif()
  endif()
  find_program(tool_${arch} NAMES ${tool})
  if(NOT tool_${arch} OR NOT cxx_${arch})
    skip("${tool} or the ${triplet} C++ compiler not found (scripts/bootstrap --${arch})")
  endif()
  set(tool ${tool_${arch}})

  set(ENV{PKG_CONFIG_LIBDIR} "")
  set(ENV{PKG_CONFIG_PATH} "")
  unset(ENV{PKG_CONFIG_SYSROOT_DIR})
  # The tool's own search folders (pkgconf's personality for its triplet), inside the
  # root.
  varnel_run(${tool} --dump-personality)
  if(NOT LAST_OUTPUT MATCHES "DefaultSearchPaths: ([^\n]+)")
    message(FATAL_ERROR "${tool} --dump-personality names no search folders:\n${LAST_OUTPUT}")
  endif()
  string(STRIP "${CMAKE_MATCH_1}" pc_path)
  separate_arguments(pc_path UNIX_COMMAND "${pc_path}")
  list(TRANSFORM pc_path PREPEND ${root})
  string(REPLACE ";" ":" pc_path "${pc_path}")
  set(ENV{PKG_CONFIG_LIBDIR} "${pc_path}")

  varnel_run(${tool} --variable libdir varnel)
  string(STRIP "${LAST_OUTPUT}" libdir)
  if(NOT libdir STREQUAL "/usr/lib/${triplet}")
    message(FATAL_ERROR "${tool} found the varnel.pc of ${libdir}, not of /usr/lib/${triplet}")
  endif()
  varnel_run(${tool} --libs varnel)
  string(STRIP "${LAST_OUTPUT}" libs)
  if(NOT libs STREQUAL "-lvarnel -lzelt_platform")
    message(FATAL_ERROR "${tool} --libs varnel: '${libs}', want '-lvarnel -lzelt_platform'")
  endif()
  # The definitions consumers must build with, as the CMake package gives them.
  file(READ ${root}/usr/lib/${triplet}/cmake/Varnel/VarnelTargets.cmake targets)
  set(want "-I/usr/include/zelt")
  if(targets MATCHES "INTERFACE_COMPILE_DEFINITIONS \"([^\"]*)\"")
    string(REPLACE ";" ";-D" definitions "-D${CMAKE_MATCH_1}")
    string(REPLACE ";" " " definitions "${definitions}")
    string(APPEND want " ${definitions}")
  endif()
  varnel_run(${tool} --cflags varnel)
  string(STRIP "${LAST_OUTPUT}" cflags)
  if(NOT cflags STREQUAL want)
    message(FATAL_ERROR "${tool} --cflags varnel: '${cflags}', want '${want}'")
  endif()
  message(STATUS "${arch}: ${tool}: ${cflags} ${libs}")
  # The consumer's time_t and off_t: those of the library, 64 bits on the 64-bit
  # architectures, and on armhf when the package passes on 64-bit time.
  if(arch STREQUAL "armhf" AND NOT cflags MATCHES "(^| )-D_TIME_BITS=64( |$)")
    varnel_utility_lines(4)
  else()
    varnel_utility_lines(8)
  endif()

  # Built with the flags as they apply inside the root; the root's library folder
  # stands for the system's.
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${sysroot})
  varnel_run(${tool} --cflags --libs varnel)
  string(STRIP "${LAST_OUTPUT}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(bin ${SCRATCH}/consumer-${arch})
  file(MAKE_DIRECTORY ${bin})
  foreach(program main utility_main)
    varnel_run(${cxx_${arch}} -std=c++17 ${CONSUMER_SOURCE}/${program}.cpp -o ${bin}/${program}
               ${flags} -L${root}/usr/lib/${triplet})
  endforeach()
  varnel_run(env -i LD_LIBRARY_PATH=${root}/usr/lib/${triplet} ${emulator} ${bin}/main)
  if(NOT LAST_OUTPUT STREQUAL VARNEL_ABILITY_NAMES)
    message(FATAL_ERROR "${arch} consumer: unexpected output:\n${LAST_OUTPUT}")
  endif()
  varnel_run(env -i LD_LIBRARY_PATH=${root}/usr/lib/${triplet} ${emulator} ${bin}/utility_main
             ${bin}/utility.txt)
  if(NOT LAST_OUTPUT STREQUAL VARNEL_UTILITY_LINES)
    message(FATAL_ERROR "${arch} utility consumer: unexpected output:\n${LAST_OUTPUT}")
  endif()
endforeach()
if(link_dir)
  file(REMOVE_RECURSE ${link_dir})
endif()
message(STATUS "co-installed and working: ${arches}")
