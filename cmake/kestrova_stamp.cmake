# kestrova_stamp(<target> APPLICATION <name> [DIRECTORY <dir>]
#                [RECORD_DIRECTORY <record dir>]
#                [BUILD_NUMBER <n> | BUILD_NUMBER_VARIABLE <variable>] [GIT] [QUIET]
#                [EVERY_BUILD])
#
# Stamps a new build of the application <name> whenever <target> is linked again
# because something that goes into it changed, and puts the directory of its
# kestrova.h on the target's include path. A build that changes nothing stamps
# nothing, and so do install, package and test steps.
#
# What goes into the target is seen by a link of the stamp's own: the target's
# sources, compiled with its settings against a stand-in header, and linked
# with its libraries and link settings, however they are named. Whatever links
# the target anew but its header links that one anew as well, and so stamps
# the target; so does a change to the application's record, whose versions may
# be set by hand. The header is written before the target's sources are
# compiled, and its resource scripts (.rc) are compiled again whenever it
# changes. With a multi-config generator each configuration has a header of
# its own, in <dir>/<config>.
#
# <dir> holds the header, and the version record too unless <record dir> is
# given; it defaults to a directory of the target's own in the binary tree. A
# relative <dir> is taken relative to the current binary directory, a relative
# <record dir> relative to the current source directory, where a record that
# outlives the build tree is kept.
#
# A keyword that takes a value takes the argument after it, whatever it is: a
# keyword without a value stops the configuration. BUILD_NUMBER sets both build
# numbers to <n> instead of counting them up; an empty "<n>" counts up.
# BUILD_NUMBER_VARIABLE names an environment variable that kestrova reads
# whenever it stamps: its value sets both build numbers, and when it is unset or
# empty the build counts up. GIT writes the commit of the git repository that
# holds the record's directory into the header as well. QUIET keeps the build's
# output free of kestrova's lines, and EVERY_BUILD stamps on every build,
# whatever changed, as a target that is always out of date.
#
# Targets given the same <dir> share one header and are stamped together, in
# the order of their kestrova_stamp calls, whenever any of them is stamped: the
# header holds the numbers of the application stamped last, and all of the
# targets are compiled after it. They are stamped from one directory's
# CMakeLists.txt, and all of them with EVERY_BUILD or none.
#
# Runs the executable target kestrova::kestrova: the installed command, or the
# one built from the sources along with the project; in a cross build, the
# kestrova of kestrova_build_machine_executable (cmake/kestrova_version.cmake).

