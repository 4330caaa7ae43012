# Checks that every folder of the library includes only itself and the folders below it:
#   base, system, midi, model, engine, actions, input, frontend (bottom to top).
# base may also include system (its file and error helpers live there), every folder may
# include platform/ (the stand-ins for the operating system's services), and platform/ itself
# may include base and system. A layer that needs something of a higher one declares an
# interface that the higher one fills in (system/masterlink.h shows how).
# tests/, bench/, fuzz/, examples/ and tools/ are not scanned: they may use every layer.
#
#   cmake -DQX_SOURCE_DIR=<root of the sources> -P tools/check_layers.cmake
#
# Prints one line per offending include (file:line: folder -> folder: the line) and fails when
# there is any.
cmake_minimum_required(VERSION 3.25)

if(NOT QX_SOURCE_DIR)
  get_filename_component(QX_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()

set(layers base system midi model engine actions input frontend)

# What each scanned folder may include besides itself.
set(allowed_platform base system)
set(allowed_base system platform)
set(below "")
foreach(layer IN LISTS layers)
  if(NOT layer STREQUAL "base")
    set(allowed_${layer} ${below} platform)
  endif()
  list(APPEND below ${layer})
endforeach()
set(folders ${layers} platform)

set(offences 0)
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE sources LIST_DIRECTORIES false
       "${QX_SOURCE_DIR}/${folder}/*.h" "${QX_SOURCE_DIR}/${folder}/*.hpp"
       "${QX_SOURCE_DIR}/${folder}/*.cpp" "${QX_SOURCE_DIR}/${folder}/*.cc"
       "${QX_SOURCE_DIR}/${folder}/*.mm")
  list(SORT sources)
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z_]+/")
    if(NOT lines)
      continue()
    endif()
    file(READ "${source}" content)
    foreach(line IN LISTS lines)
      string(REGEX MATCH "\"([A-Za-z_]+)/" _ "${line}")
      set(target "${CMAKE_MATCH_1}")
      if(target STREQUAL folder OR NOT (target IN_LIST folders))
        continue()
      endif()
      if(target IN_LIST allowed_${folder})
        continue()
      endif()
      # The line's number, for the report: the line breaks before its first occurrence.
      string(FIND "${content}" "${line}" position)
      string(SUBSTRING "${content}" 0 ${position} before)
      string(REGEX MATCHALL "\n" breaks "${before}")
      list(LENGTH breaks number)
      math(EXPR number "${number} + 1")
      file(RELATIVE_PATH shown "${QX_SOURCE_DIR}" "${source}")
      string(STRIP "${line}" text)
      message(NOTICE "${shown}:${number}: ${folder} -> ${target}: ${text}")
      math(EXPR offences "${offences} + 1")
    endforeach()
  endforeach()
endforeach()

if(offences GREATER 0)
  message(FATAL_ERROR "${offences} include(s) run from a folder to one above it")
endif()
message(STATUS "Every folder includes only the folders below it")
