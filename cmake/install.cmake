# Installs the command, its man page, its licence and changelog, and the CMake
# package that lets a project find it and stamp its targets, and packs the same
# files as a .deb and a .tar.gz. On Windows the man page comes as text, with the
# README and the licence, and the package is a .zip.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The command's symbols serve no user, so it is installed stripped, as with
# cmake --install --strip, and packed so.
install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)")
install(TARGETS kestrova EXPORT kestrovaTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages and changelogs are installed compressed, as Debian's policy has
# them; -n leaves the name and time out, so every build packs the same bytes.
find_program(GZIP gzip REQUIRED)
function(kestrova_compress source compressed)
  execute_process(COMMAND ${GZIP} -9 -n -c ${source} OUTPUT_FILE ${compressed}
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()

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
  kestrova_compress(${CMAKE_CURRENT_BINARY_DIR}/kestrova.1 ${CMAKE_CURRENT_BINARY_DIR}/kestrova.1.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kestrova.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS doc/debian/changelog)
  kestrova_compress(${CMAKE_CURRENT_SOURCE_DIR}/doc/debian/changelog
                    ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  install(FILES LICENSE doc/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # Only the .deb holds lintian's overrides; cmake/cpack_options.cmake adds them.
  install(FILES doc/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME kestrova COMPONENT deb EXCLUDE_FROM_ALL)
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
              cmake/kestrova_version.cmake
        DESTINATION ${package_directory})
# The module's scripts, which the builds that it sets up run with sh.
install(PROGRAMS cmake/kestrova_stamp_commands.sh
                 cmake/kestrova_stamp_merge.sh
        DESTINATION ${package_directory})

if(WIN32)
  # CPack names it kestrova-<version>-win64.zip.
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()
# A .deb must name its maintainer with an address; the project has none to
# give, and .invalid is reserved for names that lead nowhere.
set(CPACK_PACKAGE_CONTACT "The kestrova authors <authors@kestrova.invalid>")
set(CPACK_PACKAGE_DESCRIPTION "\
kestrova counts up the build numbers of an application in a small version
record in the project directory on every build, and writes a C header of
version macros that the project's sources include. Runs started at once by a
parallel build each get a build number of their own. It comes with a CMake
module that stamps a target on every build.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack_options.cmake)
include(CPack)