function(kestrova_stamp target)
  # A keyword that takes a value takes the argument after it, whatever that is,
  # so that BUILD_NUMBER_VARIABLE BUILD_NUMBER or APPLICATION GIT mean what they
  # say; cmake_parse_arguments would take such a value for the next keyword.
  # ARGV<n> keeps an empty value, which counts up as BUILD_NUMBER's.
  set(flags GIT QUIET EVERY_BUILD)
  set(keywords APPLICATION DIRECTORY RECORD_DIRECTORY BUILD_NUMBER BUILD_NUMBER_VARIABLE)
  # A variable of the caller's scope must not pass for an argument.
  foreach(flag IN LISTS flags)
    set(arg_${flag} FALSE)
  endforeach()
  foreach(keyword IN LISTS keywords)
    set(arg_${keyword} "")
  endforeach()
  set(expecting "")
  set(index 1)
  while(index LESS ARGC)
    set(argument "${ARGV${index}}")
    math(EXPR index "${index} + 1")
    if(expecting)
      set(arg_${expecting} "${argument}")
      set(expecting "")
    elseif(argument IN_LIST keywords)
      set(expecting "${argument}")
    elseif(argument IN_LIST flags)
      set(arg_${argument} TRUE)
    else()
      message(FATAL_ERROR "kestrova_stamp: unexpected argument \"${argument}\"")
    endif()
  endwhile()
  # An empty variable, unquoted, leaves its keyword without a value.
  if(expecting)
    message(FATAL_ERROR "kestrova_stamp: ${expecting} needs a value after it; "
                        "quote a variable that may be empty: ${expecting} \"\${...}\"")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "kestrova_stamp: there is no target ${target}")
  endif()
  if(arg_APPLICATION STREQUAL "")
    message(FATAL_ERROR "kestrova_stamp: ${target} needs an APPLICATION name")
  endif()
  if(arg_DIRECTORY STREQUAL "")
    set(arg_DIRECTORY kestrova/${target})
  endif()
  cmake_path(ABSOLUTE_PATH arg_DIRECTORY BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
             OUTPUT_VARIABLE directory)
  # kestrova fails when a directory is missing, and a step never makes it.
  file(MAKE_DIRECTORY "${directory}")
  # One spelling for each directory, so that the calls for it find each other.
  file(REAL_PATH "${directory}" directory)
  _kestrova_stamp_header_directory("${directory}" header_directory)
  # A cross build runs a kestrova of the build machine, not the one it builds.
  kestrova_build_machine_executable(kestrova)
  if(NOT kestrova)
    set(kestrova kestrova::kestrova)
  endif()
  set(command ${kestrova} -a ${arg_APPLICATION})
  if(NOT arg_RECORD_DIRECTORY STREQUAL "")
    cmake_path(ABSOLUTE_PATH arg_RECORD_DIRECTORY BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
               OUTPUT_VARIABLE record_directory)
    file(MAKE_DIRECTORY "${record_directory}")
    file(REAL_PATH "${record_directory}" record_directory)
  else()
    set(record_directory "${directory}")
  endif()
  if(record_directory STREQUAL header_directory)
    list(APPEND command -p ${record_directory})
  else()
    list(APPEND command -p ${record_directory} -o ${header_directory})
  endif()
  # An empty BUILD_NUMBER, such as that of an unset environment variable,
  # counts up as if none were given; 0 is a number.
  if(NOT arg_BUILD_NUMBER STREQUAL "")
    # Caught here rather than by the first build, which kestrova would fail.
    if(NOT arg_BUILD_NUMBER MATCHES "^[0-9]+$")
      message(FATAL_ERROR "kestrova_stamp: BUILD_NUMBER takes a build number, not "
                          "\"${arg_BUILD_NUMBER}\"")
    endif()
    if(NOT arg_BUILD_NUMBER_VARIABLE STREQUAL "")
      message(FATAL_ERROR "kestrova_stamp: BUILD_NUMBER and BUILD_NUMBER_VARIABLE can't be combined")
    endif()
    list(APPEND command -b ${arg_BUILD_NUMBER})
  endif()
  if(NOT arg_BUILD_NUMBER_VARIABLE STREQUAL "")
    list(APPEND command -e ${arg_BUILD_NUMBER_VARIABLE})
  endif()
  if(arg_GIT)
    list(APPEND command -g)
  endif()
  if(arg_QUIET)
    list(APPEND command -q)
  endif()

  set(record "${record_directory}/${arg_APPLICATION}.kestrova")
  get_property(records GLOBAL PROPERTY kestrova_stamp_records)
  if(record IN_LIST records)
    message(FATAL_ERROR "kestrova_stamp: ${arg_APPLICATION} is already stamped in "
                        "${record_directory}; stamp it for one target only")
  endif()
  set_property(GLOBAL APPEND PROPERTY kestrova_stamp_records "${record}")

  _kestrova_stamp_join_directory("${directory}" ${target} ${arg_EVERY_BUILD})
  if(arg_EVERY_BUILD)
    _kestrova_stamp_every_build(${target} "${directory}" "${header_directory}" "${command}")
  else()
    # The directory's step is made once its last target is stamped and linked.
    set_property(GLOBAL PROPERTY "kestrova_stamp_command:${directory}:${target}" "${command}")
    set_property(GLOBAL PROPERTY "kestrova_stamp_record:${directory}:${target}" "${record}")
    get_property(step GLOBAL PROPERTY "kestrova_stamp_step:${directory}")
    add_dependencies(${target} ${step})
  endif()
  target_include_directories(${target} PRIVATE "${header_directory}")
endfunction()

# Each configuration of a multi-config generator links a program of its own,
# which gets a number of its own and so a header of its own, in a directory of
# the configuration's name; these are made here, as kestrova needs them.
function(_kestrova_stamp_header_directory directory out)
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(NOT multi_config)
    set(${out} "${directory}" PARENT_SCOPE)
    return()
  endif()
  foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES)
    file(MAKE_DIRECTORY "${directory}/${config}")
  endforeach()
  set(${out} "${directory}/$<CONFIG>" PARENT_SCOPE)
endfunction()

# Where the step of a multi-config generator's configuration records that it
# ran; see _kestrova_stamp_header_directory.
function(_kestrova_stamp_witness step out)
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  set(directory "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles")
  if(multi_config)
    foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES)
      file(MAKE_DIRECTORY "${directory}/${config}")
    endforeach()
    string(APPEND directory "/$<CONFIG>")
  endif()
  set(${out} "${directory}/${step}.stamped" PARENT_SCOPE)
