# The step of kestrova_stamp that a build runs whenever something that goes
# into its targets may have changed: it lists every file that goes into them,
# for the build tool to run it again when one of them changes, and stamps a
# new build of each target when one did.
#
#   cmake -DKESTROVA_STEP=<step file> -P kestrova_stamp_scan.cmake
#
# The step file, which kestrova_stamp writes when CMake generates, holds one
# item to a line: the witness that the step touches when it is done, the
# header, compile_commands.json and the stand-in header's directory, and for
# each target where its objects go, its sources, the files besides those that
# go into it (libraries, LINK_DEPENDS, its settings), its record and the
# command that stamps it.
#
# The headers of a source are those that its own compile command, from
# compile_commands.json, includes when the compiler lists them (-M) against
# the stand-in header. A cache beside the witness keeps each source's command,
# the files it listed and their digests, so that only a source whose command
# or listed files changed is listed again, several at a time.
cmake_minimum_required(VERSION 3.25)

# ; [ and ] are the syntax of CMake's lists, so texts of paths and commands
# are kept with control characters in their place while they are list items.
string(ASCII 1 kestrova_semicolon)
string(ASCII 2 kestrova_open)
string(ASCII 3 kestrova_close)
string(ASCII 4 kestrova_space)
# Separators of the cache's fields and of the files that a source lists.
string(ASCII 5 kestrova_field)
string(ASCII 6 kestrova_item)

