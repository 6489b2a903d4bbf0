# The Debian package: `cpack -G DEB` in a build tree makes
# kxloader_<version>_<arch>.deb with both programs, their man pages (gzip
# compressed) and the simulator's description, for /usr. Its version is the project's; its
# dependencies are what dpkg-shlibdeps finds the programs linked against.
include(GNUInstallDirs)
install(FILES ${PROJECT_SOURCE_DIR}/docs/simulator.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Manual pages go in compressed, as Debian has them: gzip -9n, without a name
# or time stamp, so the same page always gives the same bytes.
find_program(KX_GZIP gzip REQUIRED)
set(kx_man_pages)
foreach(page kxloader kxsim)
  set(gz ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(
    OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${KX_GZIP} -9nc ${PROJECT_SOURCE_DIR}/docs/${page}.1 > ${gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/${page}.1
    COMMENT "Compressing ${page}.1"
    VERBATIM)
  list(APPEND kx_man_pages ${gz})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${kx_man_pages})
install(FILES ${kx_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kxloader)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "kxloader developers <kxloader@localhost>")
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