endfunction()

# Adds target to the targets of directory, whose first call makes its step and
# fixes whether it stamps on every build.
function(_kestrova_stamp_join_directory directory target every_build)
  set(targets_property "kestrova_stamp_targets:${directory}")
  get_property(targets GLOBAL PROPERTY "${targets_property}")
  get_property(owner GLOBAL PROPERTY "kestrova_stamp_owner:${directory}")
  get_property(earlier_every_build GLOBAL PROPERTY "kestrova_stamp_every_build:${directory}")
  if(targets AND NOT "${every_build}" STREQUAL "${earlier_every_build}")
    message(FATAL_ERROR "kestrova_stamp: ${target} and ${targets} share ${directory}: "
                        "stamp all of them with EVERY_BUILD or none")
  endif()
  if(targets AND NOT every_build AND NOT owner STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    message(FATAL_ERROR "kestrova_stamp: ${target} and ${targets} share ${directory}: "
                        "stamp them in one directory, ${owner}")
  endif()
  if(NOT targets)
    set_property(GLOBAL PROPERTY "kestrova_stamp_owner:${directory}" "${CMAKE_CURRENT_SOURCE_DIR}")
    set_property(GLOBAL PROPERTY "kestrova_stamp_every_build:${directory}" "${every_build}")
    if(NOT every_build)
      # The step runs no command of its own: it waits for the stamp, which is
      # added at the end of the directory, when every target's sources and
      # libraries are known.
      set(step ${target}_kestrova_stamp)
      _kestrova_stamp_witness(${step} witness)
      add_custom_target(${step} DEPENDS "${witness}")
      set_property(GLOBAL PROPERTY "kestrova_stamp_step:${directory}" ${step})
      _kestrova_stamp_defer(_kestrova_stamp_add_stamp "${directory}" "${witness}")
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY "${targets_property}" ${target})
endfunction()

# Calls the function with the arguments at the end of the current directory. A
# deferred call reads its variables when it runs, so they are put in as text.
function(_kestrova_stamp_defer function)
  set(arguments)
  foreach(argument IN LISTS ARGN)
    string(APPEND arguments " [==[${argument}]==]")
  endforeach()
  cmake_language(EVAL CODE "cmake_language(DEFER CALL ${function}${arguments})")
endfunction()

# A custom target is always out of date, so it stamps once on every build.
function(_kestrova_stamp_every_build target directory header_directory command)
  # Ninja stops when two rules name the same output, so only the directory's
  # first step declares the header that all of its steps write.
  get_property(steps GLOBAL PROPERTY "kestrova_stamp_steps:${directory}")
  set(byproducts)
  if(NOT steps)
    set(byproducts "${header_directory}/kestrova.h")
  endif()
  set(step ${target}_kestrova_stamp)
  add_custom_target(${step}
    COMMAND ${command}
    BYPRODUCTS ${byproducts}
    COMMENT "Stamping a new build of ${target}"
    VERBATIM)
  # One step at a time keeps the header's last writer fixed, and every target
  # of the directory waits for the last step, so none of them compiles against
  # a header that is about to change.
  if(steps)
    list(GET steps -1 previous_step)
    add_dependencies(${step} ${previous_step})
  endif()
  get_property(targets GLOBAL PROPERTY "kestrova_stamp_targets:${directory}")
  foreach(stamped_target IN LISTS targets)
    add_dependencies(${stamped_target} ${step})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY "kestrova_stamp_steps:${directory}" ${step})
  _kestrova_stamp_defer(_kestrova_stamp_follow_header ${target} "${header_directory}/kestrova.h")
endfunction()

