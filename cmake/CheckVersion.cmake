# Checks the version that is written by hand against project(VERSION): the manual page and
# README name it as the program does ("Sendaro ver 1.60", "sendaro 1.60, process ...", the
# package file names), and the changelog's top entry is that version's. The program itself takes
# it from the generated front/Version.h. Run by the build (see VersionCheck.cmake):
#   cmake -DVERSION=<project version> -DSOURCE_DIR=<source tree> -P CheckVersion.cmake
set(wrong "")

# Every naming of a version in the files with the program's own name before it.
foreach(path front/sendaro.1 README.md)
  file(READ "${SOURCE_DIR}/${path}" text)
  string(REGEX MATCHALL "[Ss]endaro(_| ver | |-)[0-9]+\\.[0-9]+" namings "${text}")
  foreach(naming IN LISTS namings)
    string(REGEX REPLACE ".*[ _-]" "" named "${naming}")
    if(NOT named STREQUAL VERSION)
      string(APPEND wrong "\n  ${path}: \"${naming}\"")
    endif()
  endforeach()
endforeach()

# The changelog's top entry begins "sendaro (<version>) ".
file(READ "${SOURCE_DIR}/packaging/changelog" text)
if(NOT text MATCHES "^sendaro \\(([^)]*)\\) ")
  string(APPEND wrong "\n  packaging/changelog: no \"sendaro (<version>)\" at its top")
elseif(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  string(APPEND wrong "\n  packaging/changelog: \"sendaro (${CMAKE_MATCH_1})\" at its top")
endif()

if(wrong)
  message(FATAL_ERROR "The version is ${VERSION} (project(VERSION) in CMakeLists.txt), but these "
                      "name another:${wrong}")
endif()
