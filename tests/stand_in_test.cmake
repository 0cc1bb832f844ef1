# Checks that the stand-in header of kestrova_stamp, against which the stamp
# lists what a program's sources include, defines what kestrova writes into
# kestrova.h, with and without the source commit, and nothing else: a macro it
# lacked would make a source that tests it include other headers in the
# listing than in the build.
#
#   cmake -DKESTROVA=<kestrova> -DSTAND_IN=<stand-in header> -DWORK=<scratch dir>
#         -P stand_in_test.cmake
cmake_minimum_required(VERSION 3.25)

# The macros and variables that the header defines, sorted.
function(defined_names header out)
  file(STRINGS "${header}" lines REGEX "^(#define|static char) ")
  list(TRANSFORM lines REPLACE "^(#define|static char) +([A-Za-z_]+).*$" "\\2")
  list(SORT lines)
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
find_program(GIT git)
if(NOT GIT)
  message(FATAL_ERROR "git is needed for the header with the source commit")
endif()
execute_process(COMMAND "${GIT}" init -q "${WORK}" COMMAND_ERROR_IS_FATAL ANY)
set(written)
foreach(commit_option IN ITEMS "" -g)
  execute_process(COMMAND "${KESTROVA}" -q ${commit_option} -a stand_in -p "${WORK}"
                  COMMAND_ERROR_IS_FATAL ANY)
  defined_names("${WORK}/kestrova.h" names)
  list(APPEND written ${names})
endforeach()
list(REMOVE_DUPLICATES written)
list(SORT written)
defined_names("${STAND_IN}" stand_in)
if(NOT written STREQUAL stand_in)
  message(FATAL_ERROR "the stand-in defines ${stand_in}\nkestrova writes ${written}")
endif()
message(STATUS "the stand-in defines what kestrova writes: ${written}")
