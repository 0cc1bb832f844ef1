# kestrova_stamp(<target> APPLICATION <name> [DIRECTORY <dir>]
#                [RECORD_DIRECTORY <record dir>]
#                [BUILD_NUMBER <n> | BUILD_NUMBER_VARIABLE <variable>] [GIT] [MARK]
#                [QUIET] [EVERY_BUILD])
#
# Stamps a new build of the application <name> whenever <target> is linked again
# because something that goes into it changed, and puts the directory of its
# kestrova.h on the target's include path. A build that changes nothing stamps
# nothing, and so do install, package and test steps.
#
# The stamp is a step of the target's own build, which runs before its sources
# are compiled whenever anything that goes into the target changed: a source or
# a file that one includes, a library of any kind, a file of LINK_DEPENDS, a
# compile or link setting, or the application's record, whose versions may be
# set by hand. So each link of the target counts one build. The files that the
# sources include are those that the compiler's own dependency files name,
# which the target merges for the stamp each time it is linked
# (kestrova_stamp_merge.sh), so that knowing them costs the build nothing. The
# header is written before the target's sources are compiled, and its resource
# scripts (.rc) are compiled again whenever it changes. With a multi-config
# generator each configuration has a header of its own, in <dir>/<config>.
# Where the compilers leave no dependency files that the stamp can read
# (Visual Studio, Xcode, an MSVC-like compiler, a Windows host), it warns and
# stamps every build.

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
# holds the record's directory into the header as well. MARK writes the build
# mark into the header too, which the one source of the target that defines
# KESTROVA_MARK before it includes the header puts into the program, for
# kestrova --what to read back from it. QUIET keeps the build's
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

# The module's own policies, whatever version the project declares: a function
# keeps the policies in force where it is defined, deferred calls of it too, so
# that what it makes, such as the step's depfile that Ninja reads (CMP0116),
# doesn't depend on the project's version.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

function(kestrova_stamp target)
  # A keyword that takes a value takes the argument after it, whatever that is,
  # so that BUILD_NUMBER_VARIABLE BUILD_NUMBER or APPLICATION GIT mean what they
  # say; cmake_parse_arguments would take such a value for the next keyword.
  # ARGV<n> keeps an empty value, which counts up as BUILD_NUMBER's.
  set(flags GIT MARK QUIET EVERY_BUILD)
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
  _kestrova_stamp_check_target("${target}")
  _kestrova_stamp_check_name(APPLICATION "${arg_APPLICATION}")
  if(arg_DIRECTORY STREQUAL "")
    set(arg_DIRECTORY kestrova/${target})
  endif()
  _kestrova_stamp_directory("${arg_DIRECTORY}" "${CMAKE_CURRENT_BINARY_DIR}" directory)
  _kestrova_stamp_check_directories(${target} "${directory}" ${arg_EVERY_BUILD})
  _kestrova_stamp_check_object_directory(${target})
  _kestrova_stamp_config_directory("${directory}" header_directory)
  # A cross build runs a kestrova of the build machine, not the one it builds.
  kestrova_build_machine_executable(kestrova)
  if(NOT kestrova)
    set(kestrova kestrova::kestrova)
  endif()
  # The arguments are generator expressions, as the header's directory in a
  # multi-config build is, so every name in them is made literal.
  _kestrova_stamp_genex_literal("${arg_APPLICATION}" application)
  set(arguments -a "${application}")
  if(NOT arg_RECORD_DIRECTORY STREQUAL "")
    _kestrova_stamp_directory("${arg_RECORD_DIRECTORY}" "${CMAKE_CURRENT_SOURCE_DIR}"
                              record_directory)
  else()
    set(record_directory "${directory}")
  endif()
  _kestrova_stamp_genex_literal("${record_directory}" record_argument)
  if(record_argument STREQUAL header_directory)
    list(APPEND arguments -p "${record_argument}")
  else()
    list(APPEND arguments -p "${record_argument}" -o "${header_directory}")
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
    list(APPEND arguments -b ${arg_BUILD_NUMBER})
  endif()
  if(NOT arg_BUILD_NUMBER_VARIABLE STREQUAL "")
    _kestrova_stamp_check_name(BUILD_NUMBER_VARIABLE "${arg_BUILD_NUMBER_VARIABLE}")
    _kestrova_stamp_genex_literal("${arg_BUILD_NUMBER_VARIABLE}" variable)
    list(APPEND arguments -e "${variable}")
  endif()
  if(arg_GIT)
    list(APPEND arguments -g)
  endif()
  if(arg_MARK)
    list(APPEND arguments --mark)
  endif()
  if(arg_QUIET)
    list(APPEND arguments -q)
  endif()

  set(record "${record_directory}/${arg_APPLICATION}.kestrova")
  get_property(records GLOBAL PROPERTY kestrova_stamp_records)
  if(record IN_LIST records)
    message(FATAL_ERROR "kestrova_stamp: ${arg_APPLICATION} is already stamped in "
                        "${record_directory}; stamp it for one target only")
  endif()
  set_property(GLOBAL APPEND PROPERTY kestrova_stamp_records "${record}")

  set(every_build ${arg_EVERY_BUILD})
  if(NOT every_build)
    _kestrova_stamp_unlistable(why)
    if(why)
      message(WARNING "kestrova_stamp: ${why}, which files go into ${target} can't be told, so "
                      "every build stamps a new build of it")
      set(every_build TRUE)
    endif()
  endif()
  set_target_properties(${target} PROPERTIES
    _KESTROVA_STAMP_KESTROVA "${kestrova}"
    _KESTROVA_STAMP_ARGUMENTS "${arguments}"
    _KESTROVA_STAMP_RECORD "${record}"
    _KESTROVA_STAMP_DIRECTORY "${directory}")
  _kestrova_stamp_join_directory("${directory}" ${target} ${every_build})
  if(every_build)
    _kestrova_stamp_every_build(${target} "${header_directory}")
  endif()
  target_include_directories(${target} PRIVATE "${header_directory}")
