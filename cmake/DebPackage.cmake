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
set(CPACK_PACKAGE_DESCRIPTION
  "sendaro performs one HTTP GET or POST, directly or through an HTTP proxy, and writes the reply \
body to a file, raw to standard output or as one Base64 line. It never asks anything and reports \
through exit codes and short messages, for scripts and batch jobs.")
set(CPACK_PACKAGE_CONTACT "Sendaro developers <sendaro@example.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries are linked in statically; what is left (the C and C++ run-time libraries) is
# read from the binary by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Only the install component "program" of this build goes into the package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};program;/")
include(CPack)
