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
# What goes into the target: its own sources, which are the ones that include
# kestrova.h, and the library targets that it links, directly or through other
# libraries (static, shared and OBJECT libraries of the project), and the
# application's record, whose versions may be set by hand. Everything
# else of the program belongs in such libraries: a change to one of their
# sources, or to a header that one of those includes, rebuilds the library and
# so stamps the program. The header is written before the target's own sources
# are compiled, and its resource scripts (.rc) are compiled again whenever it
# changes.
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
    list(APPEND command -p ${record_directory} -o ${directory})
  else()
    set(record_directory "${directory}")
    list(APPEND command -p ${directory})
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
    _kestrova_stamp_every_build(${target} "${directory}" "${command}")
  else()
    # The directory's step is made once its last target is stamped and linked.
    set_property(GLOBAL PROPERTY "kestrova_stamp_command:${directory}:${target}" "${command}")
    set_property(GLOBAL PROPERTY "kestrova_stamp_record:${directory}:${target}" "${record}")
    get_property(step GLOBAL PROPERTY "kestrova_stamp_step:${directory}")
    add_dependencies(${target} ${step})
  endif()
  target_include_directories(${target} PRIVATE "${directory}")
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
      set(witness "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${step}.stamped")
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
function(_kestrova_stamp_every_build target directory command)
  # Ninja stops when two rules name the same output, so only the directory's
  # first step declares the header that all of its steps write.
  get_property(steps GLOBAL PROPERTY "kestrova_stamp_steps:${directory}")
  set(byproducts)
  if(NOT steps)
    set(byproducts "${directory}/kestrova.h")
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
  _kestrova_stamp_defer(_kestrova_stamp_follow_header ${target} "${directory}/kestrova.h")
endfunction()

# At the end of the directory: one command stamps every application of the
# directory in turn, whenever what goes into any of its targets changed. The
# witness it touches records that it ran; kestrova leaves a header that would
# not change untouched, and the header is declared a by-product, so that Ninja
# compiles nothing again for it.
function(_kestrova_stamp_add_stamp directory witness)
  get_property(targets GLOBAL PROPERTY "kestrova_stamp_targets:${directory}")
  get_property(step GLOBAL PROPERTY "kestrova_stamp_step:${directory}")
  set(header "${directory}/kestrova.h")
  set(commands)
  set(inputs)
  set(records)
  foreach(target IN LISTS targets)
    get_property(command GLOBAL PROPERTY "kestrova_stamp_command:${directory}:${target}")
    list(APPEND commands COMMAND ${command})
    get_property(record GLOBAL PROPERTY "kestrova_stamp_record:${directory}:${target}")
    list(APPEND records "${record}")
    _kestrova_stamp_own_sources(${target} "${header}" sources)
    _kestrova_stamp_linked_libraries(${target} ${step} libraries)
    list(APPEND inputs ${sources} ${libraries})
    _kestrova_stamp_follow_header(${target} "${header}")
  endforeach()
  list(REMOVE_DUPLICATES inputs)
  list(JOIN targets ", " names)
  _kestrova_stamp_record_depfile("${witness}" "${records}" depfile)
  add_custom_command(OUTPUT "${witness}"
    ${commands}
    COMMAND ${CMAKE_COMMAND} -E touch "${witness}"
    COMMAND ${CMAKE_COMMAND} -E copy "${depfile}.in" "${depfile}"
    BYPRODUCTS "${header}"
    DEPENDS ${inputs}
    DEPFILE "${depfile}"
    COMMENT "Stamping a new build of ${names}"
    VERBATIM)
endfunction()

# The records are inputs of the stamp as well, so that versions set by hand, as
# for a release, reach the next build. A plain dependency would fail the build
# while a record is missing, before its first stamp or after it was deleted;
# the build tool takes a missing file of a depfile for a change instead. The
# stamp copies the depfile into place after every run, as the build tool may
# read it once and delete it. The witness is touched after the records are
# written, so the stamp's own writes count nothing.
function(_kestrova_stamp_record_depfile witness records out)
  set(depfile "${witness}.d")
  set(escaped)
  foreach(path IN ITEMS "${witness}" ${records})
    string(REPLACE " " "\\ " path "${path}")
    list(APPEND escaped "${path}")
  endforeach()
  list(POP_FRONT escaped target)
  list(JOIN escaped " " prerequisites)
  file(CONFIGURE OUTPUT "${depfile}.in" CONTENT "${target}: ${prerequisites}\n" @ONLY)
  set(${out} "${depfile}" PARENT_SCOPE)
endfunction()

# The target's own source files, as absolute paths; generator expressions, such
# as $<TARGET_OBJECTS:...>, as they are.
function(_kestrova_stamp_own_sources target header out)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_directory ${target} SOURCE_DIR)
  set(files)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "^\\$<")
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_directory}")
    endif()
    if(NOT source STREQUAL header)
      list(APPEND files "${source}")
    endif()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# The files of the library targets that target links, directly or through
# other libraries, for the stamp to depend on; step is made to wait for them.
# A name that is no target yet may become one later in the project, and then
# counts too.
function(_kestrova_stamp_linked_libraries target step out)
  get_target_property(pending ${target} LINK_LIBRARIES)
  set(seen)
  set(files)
  while(pending)
    list(POP_FRONT pending library)
    if(library MATCHES "^\\$<LINK_ONLY:(.*)>$")
      set(library "${CMAKE_MATCH_1}")
    endif()
    if(library MATCHES "^(\\$<|-)" OR library MATCHES "/" OR library IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${library}")
    if(NOT TARGET "${library}")
      list(APPEND files "$<TARGET_NAME_IF_EXISTS:${library}>")
      continue()
    endif()
    get_target_property(aliased "${library}" ALIASED_TARGET)
    if(aliased)
      set(library "${aliased}")
    endif()
    get_target_property(imported "${library}" IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type "${library}" TYPE)
    if(type STREQUAL "OBJECT_LIBRARY")
      list(APPEND files "$<TARGET_OBJECTS:${library}>")
      add_dependencies(${step} "${library}")
    elseif(type MATCHES "^(STATIC|SHARED|MODULE)_LIBRARY$")
      list(APPEND files "${library}")
    endif()
    get_target_property(interface "${library}" INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND pending ${interface})
    endif()
  endwhile()
  set(${out} ${files} PARENT_SCOPE)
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