endfunction()

# Why the stamp can't list the files that go into a target, if it can't. It
# reads the dependency files that the compilers write (-MF) as they compile,
# and runs shell scripts to do so: Visual Studio and Xcode leave none, nor do
# MSVC-like compilers, nor Makefiles that CMake tells to scan the sources
# itself, and a Windows host may have no shell.
function(_kestrova_stamp_unlistable out)
  set(why "")
  if(CMAKE_HOST_WIN32)
    set(why "on a Windows host")
  elseif(NOT CMAKE_GENERATOR MATCHES "Make|Ninja")
    set(why "with the ${CMAKE_GENERATOR} generator")
  endif()
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  foreach(language IN LISTS languages)
    # A language that another directory enabled compiles nothing here.
    if(NOT language MATCHES "^(C|CXX|OBJC|OBJCXX)$" OR NOT CMAKE_${language}_COMPILER_LOADED)
      continue()
    endif()
    if(NOT CMAKE_DEPFILE_FLAGS_${language} MATCHES "-MF")
      set(why "with the ${language} compiler ${CMAKE_${language}_COMPILER}, which writes no "
              "dependency file that the stamp reads")
    elseif(CMAKE_GENERATOR MATCHES "Make" AND NOT CMAKE_${language}_DEPENDS_USE_COMPILER)
      set(why "with Makefiles that don't keep the ${language} compiler's dependency files "
              "(CMAKE_DEPENDS_USE_COMPILER)")
    endif()
  endforeach()
  string(CONCAT why ${why})
  set(${out} "${why}" PARENT_SCOPE)
endfunction()

# A stamped target must be one that is linked, and one that kestrova_stamp
# can see: a target of this project, not one imported.
function(_kestrova_stamp_check_target target)
  if(NOT TARGET "${target}")
    message(FATAL_ERROR "kestrova_stamp: there is no target ${target}")
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  get_target_property(aliased ${target} ALIASED_TARGET)
  if(imported OR aliased OR
     NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY)$")
    if(imported OR aliased)
      set(type "imported or alias ${type}")
    endif()
    message(FATAL_ERROR "kestrova_stamp: ${target} is an ${type}, which is linked into "
                        "nothing here; stamp the program that links it")
  endif()
endfunction()

# The header's directory and the current binary directory, where the step
# keeps its witness, hold outputs of the build, which CMake refuses to name
# where a path holds a # < or >. Unless the stamp runs on every build, Ninja
# reads both paths in dependency files, the compilers' and the step's: it
# can't read one that holds any of the characters of the second check, and
# would find the step, and whatever includes the header, out of date on every
# build. CMake's Ninja generators also name the step's depfile without
# escaping a $, so that Ninja would look for it elsewhere.
function(_kestrova_stamp_check_directories target directory every_build)
  set(read_by_ninja FALSE)
  if(CMAKE_GENERATOR MATCHES "Ninja" AND NOT every_build)
    set(read_by_ninja TRUE)
  endif()
  foreach(output IN ITEMS "${directory}" "${CMAKE_CURRENT_BINARY_DIR}")
    if(output MATCHES "[#<>]")
      message(FATAL_ERROR "kestrova_stamp: CMake takes no output of a build in ${output}, whose "
                          "path holds a # < or >; stamp ${target} in a directory without them")
    endif()
    if(read_by_ninja AND output MATCHES "['\"`&^?*|\t]")
      message(FATAL_ERROR "kestrova_stamp: Ninja can't read the path ${output} in a dependency "
                          "file, as it holds one of ' \" ` & ^ ? * | or a tab, and would take "
                          "${target} for out of date on every build; stamp ${target} in a "
                          "directory without them")
    endif()
  endforeach()
  if(read_by_ninja AND CMAKE_CURRENT_BINARY_DIR MATCHES "[$]")
    message(FATAL_ERROR "kestrova_stamp: with ${CMAKE_GENERATOR}, CMake loses the $ of the "
                        "binary directory ${CMAKE_CURRENT_BINARY_DIR} in the depfile of "
                        "${target}'s stamp; stamp ${target} in a directory without one")
  endif()
endfunction()

