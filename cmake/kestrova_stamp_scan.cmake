# The first part of kestrova_stamp's command, run as a script: it lists every
# file that goes into the stamped targets, for the build tool to run the stamp
# again when one of them changes, in the depfile KESTROVA_WITNESS.d. Those are
# the sources of each target, every header that one includes, which the
# target's compiler finds with the target's flags against a stand-in header,
# and the applications' records KESTROVA_RECORDS.
#
#   cmake -DKESTROVA_SCAN_DIRECTORY=<dir> -DKESTROVA_WITNESS=<file>
#         -DKESTROVA_HEADER=<kestrova.h> -DKESTROVA_RECORDS=<records> -P kestrova_stamp_scan.cmake
#
# The directory holds a scan file for each target and language, which calls
# kestrova_scan with what the target compiles in that language and how.
cmake_minimum_required(VERSION 3.25)

set(kestrova_inputs)

# Adds the sources and the headers they include to kestrova_inputs.
function(kestrova_scan)
  # Each list comes as one argument, which ARGN spreads into its items.
  # SETTINGS is there only for the build tool to see the scan file change.
  cmake_parse_arguments(scan "" "COMPILER;FRONTEND;SOURCE_DIRECTORY"
                        "FLAGS;SOURCES;OTHER_SOURCES;SETTINGS" ${ARGN})
  set(inputs)
  foreach(source IN LISTS scan_OTHER_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${scan_SOURCE_DIRECTORY}")
    list(APPEND inputs "${source}")
  endforeach()
  foreach(source IN LISTS scan_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${scan_SOURCE_DIRECTORY}")
    kestrova_included_files(${scan_FRONTEND} "${scan_COMPILER}" "${scan_FLAGS}" "${source}"
                            included)
    list(APPEND inputs ${included})
  endforeach()
  set(kestrova_inputs ${kestrova_inputs} ${inputs} PARENT_SCOPE)
endfunction()

# The source and every file that it includes, as the compiler lists them;
# a missing header, which the build makes later, is left out.
function(kestrova_included_files frontend compiler flags source out)
  if(frontend STREQUAL "MSVC")
    set(list_flags /nologo /Zs /showIncludes)
  else()
    set(list_flags -M -MG -MT kestrova_scan)
  endif()
  execute_process(COMMAND ${compiler} ${flags} ${list_flags} "${source}"
                  OUTPUT_VARIABLE listed ERROR_VARIABLE errors RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "kestrova_stamp: can't list the headers of ${source}:\n${errors}")
  endif()
  if(frontend STREQUAL "MSVC")
    # A line for each file, "<note>: <path>", its note in the compiler's language.
    string(REGEX MATCHALL "[^\n]*: *[^\n]+" lines "${listed}")
    set(files "${source}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^.*: +([A-Za-z]:[^:]+|[^:]+)$" "\\1" file "${line}")
      list(APPEND files "${file}")
    endforeach()
  else()
    # A rule, "kestrova_scan: <file> <file> ...", with escaped spaces and
    # continued lines.
    string(REGEX REPLACE "^kestrova_scan:" "" listed "${listed}")
    string(REPLACE "\\\n" " " listed "${listed}")
    string(REPLACE "\\ " "\n" listed "${listed}")
    string(REGEX REPLACE "[ \t\r\n]+" ";" files "${listed}")
    list(TRANSFORM files REPLACE "\n" " ")
  endif()
  set(included)
  foreach(file IN LISTS files)
    if(NOT file STREQUAL "" AND EXISTS "${file}")
      cmake_path(ABSOLUTE_PATH file NORMALIZE)
      list(APPEND included "${file}")
    endif()
  endforeach()
  set(${out} "${included}" PARENT_SCOPE)
endfunction()

file(GLOB scan_files "${KESTROVA_SCAN_DIRECTORY}/*.cmake")
foreach(scan_file IN LISTS scan_files)
  include("${scan_file}")
endforeach()
list(APPEND kestrova_inputs ${KESTROVA_RECORDS})
list(REMOVE_DUPLICATES kestrova_inputs)
# The header is the stamp's output, never its input.
list(REMOVE_ITEM kestrova_inputs "${KESTROVA_HEADER}")

# The build tool reads the depfile as make reads a rule, where a space in a
# path is escaped.
string(REPLACE " " "\\ " rule "${KESTROVA_WITNESS}:")
foreach(input IN LISTS kestrova_inputs)
  string(REPLACE " " "\\ " input "${input}")
  string(APPEND rule " \\\n  ${input}")
endforeach()
file(WRITE "${KESTROVA_WITNESS}.d" "${rule}\n")
