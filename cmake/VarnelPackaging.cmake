# SPDX-License-Identifier: Apache-2.0
# What consumers outside the build tree get: the distribution's hardening flags, the
# pkg-config file, the manual page and the Debian packages.
#
#   varnel_setup_hardening()                  before the targets: flags for all of them
#   varnel_install_pkg_config(<template> COMPONENT <c>)
#   varnel_install_man_page(<page> COMPONENT <c>)
#   varnel_add_debian_packages()              after the install rules
#
# Debian packages from one build, after Debian's library conventions, each library in
# a package of its own named after its SONAME:
#   libzelt-platform1  libzelt_platform.so.1 and its SONAME link (install component "platform")
#   libvarnel1         libvarnel.so.1 and its SONAME link ("runtime")
#   libvarnel-dev      headers, unversioned .so links, CMake package, pkg-config file ("dev")
#   varnel-host        the command-line host and its manual page ("host")
#   cpack -G DEB --config <build>/CPackConfig.cmake
# The libraries and the development files are Multi-Arch: same, so that those of several
# architectures install side by side. Dependencies on system libraries come from
# dpkg-shlibdeps; those between the packages are pinned to the exact version, since
# they are built together.

set(VARNEL_PACKAGE_MAINTAINER "Varnel developers <varnel@example.org>" CACHE STRING
    "Maintainer field of the Debian packages (name <address>)")