# CMake's Ninja generators quote the path of an object's dependency file where
# the directory of the target's objects needs quotes in a shell, and Ninja,
# which takes the quotes for part of the path, then sees none of the headers
# that the target's sources include. The version source would not be compiled
# again when the stamp writes a new header, and the program would be linked
# anew with the number it had.
function(_kestrova_stamp_check_object_directory target)
  if(NOT CMAKE_GENERATOR MATCHES "Ninja")
    return()
  endif()
  get_target_property(binary_directory ${target} BINARY_DIR)
  file(RELATIVE_PATH relative "${CMAKE_BINARY_DIR}" "${binary_directory}")
  if(relative MATCHES "[ \t'`;&()~*^\"$]")
    message(FATAL_ERROR "kestrova_stamp: with ${CMAKE_GENERATOR}, CMake quotes the dependency "
                        "files of the objects of ${target} in ${relative}, where Ninja then sees "
                        "no header that its sources include, and so no new kestrova.h; stamp "
                        "a target of a directory whose name holds no space or any of ' ` ; & ( ) "
                        "~ * ^ \" $")
  endif()
endfunction()

# A name that kestrova takes as one argument and CMake carries as one list
# item: not empty, and without a separator of paths, lists or lines.
function(_kestrova_stamp_check_name keyword name)
  if(name STREQUAL "" OR name MATCHES "[/\\;\n\r]")
    message(FATAL_ERROR "kestrova_stamp: ${keyword} \"${name}\" can't be a name: it is empty or "
                        "holds a / \\ ; or a line break, which kestrova or CMake would take apart")
  endif()
endfunction()

# The absolute directory of path, taken from base when relative, made so
# that kestrova finds it, in one spelling so that the calls for it find each
# other.
function(_kestrova_stamp_directory path base out)
  if(path MATCHES "[;\n\r]")
    message(FATAL_ERROR "kestrova_stamp: the directory \"${path}\" holds a ; or a line break, "
                        "which CMake would take apart")
  endif()
  cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY "${base}" OUTPUT_VARIABLE directory)
  file(MAKE_DIRECTORY "${directory}")
  file(REAL_PATH "${directory}" directory)
  set(${out} "${directory}" PARENT_SCOPE)
endfunction()

# Each configuration of a multi-config generator links a program of its own,
# which gets a number of its own and so a header and a stamp of its own, in a
# directory of the configuration's name; these are made here, as kestrova and
# the stamp need them. Gives the directory of the configuration being built,
# as a generator expression.
function(_kestrova_stamp_config_directory directory out)
  _kestrova_stamp_genex_literal("${directory}" literal)
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(NOT multi_config)
    file(MAKE_DIRECTORY "${directory}")
    set(${out} "${literal}" PARENT_SCOPE)
    return()
  endif()
  foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES)
    file(MAKE_DIRECTORY "${directory}/${config}")
  endforeach()
  set(${out} "${literal}/$<CONFIG>" PARENT_SCOPE)
endfunction()

