# The JNI boundary tested from a real JVM (included by tests/CMakeLists.txt). The test classes
# in java/ compile against the front end's native declarations; javac -h writes the header of
# the probe library, whose natives each call one JNI helper. Each test program runs with
# -Xcheck:jni through run_jvm_test.sh, which fails on any warning of those checks.
file(GLOB qx_jvm_test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/java/com/vesk/qx/test/*.java")
set(qx_jvm_test_classes "${CMAKE_CURRENT_BINARY_DIR}/java/test_classes")
set(qx_jvm_test_headers "${CMAKE_CURRENT_BINARY_DIR}/java/test_headers")
add_custom_command(OUTPUT "${qx_jvm_test_headers}/stamp"
  COMMAND "${Java_JAVAC_EXECUTABLE}" -Xlint:all -Werror -cp "${QX_JAVA_CLASSES}"
          -h "${qx_jvm_test_headers}" -d "${qx_jvm_test_classes}" ${qx_jvm_test_sources}
  COMMAND "${CMAKE_COMMAND}" -E touch "${qx_jvm_test_headers}/stamp"
  DEPENDS ${qx_jvm_test_sources} "${QX_JNI_HEADERS}/stamp"
  COMMENT "Compiling the JVM tests"
  VERBATIM)
add_custom_target(qx_jvm_tests ALL DEPENDS "${qx_jvm_test_headers}/stamp")
# The front end's classes are written by a command of the top folder: a file of another folder
# is a dependency only Ninja follows, so the target waits for the target that writes it (the
# file dependency above still recompiles the tests when the declarations change).
add_dependencies(qx_jvm_tests qx_jni_headers)

add_library(qx_jni_probe SHARED "${CMAKE_CURRENT_LIST_DIR}/jni_probe/jni_probe.cpp")
target_link_libraries(qx_jni_probe PRIVATE qxcore)
target_include_directories(qx_jni_probe PRIVATE "${qx_jvm_test_headers}")
target_compile_options(qx_jni_probe PRIVATE -Wall -Wextra)
add_dependencies(qx_jni_probe qx_jvm_tests)

# The action natives' test library links libqx.so itself (not the static library), so that its
# natives reach the engine, devices and stand-ins of the library under test, not copies.
add_library(qx_action_probe SHARED "${CMAKE_CURRENT_LIST_DIR}/action_probe/action_probe.cpp")
target_link_libraries(qx_action_probe PRIVATE qx Threads::Threads)
target_include_directories(qx_action_probe PRIVATE "${qx_jvm_test_headers}"
                           "$<TARGET_PROPERTY:qxcore,INTERFACE_INCLUDE_DIRECTORIES>")
target_compile_definitions(qx_action_probe PRIVATE "$<TARGET_PROPERTY:qxcore,INTERFACE_COMPILE_DEFINITIONS>")
target_compile_options(qx_action_probe PRIVATE -Wall -Wextra)
add_dependencies(qx_action_probe qx_jvm_tests)
# The MIDI tests' probe links libqx.so itself, so that its natives reach the same MIDI manager
# and master as the natives under test.
add_library(qx_midi_probe SHARED "${CMAKE_CURRENT_LIST_DIR}/jni_probe/midi_probe.cpp")
target_link_libraries(qx_midi_probe PRIVATE qx)
target_include_directories(qx_midi_probe PRIVATE "${qx_jvm_test_headers}"
                           "$<TARGET_PROPERTY:qxcore,INTERFACE_INCLUDE_DIRECTORIES>")
target_compile_definitions(qx_midi_probe PRIVATE "$<TARGET_PROPERTY:qxcore,INTERFACE_COMPILE_DEFINITIONS>")
target_compile_options(qx_midi_probe PRIVATE -Wall -Wextra)
add_dependencies(qx_midi_probe qx_jvm_tests)

# A sanitizer build's libraries need the sanitizer's runtime in the JVM's process.
set(qx_jvm_env "")
if(QX_SANITIZE MATCHES "address")
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=libclang_rt.asan-x86_64.so
                  OUTPUT_VARIABLE qx_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(qx_jvm_env "QX_JVM_PRELOAD=${qx_asan_runtime}")
endif()

set(qx_jvm_run "${CMAKE_CURRENT_LIST_DIR}/java/run_jvm_test.sh" "${Java_JAVA_EXECUTABLE}"
    "${qx_jvm_test_classes}:${QX_JAVA_CLASSES}")
add_test(NAME frontend_jvm_helpers
         COMMAND ${qx_jvm_run} com.vesk.qx.test.JniHelperTest "$<TARGET_FILE:qx_jni_probe>")
add_test(NAME frontend_jvm_library
         COMMAND ${qx_jvm_run} com.vesk.qx.test.LibraryTest "$<TARGET_FILE:qx>"
                 "${qx_jvm_test_classes}:${QX_JAVA_CLASSES}")
add_test(NAME frontend_jvm_facade
         COMMAND ${qx_jvm_run} com.vesk.qx.test.FacadeTest "$<TARGET_FILE:qx>"
                 "${qx_jvm_test_classes}:${QX_JAVA_CLASSES}")
add_test(NAME frontend_jvm_dormant
         COMMAND ${qx_jvm_run} com.vesk.qx.test.DormantNativesTest "$<TARGET_FILE:qx>"
                 "${qx_jvm_test_classes}:${QX_JAVA_CLASSES}")
add_test(NAME frontend_jvm_project
         COMMAND ${qx_jvm_run} com.vesk.qx.test.ProjectNativesTest "$<TARGET_FILE:qx>"
                 "${PROJECT_SOURCE_DIR}/examples/demo.vqxp")
add_test(NAME frontend_jvm_action_natives
         COMMAND ${qx_jvm_run} com.vesk.qx.test.ActionNativesTest "$<TARGET_FILE:qx>"
                 "$<TARGET_FILE:qx_action_probe>")
add_test(NAME frontend_jvm_keyaction
         COMMAND ${qx_jvm_run} com.vesk.qx.test.KeyActionNativesTest "$<TARGET_FILE:qx>")
add_test(NAME frontend_jvm_keyaction_build
         COMMAND ${qx_jvm_run} com.vesk.qx.test.KeyActionBuildTest "$<TARGET_FILE:qx>"
                 "${qx_jvm_test_classes}:${QX_JAVA_CLASSES}")
add_test(NAME frontend_jvm_mouse
         COMMAND ${qx_jvm_run} com.vesk.qx.test.MouseTest "$<TARGET_FILE:qx>"
                 "${qx_jvm_test_classes}:${QX_JAVA_CLASSES}" "${PROJECT_SOURCE_DIR}/examples/demo.vqxp")
add_test(NAME frontend_jvm_midi
         COMMAND ${qx_jvm_run} com.vesk.qx.test.MidiNativesTest "$<TARGET_FILE:qx>"
                 "${qx_jvm_test_classes}:${QX_JAVA_CLASSES}" "$<TARGET_FILE:qx_midi_probe>")
add_test(NAME frontend_jvm_product
         COMMAND ${qx_jvm_run} com.vesk.qx.test.ProductNativesTest "$<TARGET_FILE:qx>"
                 "${qx_jvm_test_classes}:${QX_JAVA_CLASSES}" "${PROJECT_SOURCE_DIR}/examples/demo.vqxp")
add_test(NAME frontend_jvm_keyaction_record
         COMMAND ${qx_jvm_run} com.vesk.qx.test.KeyActionRecordTest "$<TARGET_FILE:qx>"
                 "$<TARGET_FILE:qx_action_probe>")
add_test(NAME frontend_jvm_exports
         COMMAND "${CMAKE_CURRENT_LIST_DIR}/java/export_check.sh" "$<TARGET_FILE:qx>" "${QX_JNI_HEADERS}")
set_tests_properties(frontend_jvm_helpers frontend_jvm_library frontend_jvm_facade frontend_jvm_dormant
                     frontend_jvm_exports frontend_jvm_project frontend_jvm_action_natives
                     frontend_jvm_keyaction frontend_jvm_keyaction_build frontend_jvm_mouse frontend_jvm_midi frontend_jvm_product
                     frontend_jvm_keyaction_record
                     PROPERTIES LABELS "all" TIMEOUT 600 ENVIRONMENT "${qx_jvm_env}")
