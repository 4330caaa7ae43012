# Checks that the front end finds presets and translators by index only through the look-ups of
# frontend/jni_help.cpp (jniReadPreset, jniEditPreset, jniReadTranslator, jniWriteTranslator,
# jniChangeTranslator, jniHelpGetAction, jniHelpGetTranslator). Those hold the project's
# structure lock while the caller uses what they found: a project load or another editor on
# another thread frees presets, translators and actions as soon as nobody holds it, so a
# look-up of its own in a native is the fault this check keeps out. Walks over a whole list
# under a lock the caller holds (GetPresetUnsafe, GetTranslatorUnsafe) are not look-ups by an
# index from outside and are not reported.
#
#   cmake -DQX_SOURCE_DIR=<root of the sources> -P tools/check_jni_lookups.cmake
#
# Prints one line per offending call (file:line: the line) and fails when there is any.
cmake_minimum_required(VERSION 3.25)

if(NOT QX_SOURCE_DIR)
  get_filename_component(QX_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()

set(lookup "(->|\\.|::)(GetPreset|GetTransMsg)[ \t]*\\(")
file(GLOB_RECURSE sources LIST_DIRECTORIES false
     "${QX_SOURCE_DIR}/frontend/*.h" "${QX_SOURCE_DIR}/frontend/*.cpp")
list(SORT sources)
set(offences 0)
foreach(source IN LISTS sources)
  get_filename_component(name "${source}" NAME)
  if(name STREQUAL "jni_help.cpp")
    continue()
  endif()
  file(STRINGS "${source}" lines REGEX "${lookup}")
  if(NOT lines)
    continue()
  endif()
  file(READ "${source}" content)
  foreach(line IN LISTS lines)
    string(FIND "${content}" "${line}" position)
    string(SUBSTRING "${content}" 0 ${position} before)
    string(REGEX MATCHALL "\n" breaks "${before}")
    list(LENGTH breaks number)
    math(EXPR number "${number} + 1")
    file(RELATIVE_PATH shown "${QX_SOURCE_DIR}" "${source}")
    string(STRIP "${line}" text)
    message("${shown}:${number}: a preset or translator found by index outside jni_help: ${text}")
    math(EXPR offences "${offences} + 1")
  endforeach()
endforeach()
if(offences GREATER 0)
  message(FATAL_ERROR "${offences} look-up(s) by index outside the front end's locked look-ups")
endif()
message("no look-up by index outside the front end's locked look-ups")
