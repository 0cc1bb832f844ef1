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
# The stamp is a step of the target's own build, which runs before its sources
# are compiled whenever anything that goes into the target changed: a source or
# a header that one includes, a library of any kind, a file of LINK_DEPENDS, a
# compile or link setting, or the application's record, whose versions may be
# set by hand. So each link of the target counts one build. The header is
# written before the target's sources are compiled, and its resource scripts
# (.rc) are compiled again whenever it changes. With a multi-config generator
# each configuration has a header of its own, in <dir>/<config>.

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

# The module's own policies, whatever version the project declares: a function
# keeps the policies in force where it is defined, and these are those of 3.25,
# under which a depfile names its files as the build tool expects (CMP0116).
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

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
  _kestrova_stamp_config_directory("${directory}" header_directory)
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
  endif()
  target_include_directories(${target} PRIVATE "${header_directory}")
endfunction()

# Each configuration of a multi-config generator links a program of its own,
# which gets a number of its own and so a header and a stamp of its own, in a
# directory of the configuration's name; these are made here, as kestrova and
# the stamp need them. Gives the directory of the configuration being built.
function(_kestrova_stamp_config_directory directory out)
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(NOT multi_config)
    file(MAKE_DIRECTORY "${directory}")
    set(${out} "${directory}" PARENT_SCOPE)
    return()
  endif()
  foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES)
    file(MAKE_DIRECTORY "${directory}/${config}")
  endforeach()
  set(${out} "${directory}/$<CONFIG>" PARENT_SCOPE)
endfunction()

# Adds target to the targets of directory, whose first call fixes whether it
# stamps on every build and, for one that doesn't, sets up its stamp for the
# end of the current directory, when all of its targets are known.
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
      _kestrova_stamp_defer("${CMAKE_CURRENT_SOURCE_DIR}" _kestrova_stamp_add_stamp "${directory}"
                            ${target}_kestrova_stamp)
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY "${targets_property}" ${target})
endfunction()

# Calls the function with the arguments at the end of the directory: the
# current one, or the top one, where every target and library of the project
# is known. A deferred call reads its variables when it runs, so they are put
# in as text.
function(_kestrova_stamp_defer directory function)
  set(arguments)
  foreach(argument IN LISTS ARGN)
    string(APPEND arguments " [==[${argument}]==]")
  endforeach()
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [==[${directory}]==] CALL ${function}${arguments})")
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
  _kestrova_stamp_defer("${CMAKE_CURRENT_SOURCE_DIR}" _kestrova_stamp_follow_header ${target}
                        "${header_directory}/kestrova.h")
endfunction()

