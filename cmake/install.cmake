# Installs the command, its man page and the CMake package that lets a project
# find it and stamp its targets, and packs the same files as a .deb and a
# .tar.gz. On Windows the man page comes as text, with the README and the
# licence, and the package is a .zip.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS kestrova EXPORT kestrovaTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

configure_file(doc/kestrova.1.in kestrova.1 @ONLY)
if(WIN32)
  # Windows has no man reader: the page comes as plain text, beside the README
  # and the licence at the top of the package, where one looks for them.
  find_program(GROFF groff REQUIRED)
  set(manual_text ${CMAKE_CURRENT_BINARY_DIR}/kestrova.txt)
  add_custom_command(OUTPUT ${manual_text}
    COMMAND ${GROFF} -man -Tascii -P-cbou ${CMAKE_CURRENT_BINARY_DIR}/kestrova.1 > ${manual_text}
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/kestrova.1
    COMMENT "Rendering the man page as text"
    VERBATIM)
  add_custom_target(kestrova_manual_text ALL DEPENDS ${manual_text})
  install(FILES ${manual_text} README.md LICENSE DESTINATION .)
else()
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kestrova.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(package_directory ${CMAKE_INSTALL_LIBDIR}/cmake/kestrova)
install(EXPORT kestrovaTargets NAMESPACE kestrova:: DESTINATION ${package_directory})
configure_package_config_file(cmake/kestrovaConfig.cmake.in kestrovaConfig.cmake
                              INSTALL_DESTINATION ${package_directory})
# kestrova runs on the build machine whatever the project builds for, so a
# project of any pointer size may use it.
write_basic_package_version_file(kestrovaConfigVersion.cmake COMPATIBILITY SameMajorVersion
                                 ARCH_INDEPENDENT)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kestrovaConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/kestrovaConfigVersion.cmake
              cmake/kestrova_stamp.cmake
        DESTINATION ${package_directory})

if(WIN32)
  # CPack names it kestrova-<version>-win64.zip.
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()
set(CPACK_PACKAGE_CONTACT "The kestrova maintainers <maintainers@kestrova.dev>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
