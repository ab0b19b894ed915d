# The Debian packages, both from one build: `cpack -G DEB` in the build tree writes
# nimbo-hdr_<version>_<architecture>.deb, the command line (its manual page and completion, no
# Qt), and nimbo-analyze-header_<version>_<architecture>.deb, the viewer (its desktop entry,
# icon, AppStream metadata and manual page), each with what `cmake --install` installs of its
# component, under /usr. A build without the viewer makes the first alone.
set(NIMBO_PACKAGE_NAME nimbo-analyze-header)
set(NIMBO_CLI_PACKAGE_NAME nimbo-hdr)
set(NIMBO_PACKAGE_COMPONENTS cli)
if(NIMBO_VIEWER)
  list(APPEND NIMBO_PACKAGE_COMPONENTS viewer)
endif()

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
# Each package carries the copyright and the changelog in its own folder, as Debian wants.
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${NIMBO_CLI_PACKAGE_NAME} COMPONENT cli)
if(NIMBO_VIEWER)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${NIMBO_PACKAGE_NAME} COMPONENT viewer)
endif()

# What Debian's own packaging removes when it strips a program or a library, beyond the symbols.
function(nimbo_strip_comments component target folder)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${folder}/$<TARGET_FILE_NAME:${target}>\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${component})
endfunction()
nimbo_strip_comments(cli nimbo-hdr ${CMAKE_INSTALL_BINDIR})
# The module that nimbo-hdr loads for URLs (remote/CMakeLists.txt) is in its package.
if(TARGET nimbo-remote)
  nimbo_strip_comments(cli nimbo-remote ${NIMBO_REMOTE_MODULE_DIR})
endif()
if(NIMBO_VIEWER)
  nimbo_strip_comments(viewer NimboAnalyzeHeader ${CMAKE_INSTALL_BINDIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${NIMBO_PACKAGE_COMPONENTS})
set(CPACK_PACKAGE_NAME ${NIMBO_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Nimbo Analyze Header project")
set(CPACK_PACKAGE_CONTACT "Nimbo Analyze Header project <packages@nimbo.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://nimbo.example/")
# Both come from one source, whose changelog they carry.
set(CPACK_DEBIAN_PACKAGE_SOURCE ${NIMBO_PACKAGE_NAME})

# Debian shows a description as it stands: the first line is the synopsis, the others stay
# within 80 columns.
set(CPACK_DEBIAN_CLI_PACKAGE_NAME ${NIMBO_CLI_PACKAGE_NAME})
string(JOIN "\n" CPACK_COMPONENT_CLI_DESCRIPTION
  "show, check and repair NIfTI and Analyze image headers"
  "nimbo-hdr reads the headers of NIfTI-1, NIfTI-2 and Analyze 7.5 images"
  "(.nii, .nii.gz, .hdr/.img pairs), one file or a whole BIDS study at a time:"
  "it shows their fields and a summary of each file (dimensions, voxel size,"
  "repetition time, datatype, transforms), compares headers, checks them for"
  "what makes other programs misread an image (with the sidecars of a BIDS"
  "dataset), repairs what has a right value beyond doubt, edits fields in"
  "place, gathers voxel statistics and writes one HTML page of a study, as"
  "text, tables or JSON."
  "."
  "The package holds the command line alone, its manual page and its bash"
  "completion; it needs no Qt and no display.")
set(CPACK_DEBIAN_VIEWER_PACKAGE_NAME ${NIMBO_PACKAGE_NAME})
string(JOIN "\n" CPACK_COMPONENT_VIEWER_DESCRIPTION
  "viewer for the fields of Analyze 7.5 image headers"
  "Nimbo Analyze Header shows the 348-byte header of an Analyze 7.5 image, the"
  "header file of an image file pair: whether a file is such a header, in which"
  "byte order it was written, and all 61 fields with their byte offset, type,"
  "decoded value and a short note."
  "."
  "The package holds the Qt viewer NimboAnalyzeHeader, which shows a header"
  "dropped on its window and copies the fields to the clipboard as tab-separated"
  "text. Its command-line companion, for NIfTI files and whole studies too, is"
  "in the package nimbo-hdr.")
set(CPACK_DEBIAN_VIEWER_PACKAGE_SUGGESTS ${NIMBO_CLI_PACKAGE_NAME})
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
