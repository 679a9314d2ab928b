# Debian packages from one build, after Debian's library conventions:
#   libvarnel0     the shared libraries and their SONAME links (install component "runtime")
#   libvarnel-dev  headers, unversioned .so links, CMake package, pkg-config file ("dev")
#   varnel-host    the command-line host ("host")
#   cpack -G DEB --config <build>/CPackConfig.cmake
# Dependencies on system libraries come from dpkg-shlibdeps; those between the three
# packages are pinned to the exact version, since they are built together.

set(VARNEL_PACKAGE_MAINTAINER "Varnel developers <varnel@example.org>" CACHE STRING
    "Maintainer field of the Debian packages (name <address>)")
set(VARNEL_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages")
set(VARNEL_DEB_VERSION ${PROJECT_VERSION}-${VARNEL_PACKAGE_RELEASE})

# The packages' architecture is the target's, not the build machine's.
find_program(VARNEL_DPKG_ARCHITECTURE dpkg-architecture)
set(VARNEL_DEB_ARCH "")
if(VARNEL_DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND ${VARNEL_DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE}
                          -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE VARNEL_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT VARNEL_DEB_ARCH)
  if(CMAKE_CROSSCOMPILING)
    message(STATUS "Debian packages: no architecture known for this target, cpack -G DEB off")
    return()
  endif()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE VARNEL_DEB_ARCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

# Each package carries the copyright file and the compressed changelog in its doc
# folder. They are only part of component installs (which is what cpack does), so a
# plain `cmake --install` stays free of Debian's folder names.
set(_pkgdir ${CMAKE_CURRENT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${_pkgdir}/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9nc ${_pkgdir}/changelog.Debian
                OUTPUT_FILE ${_pkgdir}/changelog.Debian.gz RESULT_VARIABLE _gzip_rc)
if(NOT _gzip_rc EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${_pkgdir}/changelog.Debian")
endif()
set(VARNEL_DEB_COMPONENTS runtime dev host)
set(VARNEL_DEB_PACKAGES libvarnel0 libvarnel-dev varnel-host)
foreach(component package IN ZIP_LISTS VARNEL_DEB_COMPONENTS VARNEL_DEB_PACKAGES)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${_pkgdir}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  string(TOUPPER ${component} _c)
  set(CPACK_DEBIAN_${_c}_PACKAGE_NAME ${package})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnel)
set(CPACK_PACKAGE_VENDOR "The Varnel developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The install tree's lib/ becomes /usr/lib, not Debian's multiarch folder: the host
# finds the module at the same place relative to itself in the build tree and in an
# installed copy, so the packages of two architectures cannot be installed together.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${VARNEL_DEB_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VARNEL_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE varnel)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VARNEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VARNEL_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# varnel-host links libzelt_platform.so.0, which is in libvarnel0, not on the system:
# dpkg-shlibdeps finds it here, and the pinned dependency on libvarnel0 covers it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# A shlibs file for the libraries (only libvarnel0 holds any): programs built
# against them depend on libvarnel0 of at least this version.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The libraries sit in /usr/lib: dpkg's ldconfig trigger refreshes the cache.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "demo abilities module and base utility library\n"
    "libvarnel.so is a loadable module for a device operating system's\n"
    "application framework: three demonstration abilities and the platform's\n"
    "base utility library (reference counting, Parcel, text, files, time,\n"
    "threads, event loop and timers, shared memory). libzelt_platform.so holds\n"
    "stand-ins for the host platform's services (log, abilities, relational\n"
    "store, common events) that it runs on.")
string(CONCAT CPACK_DEBIAN_RUNTIME_DESCRIPTION ${CPACK_DEBIAN_RUNTIME_DESCRIPTION})

set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS libsafec-dev)
# The CMake package finds libsafec through pkg-config.
set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "pkgconf | pkg-config")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "demo abilities module and base utility library (development files)\n"
    "Headers (under /usr/include/zelt), the unversioned links to libvarnel.so and\n"
    "libzelt_platform.so, the CMake package (find_package(Varnel), target\n"
    "Varnel::varnel) and the pkg-config file (varnel) to build against the module.")
string(CONCAT CPACK_DEBIAN_DEV_DESCRIPTION ${CPACK_DEBIAN_DEV_DESCRIPTION})

# The host loads the module by its SONAME (libvarnel.so.0), which the runtime package
# ships: it needs nothing of the development package.
set(CPACK_COMPONENT_HOST_DEPENDS runtime)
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
set(CPACK_PROJECT_CONFIG_FILE ${_pkgdir}/CPackProjectConfig.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "set(ENV{DEB_HOST_ARCH} \"${VARNEL_DEB_ARCH}\")\n")

include(CPack)