set(VARNEL_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages")
set(VARNEL_DEB_VERSION ${PROJECT_VERSION}-${VARNEL_PACKAGE_RELEASE})
option(VARNEL_HARDENING
       "Compile and link with the hardening flags of dpkg-buildflags (not in sanitizer builds)" ON)

# The packages' architecture is the target's, not the build machine's; empty when no
# Debian architecture is known for a cross target.
find_program(VARNEL_DPKG_ARCHITECTURE dpkg-architecture)
set(VARNEL_DEB_ARCH "")
if(VARNEL_DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND ${VARNEL_DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE}
                          -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE VARNEL_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT VARNEL_DEB_ARCH AND NOT CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE VARNEL_DEB_ARCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

# Stack protector, fortified calls, read-only relocations and immediate binding, as
# Debian builds its packages (hardening=+all) and for the target's architecture.
# Optimisation and debug information stay the build type's, and file names in debug
# information stay absolute. Sanitizer and fuzz builds are left alone: fortified calls
# hide accesses from the sanitizers, and those builds are never shipped.
#
# What it costs, in instructions per benchmark iteration (callgrind, with and without):
# within 1.5% on the parcel, text and file pairs (3% on SplitStr, its baselines
# alike); about 6 instructions per reference count change, the stack protector's
# check in the refcounting calls, so +12% on the sptr copy and wptr promote loops,
# which their timings (dominated by the atomic operations) do not show.
function(varnel_setup_hardening)
  if(NOT VARNEL_HARDENING OR VARNEL_SANITIZE OR VARNEL_BUILD_FUZZERS)
    return()
  endif()
  find_program(VARNEL_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT VARNEL_DPKG_BUILDFLAGS)
    message(STATUS "Hardening: dpkg-buildflags not found, built without")
    return()
  endif()
  set(env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
          "DEB_CFLAGS_MAINT_STRIP=-g -O2" "DEB_CXXFLAGS_MAINT_STRIP=-g -O2")
  if(VARNEL_DEB_ARCH)
    list(APPEND env DEB_HOST_ARCH=${VARNEL_DEB_ARCH})
  endif()
  set(shown "")
  foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${VARNEL_DPKG_BUILDFLAGS} --get ${kind}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed: ${err}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    if(kind STREQUAL "CPPFLAGS")
      add_compile_options(${flags})
    elseif(kind STREQUAL "CFLAGS")
      add_compile_options("$<$<COMPILE_LANGUAGE:C>:${flags}>")
    elseif(kind STREQUAL "CXXFLAGS")
      add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${flags}>")
    else()
      add_link_options(${flags})
    endif()
    string(REPLACE ";" " " flags "${flags}")
    string(APPEND shown " ${kind}=\"${flags}\"")
  endforeach()
  message(STATUS "Hardening flags (dpkg-buildflags):${shown}")
endfunction()

# varnel.pc from <template>. Its paths are the prefix the copy is installed to, as
# written at install time (/usr in the packages), with no ".." or doubled slashes:
# pkg-config drops the system's own -I and -L only when they read exactly as its
# system directories. A space in a path is written "\ ", as pkg-config files escape
# it: pkg-config passes it on so, and the build tools that read its output (make's
# shell, CMake's FindPkgConfig) keep the path one argument. A moved prefix is given
# with --define-variable=prefix=DIR, escaped the same way.
function(varnel_install_pkg_config template)
  cmake_parse_arguments(ARG "" "COMPONENT" "" ${ARGN})
  foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      string(REPLACE " " "\\ " VARNEL_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
      set(VARNEL_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
  endforeach()
  set(VARNEL_PC_PREFIX "@VARNEL_PC_PREFIX@")  # left for install time
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig)
  configure_file(${template} ${stage}/varnel.pc.in @ONLY)
  file(WRITE ${stage}/install.cmake "\
# Writes varnel.pc for the prefix of this install and installs it.
get_filename_component(VARNEL_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
if(NOT VARNEL_PC_PREFIX STREQUAL \"/\")
  string(REGEX REPLACE \"/+$\" \"\" VARNEL_PC_PREFIX \"\${VARNEL_PC_PREFIX}\")
endif()
string(REPLACE \" \" \"\\\\ \" VARNEL_PC_PREFIX \"\${VARNEL_PC_PREFIX}\")
configure_file(\"${stage}/varnel.pc.in\" \"${stage}/install/varnel.pc\" @ONLY)
file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
     TYPE FILE FILES \"${stage}/install/varnel.pc\")
")
  install(SCRIPT ${stage}/install.cmake COMPONENT ${ARG_COMPONENT})

  # The same for the configured prefix, in the build tree (what an install without
  # --prefix writes): the build's own checks read its flags.
  get_filename_component(VARNEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
  if(NOT VARNEL_PC_PREFIX STREQUAL "/")
    string(REGEX REPLACE "/+$" "" VARNEL_PC_PREFIX "${VARNEL_PC_PREFIX}")
  endif()
  string(REPLACE " " "\\ " VARNEL_PC_PREFIX "${VARNEL_PC_PREFIX}")
  configure_file(${stage}/varnel.pc.in ${PROJECT_BINARY_DIR}/varnel.pc @ONLY)
endfunction()

# A manual page, compressed as Debian keeps them, into the man/man<section> folder.
function(varnel_install_man_page page)
  cmake_parse_arguments(ARG "" "COMPONENT" "" ${ARGN})
  get_filename_component(name ${page} NAME)
  string(REGEX MATCH "[0-9]$" section "${name}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/man/${name})
  configure_file(${page} ${out} @ONLY)
  execute_process(COMMAND gzip -9nc ${out} OUTPUT_FILE ${out}.gz RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${out}")
  endif()
  install(FILES ${out}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
          COMPONENT ${ARG_COMPONENT})
endfunction()

function(varnel_add_debian_packages)
  if(NOT VARNEL_DEB_ARCH)
    message(STATUS "Debian packages: no architecture known for this target, cpack -G DEB off")
    return()
  endif()

  # Each package carries the copyright file and the compressed changelog in its doc
  # folder, byte for byte the same for every architecture (dpkg shares them between
  # the architectures of a Multi-Arch: same package). They are only part of component
  # installs (which is what cpack does), so a plain `cmake --install` stays free of
  # Debian's folder names.
  set(pkgdir ${CMAKE_CURRENT_BINARY_DIR}/packaging)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${pkgdir}/changelog.Debian @ONLY)
  execute_process(COMMAND gzip -9nc ${pkgdir}/changelog.Debian
                  OUTPUT_FILE ${pkgdir}/changelog.Debian.gz RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${pkgdir}/changelog.Debian")
  endif()
  set(components platform runtime dev host)
  set(packages libzelt-platform1 libvarnel1 libvarnel-dev varnel-host)
  # The API reference, in a package of its own for every architecture ("all"), made by
  # a native build that can run Doxygen; the docs target must have been built first (the
  # reference is installed only when it is there).
  if(VARNEL_DOXYGEN AND NOT CMAKE_CROSSCOMPILING)
    list(APPEND components doc)
    list(APPEND packages libvarnel-doc)
  endif()
  foreach(component package IN ZIP_LISTS components packages)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${pkgdir}/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
            COMPONENT ${component} EXCLUDE_FROM_ALL)
    string(TOUPPER ${component} c)
    set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${package})
  endforeach()

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME varnel)
  set(CPACK_PACKAGE_VENDOR "The Varnel developers")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  # Installed with DESTDIR under /usr, so that what install writes for its prefix
  # (varnel.pc) reads /usr, not the staging folder.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX /usr)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL ${components})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${VARNEL_PACKAGE_RELEASE})
  set(CPACK_DEBIAN_PACKAGE_SOURCE varnel)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VARNEL_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VARNEL_DEB_ARCH})
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  # The packages' own libraries are in the build tree, not on the system: dpkg-shlibdeps
  # finds them here, and the pinned dependencies between the packages cover them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
  # A shlibs file for each library package: programs built against a library depend
  # on its package of at least this version.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

  # Fields and changes cpack cannot make itself, done by packaging/finish-deb.cmake
  # after it: Multi-Arch, and no maintainer scripts (cpack adds ldconfig calls for
  # libraries under /usr/lib; dpkg's ldconfig trigger does that job).
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/finish-deb.cmake)
  set(CPACK_VARNEL_MULTI_ARCH "libzelt-platform1=same;libvarnel1=same;libvarnel-dev=same")
  if(libvarnel-doc IN_LIST packages)
    list(APPEND CPACK_VARNEL_MULTI_ARCH "libvarnel-doc=foreign")
    set(CPACK_DEBIAN_DOC_PACKAGE_ARCHITECTURE all)
    set(CPACK_DEBIAN_DOC_PACKAGE_SECTION doc)
    set(CPACK_DEBIAN_DOC_DESCRIPTION
        "API reference of the demo abilities module and its utility library\n"
        "The reference of every public declaration of libvarnel and libzelt_platform,\n"
        "in HTML, made from the comments of the installed headers.")
    string(CONCAT CPACK_DEBIAN_DOC_DESCRIPTION ${CPACK_DEBIAN_DOC_DESCRIPTION})
  endif()

  set(CPACK_DEBIAN_PLATFORM_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PLATFORM_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
  set(CPACK_DEBIAN_PLATFORM_DESCRIPTION
      "stand-ins for the platform services of the demo abilities module\n"
      "libzelt_platform.so holds small working stand-ins for the services of the\n"
      "device operating system that libvarnel.so runs on: the log service, the\n"
      "ability loader and data-ability routing, a relational store over SQLite and\n"
      "the common event service.")
  string(CONCAT CPACK_DEBIAN_PLATFORM_DESCRIPTION ${CPACK_DEBIAN_PLATFORM_DESCRIPTION})

  set(CPACK_COMPONENT_RUNTIME_DEPENDS platform)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
      "demo abilities module and base utility library\n"
      "libvarnel.so is a loadable module for a device operating system's\n"
      "application framework: three demonstration abilities and the platform's\n"
      "base utility library (reference counting, Parcel, text, files, time,\n"
      "threads, event loop and timers, shared memory).")
  string(CONCAT CPACK_DEBIAN_RUNTIME_DESCRIPTION ${CPACK_DEBIAN_RUNTIME_DESCRIPTION})

  # Nothing else: the installed headers use no header of libsafec, and the CMake
  # package needs no pkg-config.
  set(CPACK_COMPONENT_DEV_DEPENDS runtime platform)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_DESCRIPTION
      "demo abilities module and base utility library (development files)\n"
      "Headers (under /usr/include/zelt), the unversioned links to libvarnel.so and\n"
      "libzelt_platform.so, the CMake package (find_package(Varnel), target\n"
      "Varnel::varnel) and the pkg-config file (varnel) to build against the module.")
  string(CONCAT CPACK_DEBIAN_DEV_DESCRIPTION ${CPACK_DEBIAN_DEV_DESCRIPTION})

  # The host loads the module by its path beside the program or its SONAME, which the
  # runtime package ships: it needs nothing of the development package.
  set(CPACK_COMPONENT_HOST_DEPENDS runtime platform)
  set(CPACK_DEBIAN_HOST_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_HOST_DESCRIPTION
      "command-line host for the demo abilities module\n"
      "varnel-host loads libvarnel.so and drives its abilities the way the application\n"
      "framework would: it lists them, runs a Data ability's query, publishes the\n"
      "common event the Page ability subscribes to, and runs a whole demonstration\n"
      "with its log trace.")
  string(CONCAT CPACK_DEBIAN_HOST_DESCRIPTION ${CPACK_DEBIAN_HOST_DESCRIPTION})

  # dpkg-shlibdeps takes the architecture whose libraries and symbol files it looks up
  # from DEB_HOST_ARCH (else from the build machine): for a cross build, the target's.
  set(CPACK_PROJECT_CONFIG_FILE ${pkgdir}/CPackProjectConfig.cmake)
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "set(ENV{DEB_HOST_ARCH} \"${VARNEL_DEB_ARCH}\")\n")

  include(CPack)
endfunction()