# At the end of the directory: one command stamps every application of the
# directory in turn, whenever anything that goes into any of its targets
# changed, so that each link of a target counts one build. Its inputs:
# - every library that a target links, however it is named, and the files of
#   its LINK_DEPENDS;
# - every source of a target and every header that one includes, which the
#   command lists in its depfile each time it runs, by a scan of the sources
#   against a stand-in header (the scan files, see _kestrova_stamp_scan_file);
# - the scan files themselves, which hold every compile and link setting of
#   a target, and which CMake rewrites only when one changed;
# - the applications' records, whose versions may be set by hand.
# The witness it touches records that it ran; kestrova leaves a header that
# would not change untouched, and the header is declared a by-product, so
# that Ninja compiles nothing again for it.
#
# A target that has its header to itself carries the command among its own
# sources, which costs a build nothing that it doesn't already do; targets
# that share a header wait for a step of their own that carries it.
function(_kestrova_stamp_add_stamp directory step)
  _kestrova_stamp_constants()
  get_property(targets GLOBAL PROPERTY "kestrova_stamp_targets:${directory}")
  _kestrova_stamp_config_directory("${directory}" header_directory)
  # Where the stamp keeps what it makes besides the header: the witness that
  # it ran, its depfile, and the scan files that say what its targets compile
  # and link.
  _kestrova_stamp_config_directory("${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${step}" work)
  set(header "${header_directory}/kestrova.h")
  set(witness "${work}/stamped")
  set(commands)
  set(inputs)
  set(records)
  _kestrova_stamp_stand_in(stand_in)
  # Read by the calls at the end of the top directory, as a list with empty items.
  _kestrova_stamp_directory_settings(directory_settings)
  set_property(GLOBAL PROPERTY "kestrova_stamp_directory_settings:${work}" "${directory_settings}")
  foreach(target IN LISTS targets)
    get_property(command GLOBAL PROPERTY "kestrova_stamp_command:${directory}:${target}")
    list(APPEND commands COMMAND ${command})
    get_property(record GLOBAL PROPERTY "kestrova_stamp_record:${directory}:${target}")
    list(APPEND records "${record}")
    _kestrova_stamp_check_target(${target})
    _kestrova_stamp_follow_header(${target} "${header}")
    _kestrova_stamp_defer("${CMAKE_SOURCE_DIR}" _kestrova_stamp_gather ${target} "${work}"
                          "${stand_in}")
    list(APPEND inputs
      "$<TARGET_GENEX_EVAL:${target},$<TARGET_PROPERTY:${target},KESTROVA_STAMP_LIBRARIES>>"
      "$<TARGET_PROPERTY:${target},LINK_DEPENDS>")
    foreach(language IN LISTS _kestrova_stamp_languages)
      list(APPEND inputs "${work}/${target}-${language}.cmake")
    endforeach()
  endforeach()
  # In a multi-config generator every configuration's stamp writes the record,
  # which so would be newer than the other configurations' stamps after each
  # one, and each build would stamp again. There a version set by hand reaches
  # each configuration's program when that is next linked anew.
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    set(records)
  endif()
  list(JOIN targets ", " names)
  string(REPLACE ";" "$<SEMICOLON>" records "${records}")
  add_custom_command(OUTPUT "${witness}"
    COMMAND ${CMAKE_COMMAND} "-DKESTROVA_SCAN_DIRECTORY=${work}" "-DKESTROVA_WITNESS=${witness}"
            "-DKESTROVA_HEADER=${header}" "-DKESTROVA_RECORDS=${records}"
            -P "${_kestrova_stamp_scan_script}"
    ${commands}
    COMMAND ${CMAKE_COMMAND} -E touch "${witness}"
    BYPRODUCTS "${header}"
    DEPENDS ${inputs} "${_kestrova_stamp_scan_script}"
    DEPFILE "${witness}.d"
    COMMENT "Stamping a new build of ${names}"
    VERBATIM)
  list(LENGTH targets count)
  list(GET targets 0 first)
  get_target_property(first_directory ${first} SOURCE_DIR)
  if(count EQUAL 1 AND first_directory STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    target_sources(${first} PRIVATE "${witness}")
  else()
    add_custom_target(${step} DEPENDS "${witness}")
    foreach(target IN LISTS targets)
      add_dependencies(${target} ${step})
    endforeach()
  endif()
endfunction()

# The module's constants, which its functions read through this macro: a
# project that builds kestrova from its sources includes the module in
# kestrova's directory, whose variables the project's own directories don't see.
macro(_kestrova_stamp_constants)
  get_property(_kestrova_stamp_scan_script GLOBAL PROPERTY kestrova_stamp_scan_script)
  # The languages, of those enabled now, whose sources the stamp scans for the
  # headers they include.
  get_property(_kestrova_stamp_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  list(FILTER _kestrova_stamp_languages INCLUDE REGEX "^(C|CXX)$")
  set(_kestrova_stamp_source_patterns_C "[.]c$")
  set(_kestrova_stamp_source_patterns_CXX "[.](cc|cpp|cxx|c[+][+]|C|CPP|CC|CXX)$")
  # The settings that go into a target's objects or its link besides the
  # compile definitions, include directories and options that the scan uses.
  set(_kestrova_stamp_settings
    LINK_OPTIONS LINK_DIRECTORIES COMPILE_FEATURES PRECOMPILE_HEADERS
    C_STANDARD C_STANDARD_REQUIRED C_EXTENSIONS CXX_STANDARD CXX_STANDARD_REQUIRED CXX_EXTENSIONS
    POSITION_INDEPENDENT_CODE LINKER_LANGUAGE WIN32_EXECUTABLE MACOSX_BUNDLE ENABLE_EXPORTS
    MSVC_RUNTIME_LIBRARY INTERPROCEDURAL_OPTIMIZATION)
endmacro()
set_property(GLOBAL PROPERTY kestrova_stamp_scan_script
             "${CMAKE_CURRENT_LIST_DIR}/kestrova_stamp_scan.cmake")

# A stamped target must be one that is linked.
function(_kestrova_stamp_check_target target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY)$")
    message(FATAL_ERROR "kestrova_stamp: ${target} is an ${type}, which is linked into "
                        "nothing; stamp the program that links it")
  endif()
  _kestrova_stamp_tell_unseen(${target})
endfunction()

# At the end of the top directory, when every library is known: the target's
# libraries as KESTROVA_STAMP_LIBRARIES, and its scan files.
function(_kestrova_stamp_gather target work stand_in)
  _kestrova_stamp_libraries(${target} libraries)
  set_property(TARGET ${target} PROPERTY KESTROVA_STAMP_LIBRARIES "${libraries}")
  get_target_property(precompiled ${target} PRECOMPILE_HEADERS)
  if(precompiled)
    message(WARNING "kestrova_stamp: a change to a precompiled header of ${target}, or to a "
                    "file that one includes, links ${target} anew without stamping a new build")
  endif()
  get_property(directory_settings GLOBAL PROPERTY "kestrova_stamp_directory_settings:${work}")
  _kestrova_stamp_scan_file(${target} "${work}" "${stand_in}" "${directory_settings}")
endfunction()

# The settings of the current directory that go into every compile or link of
# its targets, as generator expressions that each language's scan file reads:
# the compiler, its front end (GNU or MSVC), the flags and the settings that
# only count as changes.
function(_kestrova_stamp_directory_settings out)
  set(compiler)
  set(frontend)
  set(flags)
  set(settings)
  foreach(language IN LISTS _kestrova_stamp_languages)
    set(only "$<COMPILE_LANGUAGE:${language}>")
    string(APPEND compiler "$<${only}:${CMAKE_${language}_COMPILER}>")
    if(CMAKE_${language}_COMPILER_ID STREQUAL "MSVC" OR
       CMAKE_${language}_COMPILER_FRONTEND_VARIANT STREQUAL "MSVC")
      string(APPEND frontend "$<${only}:MSVC>")
    else()
      string(APPEND frontend "$<${only}:GNU>")
    endif()
    separate_arguments(language_flags NATIVE_COMMAND "${CMAKE_${language}_FLAGS}")
    list(APPEND flags "$<${only}:${language_flags}>")
    # A configuration's own flags, such as -DNDEBUG, decide headers too.
    foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES CMAKE_BUILD_TYPE)
      string(TOUPPER "${config}" upper)
      separate_arguments(config_flags NATIVE_COMMAND "${CMAKE_${language}_FLAGS_${upper}}")
      list(APPEND flags "$<$<AND:${only},$<CONFIG:${config}>>:${config_flags}>")
    endforeach()
    list(APPEND settings
      "${language}=${CMAKE_${language}_COMPILER_ID} ${CMAKE_${language}_COMPILER_VERSION}")
  endforeach()
  foreach(kind IN ITEMS EXE SHARED STATIC MODULE)
    list(APPEND settings "CMAKE_${kind}_LINKER_FLAGS=${CMAKE_${kind}_LINKER_FLAGS}")
    foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES CMAKE_BUILD_TYPE)
      string(TOUPPER "${config}" config)
      list(APPEND settings
        "CMAKE_${kind}_LINKER_FLAGS_${config}=${CMAKE_${kind}_LINKER_FLAGS_${config}}")
    endforeach()
  endforeach()
  if(CMAKE_SYSROOT)
    list(APPEND flags "--sysroot=${CMAKE_SYSROOT}")
  endif()
  string(REPLACE ";" "$<SEMICOLON>" flags "${flags}")
  string(REPLACE ";" "$<SEMICOLON>" settings "${settings}")
  set(${out} "${compiler};${frontend};${flags};${settings}" PARENT_SCOPE)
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

