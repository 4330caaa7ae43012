// Natives of com.vesk.qx.jni.TTransMsg: display texts and the active flag of one translator
// through a handle (the translator's address, 0 for none) that nInit gives the front end.
// The handle stays the front end's to keep valid; the texts are read under the project's
// structure lock for reading, so an edit on another thread is never seen half done.
#include "com_vesk_qx_jni_TTransMsg.h"
#include "jni_native_bodies.h"  // every native's body is called through its entry point

#include "frontend/jni_help.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"

using Tr::TStructureReadLock;
using Tr::TTransMsg;
using Vesk::VString;

namespace {

TTransMsg* transMsgJniFromHandle(jlong handle) {
    return reinterpret_cast<TTransMsg*>(static_cast<intptr_t>(handle));
}

// read(translator) under the lock for reading; absent for the null handle.
template <typename R, typename Read>
R transMsgJniRead(jlong handle, R absent, Read read) {
    TTransMsg* msg = transMsgJniFromHandle(handle);
    if (!msg)
        return absent;
    TStructureReadLock hold(Tr::jniGetProject());
    return read(msg);
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_TTransMsg_nInit(JNIEnv* env, jclass, jint preset, jint translator) {
    // Looked up under the lock: another thread (a load on the dispatcher thread) may be
    // changing the preset and translator lists.
    TStructureReadLock hold(Tr::jniGetProject());
    return static_cast<jlong>(reinterpret_cast<intptr_t>(jniHelpGetTranslator(env, preset, translator)));
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransMsg_nGetOptionsDisplayString(JNIEnv* env, jclass, jlong handle) {
    return jniHelpGetJString(
        env, transMsgJniRead(handle, VString(), [](TTransMsg* msg) { return msg->GetOptionsDisplayString(1, 0); }));
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransMsg_nGetInDisplayString(JNIEnv* env, jclass, jlong handle) {
    return jniHelpGetJString(
        env, transMsgJniRead(handle, VString(), [](TTransMsg* msg) { return msg->GetInDisplayString(); }));
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransMsg_nGetOutDisplayString(JNIEnv* env, jclass, jlong handle) {
    return jniHelpGetJString(
        env, transMsgJniRead(handle, VString(), [](TTransMsg* msg) { return msg->GetOutDisplayString(); }));
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransMsg_nGetRulesDisplayString(JNIEnv* env, jclass, jlong handle) {
    return jniHelpGetJString(
        env, transMsgJniRead(handle, VString(), [](TTransMsg* msg) { return msg->GetRulesDisplayString(); }));
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_TTransMsg_nIsActive(JNIEnv*, jclass, jlong handle) {
    return jniHelpToJBoolean(transMsgJniRead(handle, 0, [](TTransMsg* msg) { return msg->IsActive(); }));
}

}  // extern "C"
