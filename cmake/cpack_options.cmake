# Read by cpack for each package it makes. The .deb alone also holds the
# component deb: lintian's overrides, which only Debian's tools read.

if(CPACK_GENERATOR STREQUAL "DEB")
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 kestrova_build_directory)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${kestrova_build_directory} kestrova deb /)
endif()
