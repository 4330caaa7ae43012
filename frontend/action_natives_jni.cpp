// Natives of the Java editors of the timer, preset, project, execute-file and
// application-activation actions (com.vesk.qx.jni.TTransTimerAction, QXAPresetJNI,
// QXAProjectJNI, TTransExecuteFileAction, QXAAppActivationJNI): read an action through the
// handle its class's nInit handed out, set a translator's action, run a timer from the editor,
// list the project's timer names and the running applications.
// A handle is the action's address; 0 makes every getter return its neutral value. Only nInit
// (through jniHelpGetAction) and executeTimer throw.
#include "com_vesk_qx_jni_QXAAppActivationJNI.h"
#include "jni_native_bodies.h"  // every native's body is called through its entry point
#include "com_vesk_qx_jni_QXAPresetJNI.h"
#include "com_vesk_qx_jni_QXAProjectJNI.h"
#include "com_vesk_qx_jni_TTransExecuteFileAction.h"
#include "com_vesk_qx_jni_TTransTimerAction.h"

#include "actions/qxa_app_activation.h"
#include "actions/qxa_executefile.h"
#include "actions/qxa_preset.h"
#include "actions/qxa_project.h"
#include "actions/qxa_timer.h"
#include "base/vmap.h"
#include "frontend/jni_action_edit.h"
#include "frontend/jni_help.h"
#include "model/TrParams.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"
#include "system/vapplications.h"

using Tr::jniActionHandle;
using Tr::jniEditAction;
using Tr::TTransAction;
using Tr::TVarOrNumber;
using Vesk::VString;
using Vesk::VStringList;

namespace {

// nInit of every class here: the translator's action of that direction, 0 when absent or when
// an exception (wrong type, negative index) is pending.
jlong actionNativeInit(JNIEnv* env, jint preset, jint translator, jint incoming, Tr::TTransType type) {
    TTransAction* action = jniHelpGetAction(env, preset, translator, incoming != 0 ? 1 : 0, type);
    if (env->ExceptionCheck())
        return 0;
    return jniActionHandle(action);
}

TVarOrNumber actionNativeValue(jboolean isVariable, jint value) {
    return TVarOrNumber(isVariable ? TVarOrNumber::Variable : TVarOrNumber::Number, value);
}

constexpr const char* STimerNativeNotFound = "internal error: Timer not found in preset with name '%d' in translator with index '%d'";

}  // namespace

