// The natives of com.vesk.qx.test.HelperProbe: each calls one JNI helper, so that the JVM test
// (JniHelperTest.java) can check the helpers' conversions and exceptions as Java sees them.
// Built into its own library, libqx_jni_probe.so, which no part of the product loads.
#include "com_vesk_qx_test_HelperProbe.h"

#include <vector>

#include "engine/QXMaster.h"
#include "frontend/jni_help.h"
#include "model/TrAction.h"
#include "model/TrNoneAction.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"
#include "system/exception.h"

using Vesk::VString;
using Vesk::VStringList;

extern "C" {

JNIEXPORT jstring JNICALL Java_com_vesk_qx_test_HelperProbe_roundTrip(JNIEnv* env, jclass, jstring text) {
    return jniHelpGetJString(env, jniHelpGetString(env, text));
}

JNIEXPORT jbyteArray JNICALL Java_com_vesk_qx_test_HelperProbe_utf8Of(JNIEnv* env, jclass, jstring text) {
    const VString s = jniHelpGetString(env, text);
    jbyteArray bytes = env->NewByteArray(s.length());
    if (bytes)
        env->SetByteArrayRegion(bytes, 0, s.length(), reinterpret_cast<const jbyte*>(s.c_str()));
    return bytes;
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_test_HelperProbe_fromUtf8(JNIEnv* env, jclass, jbyteArray bytes) {
    const jsize n = env->GetArrayLength(bytes);
    std::vector<char> raw(static_cast<size_t>(n) + 1, 0);
    env->GetByteArrayRegion(bytes, 0, n, reinterpret_cast<jbyte*>(raw.data()));
    return jniHelpGetJString(env, VString(raw.data(), n));
}

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_test_HelperProbe_listRoundTrip(JNIEnv* env, jclass, jobjectArray array) {
    VStringList list;
    jniHelpJArrayToList(env, array, list);
    return jniHelpListToJArray(env, list);
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_test_HelperProbe_fromBoolean(JNIEnv*, jclass, jboolean value) {
    return jniHelpFromJBoolean(value);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_test_HelperProbe_toBoolean(JNIEnv*, jclass, jint value) {
    return jniHelpToJBoolean(value);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_test_HelperProbe_throwTwice(JNIEnv* env, jclass, jstring first, jstring second) {
    const VString secondText = jniHelpGetString(env, second);
    jniHelpThrowException(env, jniHelpGetString(env, first));
    jniHelpThrowIllegalArgumentException(env, secondText);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_test_HelperProbe_throwIllegalArgument(JNIEnv* env, jclass, jstring message) {
    jniHelpThrowIllegalArgumentException(env, jniHelpGetString(env, message));
}

JNIEXPORT void JNICALL Java_com_vesk_qx_test_HelperProbe_throwEngineException(JNIEnv* env, jclass, jstring message) {
    try {
        throw Tr::Exception(jniHelpGetString(env, message));
    } catch (Tr::Exception& e) {
        jniHelpThrowException(env, e);
    }
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_test_HelperProbe_callBack(JNIEnv* env, jclass, jobject target, jstring name) {
    const VString method = jniHelpGetString(env, name);
    jclass cls = env->GetObjectClass(target);
    jmethodID id = jniHelpGetMethodID(env, cls, method.c_str(), "(I)V");
    env->DeleteLocalRef(cls);
    if (!id)
        return JNI_FALSE;
    env->CallVoidMethod(target, id, 7);
    return jniHelpToJBoolean(!env->ExceptionCheck());
}

JNIEXPORT jobject JNICALL Java_com_vesk_qx_test_HelperProbe_callStaticFactory(JNIEnv* env, jclass, jclass cls, jstring name) {
    const VString method = jniHelpGetString(env, name);
    jmethodID id = jniHelpGetStaticMethodID(env, cls, method.c_str(), "(III)Ljava/lang/Object;");
    if (!id)
        return nullptr;
    return env->CallStaticObjectMethod(cls, id, 1, 2, 3);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_test_HelperProbe_addTranslatorWithNoneActions(JNIEnv*, jclass) {
    Tr::TPresetHandler* project = Tr::jniGetProject();
    Tr::TTransList* preset = project->CreatePreset(0);
    auto* translator = new Tr::TTransMsg();
    translator->SetActionDirect(new Tr::TTransNoneAction(1), Tr::TTransMsg::rtDrop, 0);
    translator->SetActionDirect(new Tr::TTransNoneAction(0), Tr::TTransMsg::rtDrop, 0);
    preset->Add(translator);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_test_HelperProbe_translatorIsNull(JNIEnv* env, jclass, jint preset, jint translator) {
    return jniHelpToJBoolean(jniHelpGetTranslator(env, preset, translator) == nullptr);
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_test_HelperProbe_actionType(JNIEnv* env, jclass, jint preset, jint translator,
                                                                    jboolean incoming, jint type) {
    Tr::TTransAction* action = jniHelpGetAction(env, preset, translator, incoming, static_cast<Tr::TTransType>(type));
    return action ? static_cast<jint>(action->getActionType()) : -100;
}

}  // extern "C"
