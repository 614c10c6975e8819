# Checks that the folders include each other one way only:
#
#   cmake -DROOT=<source tree> -P check_layers.cmake
#
# Every .h and .cc file under ROOT is read; each "..." include that names a
# file of the tree (by path from the top, as the code includes them) must
# come from the file's own folder or from a folder the file's folder may
# include. One line is printed per include that may not be there, naming the
# file and the include, and the check fails. A file in a folder that is not
# in the table fails too: a new folder must be placed in the layers first.
cmake_minimum_required(VERSION 3.25)

# The layers, one row per folder: "FOLDER: FOLDERS IT MAY INCLUDE". "*" is
# any folder; "FOLDER/**" is the folder and every folder below it.
set(KVD27_LAYERS
  "base:"
  "platform: base"
  "platform/render: platform base"
  "platform/wmf: platform/render platform base"
  "platform/cups: platform base"
  "platform/preview: platform/render platform base"
  "platform/cli: platform/cups platform/preview platform/render platform/wmf platform base"
  "host: base"
  "db: base"
  "db/sqlite: db base"
  "db/postgres: db base"
  "host/local: host db base"
  "core: host platform base"
  "compute: core host platform base"
  "output: core host platform base"
  "run: compute output core host platform base"
  "cli: *"
  # Beside the application: measurements, tests and fuzz targets.
  "bench/**: *"
  "tests/**: *"
  "fuzz/**: *")

# Folders whose own rows are not checked yet (a folder being split into
# one-way layers may be listed here for the time of the split).
set(KVD27_LAYERS_PENDING)

if(NOT DEFINED ROOT OR NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "check_layers: ROOT must name the source tree")
endif()
file(REAL_PATH "${ROOT}" root)

# The row of a folder: sets ${out} to its list of folders, or to NOTFOUND.
function(layer_row folder out)
  set(found NOTFOUND)
  foreach(row IN LISTS KVD27_LAYERS)
    if(NOT row MATCHES "^([^:]+):(.*)$")
      message(FATAL_ERROR "check_layers: bad row '${row}'")
    endif()
    set(key "${CMAKE_MATCH_1}")
    string(STRIP "${CMAKE_MATCH_2}" deps)
    separate_arguments(deps UNIX_COMMAND "${deps}")
    if(key MATCHES "^(.*)/\\*\\*$")
      set(base "${CMAKE_MATCH_1}")
      string(FIND "${folder}/" "${base}/" at)
      if(at EQUAL 0)
        set(found "${deps}")
      endif()
    elseif(key STREQUAL folder)
      set(found "${deps}")
    endif()
    if(NOT found STREQUAL "NOTFOUND")
      # An empty row is a folder that includes nothing but itself.
      if(found STREQUAL "")
        set(found "-")
      endif()
      set(${out} "${found}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} NOTFOUND PARENT_SCOPE)
endfunction()

# The tree's files, without build folders (build*, or any folder CMake
# builds in), hidden folders and package folders (tests/preview/node_modules);
# symbolic links are not followed.
file(GLOB tops RELATIVE "${root}" "${root}/*")
set(files)
foreach(top IN LISTS tops)
  if(NOT IS_DIRECTORY "${root}/${top}" OR IS_SYMLINK "${root}/${top}"
     OR top MATCHES "^(build.*|\\..*|demo|out)$" OR EXISTS "${root}/${top}/CMakeCache.txt")
    continue()
  endif()
  file(GLOB_RECURSE found RELATIVE "${root}" "${root}/${top}/*.h" "${root}/${top}/*.cc")
  list(FILTER found EXCLUDE REGEX "(^|/)node_modules/")
  list(APPEND files ${found})
endforeach()
list(SORT files)

set(broken 0)
foreach(file IN LISTS files)
  cmake_path(GET file PARENT_PATH folder)
  if(folder IN_LIST KVD27_LAYERS_PENDING)
    continue()
  endif()
  layer_row("${folder}" allowed)
  if(allowed STREQUAL "NOTFOUND")
    message(NOTICE "layers: ${file}: folder ${folder} is not in the layer table")
    math(EXPR broken "${broken} + 1")
    continue()
  endif()
  if(allowed STREQUAL "*")
    continue()
  endif()
  file(STRINGS "${root}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(inc "${CMAKE_MATCH_1}")
    # As the compiler looks: beside the including file first, then from
    # the top of the tree. Headers of neither are not the tree's.
    if(EXISTS "${root}/${folder}/${inc}")
      cmake_path(ABSOLUTE_PATH inc BASE_DIRECTORY "${root}/${folder}" NORMALIZE OUTPUT_VARIABLE path)
    else()
      string(REGEX REPLACE "/.*" "" first "${inc}")
      if(NOT inc MATCHES "/" OR NOT IS_DIRECTORY "${root}/${first}")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH inc BASE_DIRECTORY "${root}" NORMALIZE OUTPUT_VARIABLE path)
    endif()
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY "${root}")
    cmake_path(GET path PARENT_PATH dep)
    if(dep STREQUAL folder OR dep IN_LIST allowed)
      continue()
    endif()
    message(NOTICE "layers: ${file} includes \"${inc}\": ${folder} may not include ${dep}")
    math(EXPR broken "${broken} + 1")
  endforeach()
endforeach()

list(LENGTH files checked)
if(broken GREATER 0)
  message(FATAL_ERROR "check_layers: ${broken} include(s) or file(s) break the layers")
endif()
message(STATUS "check_layers: ${checked} files follow the layers")