# Adds target to the targets of directory. The directory's record is kept on
# its first target: the targets that share it, whether they stamp on every
# build, and the source directory that stamps them. The first call of a
# directory that doesn't stamp every build sets up its stamp for the end of
# the current source directory, when all of its targets are known.
function(_kestrova_stamp_join_directory directory target every_build)
  get_property(first GLOBAL PROPERTY "kestrova_stamp_directory:${directory}")
  if(NOT first)
    set_property(GLOBAL PROPERTY "kestrova_stamp_directory:${directory}" ${target})
    set_target_properties(${target} PROPERTIES
      _KESTROVA_STAMP_SHARERS ${target}
      _KESTROVA_STAMP_EVERY_BUILD ${every_build}
      _KESTROVA_STAMP_OWNER "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT every_build)
      _kestrova_stamp_defer("${CMAKE_CURRENT_SOURCE_DIR}" _kestrova_stamp_add_stamp ${target})
    endif()
    return()
  endif()
  get_target_property(targets ${first} _KESTROVA_STAMP_SHARERS)
  get_target_property(earlier_every_build ${first} _KESTROVA_STAMP_EVERY_BUILD)
  get_target_property(owner ${first} _KESTROVA_STAMP_OWNER)
  if(NOT "${every_build}" STREQUAL "${earlier_every_build}")
    message(FATAL_ERROR "kestrova_stamp: ${target} and ${targets} share ${directory}: "
                        "stamp all of them with EVERY_BUILD or none")
  endif()
  if(NOT every_build AND NOT owner STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    message(FATAL_ERROR "kestrova_stamp: ${target} and ${targets} share ${directory}: "
                        "stamp them in one directory, ${owner}")
  endif()
  set_property(TARGET ${first} APPEND PROPERTY _KESTROVA_STAMP_SHARERS ${target})
endfunction()

# Calls the function for the target at the end of the directory: the current
# one, or the top one, where every target and library of the project is known.
# A deferred call reads its arguments when it runs, so the target's name, which
# holds no character that CMake's code would read, is put in as text; what the
# function needs besides is kept on the target.
function(_kestrova_stamp_defer directory function target)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY \"\${directory}\" CALL ${function} ${target})")
endfunction()

# A custom target is always out of date, so it stamps once on every build.
function(_kestrova_stamp_every_build target header_directory)
  get_target_property(directory ${target} _KESTROVA_STAMP_DIRECTORY)
  get_property(first GLOBAL PROPERTY "kestrova_stamp_directory:${directory}")
  get_target_property(kestrova ${target} _KESTROVA_STAMP_KESTROVA)
  get_target_property(arguments ${target} _KESTROVA_STAMP_ARGUMENTS)
  # Ninja stops when two rules name the same output, so only the directory's
  # first step declares the header that all of its steps write.
  get_target_property(steps ${first} _KESTROVA_STAMP_STEPS)
  set(byproducts)
  if(NOT steps)
    set(byproducts "${header_directory}/kestrova.h")
  endif()
  set(step ${target}_kestrova_stamp)
  _kestrova_stamp_comment("Stamping a new build of ${target}" comment)
  add_custom_target(${step}
    COMMAND ${kestrova} ${arguments}
    BYPRODUCTS ${byproducts}
    COMMENT "${comment}"
    VERBATIM)
  # One step at a time keeps the header's last writer fixed, and every target
  # of the directory waits for the last step, so none of them compiles against
  # a header that is about to change.
  if(steps)
    list(GET steps -1 previous_step)
    add_dependencies(${step} ${previous_step})
  endif()
  get_target_property(targets ${first} _KESTROVA_STAMP_SHARERS)
  foreach(stamped_target IN LISTS targets)
    add_dependencies(${stamped_target} ${step})
  endforeach()
  set_property(TARGET ${first} APPEND PROPERTY _KESTROVA_STAMP_STEPS ${step})
  _kestrova_stamp_defer("${CMAKE_CURRENT_SOURCE_DIR}" _kestrova_stamp_follow_header ${target})
endfunction()

# At the end of the directory: one step stamps every application of the
# directory in turn, whenever anything that goes into any of its targets
# changed, so that each link of a target counts one build. Its inputs:
# - every source of a target, and every file that the compiler read for one
#   of the targets' objects, as its dependency files say, which each target
#   puts into the step's depfile before it is linked
#   (kestrova_stamp_merge.sh);
# - the targets' compile settings, as the build tool sees them change;
# - every library that a target links, however it is named, and the files of
#   its LINK_DEPENDS;
# - a settings file for each target, which holds the settings of its link and
#   which CMake rewrites only when one changed;
# - the applications' records, whose versions may be set by hand, and the
#   commands that stamp them.
# The step runs kestrova and touches the witness that records that it ran;
# kestrova leaves a header that would not change untouched, and the header is
# declared a by-product, so that Ninja compiles nothing again for it. Nothing
# is listed that the build doesn't list anyway: the compiler writes the
# dependency files as it compiles.
#
# A target that has its header to itself carries the step among its own
# sources, which costs a build nothing that it doesn't already do; targets
# that share a header wait for a step of their own that carries it.
function(_kestrova_stamp_add_stamp first)
  _kestrova_stamp_constants()
  get_target_property(targets ${first} _KESTROVA_STAMP_SHARERS)
  get_target_property(directory ${first} _KESTROVA_STAMP_DIRECTORY)
  _kestrova_stamp_config_directory("${directory}" header_directory)
  set(step ${first}_kestrova_stamp)
  # Where the step keeps what it makes besides the header: the witness that it
  # ran, its depfile, its commands and what it knows of its targets.
  set(work_directory "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${step}")
  _kestrova_stamp_config_directory("${work_directory}" work)
  set(witness "${work}/stamped")
  list(LENGTH targets count)
  _kestrova_stamp_is_local(${first} local)
  if(count EQUAL 1 AND local)
    set(carrier ${first})
  else()
    set(carrier ${step})
  endif()
  _kestrova_stamp_compile_settings(${step} "${work_directory}" "${targets}" compile_settings)
  _kestrova_stamp_directory_settings(directory_settings)
  set(inputs ${compile_settings} "${work}/step.txt")
  set(commands)
  set(objects)
  set(records)
  # What the depfile needn't name: the header, which the stamp writes, and
  # the sources, which it depends on by name, as the compiler's dependency
  # files name them; a depfile that Ninja reads at each start is kept short.
  _kestrova_stamp_make_escaped("${directory}" named)
  _kestrova_stamp_genex_literal("${named}" named)
  _kestrova_stamp_config_suffix(config)
  string(APPEND named "${config}/kestrova.h\n")
  foreach(target IN LISTS targets)
    _kestrova_stamp_tell_unseen(${target})
    _kestrova_stamp_follow_header(${target})
    set_target_properties(${target} PROPERTIES _KESTROVA_STAMP_SETTINGS "${work}/${target}.settings"
                          _KESTROVA_STAMP_DIRECTORY_SETTINGS "${directory_settings}")
    _kestrova_stamp_defer("${CMAKE_SOURCE_DIR}" _kestrova_stamp_gather ${target})
    _kestrova_stamp_sources(${target} sources named_sources)
    string(APPEND named "${named_sources}")
    list(APPEND inputs ${sources}
      "$<TARGET_GENEX_EVAL:${target},$<TARGET_PROPERTY:${target},KESTROVA_STAMP_LIBRARIES>>"
      "$<TARGET_PROPERTY:${target},LINK_DEPENDS>" "${work}/${target}.settings")
    _kestrova_stamp_command(${target} command)
    list(APPEND commands COMMAND ${command})
    # A command's generator expression makes its target no input of the
    # step: named as a dependency, a kestrova built or installed anew is one.
    get_target_property(kestrova ${target} _KESTROVA_STAMP_KESTROVA)
    if(TARGET ${kestrova})
      list(APPEND inputs ${kestrova})
    endif()
    string(APPEND objects "$<JOIN:$<TARGET_OBJECTS:${target}>,\n>\n")
    _kestrova_stamp_record_link(${target} "${work_directory}" record)
    string(APPEND records "${record}")
  endforeach()
  _kestrova_stamp_keep_depfiles("${targets}" "${work_directory}")
  file(GENERATE OUTPUT "${work}/step.txt" CONTENT "${commands}\n")
  file(GENERATE OUTPUT "${work}/objects" CONTENT "${objects}")
  file(GENERATE OUTPUT "${work}/named" CONTENT "${named}")
  file(WRITE "${work_directory}/records" "${records}")
  _kestrova_stamp_first_depfile("${work_directory}")
  _kestrova_stamp_merge_command(${carrier} "${work_directory}" merge)
  foreach(target IN LISTS targets)
    _kestrova_stamp_merge_at_link(${target} "${work_directory}" "${merge}")
  endforeach()
  list(JOIN targets ", " names)
  _kestrova_stamp_comment("Stamping a new build of ${names}" comment)
  block(SCOPE_FOR POLICIES)
    # The depfile names the witness as Ninja names it in its rules, and Ninja
    # reads it as the targets wrote it: CMake's rewriting of a depfile for
    # Ninja loses the escape of a # in a path.
    cmake_policy(SET CMP0116 OLD)
    add_custom_command(OUTPUT "${witness}"
      ${commands}
      # Opening the empty witness for writing renews its time: the shell
      # does it without starting a program, which costs as much as kestrova.
      COMMAND : > "${witness}"
      BYPRODUCTS "${header_directory}/kestrova.h"
      DEPENDS ${inputs}
      DEPFILE "${witness}.d"
      COMMENT "${comment}"
      VERBATIM)
  endblock()
  if(carrier STREQUAL first)
    target_sources(${first} PRIVATE "${witness}")
  else()
    add_custom_target(${step} DEPENDS "${witness}")
    foreach(target IN LISTS targets)
      add_dependencies(${target} ${step})
    endforeach()
  endif()
  if(TARGET ${step}_commands)
    add_dependencies(${carrier} ${step}_commands)
  endif()
endfunction()

# The line that a build prints as a stamp runs. Ninja prints it as the step's
# description, at no cost; the Makefile generators start a CMake to print it,
# or to print a line of their own if there is none, which costs several times
# kestrova's own run on the way to the compiles that wait for the stamp. An
# empty comment prints nothing there, and the step shows only kestrova's lines.
function(_kestrova_stamp_comment text out)
  if(CMAKE_GENERATOR MATCHES "Make")
    set(${out} "" PARENT_SCOPE)
  else()
    set(${out} "${text}" PARENT_SCOPE)
  endif()
endfunction()

# The command that stamps the target: kestrova and its arguments.
function(_kestrova_stamp_command target out)
  get_target_property(kestrova ${target} _KESTROVA_STAMP_KESTROVA)
  get_target_property(arguments ${target} _KESTROVA_STAMP_ARGUMENTS)
  if(TARGET ${kestrova})
    set(kestrova "$<TARGET_FILE:${kestrova}>")
  else()
    _kestrova_stamp_genex_literal("${kestrova}" kestrova)
  endif()
  set(${out} "${kestrova}" ${arguments} PARENT_SCOPE)
endfunction()

# What the stamp depends on to see the targets' compile settings change, the
# directory's, the targets' and single sources': Makefiles compile a target's
# objects again when its flags.make changes, which CMake rewrites whenever one
# of them changed. Ninja compiles an object again when its command changed: a
# step of its own, which the stamp depends on, keeps the targets' lines of
# compile_commands.json in <work>/commands, rewritten only when one of them
# changed (kestrova_stamp_commands.sh). CMake writes compile_commands.json when
# it generates, so the module can't read it.
function(_kestrova_stamp_compile_settings step work_directory targets out)
  if(NOT CMAKE_GENERATOR MATCHES "Ninja")
    set(flags)
    foreach(target IN LISTS targets)
      get_target_property(binary_directory ${target} BINARY_DIR)
      _kestrova_stamp_genex_literal("${binary_directory}/CMakeFiles/${target}.dir/flags.make" file)
      list(APPEND flags "${file}")
    endforeach()
    set(${out} "${flags}" PARENT_SCOPE)
    return()
  endif()
  # CMake writes no compile commands where no target has any, such as a
  # program of resource scripts and libraries alone; the step reads an empty
  # list then.
  set(compile_commands "${CMAKE_BINARY_DIR}/compile_commands.json")
  if(NOT EXISTS "${compile_commands}")
    file(WRITE "${compile_commands}" "[\n]\n")
  endif()
  _kestrova_stamp_config_suffix(config)
  set(objects_directories)
  foreach(target IN LISTS targets)
    set_target_properties(${target} PROPERTIES EXPORT_COMPILE_COMMANDS ON)
    list(APPEND objects_directories "CMakeFiles/${target}.dir${config}/")
  endforeach()
  _kestrova_stamp_config_directory("${work_directory}" work)
  _kestrova_stamp_genex_literal("${compile_commands}" compile_commands)
  add_custom_command(OUTPUT "${work}/commands.done"
    COMMAND sh "${_kestrova_stamp_commands}" "${compile_commands}" "${work}/commands"
            "${work}/commands.done" ${objects_directories}
    BYPRODUCTS "${work}/commands"
    DEPENDS "${compile_commands}" "${_kestrova_stamp_commands}"
    VERBATIM)
  add_custom_target(${step}_commands DEPENDS "${work}/commands.done")
  set(${out} "${work}/commands" PARENT_SCOPE)
endfunction()

# Every source of the target that isn't made by the stamp, by an absolute
# path: a relative path names a source of the target's source directory, or
# of its binary directory where the build makes it. A source that a command of
# the build makes is so made before the stamp, which then sees it. Gives them
# in out_named too, each on a line of its own with the escapes of a make rule,
# but for those that a generator expression gives.
function(_kestrova_stamp_sources target out out_named)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_directory ${target} SOURCE_DIR)
  get_target_property(binary_directory ${target} BINARY_DIR)
  set(inputs)
  set(named "")
  foreach(source IN LISTS sources)
    if(source MATCHES "\\$<")
      list(APPEND inputs "${source}")
      continue()
    endif()
    if(source MATCHES "(^|/)(kestrova[.]h|stamped)$")
      continue()
    endif()
    set(base "${source_directory}")
    get_source_file_property(generated "${source}" TARGET_DIRECTORY ${target} GENERATED)
    if(generated)
      set(base "${binary_directory}")
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${base}" NORMALIZE)
    _kestrova_stamp_make_escaped("${source}" escaped)
    _kestrova_stamp_genex_literal("${escaped}" escaped)
    string(APPEND named "${escaped}\n")
    _kestrova_stamp_genex_literal("${source}" source)
    list(APPEND inputs "${source}")
  endforeach()
  set(${out} "${inputs}" PARENT_SCOPE)
  set(${out_named} "${named}" PARENT_SCOPE)