extern "C" {

// ---- Timer actions ----

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_TTransTimerAction_nInit(JNIEnv* env, jclass, jint preset, jint translator,
                                                                     jint incoming) {
    return actionNativeInit(env, preset, translator, incoming, Tr::ttTimer);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransTimerAction_nGetName(JNIEnv* env, jclass, jlong handle) {
    const Tr::JniActionReadAs<Tr::TTransTimerAction> timer(handle, Tr::ttTimer);
    return jniHelpGetJString(env, timer ? timer->GetName() : VString());
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransTimerAction_nGetType(JNIEnv*, jclass, jlong handle) {
    const Tr::JniActionReadAs<Tr::TTransTimerAction> timer(handle, Tr::ttTimer);
    return timer ? static_cast<jint>(timer->GetType()) : 0;
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransTimerAction_nGetRepetitions(JNIEnv* env, jclass, jlong handle) {
    const Tr::JniActionReadAs<Tr::TTransTimerAction> timer(handle, Tr::ttTimer);
    return jniHelpGetJString(env, timer ? timer->GetRepetitions().toString() : VString());
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransTimerAction_nGetInitialDelay(JNIEnv* env, jclass, jlong handle) {
    const Tr::JniActionReadAs<Tr::TTransTimerAction> timer(handle, Tr::ttTimer);
    return jniHelpGetJString(env, timer ? timer->GetInitialDelay().toString() : VString());
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransTimerAction_nGetDelay(JNIEnv* env, jclass, jlong handle) {
    const Tr::JniActionReadAs<Tr::TTransTimerAction> timer(handle, Tr::ttTimer);
    return jniHelpGetJString(env, timer ? timer->GetRepeatDelay().toString() : VString());
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_TTransTimerAction_nSetTimerAction(
    JNIEnv* env, jclass, jint preset, jint translator, jstring name, jint type, jboolean initialIsVariable,
    jint initialValue, jboolean delayIsVariable, jint delayValue, jboolean repetitionsIsVariable,
    jint repetitionsValue) {
    const VString timerName = jniHelpGetString(env, name);
    if (env->ExceptionCheck())
        return;
    // A type the action does not know runs, is written and reads back as a start: it becomes
    // one at once, so the editor never shows a type the action does not have.
    const auto timerType =
        static_cast<Tr::TTransTimerType>(type >= Tr::ttStartTimer && type <= Tr::ttTimerTrigger ? type : 0);
    const TVarOrNumber initial = actionNativeValue(initialIsVariable, initialValue);
    const TVarOrNumber repeat = actionNativeValue(delayIsVariable, delayValue);
    const TVarOrNumber repetitions = actionNativeValue(repetitionsIsVariable, repetitionsValue);
    const int incoming = timerType == Tr::ttTimerTrigger ? 1 : 0;
    jniEditAction(
        preset, translator, incoming, Tr::ttTimer,
        [&] { return new Tr::TTransTimerAction(incoming, timerName, timerType, initial, repeat, repetitions); },
        [&](TTransAction& action, bool fresh) {
            if (!fresh)
                static_cast<Tr::TTransTimerAction&>(action).Set(incoming, timerName, timerType, initial, repeat,
                                                                repetitions);
        });
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_TTransTimerAction_executeTimer(JNIEnv* env, jclass, jint preset,
                                                                           jint translator, jint incoming, jint kill) {
    // Run like any walk over the structure, under the lock held for reading: an edit or a
    // project load meanwhile cannot free the action under us.
    bool missing = false;
    Tr::jniReadTranslator(preset, translator, [&](Tr::TTransMsg& msg) {
        auto* timer = static_cast<Tr::TTransTimerAction*>(msg.GetActionIfType(incoming != 0 ? 1 : 0, Tr::ttTimer));
        if (!timer) {
            missing = true;
            return;
        }
        if (kill) {
            timer->Stop();
            return;
        }
        // The editor's run: no engine parameters and cleared locals, so every variable reads 0.
        // The manager is made here if nothing has made it yet: a start from the editor needs it.
        Tr::GetTransTimerManager();
        Tr::TLocalVariables locals;
        Tr::ClearLocalVars(locals);
        Tr::_TOutgoingActionParams params = {};
        params.translator = &msg;
        params.translatorIndex = translator;
        params.presetIndex = preset;
        params.preset = msg.getOwner();
        params.locals = &locals;
        timer->ExecuteTest(params);
    });
    if (missing)
        jniHelpThrowException(env, VString::format(STimerNativeNotFound, preset, translator));
}

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_jni_TTransTimerAction_getTimerNames(JNIEnv* env, jclass) {
    Tr::TPresetHandler* project = Tr::QXJNIUtil::getProject();
    if (!project)
        return nullptr;
    VStringList names;
    project->GetTimerNames(names);
    return jniHelpListToJArray(env, names);
}

// ---- Preset actions ----

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_QXAPresetJNI_nInit(JNIEnv* env, jclass, jint preset, jint translator,
                                                                jint incoming) {
    return actionNativeInit(env, preset, translator, incoming, Tr::ttPreset);
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_QXAPresetJNI_nGetType(JNIEnv*, jclass, jlong handle) {
    const Tr::JniActionReadAs<Tr::QXA_Preset> action(handle, Tr::ttPreset);
    return action ? static_cast<jint>(action->getType()) : 0;
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_QXAPresetJNI_nGetPresetName(JNIEnv* env, jclass, jlong handle) {
    const Tr::JniActionReadAs<Tr::QXA_Preset> action(handle, Tr::ttPreset);
    return jniHelpGetJString(env, action ? action->getName() : VString());
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_QXAPresetJNI_nGetNumberedPresetString(JNIEnv* env, jclass,
                                                                                     jlong handle) {
    const Tr::JniActionReadAs<Tr::QXA_Preset> action(handle, Tr::ttPreset);
    return jniHelpGetJString(env, action ? action->getNumber().toString() : VString());
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXAPresetJNI_nSetPresetAction(JNIEnv* env, jclass, jint incoming,
                                                                          jint preset, jint translator, jint,
                                                                          jint type, jstring name,
                                                                          jboolean numberIsVariable,
                                                                          jint numberValue) {
    const VString presetName = jniHelpGetString(env, name);
    if (env->ExceptionCheck())
        return;
    const auto presetType =
        static_cast<Tr::QXA_Preset::Type>(type >= 0 && type < Tr::QXA_Preset::ptCount ? type : Tr::QXA_Preset::ptNext);
    const TVarOrNumber number = actionNativeValue(numberIsVariable, numberValue);
    const int in = incoming != 0 ? 1 : 0;
    jniEditAction(
        preset, translator, in, Tr::ttPreset, [&] { return new Tr::QXA_Preset(in, presetType, presetName, number); },
        [&](TTransAction& action, bool fresh) {
            if (!fresh)
                static_cast<Tr::QXA_Preset&>(action).set(presetType, presetName, number);
        });
}

// ---- Project actions ----

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_QXAProjectJNI_nInit(JNIEnv* env, jclass, jint preset, jint translator,
                                                                 jint incoming) {
    return actionNativeInit(env, preset, translator, incoming, Tr::ttProject);
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_QXAProjectJNI_nGetType(JNIEnv*, jclass, jlong handle) {
    const Tr::JniActionReadAs<Tr::QXA_Project> action(handle, Tr::ttProject);
    return action ? static_cast<jint>(action->getType()) : 0;
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXAProjectJNI_nSetProjectAction(JNIEnv*, jclass, jint incoming,
                                                                            jint preset, jint translator, jint,
                                                                            jint type) {
    const auto projectType = static_cast<Tr::QXA_Project::Type>(
        type >= 0 && type < Tr::QXA_Project::ptCount ? type : Tr::QXA_Project::ptDisable);
    const int in = incoming != 0 ? 1 : 0;
    jniEditAction(
        preset, translator, in, Tr::ttProject, [&] { return new Tr::QXA_Project(in, projectType); },
        [&](TTransAction& action, bool) { static_cast<Tr::QXA_Project&>(action).setType(projectType); });
}

// ---- Execute-file actions ----

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_TTransExecuteFileAction_nInit(JNIEnv* env, jclass, jint preset,
                                                                           jint translator, jint incoming) {
    return actionNativeInit(env, preset, translator, incoming, Tr::ttExecute);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransExecuteFileAction__1_1getFileName(JNIEnv* env, jclass,
                                                                                       jlong handle) {
    const Tr::JniActionReadAs<Tr::TTransExecuteFileAction> action(handle, Tr::ttExecute);
    return jniHelpGetJString(env, action ? action->GetFilename() : VString());
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransExecuteFileAction__1_1getParams(JNIEnv* env, jclass,
                                                                                     jlong handle) {
    const Tr::JniActionReadAs<Tr::TTransExecuteFileAction> action(handle, Tr::ttExecute);
    return jniHelpGetJString(env, action ? action->GetParams() : VString());
}

// ---- Application-activation actions ----

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_QXAAppActivationJNI_nInit(JNIEnv* env, jclass, jint preset,
                                                                       jint translator, jint incoming) {
    return actionNativeInit(env, preset, translator, incoming, Tr::ttActiveApplication);
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_QXAAppActivationJNI_nGetType(JNIEnv*, jclass, jlong handle) {
    const Tr::JniActionReadAs<Tr::QXA_AppActivation> action(handle, Tr::ttActiveApplication);
    return action && action->isIncoming() ? action->getType() : 0;
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_QXAAppActivationJNI_nGetAppName(JNIEnv* env, jclass, jlong handle) {
    const Tr::JniActionReadAs<Tr::QXA_AppActivation> action(handle, Tr::ttActiveApplication);
    return jniHelpGetJString(env, action ? action->getAppName() : VString());
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXAAppActivationJNI_nSetAction(JNIEnv* env, jclass, jint preset,
                                                                           jint translator, jint, jint incoming,
                                                                           jint type, jstring applicationName) {
    const VString name = jniHelpGetString(env, applicationName);
    if (env->ExceptionCheck())
        return;
    const int in = incoming != 0 ? 1 : 0;
    // Only an incoming action tells activation from deactivation.
    const int appType = in && (type == Tr::QXA_AppActivation::Activated || type == Tr::QXA_AppActivation::Deactivated)
                            ? type
                            : Tr::QXA_AppActivation::Activated;
    jniEditAction(
        preset, translator, in, Tr::ttActiveApplication,
        [&] { return new Tr::QXA_AppActivation(in, VString(), Tr::QXA_AppActivation::Activated); },
        [&](TTransAction& action, bool) {
            auto& activation = static_cast<Tr::QXA_AppActivation&>(action);
            activation.setType(appType);
            activation.setAppName(name);
        });
}

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_jni_QXAAppActivationJNI_getApplicationList(JNIEnv* env, jclass) {
    Vesk::VMap<VString, void*> applications;
    Vesk::getListOfApplications(applications);
    VStringList names;
    for (Vesk::VMap<VString, void*>::ConstIterator it(applications); it.getElement(); it.next())
        names.add(it.getElement()->key);
    names.sort(1);
    return jniHelpListToJArray(env, names);
}

}  // extern "C"
