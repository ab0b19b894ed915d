# The Debian package: `cpack -G DEB` in the build tree writes
# nimbo-analyze-header_<version>_<architecture>.deb with everything `cmake --install` installs,
# under /usr.
set(NIMBO_PACKAGE_NAME nimbo-analyze-header)
set(NIMBO_PACKAGE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/${NIMBO_PACKAGE_NAME})

# Debian reads the licence from a machine-readable copyright file. Its licence paragraph is made
# from LICENSE, so the text is kept once: each line indented by a space, an empty line as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(FIND "${licence}" "Permission is hereby granted" permission_start)
if(permission_start LESS 0)
  message(FATAL_ERROR "LICENSE no longer holds the MIT permission notice; update ${CMAKE_CURRENT_LIST_FILE}")
endif()
string(SUBSTRING "${licence}" ${permission_start} -1 licence)
string(STRIP "${licence}" licence)
string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence "${licence}")
set(NIMBO_LICENCE_PARAGRAPH " ${licence}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in copyright @ONLY)

# Debian wants the changelog of a package compressed; -n leaves out the time stamp, so that the
# same source makes the same file.
find_program(GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT changelog.gz
  COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/debian/changelog > changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
add_custom_target(package-changelog ALL DEPENDS changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${NIMBO_PACKAGE_DOCDIR})

# What Debian's own packaging removes when it strips a program, beyond the symbols.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program \"$<TARGET_FILE_NAME:NimboAnalyzeHeader>\" \"$<TARGET_FILE_NAME:nimbo-hdr>\")
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${NIMBO_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Nimbo Analyze Header project")
set(CPACK_PACKAGE_CONTACT "Nimbo Analyze Header project <packages@nimbo.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://nimbo.example/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer for the fields of Analyze 7.5 image headers")
# Debian shows the description as it stands, so its lines are kept within 80 columns here.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Nimbo Analyze Header shows the 348-byte header of an Analyze 7.5 image, the"
  "header file of an image file pair: whether a file is such a header, in which"
  "byte order it was written, and all 61 fields with their byte offset, type,"
  "decoded value and a short note."
  "."
  "The package holds the Qt viewer NimboAnalyzeHeader, which shows a header"
  "dropped on its window and copies the fields to the clipboard as tab-separated"
  "text, and the command-line companion nimbo-hdr, which prints the same fields"
  "for many files at once as text, as one table or as JSON.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Independent of the umask of whoever builds the package.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
