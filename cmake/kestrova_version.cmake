# kestrova_version(<application> RECORD_DIRECTORY <dir> [PREFIX <prefix>])
#
# Reads the versions that the record of <application> in <dir> holds when
# CMake configures, by running kestrova -n --json, and sets in the caller's
# scope, for FILE and for PRODUCT:
#
#   <prefix>_<FILE|PRODUCT>_VERSION           the version as kestrova prints it,
#                                             such as 1.02.0000.0041
#   <prefix>_<FILE|PRODUCT>_VERSION_MAJOR     and _MINOR, _REVISION, _BUILD:
#                                             its four numbers
#
# <prefix> defaults to <application>. A relative <dir> is taken relative to
# the current source directory, as kestrova_stamp takes RECORD_DIRECTORY; it is
# created when missing, and a missing record gives the versions a new record
# starts from, 1.00.0000.0000. A record that kestrova can't read stops the
# configuration with kestrova's own message.
#
# Where kestrova comes from find_package, the installed command runs. Where it
# is built with the project (add_subdirectory, FetchContent), it is not built
# yet when CMake configures, so its sources are built once for this machine
# into <binary dir>/kestrova-configure-time with the project's generator. In a
# cross build the kestrova of kestrova_build_machine_executable runs.
#
# kestrova_build_machine_executable(<variable>)
#
# Sets <variable> to a kestrova that runs on the build machine, or to the
# empty text where the kestrova target built with the project runs there. A
# cross-compiled kestrova runs on the target only, so a cross build that
# builds kestrova from its sources takes KESTROVA_HOST_EXECUTABLE, by default
# the kestrova found on the build machine's PATH, or stops.

# Only a source tree, from add_subdirectory or FetchContent, can be built at
# configure time; an installed package has its command.
if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/../tool/kestrova.cpp")
  get_filename_component(_kestrova_source_directory "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  set_property(GLOBAL PROPERTY kestrova_source_directory "${_kestrova_source_directory}")
  unset(_kestrova_source_directory)
endif()

function(kestrova_build_machine_executable variable)
  if(KESTROVA_HOST_EXECUTABLE)
    set(${variable} "${KESTROVA_HOST_EXECUTABLE}" PARENT_SCOPE)
    return()
  endif()
  get_target_property(imported kestrova::kestrova IMPORTED)
  # A package is found as a tool of the build machine, even in a cross build.
  if(imported)
    get_target_property(location kestrova::kestrova LOCATION)
    set(${variable} "${location}" PARENT_SCOPE)
    return()
  endif()
  if(NOT CMAKE_CROSSCOMPILING)
    set(${variable} "" PARENT_SCOPE)
    return()
  endif()
  find_program(KESTROVA_HOST_EXECUTABLE kestrova NO_CMAKE_FIND_ROOT_PATH
               DOC "A kestrova that runs on the build machine, for a cross build")
  if(NOT KESTROVA_HOST_EXECUTABLE)
    message(FATAL_ERROR
      "kestrova: this project is cross-compiled, and the kestrova built from its "
      "sources runs on the target only, not on this machine, where every build runs "
      "it. Install kestrova on this machine (on the PATH), or pass "
      "-DKESTROVA_HOST_EXECUTABLE=/path/to/kestrova, or use find_package(kestrova) "
      "with an installed kestrova for this machine.")
  endif()
  set(${variable} "${KESTROVA_HOST_EXECUTABLE}" PARENT_SCOPE)
endfunction()

# Builds kestrova's sources for this machine, once per configuration, and sets
# <variable> to the command.
function(_kestrova_build_at_configure_time variable)
  get_property(executable GLOBAL PROPERTY kestrova_configure_time_executable)
  if(executable)
    set(${variable} "${executable}" PARENT_SCOPE)
    return()
  endif()
  get_property(source GLOBAL PROPERTY kestrova_source_directory)
  set(tree "${CMAKE_BINARY_DIR}/kestrova-configure-time")
  # The Release output directory holds the command under every generator, one
  # that builds several configurations too.
  set(configure ${CMAKE_COMMAND} -S ${source} -B ${tree} -G ${CMAKE_GENERATOR}
      -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
      -DCMAKE_RUNTIME_OUTPUT_DIRECTORY_RELEASE=${tree}/bin)
  if(CMAKE_MAKE_PROGRAM)
    list(APPEND configure -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM})
  endif()
  message(STATUS "kestrova: building kestrova for configure time in ${tree}")
  foreach(step IN ITEMS configure build)
    if(step STREQUAL "build")
      set(command ${CMAKE_COMMAND} --build ${tree} --config Release --target kestrova)
    else()
      set(command ${configure})
    endif()
    execute_process(COMMAND ${command} RESULT_VARIABLE failed OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    if(failed)
      message(FATAL_ERROR "kestrova: building kestrova for configure time failed "
                          "(${step}):\n${output}")
    endif()
  endforeach()
  set(executable "${tree}/bin/kestrova${CMAKE_HOST_EXECUTABLE_SUFFIX}")
  set_property(GLOBAL PROPERTY kestrova_configure_time_executable "${executable}")
  set(${variable} "${executable}" PARENT_SCOPE)
endfunction()

function(kestrova_version application)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "RECORD_DIRECTORY;PREFIX" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kestrova_version: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_RECORD_DIRECTORY)
    message(FATAL_ERROR "kestrova_version: ${application} needs a RECORD_DIRECTORY")
  endif()
  if(NOT arg_PREFIX)
    set(arg_PREFIX ${application})
  endif()
  cmake_path(ABSOLUTE_PATH arg_RECORD_DIRECTORY BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
             OUTPUT_VARIABLE directory)
  # As kestrova_stamp does: a fresh checkout may not have the directory yet.
  file(MAKE_DIRECTORY "${directory}")

  kestrova_build_machine_executable(kestrova)
  if(NOT kestrova)
    _kestrova_build_at_configure_time(kestrova)
  endif()
  execute_process(COMMAND ${kestrova} -n --json -a ${application} -p ${directory}
                  RESULT_VARIABLE status OUTPUT_VARIABLE shown ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    # With --json a failure prints on stderr: the banner, the message, the
    # usage and, where a system call failed, "kestrova: " and the system's
    # reason. The message is the line after the banner and before the usage.
    if(errors MATCHES "^[^\n]*\n\r?\n([^\r\n]+)\r?\n")
      set(failure "${CMAKE_MATCH_1}")
      if(errors MATCHES "\nkestrova: ([^\r\n]+)\r?\n$")
        string(APPEND failure " (${CMAKE_MATCH_1})")
      endif()
    else()
      set(failure "${errors}")
    endif()
    message(FATAL_ERROR "kestrova_version: ${kestrova} -n failed (${status}): ${failure}")
  endif()
  foreach(version IN ITEMS file product)
    string(TOUPPER ${version} name)
    set(name ${arg_PREFIX}_${name}_VERSION)
    string(JSON text GET "${shown}" ${version}_version text)
    set(${name} "${text}" PARENT_SCOPE)
    foreach(part IN ITEMS major minor revision build)
      string(TOUPPER ${part} suffix)
      string(JSON number GET "${shown}" ${version}_version ${part})
      set(${name}_${suffix} "${number}" PARENT_SCOPE)
    endforeach()
  endforeach()
endfunction()
