// Natives of com.vesk.qx.jni.AppSettings: typed values of the application settings store,
// which is saved with the settings file. Section and key arrive as Java strings (null is the
// empty text); each native calls one store operation, which creates the store on first use and
// does its own locking, and passes its result through.
#include "com_vesk_qx_jni_AppSettings.h"
#include "jni_native_bodies.h"  // every native's body is called through its entry point

#include "frontend/jni_help.h"
#include "system/appsettings.h"

using Vesk::ApplicationSettings;
using Vesk::VString;
using Vesk::VStringList;

extern "C" {

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_AppSettings_setString(JNIEnv* env, jclass, jstring section, jstring key,
                                                                  jstring value) {
    ApplicationSettings::instance()->setString(jniHelpGetString(env, section), jniHelpGetString(env, key),
                                               jniHelpGetString(env, value));
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_AppSettings_getString(JNIEnv* env, jclass, jstring section,
                                                                     jstring key, jstring defaultValue) {
    const VString value = ApplicationSettings::instance()->getString(
        jniHelpGetString(env, section), jniHelpGetString(env, key), jniHelpGetString(env, defaultValue));
    return jniHelpGetJString(env, value);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_AppSettings_setInteger(JNIEnv* env, jclass, jstring section, jstring key,
                                                                   jint value) {
    ApplicationSettings::instance()->setInteger(jniHelpGetString(env, section), jniHelpGetString(env, key), value);
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_AppSettings_getInteger(JNIEnv* env, jclass, jstring section, jstring key,
                                                                   jint defaultValue) {
    return ApplicationSettings::instance()->getInteger(jniHelpGetString(env, section), jniHelpGetString(env, key),
                                                       defaultValue);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_AppSettings_setBool(JNIEnv* env, jclass, jstring section, jstring key,
                                                                jboolean value) {
    ApplicationSettings::instance()->setBool(jniHelpGetString(env, section), jniHelpGetString(env, key),
                                             jniHelpFromJBoolean(value));
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_AppSettings_getBool(JNIEnv* env, jclass, jstring section, jstring key,
                                                                    jboolean defaultValue) {
    return jniHelpToJBoolean(ApplicationSettings::instance()->getBool(
        jniHelpGetString(env, section), jniHelpGetString(env, key), jniHelpFromJBoolean(defaultValue)));
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_AppSettings_setStringList(JNIEnv* env, jclass, jstring section,
                                                                      jstring key, jobjectArray array) {
    VStringList list;
    jniHelpJArrayToList(env, array, list);
    if (env->ExceptionCheck())
        return;
    // keepEmpty 0: an empty list removes the key rather than storing "[]".
    ApplicationSettings::instance()->setStringList(jniHelpGetString(env, section), jniHelpGetString(env, key), list,
                                                   0);
}

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_jni_AppSettings_getStringList(JNIEnv* env, jclass, jstring section,
                                                                              jstring key) {
    VStringList list;
    ApplicationSettings::instance()->getStringList(jniHelpGetString(env, section), jniHelpGetString(env, key), list);
    return jniHelpListToJArray(env, list);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_AppSettings_deleteValue(JNIEnv* env, jclass, jstring section,
                                                                        jstring key) {
    return jniHelpToJBoolean(
        ApplicationSettings::instance()->deleteValue(jniHelpGetString(env, section), jniHelpGetString(env, key)));
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_AppSettings_hasValue(JNIEnv* env, jclass, jstring section,
                                                                     jstring key) {
    return jniHelpToJBoolean(
        ApplicationSettings::instance()->hasValue(jniHelpGetString(env, section), jniHelpGetString(env, key)));
}

}  // extern "C"