# At the end of the directory: one command stamps every application of the
# directory in turn, whenever what goes into any of its targets changed. The
# witness it touches records that it ran; kestrova leaves a header that would
# not change untouched, and the header is declared a by-product, so that Ninja
# compiles nothing again for it.
function(_kestrova_stamp_add_stamp directory witness)
  get_property(targets GLOBAL PROPERTY "kestrova_stamp_targets:${directory}")
  get_property(step GLOBAL PROPERTY "kestrova_stamp_step:${directory}")
  _kestrova_stamp_header_directory("${directory}" header_directory)
  set(header "${header_directory}/kestrova.h")
  set(commands)
  set(inputs)
  set(records)
  _kestrova_stamp_stand_in(stand_in)
  foreach(target IN LISTS targets)
    get_property(command GLOBAL PROPERTY "kestrova_stamp_command:${directory}:${target}")
    list(APPEND commands COMMAND ${command})
    get_property(record GLOBAL PROPERTY "kestrova_stamp_record:${directory}:${target}")
    list(APPEND records "${record}")
    _kestrova_stamp_add_link(${target} "${directory}/kestrova.h" "${stand_in}" link)
    list(APPEND inputs ${link})
    _kestrova_stamp_follow_header(${target} "${header}")
  endforeach()
  # In a multi-config generator every configuration's stamp writes the record,
  # which so would be newer than the other configurations' stamps after each
  # one, and each build would stamp again. There a version set by hand reaches
  # each configuration's program when that is next linked anew.
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  set(record_inputs)
  if(NOT multi_config)
    _kestrova_stamp_depfile("${witness}" "${records}" depfile)
    set(record_inputs COMMAND ${CMAKE_COMMAND} -E copy "${depfile}.in" "${depfile}"
                      DEPFILE "${depfile}")
  endif()
  list(REMOVE_DUPLICATES inputs)
  list(JOIN targets ", " names)
  add_custom_command(OUTPUT "${witness}"
    ${commands}
    COMMAND ${CMAKE_COMMAND} -E touch "${witness}"
    ${record_inputs}
    BYPRODUCTS "${header}"
    DEPENDS ${inputs}
    COMMENT "Stamping a new build of ${names}"
    VERBATIM)
endfunction()

# The records are inputs of the stamp as well, so that versions set by hand, as
# for a release, reach the next build. A plain dependency would fail the build
# while a record is missing, before its first stamp or after it was deleted;
# the build tool takes a missing file of a depfile for a change instead. The
# command copies its depfile into place after every run, as the build tool may
# read it once and delete it. Returns the depfile.
function(_kestrova_stamp_depfile output prerequisites out)
  set(escaped)
  foreach(path IN LISTS output prerequisites)
    string(REPLACE " " "\\ " path "${path}")
    list(APPEND escaped "${path}")
  endforeach()
  list(POP_FRONT escaped target)
  list(JOIN escaped " " escaped)
  set(depfile "${output}.d")
  file(CONFIGURE OUTPUT "${depfile}.in" CONTENT "${target}: ${escaped}\n" @ONLY)
  set(${out} "${depfile}" PARENT_SCOPE)
endfunction()

# The target's own source files, as absolute paths, less the header and the
# resource scripts, whose compile names the header itself; generator
# expressions, such as $<TARGET_OBJECTS:...>, as they are.
function(_kestrova_stamp_own_sources target header out)
  get_property(sources TARGET ${target} PROPERTY SOURCES)
  get_target_property(source_directory ${target} SOURCE_DIR)
  set(files)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "^\\$<")
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_directory}")
    endif()
    if(NOT source STREQUAL header AND NOT source MATCHES "\\.rc$")
      list(APPEND files "${source}")
    endif()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# The target's settings that its compile and link read, each a property that a
# generator expression reads when CMake generates, so that settings made after
# the stamp's call count too.
set(_kestrova_stamp_mirrored_settings
  INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES PRECOMPILE_HEADERS
  LINK_OPTIONS LINK_DIRECTORIES LINK_DEPENDS)
# Settings that hold no generator expressions, copied as they stand at the end
# of the directory.
set(_kestrova_stamp_copied_properties
  C_STANDARD C_STANDARD_REQUIRED C_EXTENSIONS CXX_STANDARD CXX_STANDARD_REQUIRED CXX_EXTENSIONS
  POSITION_INDEPENDENT_CODE LINKER_LANGUAGE WIN32_EXECUTABLE MACOSX_BUNDLE ENABLE_EXPORTS
  MSVC_RUNTIME_LIBRARY INTERPROCEDURAL_OPTIMIZATION)

