# `cpack` makes a .deb of the program: bin/sendaro and its manual page, the form in which batch
# servers get their tools. The client component's headers and libraries (install component
# "development") stay out of it; they are for building other programs.
# On Windows, a zip of one folder: sendaro.exe and its manual as text.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_PACKAGE_NAME sendaro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "one HTTP request for scripts and batch jobs, body to a file, raw or as Base64")
# Lines of at most 80 characters, as Debian's tools show them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "sendaro performs one HTTP GET or POST, directly or through an HTTP proxy, and"
  "writes the reply body to a file, raw to standard output or as one Base64 line."
  "It never asks anything and reports through exit codes and short messages, for"
  "scripts and batch jobs.")
set(CPACK_PACKAGE_CONTACT "Sendaro developers <sendaro@example.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The program needs the C library alone (everything else is linked in); dpkg-shlibdeps reads
# which release of it from the binary.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)

# Every Debian package carries its copyright and its changelog under /usr/share/doc/<name>/,
# the changelog compressed the reproducible way (no name, no time in the gzip header). The
# package is made here, where the program is, so it is a native one (the project's version, no
# Debian revision), and its changelog is changelog.gz.
if(NOT WIN32)
  find_program(SENDARO_GZIP gzip REQUIRED)
  add_custom_command(OUTPUT changelog.gz
    COMMAND sh -c "'${SENDARO_GZIP}' -9n -c '${PROJECT_SOURCE_DIR}/packaging/changelog' >changelog.gz"
    DEPENDS packaging/changelog
    COMMENT "Compressing the package's changelog"
    VERBATIM)
  add_custom_target(sendaro_changelog ALL DEPENDS changelog.gz)
  install(FILES packaging/copyright ${PROJECT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/sendaro COMPONENT program)
endif()

# Only the install component "program" of this build goes into the package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};program;/")
include(CPack)
