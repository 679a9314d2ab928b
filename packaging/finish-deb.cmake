# SPDX-License-Identifier: Apache-2.0
# Run by cpack after it has made the Debian packages (CPACK_POST_BUILD_SCRIPTS): adds
# what cpack cannot write itself. Each package is unpacked and built again with
# dpkg-deb:
# - the Multi-Arch field, from CPACK_VARNEL_MULTI_ARCH ("<package>=<value>;...");
# - no maintainer scripts that only call ldconfig: cpack writes them for libraries
#   under /usr/lib, and the packages' ldconfig trigger already does that job (Debian
#   wants the trigger alone);
# - the standard modes.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND dpkg-deb -f ${deb} Package OUTPUT_VARIABLE package
                  RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb cannot read ${deb}")
  endif()
  set(work ${CPACK_TOPLEVEL_DIRECTORY}/finish/${package})
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}/finish)
  execute_process(COMMAND dpkg-deb -R ${deb} ${work} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -R ${deb} failed: ${err}")
  endif()

  # Modes as Debian wants them (folders 0755, files 0644 or 0755), whatever the umask
  # of the build and of the unpacking was.
  execute_process(COMMAND chmod -R u+rwX,go+rX,go-w ${work} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "chmod failed on ${work}")
  endif()

  file(READ ${work}/DEBIAN/control control)
  foreach(entry IN LISTS CPACK_VARNEL_MULTI_ARCH)
    if(entry MATCHES "^${package}=(.+)$")
      string(REGEX REPLACE "(^|\n)(Architecture: [^\n]+\n)" "\\1\\2Multi-Arch: ${CMAKE_MATCH_1}\n"
             control "${control}")
    endif()
  endforeach()
  file(WRITE ${work}/DEBIAN/control "${control}")

  foreach(script postinst postrm)
    if(EXISTS ${work}/DEBIAN/${script})
      file(READ ${work}/DEBIAN/${script} body)
      # cpack's script: a shell line, "set -e", an if on the action that runs ldconfig.
      string(REGEX REPLACE "#![^\n]*|set -e|if \\[[^\n]*\\]; then|ldconfig|fi|[ \t\n]" ""
             rest "${body}")
      if(NOT rest STREQUAL "")
        message(FATAL_ERROR "${package}: ${script} does more than call ldconfig:\n${body}")
      endif()
      file(REMOVE ${work}/DEBIAN/${script})
    endif()
  endforeach()

  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${work} ${deb}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -b ${work} failed:\n${out}${err}")
  endif()
  file(REMOVE_RECURSE ${work})
endforeach()