endfunction()

# Under Ninja, which deletes a compiler's dependency file once it has read it,
# the compiles of the stamped targets keep a second link to theirs, as
# <file>.kept. A shell function in front of each compile command runs it and
# then, where the file that follows its -MF names other files than the kept
# one, links it anew and marks the step's depfile as unmerged: a link merges
# only then. A source edited without a change to its includes costs a compile
# one cmp, and its link no merge. The mark is made before the link, so that a
# compile cut short marks it, and after it, so that a merge of another target
# that took the mark meanwhile leaves it to be made again. The shell that runs
# the command defines the function, and as a rule launcher it stays out of
# compile_commands.json, which editors read. The $$ are Ninja's escape of a $,
# and $CONFIGURATION is Ninja's name of a multi-config build's configuration.
# A launcher that the target or the project gives still runs, after it.
function(_kestrova_stamp_keep_depfiles targets work_directory)
  if(NOT CMAKE_GENERATOR MATCHES "Ninja")
    return()
  endif()
  file(RELATIVE_PATH unmerged "${CMAKE_BINARY_DIR}" "${work_directory}")
  _kestrova_stamp_shell_quoted("${unmerged}" unmerged)
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    string(APPEND unmerged "/$CONFIGURATION")
  endif()
  string(APPEND unmerged "/unmerged")
  string(CONCAT keep [[kestrova_keep() { "$$@" || return; f=; p=; for a; do ]]
    [[[ "$$p" != -MF ] || f=$$a; p=$$a; done; [ -n "$$f" ] || return 0; ]]
    [[[ ! -e "$$f.kept" ] || ! cmp -s "$$f" "$$f.kept" || return 0; ]]
    ": > ${unmerged} && ln -f \"$$f\" \"$$f.kept\" && : > ${unmerged}; }; kestrova_keep")
  foreach(target IN LISTS targets)
    get_target_property(launcher ${target} RULE_LAUNCH_COMPILE)
    if(launcher)
      set_target_properties(${target} PROPERTIES RULE_LAUNCH_COMPILE "${keep} ${launcher}")
    else()
      set_target_properties(${target} PROPERTIES RULE_LAUNCH_COMPILE "${keep}")
    endif()
  endforeach()
endfunction()

# Text as one word of a Ninja rule's shell command: in single quotes, and with
# Ninja's escape of a $.
function(_kestrova_stamp_shell_quoted text out)
  string(REPLACE "'" [['\'']] text "${text}")
  string(REPLACE "$" "$$" text "${text}")
  set(${out} "'${text}'" PARENT_SCOPE)
endfunction()

# A link to the target's record in the work directory, by which the depfile
# names the record whatever its path, as a line of the records file: the
# build stamps again when the record's versions are set by hand. Each
# configuration of a multi-config generator writes the record, which so
# would be newer than the other configurations' stamps after each one, and
# each build would stamp again; there a version set by hand reaches each
# configuration's program when that is next linked anew.
function(_kestrova_stamp_record_link target work_directory out)
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  get_target_property(record ${target} _KESTROVA_STAMP_RECORD)
  set(link "${work_directory}/${target}.record")
  file(CREATE_LINK "${record}" "${link}" SYMBOLIC)
  _kestrova_stamp_rule_path("${link}" link)
  set(${out} "${link}\n" PARENT_SCOPE)
endfunction()

# Before a build has merged the dependency files, the depfile names no
# files; a later configure keeps what a build merged. Under Ninja each
# configure marks the depfile as unmerged, as the objects, the files that it
# leaves out and the records it names may have changed.
function(_kestrova_stamp_first_depfile work_directory)
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  set(works "${work_directory}")
  if(multi_config)
    list(TRANSFORM CMAKE_CONFIGURATION_TYPES PREPEND "${work_directory}/" OUTPUT_VARIABLE works)
  endif()
  foreach(work IN LISTS works)
    if(NOT EXISTS "${work}/stamped.d")
      _kestrova_stamp_rule_path("${work}/stamped" rule)
      file(WRITE "${work}/stamped.d" "${rule}:\n")
    endif()
    if(CMAKE_GENERATOR MATCHES "Ninja")
      file(WRITE "${work}/unmerged" "")
    endif()
  endforeach()
endfunction()

# The command that merges the dependency files of the objects of every
# target of the step into the step's depfile (kestrova_stamp_merge.sh);
# Makefiles read them through the carrier's file of dependencies too.
function(_kestrova_stamp_merge_command carrier work_directory out)
  _kestrova_stamp_config_suffix(config)
  set(raw_work_directory "${work_directory}")
  _kestrova_stamp_rule_path("${work_directory}" rule)
  _kestrova_stamp_genex_literal("${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${carrier}.dir"
                                carrier_directory)
  foreach(path IN ITEMS work_directory rule)
    _kestrova_stamp_genex_literal("${${path}}" ${path})
  endforeach()
  set(arguments "${work_directory}${config}/stamped.d" "${rule}${config}/stamped"
                "${work_directory}${config}/named" "${work_directory}${config}/objects")
  if(CMAKE_GENERATOR MATCHES "Ninja")
    list(APPEND arguments .d.kept "${work_directory}/records"
         --unmerged "${work_directory}${config}/unmerged")
  else()
    # make names the witness in its rules relative to the top of the tree.
    file(RELATIVE_PATH make_rule "${CMAKE_BINARY_DIR}" "${raw_work_directory}/stamped")
    _kestrova_stamp_make_escaped("${make_rule}" make_rule)
    _kestrova_stamp_genex_literal("${make_rule}" make_rule)
    list(APPEND arguments .d "${work_directory}/records"
         --make "${carrier_directory}/compiler_depend.make" "${make_rule}")
  endif()
  set(${out} COMMAND sh "${_kestrova_stamp_merge}" ${arguments} PARENT_SCOPE)
endfunction()

# Runs the merge before the target is linked, once its objects are compiled.
function(_kestrova_stamp_merge_at_link target work_directory merge)
  _kestrova_stamp_is_local(${target} local)
  if(local)
    add_custom_command(TARGET ${target} PRE_LINK ${merge} VERBATIM)
    return()
  endif()
  # CMake adds no step to the link of a target of another directory: the
  # merge follows the link instead, as a step of the default build.
  _kestrova_stamp_config_suffix(config)
  set(merged "${work_directory}${config}/${target}.merged")
  add_custom_command(OUTPUT "${merged}" ${merge} COMMAND : > "${merged}"
    DEPENDS ${target} VERBATIM)
  add_custom_target(${target}_kestrova_merge ALL DEPENDS "${merged}")
endfunction()

# "/$<CONFIG>" under a multi-config generator, which keeps a directory for
# each configuration, and nothing otherwise.
function(_kestrova_stamp_config_suffix out)
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    set(${out} "/$<CONFIG>" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Whether the target was added in the current directory, whose compile rules
# and link steps the module can still change.
function(_kestrova_stamp_is_local target out)
  get_target_property(source_directory ${target} SOURCE_DIR)
  if(source_directory STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The path as the step's depfile names it: as Ninja names it in its rules,
# relative to the top of the build tree, or as CMake reads it for other build
# tools, and with the escapes of a make rule, which both read.
function(_kestrova_stamp_rule_path path out)
  if(CMAKE_GENERATOR MATCHES "Ninja")
    file(RELATIVE_PATH path "${CMAKE_BINARY_DIR}" "${path}")
  endif()
  _kestrova_stamp_make_escaped("${path}" path)
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# A path as a rule of make reads it.
function(_kestrova_stamp_make_escaped path out)
  string(REPLACE "$" "$$" path "${path}")
  string(REPLACE "#" "\\#" path "${path}")
  string(REPLACE " " "\\ " path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Text that a generator expression gives as it is: a "$<" in a name would
# start an expression.
function(_kestrova_stamp_genex_literal text out)
  string(REPLACE "$<" "$<1:$><" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The module's constants, which its functions read through this macro: a
# project that builds kestrova from its sources includes the module in
# kestrova's directory, whose variables the project's own directories don't see.
macro(_kestrova_stamp_constants)
  get_property(_kestrova_stamp_commands GLOBAL PROPERTY kestrova_stamp_commands)
  get_property(_kestrova_stamp_merge GLOBAL PROPERTY kestrova_stamp_merge)
endmacro()
foreach(_kestrova_stamp_script IN ITEMS commands merge)
  set_property(GLOBAL PROPERTY kestrova_stamp_${_kestrova_stamp_script}
               "${CMAKE_CURRENT_LIST_DIR}/kestrova_stamp_${_kestrova_stamp_script}.sh")
endforeach()
unset(_kestrova_stamp_script)

# At the end of the top directory, when every library is known: the target's
# libraries, as KESTROVA_STAMP_LIBRARIES for the step's dependencies, and its
# settings file.
function(_kestrova_stamp_gather target)
  _kestrova_stamp_libraries(${target} libraries)
  set_target_properties(${target} PROPERTIES KESTROVA_STAMP_LIBRARIES "${libraries}")
  get_target_property(precompiled ${target} PRECOMPILE_HEADERS)
  if(precompiled)
    message(WARNING "kestrova_stamp: a change to a precompiled header of ${target}, or to a "
                    "file that one includes, links ${target} anew without stamping a new build")
  endif()
  _kestrova_stamp_settings_file(${target})
endfunction()

# Every library that the target's link reads, however it is named: the
# target's own libraries and, through each library's INTERFACE_LINK_LIBRARIES,
# theirs. A library named by a generator expression is kept as that
# expression, which CMake turns into the library when it generates, and the
# targets that the expression names are followed too: a few more inputs than
# the link reads cost at most a build counted for nothing.
function(_kestrova_stamp_libraries target out)
  get_target_property(pending ${target} LINK_LIBRARIES)
  if(NOT pending)
    set(pending)
  endif()
  set(seen)
  set(libraries)
  while(pending)
    list(POP_FRONT pending entry)
    if(entry MATCHES "^::@" OR entry IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${entry}")
    if(entry MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
      set(entry "${CMAKE_MATCH_1}")
    endif()
    if(entry MATCHES "\\$<")
      list(APPEND libraries "${entry}")
      string(REGEX MATCHALL "[A-Za-z0-9_.+-]+(::[A-Za-z0-9_.+-]+)*" names "${entry}")
      foreach(name IN LISTS names)
        if(TARGET "${name}")
          list(APPEND pending "${name}")
        endif()
      endforeach()
    elseif(TARGET "${entry}")
      _kestrova_stamp_library_inputs("${entry}" inputs)
      list(APPEND libraries ${inputs})
      get_target_property(interface "${entry}" INTERFACE_LINK_LIBRARIES)
      if(interface)
        list(APPEND pending ${interface})
      endif()
    elseif(IS_ABSOLUTE "${entry}")
      list(APPEND libraries "${entry}")
    endif()
  endwhile()
  set(${out} "${libraries}" PARENT_SCOPE)
endfunction()

# What of the library target the stamp depends on: the target, whose file
# CMake makes the dependency, the file of an imported one, or the objects of
# an OBJECT library.
function(_kestrova_stamp_library_inputs library out)
  get_target_property(type "${library}" TYPE)
  get_target_property(imported "${library}" IMPORTED)
  set(inputs)
  if(type STREQUAL "OBJECT_LIBRARY")
    set(inputs "$<TARGET_OBJECTS:${library}>")
  elseif(imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
    set(inputs "$<TARGET_FILE:${library}>")
  elseif(NOT type STREQUAL "INTERFACE_LIBRARY")
    set(inputs "${library}")
  endif()
  set(${out} "${inputs}" PARENT_SCOPE)
endfunction()

# Writes, for each configuration, the settings of the target's link and the
# compilers, which its compile commands don't show: the target's own and those
# of the directory that stamps it. CMake writes it anew only when one
# changed, and the stamp depends on it, so that a changed setting stamps a
# build.
function(_kestrova_stamp_settings_file target)
  get_target_property(settings ${target} _KESTROVA_STAMP_DIRECTORY_SETTINGS)
  foreach(setting IN ITEMS LINK_OPTIONS LINK_DIRECTORIES LINK_FLAGS LINKER_LANGUAGE
                           WIN32_EXECUTABLE MACOSX_BUNDLE ENABLE_EXPORTS
                           INTERPROCEDURAL_OPTIMIZATION POSITION_INDEPENDENT_CODE)
    string(APPEND settings "${setting}=$<TARGET_PROPERTY:${target},${setting}>\n")
  endforeach()
  get_target_property(file ${target} _KESTROVA_STAMP_SETTINGS)
  file(GENERATE OUTPUT "${file}" CONTENT "${settings}")
endfunction()

# The settings of the current directory that go into every link of its
# targets but not into their compile commands: the compilers and their
# versions, and the linker flags, as the text of a settings file.
function(_kestrova_stamp_directory_settings out)
  set(settings)
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  foreach(language IN LISTS languages)
    string(APPEND settings
      "${language}=${CMAKE_${language}_COMPILER_ID} ${CMAKE_${language}_COMPILER_VERSION}\n")
  endforeach()
  set(variables)
  foreach(kind IN ITEMS EXE SHARED STATIC MODULE)
    list(APPEND variables CMAKE_${kind}_LINKER_FLAGS)
    foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES CMAKE_BUILD_TYPE)
      string(TOUPPER "${config}" config)
      list(APPEND variables CMAKE_${kind}_LINKER_FLAGS_${config})
    endforeach()
  endforeach()
  foreach(variable IN LISTS variables)
    _kestrova_stamp_genex_literal("${${variable}}" value)
    string(APPEND settings "${variable}=${value}\n")
  endforeach()
  set(${out} "${settings}" PARENT_SCOPE)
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

# Resource compilers leave no record of the files a script includes, so a
# target's resource scripts name the header as a dependency of their own.
function(_kestrova_stamp_follow_header target)
  get_target_property(directory ${target} _KESTROVA_STAMP_DIRECTORY)
  _kestrova_stamp_config_directory("${directory}" header_directory)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.rc$")
      set_property(SOURCE "${source}" TARGET_DIRECTORY ${target} APPEND PROPERTY
                   OBJECT_DEPENDS "${header_directory}/kestrova.h")
    endif()
  endforeach()
endfunction()

cmake_policy(POP)
