# The Debian package: `cpack -G DEB` in a build tree makes
# kxloader_<version>_<arch>.deb with both programs, their man pages (gzip
# compressed), the simulator's description, the sample firmware, bash
# completion for both programs, the licence as Debian's copyright file and
# the changelog, for /usr. Its version is the project's; its dependencies are
# what dpkg-shlibdeps finds the programs linked against.
include(GNUInstallDirs)
set(KX_PACKAGE_CONTACT "kxloader developers <kxloader@kxloader.org>"
    CACHE STRING "The Debian package's maintainer, \"Name <address>\"")
# Checked here, not by lintian after a package was made: a name, then an
# address at a host with a domain (lintian refuses localhost and bare hosts).
if(NOT KX_PACKAGE_CONTACT MATCHES "^[^<>]*[^<> ] <[^<> @]+@[^<> @.]+(\\.[^<> @.]+)+>$"
   OR KX_PACKAGE_CONTACT MATCHES "@localhost")
  message(FATAL_ERROR "KX_PACKAGE_CONTACT is \"${KX_PACKAGE_CONTACT}\": it must be "
                      "\"Name <user@host.domain>\", the package's maintainer")
endif()

install(FILES ${PROJECT_SOURCE_DIR}/docs/simulator.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/hvcode.hex
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# bash-completion loads the file named after the command: one file, both names.
foreach(program kxloader kxsim)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/kxloader
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME ${program})
endforeach()

# Debian's copyright file (machine-readable, DEP-5) from LICENSE: its
# copyright line and, as the licence's text, every line after it.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE kx_license)
list(GET kx_license 2 kx_copyright_line)
string(REGEX REPLACE "^Copyright \\(c\\) " "" kx_copyright "${kx_copyright_line}")
list(SUBLIST kx_license 4 -1 kx_license_text)
set(kx_debian_copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: kxloader\n"
    "\n"
    "Files: *\n"
    "Copyright: ${kx_copyright}\n"
    "License: Expat\n")
foreach(line IN LISTS kx_license_text)
  if(line STREQUAL "")
    list(APPEND kx_debian_copyright " .\n")
  else()
    list(APPEND kx_debian_copyright " ${line}\n")
  endif()
endforeach()
string(CONCAT kx_debian_copyright ${kx_debian_copyright})
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/package/copyright CONTENT "${kx_debian_copyright}" @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The changelog, kept by hand in Debian's form: its latest entry must be the
# project's version, so that a new version comes with its entry.
set(kx_changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
file(STRINGS ${kx_changelog} kx_changelog_head LIMIT_COUNT 1)
if(NOT kx_changelog_head MATCHES "^kxloader \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with \"${kx_changelog_head}\", not the entry "
                      "of version ${PROJECT_VERSION}: add one for it")
endif()
# A native package's changelog.gz, compressed as Debian has it (gzip -9n).
set(kx_changelog_gz ${CMAKE_BINARY_DIR}/package/changelog.gz)
add_custom_command(
  OUTPUT ${kx_changelog_gz}
  COMMAND ${KX_GZIP} -9nc ${kx_changelog} > ${kx_changelog_gz}
  DEPENDS ${kx_changelog}
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${kx_changelog_gz})
install(FILES ${kx_changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kxloader)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KX_PACKAGE_CONTACT}")
# Debian wants the summary under 80 characters.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial firmware loader for receivers with a boot loader")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "kxloader loads an S-record firmware file into a serial-attached receiver's\n"
  "flash through its boot loader, on its text screen or in batch mode, over\n"
  "serial devices, USB adapters or RFC 2217 network serial ports. kxsim plays\n"
  "the receiver on a pseudo-terminal or as an RFC 2217 server.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