# What of the library target the stamp depends on: its file, which CMake
# makes from the name of a library it builds, or its objects.
function(_kestrova_stamp_library_inputs library out)
  get_target_property(type "${library}" TYPE)
  get_target_property(imported "${library}" IMPORTED)
  set(inputs)
  if(type STREQUAL "OBJECT_LIBRARY")
    set(inputs "$<TARGET_OBJECTS:${library}>")
  elseif(NOT type STREQUAL "INTERFACE_LIBRARY")
    if(imported)
      set(inputs "$<TARGET_FILE:${library}>")
    else()
      set(inputs "${library}")
    endif()
  endif()
  set(${out} "${inputs}" PARENT_SCOPE)
endfunction()

# Writes, for each configuration and language, what the target compiles and
# how: the compiler, the flags that decide which headers a source includes,
# the sources, and every other setting that goes into its objects or its
# link. The stamp's scan reads it; CMake writes it anew only when it changed,
# and the stamp depends on it, so that a changed setting stamps a build.
function(_kestrova_stamp_scan_file target work stand_in directory_settings)
  _kestrova_stamp_constants()
  list(GET directory_settings 0 compiler)
  list(GET directory_settings 1 frontend)
  list(GET directory_settings 2 directory_flags)
  list(GET directory_settings 3 settings)
  set(definitions "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
  set(includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
  set(flags "-I${stand_in}"
    "$<$<BOOL:${definitions}>:-D$<JOIN:${definitions},;-D>>"
    "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
    "$<TARGET_PROPERTY:${target},COMPILE_OPTIONS>"
    "${directory_flags}")
  foreach(setting IN LISTS _kestrova_stamp_settings)
    list(APPEND settings "${setting}=$<TARGET_PROPERTY:${target},${setting}>")
  endforeach()
  _kestrova_stamp_source_settings(${target} source_settings)
  list(APPEND settings ${source_settings})
  set(all_sources "$<TARGET_PROPERTY:${target},SOURCES>")
  set(sources)
  set(others "${all_sources}")
  foreach(language IN LISTS _kestrova_stamp_languages)
    set(pattern "${_kestrova_stamp_source_patterns_${language}}")
    string(APPEND sources
      "$<$<COMPILE_LANGUAGE:${language}>:$<FILTER:${all_sources},INCLUDE,${pattern}>>")
    set(others "$<FILTER:${others},EXCLUDE,${pattern}>")
  endforeach()
  # The sources of other languages, less the stamp's own files, go in as
  # they are; the header and resource scripts are followed by other means.
  set(others "$<FILTER:${others},EXCLUDE,[.]rc$|(^|/)kestrova[.]h$|/stamped(.rule)?$>")
  get_target_property(source_directory ${target} SOURCE_DIR)
  file(GENERATE OUTPUT "${work}/${target}-$<COMPILE_LANGUAGE>.cmake" CONTENT
"# What ${target} compiles in $<COMPILE_LANGUAGE> and how, for the stamp of its builds.
kestrova_scan(
  COMPILER [==[${compiler}]==]
  FRONTEND [==[${frontend}]==]
  SOURCE_DIRECTORY [==[${source_directory}]==]
  FLAGS [==[${flags}]==]
  SOURCES [==[${sources}]==]
  OTHER_SOURCES [==[${others}]==]
  SETTINGS [==[${settings}]==])
")
endfunction()

# The target's settings of single sources, which go into their objects.
function(_kestrova_stamp_source_settings target out)
  get_target_property(sources ${target} SOURCES)
  set(settings)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\$<")
      continue()
    endif()
    foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
                     OBJECT_DEPENDS LANGUAGE)
      get_source_file_property(value "${source}" TARGET_DIRECTORY ${target} ${property})
      if(value)
        list(APPEND settings "${source}:${property}=${value}")
      endif()
    endforeach()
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

# A header with every macro of kestrova.h, whose values never change, ahead of
# the real one on the include path of the stamp's scan of the targets'
# sources, so that the header the stamp writes is never one of its inputs.
function(_kestrova_stamp_stand_in out)
  set(stand_in "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/kestrova_stand_in")
  file(CONFIGURE OUTPUT "${stand_in}/kestrova.h" CONTENT [=[
/* A stand-in for kestrova.h, whose numbers never change: kestrova_stamp
   lists the headers that a program's sources include against it. */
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

cmake_policy(POP)