# The lines of a text, as a list of encoded items.
function(kestrova_lines text out)
  string(REPLACE ";" "${kestrova_semicolon}" text "${text}")
  string(REPLACE "[" "${kestrova_open}" text "${text}")
  string(REPLACE "]" "${kestrova_close}" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The text of an encoded item.
function(kestrova_decode item out)
  string(REPLACE "${kestrova_semicolon}" ";" item "${item}")
  string(REPLACE "${kestrova_open}" "[" item "${item}")
  string(REPLACE "${kestrova_close}" "]" item "${item}")
  set(${out} "${item}" PARENT_SCOPE)
endfunction()

# The encoded items as arguments in CMake's code, each a bracket argument
# that no text can end early: CMake's lists would split or join them at a ;
# or a bracket.
function(kestrova_code_arguments items out)
  set(code "")
  foreach(item IN LISTS items)
    kestrova_decode("${item}" text)
    set(equals "")
    while(text MATCHES "]${equals}]")
      string(APPEND equals "=")
    endwhile()
    string(APPEND code " [${equals}[${text}]${equals}]")
  endforeach()
  set(${out} "${code}" PARENT_SCOPE)
endfunction()

# A variable name for a text of any characters.
macro(kestrova_key text out)
  string(MD5 ${out} "${text}")
endmacro()

# Reads the step file into step_<item>, the targets and their items.
function(kestrova_read_step)
  file(READ "${KESTROVA_STEP}" text)
  kestrova_lines("${text}" lines)
  set(targets)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([a-z_]+) (.*)$")
      continue()
    endif()
    set(item "${CMAKE_MATCH_1}")
    set(value "${CMAKE_MATCH_2}")
    if(item STREQUAL "target")
      set(target "${value}")
      list(APPEND targets "${target}")
    elseif(item MATCHES "^(witness|rule_target|header|compile_commands|stand_in)$")
      set(step_${item} "${value}" PARENT_SCOPE)
    elseif(item MATCHES "^(objects|source_directory|run)$")
      set(${item}_${target} "${value}" PARENT_SCOPE)
    elseif(NOT value STREQUAL "")
      list(APPEND ${item}s_${target} "${value}")
      set(${item}s_${target} "${${item}s_${target}}" PARENT_SCOPE)
    endif()
  endforeach()
  set(step_targets "${targets}" PARENT_SCOPE)
endfunction()

# A string of compile_commands.json as its text.
function(kestrova_json_text json out)
  string(REPLACE "\\\\" "${kestrova_space}" json "${json}")
  string(REPLACE "\\\"" "\"" json "${json}")
  string(REPLACE "${kestrova_space}" "\\" json "${json}")
  set(${out} "${json}" PARENT_SCOPE)
endfunction()

# Reads the cache of the last run: each compile command's object and listed
# files, as cached_object_<key> and cached_files_<key>, where the key is the
# digest of the command and its directory, and the digest of each listed
# file. Checks each file against its digest: a file newer than the witness
# makes newer TRUE, and one whose content changed, or which is gone, goes
# into changed. Sets digest_<file key> to each file's digest now.
macro(kestrova_read_cache)
  set(cache_text "")
  if(EXISTS "${cache}")
    file(READ "${cache}" cache_text)
  endif()
  kestrova_lines("${cache_text}" cache_lines)
  set(cached_keys)
  set(changed)
  set(newer FALSE)
  foreach(line IN LISTS cache_lines)
    if(line MATCHES "^o ([0-9a-f]+)${kestrova_field}([^${kestrova_field}]*)${kestrova_field}(.*)$")
      list(APPEND cached_keys ${CMAKE_MATCH_1})
      set(cached_object_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
      set(cached_files_${CMAKE_MATCH_1} "${CMAKE_MATCH_3}")
    elseif(line MATCHES "^d ([0-9a-f]+) (.*)$")
      kestrova_check_file("${CMAKE_MATCH_2}" "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endmacro()

# Checks the encoded file against its digest of the last run, as
# kestrova_read_cache tells: only a file newer than the witness is read.
macro(kestrova_check_file item cached_digest)
  kestrova_key("${item}" file_key)
  kestrova_decode("${item}" path)
  set(digest_${file_key} "${cached_digest}")
  if(NOT EXISTS "${path}")
    set(newer TRUE)
    list(APPEND changed "${item}")
    set(digest_${file_key} "")
  elseif("${path}" IS_NEWER_THAN "${witness}")
    set(newer TRUE)
    file(SHA1 "${path}" digest_${file_key})
    if(NOT digest_${file_key} STREQUAL "${cached_digest}")
      list(APPEND changed "${item}")
    endif()
  endif()
endmacro()

# Reads the compile commands of the targets' objects from compile_commands.json,
# whose layout CMake fixes, as keys; a command that the cache doesn't know is
# parsed and goes into to_list.
macro(kestrova_read_compile_commands)
  file(READ "${compile_commands}" json)
  kestrova_lines("${json}" json)
  set(keys)
  set(to_list)
  set(directory "")
  set(command "")
  foreach(line IN LISTS json)
    if(line MATCHES "^  \"directory\": \"(.*)\",?$")
      kestrova_json_text("${CMAKE_MATCH_1}" directory)
    elseif(line MATCHES "^  \"command\": \"(.*)\",?$")
      set(command "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  \"file\": \"(.*)\",?$")
      kestrova_take_command("${CMAKE_MATCH_1}")
    endif()
  endforeach()
endmacro()

# Keeps the compile command just read when its object is one of a target's.
macro(kestrova_take_command json_source)
  foreach(target IN LISTS step_targets)
    string(FIND "${command}" "CMakeFiles/${target}.dir/" at)
    if(at LESS 0)
      continue()
    endif()
    kestrova_key("${directory}${kestrova_field}${command}" key)
    set(directory_${key} "${directory}")
    set(command_${key} "${command}")
    kestrova_json_text("${json_source}" source_${key})
    if(DEFINED cached_object_${key})
      list(APPEND keys ${key})
      set(object_${key} "${cached_object_${key}}")
      break()
    endif()
    kestrova_parse_command(${key})
    string(FIND "${object_${key}}" "${objects_${target}}" at)
    if(at EQUAL 0)
      list(APPEND keys ${key})
      list(APPEND to_list ${key})
      break()
    endif()
  endforeach()
endmacro()

# The arguments of the key's command, as arguments_<key>, and its object, as
# object_<key>. The command is written as a rule of the build tool holds it,
# with each $ doubled.
function(kestrova_parse_command key)
  kestrova_json_text("${command_${key}}" text)
  string(REPLACE "$$" "$" text "${text}")
  separate_arguments(arguments UNIX_COMMAND "${text}")
  set(object "")
  list(FIND arguments "-o" at)
  if(at GREATER_EQUAL 0)
    math(EXPR at "${at} + 1")
    list(GET arguments ${at} object)
    cmake_path(ABSOLUTE_PATH object BASE_DIRECTORY "${directory_${key}}" NORMALIZE)
  endif()
  set(arguments_${key} "${arguments}" PARENT_SCOPE)
  set(object_${key} "${object}" PARENT_SCOPE)
endfunction()

# Whether a cached object's source must be listed again: a file that it
# listed changed.
function(kestrova_lists_changed key out)
  set(again FALSE)
  foreach(item IN LISTS changed)
    string(FIND "${kestrova_item}${cached_files_${key}}${kestrova_item}"
           "${kestrova_item}${item}${kestrova_item}" at)
    if(at GREATER_EQUAL 0)
      set(again TRUE)
      break()
    endif()
  endforeach()
  set(${out} ${again} PARENT_SCOPE)
endfunction()

# The command that lists what the object's source includes, into list_file,
# as arguments in CMake's code: its compile command without its outputs, the stand-in
# header's directory first on its include path.
function(kestrova_listing_command key list_file out)
  set(arguments "${arguments_${key}}")
  list(POP_FRONT arguments compiler)
  set(listing "${compiler}" "-I${stand_in}")
  set(skip_next FALSE)
  foreach(argument IN LISTS arguments)
    if(skip_next)
      set(skip_next FALSE)
    elseif(argument MATCHES "^-(o|MT|MF|MQ)$")
      set(skip_next TRUE)
    elseif(NOT argument MATCHES "^-(c|MD|MMD)$")
      list(APPEND listing "${argument}")
    endif()
  endforeach()
  list(APPEND listing -M -MG -MT kestrova_scan -MF "${list_file}")
  kestrova_code_arguments("${listing}" code)
  set(${out} "${code}" PARENT_SCOPE)
endfunction()

# The files of a rule that the compiler wrote, "kestrova_scan: <file> ...",
# as encoded items: made-style escapes undone, made absolute from directory,
# those that don't exist (yet) left out.
function(kestrova_rule_files list_file directory out)
  file(READ "${list_file}" rule)
  kestrova_lines("${rule}" rule)
  string(REPLACE ";" "\n" rule "${rule}")
  string(REGEX REPLACE "^kestrova_scan:" "" rule "${rule}")
  string(REGEX REPLACE "\\\\\r?\n" " " rule "${rule}")
  string(REPLACE "\\ " "${kestrova_space}" rule "${rule}")
  string(REPLACE "\\#" "#" rule "${rule}")
  string(REPLACE "$$" "$" rule "${rule}")
  string(REGEX REPLACE "[ \t\r\n]+" ";" files "${rule}")
  set(included)
  foreach(file IN LISTS files)
    if(file STREQUAL "")
      continue()
    endif()
    string(REPLACE "${kestrova_space}" " " file "${file}")
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY "${directory}" NORMALIZE)
    kestrova_decode("${file}" path)
    if(EXISTS "${path}" AND NOT file STREQUAL step_header)
      list(APPEND included "${file}")
    endif()
  endforeach()
  set(${out} "${included}" PARENT_SCOPE)
endfunction()

# Lists the sources of the keys again, as many at a time as the machine has
# processors: execute_process runs its commands side by side, and these
# write their lists to files, not to the pipe between them. Sets files_<key>,
# the files that each lists.
macro(kestrova_list_again keys)
  cmake_host_system_information(RESULT at_once QUERY NUMBER_OF_LOGICAL_CORES)
  set(pending "${keys}")
  while(pending)
    set(batch)
    set(call)
    set(batch_directory "")
    while(pending)
      list(GET pending 0 key)
      list(LENGTH batch size)
      if(size EQUAL at_once OR (batch AND NOT directory_${key} STREQUAL batch_directory))
        break()
      endif()
      list(POP_FRONT pending key)
      list(APPEND batch ${key})
      set(batch_directory "${directory_${key}}")
      if(NOT DEFINED arguments_${key})
        kestrova_parse_command(${key})
      endif()
      kestrova_listing_command(${key} "${witness}.${key}.d" listing)
      string(APPEND call " COMMAND${listing}")
    endwhile()
    kestrova_code_arguments("${batch_directory}" where)
    cmake_language(EVAL CODE "execute_process(${call} WORKING_DIRECTORY${where}
                   RESULTS_VARIABLE results OUTPUT_QUIET ERROR_VARIABLE errors)")
    foreach(key result IN ZIP_LISTS batch results)
      kestrova_decode("${source_${key}}" source)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR "kestrova_stamp: can't list the headers of ${source}:\n${errors}")
      endif()
      kestrova_rule_files("${witness}.${key}.d" "${directory_${key}}" files)
      string(REPLACE ";" "${kestrova_item}" files_${key} "${files}")
      file(REMOVE "${witness}.${key}.d")
    endforeach()
  endwhile()
endmacro()

# A path as a rule of make reads it, which is how Ninja, and CMake for other
# build tools, read the depfile.
function(kestrova_make_escaped path out)
  string(REPLACE "$" "$$" path "${path}")
  string(REPLACE "#" "\\#" path "${path}")
  string(REPLACE " " "\\ " path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# A name for the file that a depfile can hold: Ninja reads no ' " & * ? | < >
# ; ` ^ \ or tab in one, so such a file is named by a symbolic link beside the
# witness, through which the build tool sees its times.
function(kestrova_depfile_name path out)
  if(path MATCHES "['\"&*?|<>;`^\\\t]")
    kestrova_key("${path}" key)
    set(link "${witness}.inputs/${key}")
    if(NOT IS_SYMLINK "${link}")
      file(MAKE_DIRECTORY "${witness}.inputs")
      file(CREATE_LINK "${path}" "${link}" SYMBOLIC)
    endif()
    set(path "${link}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Writes the witness's depfile, which names the encoded files: one text for
# all of them, as the escapes are the same for each.
function(kestrova_write_depfile listed)
  if(CMAKE_HOST_WIN32 OR NOT listed MATCHES "['\"&*?|<>`^\\\t${kestrova_semicolon}]")
    string(JOIN "${kestrova_item}" files ${listed})
  else()
    set(files "")
    foreach(item IN LISTS listed)
      kestrova_decode("${item}" path)
      kestrova_depfile_name("${path}" path)
      string(APPEND files "${kestrova_item}${path}")
    endforeach()
    string(SUBSTRING "${files}" 1 -1 files)
  endif()
  kestrova_decode("${files}" files)
  kestrova_make_escaped("${files}" files)
  string(REPLACE "${kestrova_item}" " \\\n  " files "${files}")
  kestrova_make_escaped("${rule_target}" rule)
  file(WRITE "${witness}.d" "${rule}: \\\n  ${files}\n")
endfunction()

kestrova_read_step()
foreach(item IN ITEMS witness rule_target header compile_commands stand_in)
  kestrova_decode("${step_${item}}" ${item})
endforeach()
set(cache "${witness}.cache")
kestrova_read_cache()
kestrova_read_compile_commands()

# A build after a clean, a command added, dropped or changed, or a file newer
# than the witness, changed since the last stamp as the build tool sees it,
# links the targets anew.
set(stamp ${newer})
if(NOT EXISTS "${witness}")
  set(stamp TRUE)
endif()
set(sorted_keys ${keys})
list(SORT sorted_keys)
list(SORT cached_keys)
if(NOT sorted_keys STREQUAL cached_keys)
  set(stamp TRUE)
endif()

# What each object's source lists now: what it listed, or a new list where a
# file of it changed.
foreach(key IN LISTS keys)
  if(key IN_LIST to_list)
    continue()
  endif()
  set(files_${key} "${cached_files_${key}}")
  if(changed)
    kestrova_lists_changed(${key} again)
    if(again)
      list(APPEND to_list ${key})
    endif()
  endif()
endforeach()
if(to_list)
  kestrova_list_again("${to_list}")
endif()

# Every file that goes into the targets: what the sources list, the sources
# that aren't compiled, and the records; and the libraries and settings,
# which the step depends on by name.
set(listed "")
set(compiled)
foreach(key IN LISTS keys)
  string(APPEND listed "${kestrova_item}${files_${key}}")
  list(APPEND compiled "${source_${key}}")
endforeach()
string(REPLACE "${kestrova_item}" ";" listed "${listed}")
set(others "${KESTROVA_STEP}")
foreach(target IN LISTS step_targets)
  foreach(source IN LISTS sources_${target})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_directory_${target}}" NORMALIZE)
    # The step's own files are no input, nor the header and resource scripts,
    # which the build follows by other means.
    kestrova_decode("${source}" path)
    if(NOT source IN_LIST compiled AND EXISTS "${path}" AND
       NOT source MATCHES "([.]rc|(^|/)kestrova[.]h|/stamped([.]rule)?)$")
      list(APPEND listed "${source}")
    endif()
  endforeach()
  list(APPEND listed ${records_${target}})
  list(APPEND others ${inputs_${target}})
endforeach()
list(REMOVE_DUPLICATES listed)
list(REMOVE_ITEM listed "")
if(NOT stamp)
  foreach(item IN LISTS others)
    kestrova_decode("${item}" path)
    if(NOT EXISTS "${path}" OR "${path}" IS_NEWER_THAN "${witness}")
      set(stamp TRUE)
      break()
    endif()
  endforeach()
endif()

set(cache_text "")
foreach(key IN LISTS keys)
  string(APPEND cache_text "o ${key}${kestrova_field}${object_${key}}${kestrova_field}"
         "${files_${key}}\n")
endforeach()
foreach(item IN LISTS listed)
  kestrova_key("${item}" file_key)
  if(NOT DEFINED digest_${file_key})
    kestrova_decode("${item}" path)
    if(EXISTS "${path}")
      file(SHA1 "${path}" digest_${file_key})
    endif()
  endif()
  if(NOT digest_${file_key} STREQUAL "")
    string(APPEND cache_text "d ${digest_${file_key}} ${item}\n")
  endif()
endforeach()
file(WRITE "${cache}" "${cache_text}")
kestrova_write_depfile("${listed}")

if(stamp)
  foreach(target IN LISTS step_targets)
    kestrova_code_arguments("${run_${target}};${arguments_${target}}" command)
    cmake_language(EVAL CODE "execute_process(COMMAND${command} COMMAND_ERROR_IS_FATAL ANY)")
  endforeach()
endif()
file(TOUCH "${witness}")
