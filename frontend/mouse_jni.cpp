// Natives of com.vesk.qx.jni.TTransMouseAction (the mouse action editor: reading and creating
// mouse actions) and com.vesk.qx.jni.MouseJNI (positions between the desktop and single
// displays, the screen-position picker, the accessibility question).
// Threading: any Java thread. Edits of an action in the project hold the project's structure
// lock for writing, since the engine may be running the action meanwhile; the picker natives
// go through mytargetwindow.h, which orders them among themselves.
#include "com_vesk_qx_jni_MouseJNI.h"
#include "jni_native_bodies.h"  // every native's body is called through its entry point
#include "com_vesk_qx_jni_TTransMouseAction.h"

#include "frontend/jni_action_edit.h"
#include "frontend/jni_help.h"
#include "frontend/mytargetwindow.h"
#include "input/qxa_mouse.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"
#include "system/exception.h"
#include "system/input_capture_mac.h"
#include "system/targetwindow.h"
#include "system/vmonitors.h"

using Tr::TTransMouseAction;
using Tr::TVarOrNumber;
using Vesk::VString;

namespace {

TTransMouseAction* mouseActionOf(jlong handle)
{
    return reinterpret_cast<TTransMouseAction*>(static_cast<intptr_t>(handle));
}

jlong mouseHandleOf(TTransMouseAction* action)
{
    return static_cast<jlong>(reinterpret_cast<intptr_t>(action));
}

// X, Y or the wheel delta by the editor's selector (0, 1, 2); null for another selector.
const TVarOrNumber* mouseValueOf(TTransMouseAction* action, int selector, TVarOrNumber& copy)
{
    switch (selector) {
    case 0:
        copy = action->getX();
        return &copy;
    case 1:
        copy = action->getY();
        return &copy;
    case 2:
        copy = action->getWheelDelta();
        return &copy;
    default:
        return nullptr;
    }
}

TVarOrNumber mouseValueFrom(jboolean isVariable, jint value)
{
    return TVarOrNumber(isVariable ? TVarOrNumber::Variable : TVarOrNumber::Number, value);
}

}  // namespace

