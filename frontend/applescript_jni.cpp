// Natives of the Java class com.vesk.qx.jni.AppleScriptAction: the editor of AppleScript actions
// makes them, reads and sets their script, handler name, parameters and description, runs one
// as a test on its own thread, and reads and sets the project's global AppleScript text.
// A handle is the action's address; with 0 the getters give "" and the setters do nothing. No
// native here throws.
#include "com_vesk_qx_jni_AppleScriptAction.h"
#include "jni_native_bodies.h"  // every native's body is called through its entry point

#include "actions/qxa_applescript.h"
#include "engine/TrEngine.h"
#include "frontend/jni_action_edit.h"
#include "frontend/jni_help.h"
#include "model/TrParams.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"

using Tr::AppleScriptAction;
using Tr::jniActionFromHandleAs;
using Tr::jniActionHandle;
using Vesk::VString;

namespace {

AppleScriptAction* appleScriptNativeAction(jlong handle) {
    return jniActionFromHandleAs<AppleScriptAction>(handle, Tr::ttAppleScript);
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_AppleScriptAction_nInit(JNIEnv*, jclass, jint preset, jint translator,
                                                                     jint, jint incoming) {
    Tr::TTransAction* action = nullptr;
    Tr::jniReadTranslator(preset, translator, [&](Tr::TTransMsg& msg) {
        action = msg.GetActionIfType(incoming != 0 ? 1 : 0, Tr::ttAppleScript);
    });
    return jniActionHandle(action);
}

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_AppleScriptAction_nCreate(JNIEnv*, jclass, jint preset, jint translator,
                                                                       jint reuse, jint incoming) {
    const int in = incoming != 0 ? 1 : 0;
    Tr::TTransAction* action = Tr::jniEditAction(
        preset, translator, in, Tr::ttAppleScript, [&] { return new AppleScriptAction(in, VString()); },
        [](Tr::TTransAction&, bool) {}, reuse != 0);
    return jniActionHandle(action);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_AppleScriptAction_nGetScript(JNIEnv* env, jclass, jlong handle) {
    AppleScriptAction* action = appleScriptNativeAction(handle);
    return jniHelpGetJString(env, action ? action->getScript() : VString());
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_AppleScriptAction_nGetScriptName(JNIEnv* env, jclass, jlong handle) {
    AppleScriptAction* action = appleScriptNativeAction(handle);
    return jniHelpGetJString(env, action ? action->getScriptName() : VString());
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_AppleScriptAction_nGetParams(JNIEnv* env, jclass, jlong handle) {
    AppleScriptAction* action = appleScriptNativeAction(handle);
    return jniHelpGetJString(env, action ? action->getParams() : VString());
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_AppleScriptAction_nGetDescription(JNIEnv* env, jclass, jlong handle) {
    AppleScriptAction* action = appleScriptNativeAction(handle);
    return jniHelpGetJString(env, action ? action->getDescription() : VString());
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_AppleScriptAction_nSetScript(JNIEnv* env, jclass, jlong handle,
                                                                            jstring script) {
    const VString text = jniHelpGetString(env, script);
    if (AppleScriptAction* action = appleScriptNativeAction(handle))
        action->setScript(text);
    return jniHelpGetJString(env, VString());
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_AppleScriptAction_nSetScriptName(JNIEnv* env, jclass, jlong handle,
                                                                                jstring name) {
    const VString text = jniHelpGetString(env, name);
    AppleScriptAction* action = appleScriptNativeAction(handle);
    return jniHelpGetJString(env, action ? action->setScriptName(text) : VString());
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_AppleScriptAction_nSetParams(JNIEnv* env, jclass, jlong handle,
                                                                            jstring parameters) {
    const VString text = jniHelpGetString(env, parameters);
    AppleScriptAction* action = appleScriptNativeAction(handle);
    return jniHelpGetJString(env, action ? action->setParams(text) : VString());
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_AppleScriptAction_nSetDescription(JNIEnv* env, jclass, jlong handle,
                                                                              jstring description) {
    const VString text = jniHelpGetString(env, description);
    if (AppleScriptAction* action = appleScriptNativeAction(handle))
        action->setDescription(text);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_AppleScriptAction_nTestExecute(JNIEnv*, jclass, jlong handle) {
    AppleScriptAction* action = appleScriptNativeAction(handle);
    Tr::TTransEngine* engine = Tr::QXJNIUtil::getEngine();
    if (!action || !engine)
        return;
    Tr::TLocalVariables locals;
    Tr::_TOutgoingActionParams params;
    Tr::jniFillTestRunParams(*action, engine->GetGlobalParams(), locals, params);
    // On the calling thread, outside the runtime dispatcher, under the same action and
    // collector locks as a run from an event.
    action->execute(params);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_AppleScriptAction_setGlobalAppleScript(JNIEnv* env, jclass,
                                                                                   jstring text) {
    const VString script = jniHelpGetString(env, text);
    Tr::TPresetHandler* project = Tr::QXJNIUtil::getProject();
    if (!project || env->ExceptionCheck())
        return;
    // The collector reads the text under the read lock while it rebuilds on its timer thread.
    Tr::TStructureWriteLock hold(project);
    project->setAppleScript(script);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_AppleScriptAction_getGlobalAppleScript(JNIEnv* env, jclass) {
    Tr::TPresetHandler* project = Tr::QXJNIUtil::getProject();
    VString script;
    if (project) {
        Tr::TStructureReadLock hold(project);
        script = project->getAppleScript();
    }
    return jniHelpGetJString(env, script);
}

}  // extern "C"
