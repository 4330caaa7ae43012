# Writes the entry points of the front end's natives from the JNI headers javac wrote.
#   cmake -DHEADERS=<javac -h folder> -DNAMES=<bodies header> -DCALLS=<entry points source> -P gen_jni_calls.cmake
# The JVM finds a native by its exported name (Java_<class>_<method>). Every native's body is
# compiled under another name, qxNative_Java_...: NAMES (jni_native_bodies.h, included by every
# source that defines natives) declares the bodies and renames them. The exported name is an
# entry point written here that enters the native-call gate (Tr::JniCall) around the body's
# call. So no native skips the gate: a body left under its exported name clashes with its entry
# point, and an entry point whose body is missing does not link.
# Run with -P, outside the project: the policies (IN_LIST, COPY_FILE) are set here.
cmake_minimum_required(VERSION 3.25)

foreach(var HEADERS NAMES CALLS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "gen_jni_calls.cmake: ${var} is not set")
  endif()
endforeach()

file(GLOB headers "${HEADERS}/com_vesk_*.h")
list(SORT headers)
set(names "")
set(calls "")
set(includes "")
set(count 0)
foreach(header IN LISTS headers)
  file(READ "${header}" text)
  get_filename_component(header_name "${header}" NAME)
  string(APPEND includes "#include \"${header_name}\"\n")
  # javac writes each declaration as: JNIEXPORT <type> JNICALL <name>\n  (<parameter types>);
  string(REGEX MATCHALL "JNIEXPORT [A-Za-z_]+ JNICALL Java_[A-Za-z0-9_]+\n  \\([^)]*\\)" declarations "${text}")
  foreach(declaration IN LISTS declarations)
    string(REGEX REPLACE "JNIEXPORT ([A-Za-z_]+) JNICALL (Java_[A-Za-z0-9_]+)\n  \\(([^)]*)\\)" "\\1;\\2;\\3"
           parts "${declaration}")
    list(GET parts 0 type)
    list(GET parts 1 name)
    list(GET parts 2 parameters)
    string(REPLACE ", " ";" parameter_types "${parameters}")
    set(parameter_list "")
    set(argument_list "")
    set(index 0)
    foreach(parameter_type IN LISTS parameter_types)
      string(STRIP "${parameter_type}" parameter_type)
      if(index GREATER 0)
        string(APPEND parameter_list ", ")
        string(APPEND argument_list ", ")
      endif()
      string(APPEND parameter_list "${parameter_type} a${index}")
      string(APPEND argument_list "a${index}")
      math(EXPR index "${index} + 1")
    endforeach()
    string(APPEND names "JNIEXPORT ${type} JNICALL qxNative_${name}(${parameters});\n#define ${name} qxNative_${name}\n")
    string(APPEND calls "JNIEXPORT ${type} JNICALL ${name}(${parameter_list}) {\n    const Tr::JniCall call;\n    return qxNative_${name}(${argument_list});\n}\n")
    math(EXPR count "${count} + 1")
  endforeach()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "gen_jni_calls.cmake: no native found in ${HEADERS}")
endif()

set(banner "// Written by tools/gen_jni_calls.cmake from the JNI headers: do not edit.\n")
file(WRITE "${NAMES}.tmp"
  "${banner}// The bodies of the front end's ${count} natives, under the names their entry points call.\n"
  "#pragma once\n\n#include <jni.h>\n\nextern \"C\" {\n${names}}\n")
file(WRITE "${CALLS}.tmp"
  "${banner}// The entry points of the front end's ${count} natives: each enters the native-call gate and\n"
  "// calls its body.\n#include <jni.h>\n\n#include \"frontend/jni_help.h\"\n\n${includes}\n"
  "extern \"C\" {\n\n")
# The bodies' declarations, without the renaming macros (which would rename the entry points too).
string(REGEX REPLACE "\n#define [^\n]*" "" body_declarations "${names}")
file(APPEND "${CALLS}.tmp" "${body_declarations}\n${calls}\n}  // extern \"C\"\n")
# Rewritten only when changed, so that an unchanged set of natives recompiles nothing.
foreach(out NAMES CALLS)
  file(COPY_FILE "${${out}}.tmp" "${${out}}" ONLY_IF_DIFFERENT)
  file(REMOVE "${${out}}.tmp")
endforeach()
