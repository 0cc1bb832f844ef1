# kestrova_stamp(<target> APPLICATION <name> [DIRECTORY <dir>]
#                [RECORD_DIRECTORY <record dir>]
#                [BUILD_NUMBER <n> | BUILD_NUMBER_VARIABLE <variable>] [QUIET])
#
# Stamps a new build of the application <name> once per build, before <target>
# is compiled, and puts the directory of its kestrova.h on the target's include
# path. <dir> holds the header, and the version record too unless <record dir>
# is given; it defaults to a directory of the target's own in the binary tree.
# A relative <dir> is taken relative to the current binary directory, a
# relative <record dir> relative to the current source directory, where a
# record that outlives the build tree is kept.
#
# BUILD_NUMBER sets both build numbers to <n> instead of counting them up.
# BUILD_NUMBER_VARIABLE names an environment variable that kestrova reads on
# every build: its value sets both build numbers, and when it is unset or empty
# the build counts up. QUIET keeps the build's output free of kestrova's lines.
#
# Targets given the same <dir> share one header: their stamping steps run one
# after another in the order of the kestrova_stamp calls, and all of the targets
# are compiled after the last one, so every one of them sees the numbers of the
# application stamped last.
#
# Runs the executable target kestrova::kestrova: the installed command, or the
# one built from the sources along with the project; in a cross build, the
# kestrova of kestrova_build_machine_executable (cmake/kestrova_version.cmake).

function(kestrova_stamp target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "QUIET"
                        "APPLICATION;DIRECTORY;RECORD_DIRECTORY;BUILD_NUMBER;BUILD_NUMBER_VARIABLE" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kestrova_stamp: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "kestrova_stamp: there is no target ${target}")
  endif()
  if(NOT arg_APPLICATION)
    message(FATAL_ERROR "kestrova_stamp: ${target} needs an APPLICATION name")
  endif()
  if(NOT arg_DIRECTORY)
    set(arg_DIRECTORY kestrova/${target})
  endif()
  cmake_path(ABSOLUTE_PATH arg_DIRECTORY BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
             OUTPUT_VARIABLE directory)
  # kestrova fails when a directory is missing, and a step never makes it.
  file(MAKE_DIRECTORY "${directory}")
  # One spelling for each directory, so that the calls for it find each other.
  file(REAL_PATH "${directory}" directory)
  # A cross build runs a kestrova of the build machine, not the one it builds.
  kestrova_build_machine_executable(kestrova)
  if(NOT kestrova)
    set(kestrova kestrova::kestrova)
  endif()
  set(command ${kestrova} -a ${arg_APPLICATION})
  if(arg_RECORD_DIRECTORY)
    cmake_path(ABSOLUTE_PATH arg_RECORD_DIRECTORY BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
               OUTPUT_VARIABLE record_directory)
    file(MAKE_DIRECTORY "${record_directory}")
    file(REAL_PATH "${record_directory}" record_directory)
    list(APPEND command -p ${record_directory} -o ${directory})
  else()
    set(record_directory "${directory}")
    list(APPEND command -p ${directory})
  endif()
  # An empty BUILD_NUMBER, such as that of an unset environment variable,
  # counts up as if none were given; 0 is a number.
  if(NOT "${arg_BUILD_NUMBER}" STREQUAL "")
    list(APPEND command -b ${arg_BUILD_NUMBER})
  endif()
  if(arg_BUILD_NUMBER_VARIABLE)
    list(APPEND command -e ${arg_BUILD_NUMBER_VARIABLE})
  endif()
  if(arg_QUIET)
    list(APPEND command -q)
  endif()

  # The steps and the targets of the earlier calls for the same directory.
  set(steps_property "kestrova_stamp_steps:${directory}")
  set(targets_property "kestrova_stamp_targets:${directory}")
  get_property(steps GLOBAL PROPERTY "${steps_property}")
  get_property(stamped_targets GLOBAL PROPERTY "${targets_property}")
  set(record "${record_directory}/${arg_APPLICATION}.kestrova")
  get_property(records GLOBAL PROPERTY kestrova_stamp_records)
  if(record IN_LIST records)
    message(FATAL_ERROR "kestrova_stamp: ${arg_APPLICATION} is already stamped in "
                        "${record_directory}; stamp it for one target only")
  endif()
  set_property(GLOBAL APPEND PROPERTY kestrova_stamp_records "${record}")

  # Ninja stops when two rules name the same output, so only the directory's
  # first step declares the header that all of its steps write. The record is
  # not declared: the clean target deletes what is, and with it the numbers.
  set(byproducts)
  if(NOT steps)
    set(byproducts "${directory}/kestrova.h")
  endif()

  # A custom target is always out of date, so it stamps once on every build;
  # a PRE_BUILD custom command would run before compiling only with Visual
  # Studio generators.
  set(step ${target}_kestrova_stamp)
  add_custom_target(${step}
    COMMAND ${command}
    BYPRODUCTS ${byproducts}
    COMMENT "Stamping a new build of ${arg_APPLICATION}"
    VERBATIM)

  # One step at a time keeps the header's last writer fixed, and every target
  # of the directory waits for the last step, so none of them compiles against
  # a header that is about to change.
  if(steps)
    list(GET steps -1 previous_step)
    add_dependencies(${step} ${previous_step})
  endif()
  foreach(stamped_target IN LISTS stamped_targets)
    add_dependencies(${stamped_target} ${step})
  endforeach()
  add_dependencies(${target} ${step})
  target_include_directories(${target} PRIVATE "${directory}")

  set_property(GLOBAL APPEND PROPERTY "${steps_property}" ${step})
  set_property(GLOBAL APPEND PROPERTY "${targets_property}" ${target})
endfunction()
