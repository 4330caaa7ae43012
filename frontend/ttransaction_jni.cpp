// Natives of the action editors' common classes of com.vesk.qx.jni: TTransAction (any action of
// a translator and its outgoing delay), TTransNoneAction and TTransUnknownAction (handles of the
// none action and of the placeholder for a kind this build does not know). A handle is the
// action's address as a Java long, 0 for none; the delay natives take a handle of any kind.
// The delay is read by the engine when it runs the outgoing action, under the project's
// structure lock held for reading, so it is written here under that lock held for writing.
#include "com_vesk_qx_jni_TTransAction.h"
#include "jni_native_bodies.h"  // every native's body is called through its entry point
#include "com_vesk_qx_jni_TTransNoneAction.h"
#include "com_vesk_qx_jni_TTransUnknownAction.h"

#include "frontend/jni_action_edit.h"
#include "frontend/jni_help.h"
#include "model/TrAction.h"
#include "model/TrProject.h"
#include "model/TrVariables.h"

using Tr::TStructureReadLock;
using Tr::TStructureWriteLock;
using Tr::TTransAction;
using Vesk::VString;

namespace {

TTransAction* actionJniFromHandle(jlong handle) {
    return reinterpret_cast<TTransAction*>(static_cast<intptr_t>(handle));
}

jlong actionJniToHandle(TTransAction* action) {
    return static_cast<jlong>(reinterpret_cast<intptr_t>(action));
}

// The handle of a translator's action of that type (-1: any), looked up under the lock for
// reading: another thread (a load on the dispatcher thread) may be changing the lists.
jlong actionJniLookUp(JNIEnv* env, jint preset, jint translator, jboolean incoming, Tr::TTransType type) {
    return actionJniToHandle(jniHelpGetAction(env, preset, translator, incoming, type));
}

template <typename R, typename Read>
R actionJniRead(jlong handle, R absent, Read read) {
    const Tr::JniActionRead hold(handle, static_cast<Tr::TTransType>(-1));
    return hold.action() ? read(hold.action()) : absent;
}

template <typename Edit>
void actionJniEdit(jlong handle, Edit edit) {
    TTransAction* action = actionJniFromHandle(handle);
    if (!action)
        return;
    TStructureWriteLock hold(Tr::jniGetProject());
    edit(action);
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_TTransAction_nInit(JNIEnv* env, jclass, jint preset, jint translator,
                                                               jboolean incoming) {
    return actionJniLookUp(env, preset, translator, incoming, static_cast<Tr::TTransType>(-1));
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransAction_nGetActionDelayType(JNIEnv*, jclass, jlong action) {
    return actionJniRead(action, 0, [](TTransAction* a) { return a->getDelayUnit(); });
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_TTransAction_nSetActionDelayType(JNIEnv*, jclass, jlong action,
                                                                            jint unit) {
    // Stored as given: the editor keeps what it set, whatever the engine makes of it.
    actionJniEdit(action, [&](TTransAction* a) { a->setDelayUnit(unit); });
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_TTransAction_nGetActionDelayIsVar(JNIEnv*, jclass, jlong action) {
    return jniHelpToJBoolean(actionJniRead(action, 0, [](TTransAction* a) { return a->getDelayValue().isVar() ? 1 : 0; }));
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_TTransAction_nSetActionDelay(JNIEnv*, jclass, jlong action,
                                                                        jboolean isVar, jint value) {
    actionJniEdit(action, [&](TTransAction* a) { a->getDelayValue().init(jniHelpFromJBoolean(isVar), value); });
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransAction_nGetActionDelayValue(JNIEnv*, jclass, jlong action) {
    return actionJniRead(action, 0, [](TTransAction* a) { return a->getDelayValue().getNumberOrVarIndex(); });
}

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_TTransNoneAction_nInit(JNIEnv* env, jclass, jint preset, jint translator,
                                                                   jboolean incoming) {
    return actionJniLookUp(env, preset, translator, incoming, Tr::ttNone);
}

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_TTransUnknownAction_nInit(JNIEnv* env, jclass, jint preset,
                                                                      jint translator, jboolean incoming) {
    return actionJniLookUp(env, preset, translator, incoming, static_cast<Tr::TTransType>(-1));
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransUnknownAction__1_1getExportString(JNIEnv* env, jclass,
                                                                                      jlong action) {
    return jniHelpGetJString(env, actionJniRead(action, VString(), [](TTransAction* a) { return a->exportToString(); }));
}

}  // extern "C"
