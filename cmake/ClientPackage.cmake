# The CMake package that lets another project use the client component once it is installed:
# find_package(Sendaro CONFIG REQUIRED), link Sendaro::http, include <sendaro/http/HttpClient.h>.
# The libraries and headers themselves are installed by core/, net/ and http/ into the export set
# SendaroTargets, all as the install component "development"; system/ and front/ are the
# program's and install nothing of theirs (scripts/check-install fails if they do).
include(CMakePackageConfigHelpers)

set(SENDARO_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Sendaro)

install(EXPORT SendaroTargets
  NAMESPACE Sendaro::
  DESTINATION ${SENDARO_PACKAGE_DIR}
  COMPONENT development
)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/SendaroConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/SendaroConfig.cmake
  INSTALL_DESTINATION ${SENDARO_PACKAGE_DIR}
)
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/SendaroConfigVersion.cmake
  COMPATIBILITY SameMajorVersion
)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/SendaroConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/SendaroConfigVersion.cmake
  DESTINATION ${SENDARO_PACKAGE_DIR}
  COMPONENT development
)
