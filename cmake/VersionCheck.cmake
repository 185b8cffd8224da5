# The version is written once, in project(VERSION): the program takes it from the generated
# front/Version.h. The manual page, the changelog and README are written by hand, so every build
# checks the version they name against it (cmake/CheckVersion.cmake), again whenever one changes.
add_custom_command(OUTPUT version-checked
  COMMAND ${CMAKE_COMMAND} -DVERSION=${PROJECT_VERSION} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -P ${PROJECT_SOURCE_DIR}/cmake/CheckVersion.cmake
  COMMAND ${CMAKE_COMMAND} -E touch version-checked
  DEPENDS cmake/CheckVersion.cmake front/sendaro.1 packaging/changelog README.md
  COMMENT "Checking the version that the manual page, the changelog and README name"
  VERBATIM)
add_custom_target(sendaro_version_check ALL DEPENDS version-checked)