# A link of its own for the target, the stamp's input: the target's sources,
# compiled with its settings against a stand-in header that never changes, and
# linked with its libraries and link settings, however they are named. It is
# linked again exactly when the target would be for anything but its header:
# a source, a header that one of them includes, a library of any kind, a
# compile or link setting. Returns the name of the target.
function(_kestrova_stamp_add_link target header stand_in out)
  set(link ${target}_kestrova_link)
  _kestrova_stamp_own_sources(${target} "${header}" sources)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    add_executable(${link} EXCLUDE_FROM_ALL ${sources})
  elseif(type MATCHES "^(STATIC|SHARED|MODULE)_LIBRARY$")
    add_library(${link} ${CMAKE_MATCH_1} EXCLUDE_FROM_ALL ${sources})
  else()
    message(FATAL_ERROR "kestrova_stamp: ${target} is an ${type}, which is linked into "
                        "nothing; stamp the program that links it")
  endif()
  set_target_properties(${link} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/kestrova_links"
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/kestrova_links"
    ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/kestrova_links")
  # The stand-in goes ahead of the directory of the real header.
  target_include_directories(${link} BEFORE PRIVATE "${stand_in}")
  foreach(setting IN LISTS _kestrova_stamp_mirrored_settings)
    set_property(TARGET ${link} APPEND PROPERTY ${setting}
                 "$<TARGET_PROPERTY:${target},${setting}>")
  endforeach()
  # Libraries named by generator expressions become targets only so.
  target_link_libraries(${link} PRIVATE
    "$<TARGET_GENEX_EVAL:${target},$<TARGET_PROPERTY:${target},LINK_LIBRARIES>>")
  foreach(property IN LISTS _kestrova_stamp_copied_properties)
    get_target_property(value ${target} ${property})
    if(NOT value STREQUAL "value-NOTFOUND")
      set_property(TARGET ${link} PROPERTY ${property} "${value}")
    endif()
  endforeach()
  _kestrova_stamp_tell_unseen(${target})
  # Sources added from other directories later are checked for once the
  # whole project is read.
  get_property(sources TARGET ${target} PROPERTY SOURCES)
  _kestrova_stamp_defer_to_top(_kestrova_stamp_check_sources ${target} "${sources}")
  set(${out} ${link} PARENT_SCOPE)
endfunction()

# As _kestrova_stamp_defer, at the end of the top directory.
function(_kestrova_stamp_defer_to_top function)
  set(arguments)
  foreach(argument IN LISTS ARGN)
    string(APPEND arguments " [==[${argument}]==]")
  endforeach()
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [==[${CMAKE_SOURCE_DIR}]==] CALL ${function}${arguments})")
endfunction()

function(_kestrova_stamp_check_sources target sources)
  get_property(now TARGET ${target} PROPERTY SOURCES)
  list(REMOVE_ITEM now ${sources})
  if(now)
    list(JOIN now ", " added)
    message(WARNING "kestrova_stamp: ${added}, added to ${target} after the end of the "
                    "CMakeLists.txt that stamps it, is left out of what goes into it: a change "
                    "to it links ${target} anew without stamping a new build; stamp "
                    "${target} after adding every source")
  endif()
endfunction()

# Resource compilers leave no record of the files a script includes, so the
# stamp can't see them; it says so rather than let a change to one of them link
# a program with an old number in silence.
function(_kestrova_stamp_tell_unseen target)
  get_property(sources TARGET ${target} PROPERTY SOURCES)
  if(sources MATCHES "\\.rc(;|$)")
    message(WARNING "kestrova_stamp: a change to a file that a resource script of ${target} "
                    "includes, other than kestrova.h, links ${target} anew without stamping a "
                    "new build")
  endif()
endfunction()

# A header with every macro of kestrova.h, whose values never change, for the
# stamp's own compile of the targets' sources.
function(_kestrova_stamp_stand_in out)
  set(stand_in "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/kestrova_stand_in")
  file(CONFIGURE OUTPUT "${stand_in}/kestrova.h" CONTENT [=[
/* A stand-in for kestrova.h, whose numbers never change: kestrova_stamp
   compiles a program's sources against it to learn whether anything else
   that goes into the program changed. */
#ifndef _kestrova
#define _kestrova
#if defined(__GNUC__)
__attribute__((unused))
#endif
static char build_info[] = "$Revision: 0.00.0000 $";
#define F_VER_MAJOR 0
#define F_VER_MINOR 0
#define F_VER_REVISION 0
#define F_VER_BUILD 0
#define F_VER_STR "0.00.0000\0"
#define P_VER_MAJOR 0
#define P_VER_MINOR 0
#define P_VER_REVISION 0
#define P_VER_BUILD 0
#define P_VER_STR "0.0\0"
#define VCS_COMMIT ""
#define VCS_COMMIT_SHORT ""
#define VCS_DIRTY 0
#endif
]=])
  set(${out} "${stand_in}" PARENT_SCOPE)
endfunction()

# Resource compilers leave no record of the files a script includes, so a
# target's resource scripts name the header as a dependency of their own.
function(_kestrova_stamp_follow_header target header)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.rc$")
      set_property(SOURCE "${source}" TARGET_DIRECTORY ${target} APPEND PROPERTY
                   OBJECT_DEPENDS "${header}")
    endif()
  endforeach()
endfunction()
