// Natives of com.vesk.qx.jni.VarOrNumber: the action editors' value fields: a number typed as
// text, and the two-letter variable names and their indexes.
#include "com_vesk_qx_jni_VarOrNumber.h"
#include "jni_native_bodies.h"  // every native's body is called through its entry point

#include "base/vstring.h"
#include "frontend/jni_help.h"
#include "model/TrVariables.h"

using Vesk::VString;

extern "C" {

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_VarOrNumber_nParseNumber(JNIEnv* env, jclass, jstring text) {
    const VString field = jniHelpGetString(env, text);
    if (env->ExceptionCheck())
        return 0;
    int value = 0;
    // The whole text must be the number ("0x" in lower case only); the empty text is 0.
    const int consumed = field.isEmpty() ? 0 : Vesk::parseNumber(field, 1, value, true);
    if (consumed != field.length()) {
        jniHelpThrowIllegalArgumentException(env, "field is not a number");
        return 0;
    }
    return value;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_VarOrNumber_nGetVariableIndex(JNIEnv* env, jclass, jstring name) {
    return Tr::getVariableIndex(jniHelpGetString(env, name));
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_VarOrNumber_nGetVariableFromIndex(JNIEnv* env, jclass, jint index) {
    return jniHelpGetJString(env, Tr::getVariableNameFromIndex(index));
}

}  // extern "C"
