# cmake -DROOT=<source tree> -P check_layers.cmake
#
# Fails when a production file includes a header of a folder it may not use,
# when a quoted include names no header of the tree or more than one, or when a
# folder that must build without a display includes Qt.
#
# Each line: "<folder>: <folders it may include from>". "engine/*" stands for
# every engine folder, "*" for anything. A file belongs to the longest folder
# of the table that holds it; a file in no folder of the table fails the check.
set(allowed_includes
  "common:"
  "engine/util: common"
  "engine/os: engine/util common"
  "engine/blob: engine/os engine/util common"
  "engine/index: engine/os engine/util common"
  "engine/data: engine/index engine/blob engine/os engine/util common"
  "engine/expr: engine/data engine/index engine/blob engine/os engine/util common"
  "engine/dataset: engine/* platform/data common"
  "platform/data: common"
  "platform/rtf:"
  "platform/ui: platform/rtf platform/data common"
  "codec:"
  "tools: engine/* platform/data codec common"
  "app: *"
)
# Includes that still point the wrong way, "<folder> -> <folder>". Each one
# goes when the code it covers moves; the check says when one is no longer used.
set(known_exceptions)
# Folders that build and test without a display: no Qt header.
set(qt_free engine/* platform/data common codec tools)
# Headers the build generates; any folder may include them.
set(generated_headers program_version.h)

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P check_layers.cmake")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

# Table lines -> folder_list, deps_<folder>.
set(folder_list "")
foreach(line IN LISTS allowed_includes)
  if(NOT line MATCHES "^([^:]+):(.*)$")
    message(FATAL_ERROR "layer table: cannot read \"${line}\"")
  endif()
  set(folder "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" deps)
  separate_arguments(deps UNIX_COMMAND "${deps}")
  list(APPEND folder_list "${folder}")
  set("deps_${folder}" "${deps}")
endforeach()

# Whether FOLDER matches one of the PATTERNS ("engine/*", "*" or a folder).
function(matches_any out folder)
  set(${out} FALSE PARENT_SCOPE)
  foreach(pattern IN LISTS ARGN)
    if(pattern STREQUAL "*" OR pattern STREQUAL folder)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(pattern MATCHES "^(.*)/\\*$")
      string(FIND "${folder}" "${CMAKE_MATCH_1}/" at)
      if(at EQUAL 0)
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

# The table folder holding FILE (relative path), or "" when none does.
function(folder_of out file)
  set(best "")
  string(LENGTH "${best}" best_length)
  foreach(folder IN LISTS folder_list)
    string(FIND "${file}" "${folder}/" at)
    string(LENGTH "${folder}" length)
    if(at EQUAL 0 AND length GREATER best_length)
      set(best "${folder}")
      set(best_length ${length})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# Production sources: everything below the top-level folders the table names.
set(tops "")
foreach(folder IN LISTS folder_list)
  string(REGEX REPLACE "/.*" "" top "${folder}")
  list(APPEND tops "${top}")
endforeach()
list(REMOVE_DUPLICATES tops)
set(sources "")
foreach(top IN LISTS tops)
  file(GLOB_RECURSE found RELATIVE "${ROOT}" "${ROOT}/${top}/*.h" "${ROOT}/${top}/*.cpp")
  list(APPEND sources ${found})
endforeach()
list(SORT sources)

set(problems "")
macro(problem text)
  list(APPEND problems "${text}")
endmacro()

# Header name -> folder; a name found in two folders is ambiguous.
foreach(file IN LISTS sources)
  if(NOT file MATCHES "\\.h$")
    continue()
  endif()
  get_filename_component(name "${file}" NAME)
  folder_of(folder "${file}")
  if(DEFINED "home_${name}" AND NOT "${home_${name}}" STREQUAL folder)
    set("home_${name}" "${home_${name}};${folder}")
  else()
    set("home_${name}" "${folder}")
  endif()
endforeach()

set(used_exceptions "")
foreach(file IN LISTS sources)
  folder_of(folder "${file}")
  if(folder STREQUAL "")
    problem("${file}: its folder is not in the layer table of check_layers.cmake")
    continue()
  endif()
  matches_any(must_be_qt_free "${folder}" ${qt_free})
  file(STRINGS "${ROOT}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS includes)
    if(line MATCHES "include[ \t]*<([^>]+)>")
      set(header "${CMAKE_MATCH_1}")
      if(must_be_qt_free AND header MATCHES "^(Q|qt|q[a-z]+\\.h$)")
        problem("${file}: includes <${header}>, but ${folder} must not use Qt")
      endif()
      continue()
    endif()
    if(NOT line MATCHES "include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    get_filename_component(name "${CMAKE_MATCH_1}" NAME)
    if(name IN_LIST generated_headers)
      continue()
    endif()
    if(NOT DEFINED "home_${name}")
      problem("${file}: includes \"${name}\", which is no header of the tree")
      continue()
    endif()
    set(target "${home_${name}}")
    list(LENGTH target homes)
    if(homes GREATER 1)
      string(REPLACE ";" " and " target "${target}")
      problem("${file}: includes \"${name}\", which is ambiguous: ${target} both have one")
      continue()
    endif()
    if(target STREQUAL folder)
      continue()
    endif()
    matches_any(ok "${target}" ${deps_${folder}})
    if(ok)
      continue()
    endif()
    if("${folder} -> ${target}" IN_LIST known_exceptions)
      list(APPEND used_exceptions "${folder} -> ${target}")
      continue()
    endif()
    set(may "${deps_${folder}}")
    string(REPLACE ";" " " may "${may}")
    if(may STREQUAL "")
      set(may "no other folder")
    endif()
    problem("${file}: includes \"${name}\" of ${target}, but ${folder} may use only: ${may}")
  endforeach()
endforeach()

foreach(exception IN LISTS known_exceptions)
  if(NOT exception IN_LIST used_exceptions)
    message(STATUS "known exception \"${exception}\" is no longer used: remove it from check_layers.cmake")
  endif()
endforeach()

list(LENGTH sources file_count)
list(LENGTH problems problem_count)
if(problem_count GREATER 0)
  string(REPLACE ";" "\n  " text "${problems}")
  message(FATAL_ERROR "${problem_count} include(s) cross the layers:\n  ${text}")
endif()
message(STATUS "${file_count} files: every include keeps to its layer")
