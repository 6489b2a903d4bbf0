# The Debian package: `cpack -G DEB` in a build tree makes
# kxloader_<version>_<arch>.deb with both programs, their man pages (gzip
# compressed) and the simulator's description, for /usr. Its version is the
# project's; its dependencies are what dpkg-shlibdeps finds the programs
# linked against.
include(GNUInstallDirs)
install(FILES ${PROJECT_SOURCE_DIR}/docs/simulator.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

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
