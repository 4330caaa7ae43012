// The keystroke editor's natives of the Java class TTransKeyAction: reading the fields of a
// keystroke action through its handle (the action's address from nInit), the repeat defaults,
// the special keys and the modifier names. Building actions and recording keys are not here yet.
// Threading: any Java thread; nothing here keeps state.
#include "com_vesk_qx_jni_TTransKeyAction.h"

#include "base/vstringlist.h"
#include "frontend/jni_help.h"
#include "frontend/keyaction_keys.h"
#include "input/qxa_keystroke.h"

namespace {

Tr::TTransKeyAction* keyActionOf(jlong handle)
{
    return reinterpret_cast<Tr::TTransKeyAction*>(static_cast<intptr_t>(handle));
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_TTransKeyAction_nInit(JNIEnv* env, jclass, jint preset, jint translator,
                                                                   jboolean incoming)
{
    Tr::TTransAction* action = jniHelpGetAction(env, preset, translator, incoming, Tr::ttKeystroke);
    return static_cast<jlong>(reinterpret_cast<intptr_t>(action));
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransKeyAction_nGetKeyStroke(JNIEnv* env, jclass, jlong handle)
{
    Tr::TTransKeyAction* action = keyActionOf(handle);
    return jniHelpGetJString(env, action ? action->getKeySequenceDisplayText() : Vesk::VString());
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransKeyAction_nGetKeyType(JNIEnv*, jclass, jlong handle)
{
    Tr::TTransKeyAction* action = keyActionOf(handle);
    return action ? action->GetKeyType() : 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransKeyAction_nGetRepeatEnabled(JNIEnv*, jclass, jlong handle)
{
    Tr::TTransKeyAction* action = keyActionOf(handle);
    return action ? action->isRepeat() : 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransKeyAction_nGetRepeatDelay(JNIEnv*, jclass, jlong handle)
{
    Tr::TTransKeyAction* action = keyActionOf(handle);
    return action ? action->getRepeatDelay() : 1000;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransKeyAction_nGetRepeatSpeed(JNIEnv*, jclass, jlong handle)
{
    Tr::TTransKeyAction* action = keyActionOf(handle);
    return action ? action->getRepeatSpeed() : 1000;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransKeyAction_nGetDefaultKeyRepeatInitialDelay(JNIEnv*, jclass)
{
    return Tr::DefaultKeyRepeatInitialDelay();
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransKeyAction_nGetDefaultKeyRepeatSpeed(JNIEnv*, jclass)
{
    return Tr::DefaultKeyRepeatSpeed();
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransKeyAction_nGetWindowsTargetWindow(JNIEnv* env, jclass,
                                                                                      jlong handle)
{
    Tr::TTransKeyAction* action = keyActionOf(handle);
    return action ? jniHelpGetJString(env, action->getWindowsTargetWindow()) : nullptr;
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_TTransKeyAction_nSetWindowsTargetWindow(JNIEnv* env, jclass,
                                                                                   jlong handle, jstring name)
{
    Tr::TTransKeyAction* action = keyActionOf(handle);
    if (action)
        action->setWindowsTargetWindow(jniHelpGetString(env, name));
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransKeyAction_nGetSlownessMs(JNIEnv* env, jclass, jlong handle)
{
    Tr::TTransKeyAction* action = keyActionOf(handle);
    return action ? jniHelpGetJString(env, action->getSlowness().toString()) : nullptr;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransKeyAction_nIsSwappingWindowsForControlKeys(JNIEnv*, jclass,
                                                                                            jlong handle)
{
    Tr::TTransKeyAction* action = keyActionOf(handle);
    return action ? action->isSwapWinForCtrl() : 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransKeyAction_nGetModifierFlags(JNIEnv*, jclass, jlong handle)
{
    Tr::TTransKeyAction* action = keyActionOf(handle);
    return action ? Tr::keyModifiersToEditorFlags(action->getShortcutModifiers(0)) : 0;
}

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_jni_TTransKeyAction_getSpecialKeys(JNIEnv* env, jclass)
{
    Vesk::VStringList names;
    Tr::getSpecialKeyNames(names);
    return jniHelpListToJArray(env, names);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_TTransKeyAction_modifierDisplayModeChanged(JNIEnv*, jclass)
{
    Tr::TTransKeyAction::modifierDisplayModeChanged();
}

}  // extern "C"
