# The Windows zip, kxloader-<version>-windows-x86_64.zip beside the build:
# kxloader.exe (statically linked, nothing else to ship), the README and the
# man page as plain text.
find_program(KX_GROFF groff REQUIRED)
set(KX_ZIP_NAME kxloader-${PROJECT_VERSION}-windows-x86_64)
set(KX_ZIP ${CMAKE_BINARY_DIR}/${KX_ZIP_NAME}.zip)
set(zip_dir ${CMAKE_BINARY_DIR}/${KX_ZIP_NAME})
add_custom_command(
  OUTPUT ${KX_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${zip_dir} ${KX_ZIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${zip_dir}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kxloader> ${PROJECT_SOURCE_DIR}/README.md ${zip_dir}
  # Plain text: no colour escapes, no overstruck bold or underline.
  COMMAND sh -c "'${KX_GROFF}' -t -man -Tascii -P-c -P-b -P-u '${CMAKE_BINARY_DIR}/app/man/kxloader.1' >'${zip_dir}/kxloader.txt'"
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}
          ${CMAKE_COMMAND} -E tar cf ${KX_ZIP_NAME}.zip --format=zip ${KX_ZIP_NAME}
  DEPENDS kxloader ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR}/app/man/kxloader.1
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS ${KX_ZIP})