extern "C" {

// ---- TTransMouseAction ----

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_TTransMouseAction_nInit(JNIEnv* env, jclass, jint preset,
                                                                   jint translator, jboolean incoming)
{
    // Only the address leaves the look-up: a project load may free the action once it returns.
    // An action of another kind gives no handle (its exception is pending).
    Tr::TTransAction* action = jniHelpGetAction(env, preset, translator, incoming ? 1 : 0, Tr::ttMouse);
    if (!action || env->ExceptionCheck())
        return 0;
    // The address as it is, not cast to the derived class: a checked cast reads the object.
    return static_cast<jlong>(reinterpret_cast<intptr_t>(action));
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransMouseAction_nGetActionType(JNIEnv*, jclass, jlong handle)
{
    const Tr::JniActionReadAs<TTransMouseAction> action(handle, Tr::ttMouse);
    return action ? action->getMouseActionType() : 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransMouseAction_nGetButtonIndex(JNIEnv*, jclass, jlong handle)
{
    const Tr::JniActionReadAs<TTransMouseAction> action(handle, Tr::ttMouse);
    return action ? action->getButtonIndex() : 0;
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_TTransMouseAction_nVarOrNumberIsVar(JNIEnv*, jclass, jlong handle,
                                                                                  jint selector)
{
    const Tr::JniActionReadAs<TTransMouseAction> action(handle, Tr::ttMouse);
    TVarOrNumber copy;
    const TVarOrNumber* value = action ? mouseValueOf(&*action, selector, copy) : nullptr;
    return value ? jniHelpToJBoolean(value->isVar()) : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransMouseAction_nVarOrNumberValue(JNIEnv*, jclass, jlong handle,
                                                                              jint selector)
{
    const Tr::JniActionReadAs<TTransMouseAction> action(handle, Tr::ttMouse);
    TVarOrNumber copy;
    const TVarOrNumber* value = action ? mouseValueOf(&*action, selector, copy) : nullptr;
    return value ? value->getNumberOrVarIndex() : 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransMouseAction_nGetPointOfReference(JNIEnv*, jclass, jlong handle)
{
    const Tr::JniActionReadAs<TTransMouseAction> action(handle, Tr::ttMouse);
    return action ? action->getPointOfReference() : 0;
}

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_TTransMouseAction_nCreateTranslation(
    JNIEnv* env, jclass, jint preset, jint translator, jboolean incoming, jint type, jint pointOfReference,
    jboolean xIsVar, jint x, jboolean yIsVar, jint y, jint button, jboolean wheelIsVar, jint wheelDelta)
{
    try {
        const int direction = incoming ? 1 : 0;
        // Found, changed and installed under the structure lock (the engine may be running the
        // translator's action, and a project load may free the translator outside the lock); the
        // translator is held for the notification after it. A replaced action hands its delay on.
        // The handle is taken under the lock too: the action may be gone once it is released.
        jlong handle = 0;
        Tr::TTransAction* action = Tr::jniEditAction(
            preset, translator, direction, Tr::ttMouse, [direction] { return new TTransMouseAction(direction); },
            [&](Tr::TTransAction& edited, bool) {
                auto& mouse = static_cast<TTransMouseAction&>(edited);
                mouse.initAll(type, pointOfReference, mouseValueFrom(xIsVar, x), mouseValueFrom(yIsVar, y), button,
                              mouseValueFrom(wheelIsVar, wheelDelta));
                handle = mouseHandleOf(&mouse);
            });
        return action ? handle : 0;
    } catch (const Tr::Exception& e) {
        jniHelpThrowException(env, e);
        return 0;
    }
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransMouseAction_nGetWindowsTargetWindow(JNIEnv* env, jclass,
                                                                                       jlong handle)
{
    const Tr::JniActionReadAs<TTransMouseAction> action(handle, Tr::ttMouse);
    return action ? jniHelpGetJString(env, action->getWindowsTargetWindow()) : nullptr;
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_TTransMouseAction_nSetWindowsTargetWindow(JNIEnv* env, jclass,
                                                                                    jlong handle, jstring text)
{
    TTransMouseAction* action = mouseActionOf(handle);
    if (!action)
        return;
    const VString value = jniHelpGetString(env, text);
    // The engine may be showing the action's text in its log meanwhile.
    if (Tr::TPresetHandler* project = Tr::QXJNIUtil::getProject()) {
        Tr::TStructureWriteLock hold(project);
        action->setWindowsTargetWindow(value);
    } else {
        action->setWindowsTargetWindow(value);
    }
}

// ---- MouseJNI ----

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_MouseJNI_nConvertGlobalPosToRelative(JNIEnv*, jclass,
                                                                                jint pointOfReference, jint x, jint y)
{
    return Tr::packScreenPosition64(
        Vesk::VMonitors::instance()->convertGlobalPosToRelative(pointOfReference, Vesk::VPos(x, y)));
}

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_MouseJNI_nConvertRelativePosToGlobal(JNIEnv*, jclass,
                                                                                jint pointOfReference, jint x, jint y)
{
    return Tr::packScreenPosition64(
        Vesk::VMonitors::instance()->convertRelativePosToGlobal(pointOfReference, Vesk::VPos(x, y)));
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MouseJNI_startCaptureMouse(JNIEnv*, jclass, jint pointOfReference,
                                                                         jint id, jint first, jint second)
{
    return jniHelpToJBoolean(Tr::startTargetPicker(pointOfReference, id, first, second, 0));
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MouseJNI_startCaptureTargetWindow(JNIEnv*, jclass, jint id,
                                                                                jint first, jint second)
{
    return jniHelpToJBoolean(Tr::startTargetPicker(Vesk::VMonitors::kDesktop, id, first, second, 1));
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_MouseJNI_captureMouseSetPointOfReference(JNIEnv*, jclass,
                                                                                   jint pointOfReference)
{
    Tr::setTargetPickerPointOfReference(pointOfReference);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_MouseJNI_stopCaptureMouse(JNIEnv*, jclass)
{
    Tr::stopTargetPicker();
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_MouseJNI_identifyTargetWindow(JNIEnv* env, jclass, jstring name)
{
    Vesk::TargetWindow finder(nullptr, 0, 0);
    void* window = finder.findTargetWindow(jniHelpGetString(env, name), 0);
    Vesk::VPos position;
    Vesk::VSize size;
    if (!window || !finder.getWindowSize(window, position, size))
        return -1;
    return Tr::packScreenPosition32(size.width, size.height);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MouseJNI_isAssistiveDeviceAccessEnabled(JNIEnv*, jclass)
{
    return jniHelpToJBoolean(Tr::isAssistiveDeviceAccessEnabled());
}

}  // extern "C"
