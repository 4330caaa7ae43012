// The keystroke editor's natives of the Java class TTransKeyAction: reading the fields of a
// keystroke action through its handle (the action's address from nInit), the repeat defaults,
// the special keys and the modifier names; building a translator's keystroke action from the
// editor's state, adding special keys and clearing the keys, and starting and stopping the
// recording of typed keys (the recorder is KeyActionKeyListener).
// Threading: any Java thread; nothing here keeps state (the recorder keeps its own). Edits run
// under the project's structure lock held for writing, so that no captured key is matched
// against a half-edited action; the project listeners hear of them after the lock is released
// (the keystroke hook may start or stop the key capture then, which waits for a key being
// delivered). Reads through a handle hold the lock for reading: a recording edits the action
// on the capture's thread meanwhile.
#include "com_vesk_qx_jni_TTransKeyAction.h"
#include "jni_native_bodies.h"  // every native's body is called through its entry point

#include <functional>
#include <memory>

#include "base/vstringlist.h"
#include "frontend/jni_help.h"
#include "frontend/keyaction_keys.h"
#include "frontend/keyaction_recorder.h"
#include "input/qxa_keystroke.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"
#include "system/errormessages.h"

namespace {

const char* directionName(jboolean incoming) { return incoming ? "incoming" : "outgoing"; }

Tr::TTransKeyAction* keyActionOf(jlong handle)
{
    return reinterpret_cast<Tr::TTransKeyAction*>(static_cast<intptr_t>(handle));
}

// The project of a handle's action (null for an action outside a project). The owners are
// changed on the front end's threads only.
Tr::TPresetHandler* keyActionProjectOfAction(const Tr::TTransKeyAction* action)
{
    Tr::TTransMsg* translator = action->getOwner();
    Tr::TTransList* preset = translator ? translator->getOwner() : nullptr;
    return preset ? preset->getOwner() : nullptr;
}

// Reads a field of a handle's action under its project's structure lock held for reading: the
// recorder edits the action on the capture's thread (under the lock held for writing) while the
// editor reads it, and an unlocked read of the keys could follow a freed one. Null action: the
// fallback.
template <typename Read, typename Value>
auto keyActionRead(jlong handle, Read read, Value fallback) -> decltype(read(*keyActionOf(handle)))
{
    Tr::TTransKeyAction* action = keyActionOf(handle);
    if (action == nullptr)
        return fallback;
    Tr::TStructureReadLock hold(keyActionProjectOfAction(action));
    return read(*action);
}

// What a key edit found on the translator's side: the outcome its natives report.
enum class KeyEditFound { noAction, otherAction, keys };

// edit(keys) on the translator's keystroke action of one side, under the structure lock held for
// writing; the listeners hear of a change after it. edit says whether it changed the keys.
KeyEditFound keyActionEditKeys(int preset, int translator, jboolean incoming,
                               const std::function<bool(Tr::TTransKeyAction& keys)>& edit)
{
    KeyEditFound found = KeyEditFound::noAction;
    Tr::jniChangeTranslator(preset, translator, [&](Tr::TTransMsg& msg) {
        Tr::TTransAction* action = msg.GetAction(incoming ? 1 : 0);
        auto* keys = dynamic_cast<Tr::TTransKeyAction*>(action);
        if (keys == nullptr) {
            found = action ? KeyEditFound::otherAction : KeyEditFound::noAction;
            return false;
        }
        found = KeyEditFound::keys;
        return edit(*keys);
    });
    return found;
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
    const Vesk::VString text =
        keyActionRead(handle, [](Tr::TTransKeyAction& a) { return a.getKeySequenceDisplayText(); }, Vesk::VString());
    return jniHelpGetJString(env, text);
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransKeyAction_nGetKeyType(JNIEnv*, jclass, jlong handle)
{
    return keyActionRead(handle, [](Tr::TTransKeyAction& a) { return static_cast<jint>(a.GetKeyType()); }, 0);
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransKeyAction_nGetRepeatEnabled(JNIEnv*, jclass, jlong handle)
{
    return keyActionRead(handle, [](Tr::TTransKeyAction& a) { return static_cast<jint>(a.isRepeat()); }, 0);
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransKeyAction_nGetRepeatDelay(JNIEnv*, jclass, jlong handle)
{
    return keyActionRead(handle, [](Tr::TTransKeyAction& a) { return static_cast<jint>(a.getRepeatDelay()); }, 1000);
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransKeyAction_nGetRepeatSpeed(JNIEnv*, jclass, jlong handle)
{
    return keyActionRead(handle, [](Tr::TTransKeyAction& a) { return static_cast<jint>(a.getRepeatSpeed()); }, 1000);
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
    if (keyActionOf(handle) == nullptr)
        return nullptr;
    const Vesk::VString name =
        keyActionRead(handle, [](Tr::TTransKeyAction& a) { return a.getWindowsTargetWindow(); }, Vesk::VString());
    return jniHelpGetJString(env, name);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_TTransKeyAction_nSetWindowsTargetWindow(JNIEnv* env, jclass,
                                                                                   jlong handle, jstring name)
{
    Tr::TTransKeyAction* action = keyActionOf(handle);
    if (action == nullptr)
        return;
    const Vesk::VString text = jniHelpGetString(env, name);
    Tr::TStructureWriteLock hold(keyActionProjectOfAction(action));
    action->setWindowsTargetWindow(text);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransKeyAction_nGetSlownessMs(JNIEnv* env, jclass, jlong handle)
{
    if (keyActionOf(handle) == nullptr)
        return nullptr;
    const Vesk::VString text =
        keyActionRead(handle, [](Tr::TTransKeyAction& a) { return a.getSlowness().toString(); }, Vesk::VString());
    return jniHelpGetJString(env, text);
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransKeyAction_nIsSwappingWindowsForControlKeys(JNIEnv*, jclass,
                                                                                            jlong handle)
{
    return keyActionRead(handle, [](Tr::TTransKeyAction& a) { return static_cast<jint>(a.isSwapWinForCtrl()); }, 0);
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransKeyAction_nGetModifierFlags(JNIEnv*, jclass, jlong handle)
{
    return keyActionRead(
        handle, [](Tr::TTransKeyAction& a) { return static_cast<jint>(Tr::keyModifiersToEditorFlags(a.getShortcutModifiers(0))); },
        0);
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

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransKeyAction_nCreateKeyAction(
    JNIEnv* env, jclass, jint preset, jint translatorIndex, jboolean incoming, jint flags, jint keyCode, jint keyChar,
    jint keyType, jint repeat, jint repeatSpeed, jint repeatDelay, jboolean slownessIsVariable, jint slownessValue)
{
    if (!jniHelpCheckTranslatorIndexes(env, preset, translatorIndex))
        return nullptr;
    auto reportAbsent = [&] {
        Vesk::ErrorMessages::infos("%d.%d %s: translator does not exist [CreateKeyAction].", preset, translatorIndex,
                                   directionName(incoming));
    };
    if (!Tr::jniReadTranslator(preset, translatorIndex, [](Tr::TTransMsg&) {})) {
        reportAbsent();
        return nullptr;
    }
    const int release = flags & 1;
    const int right = (flags & 2) != 0;
    const int keypad = (flags & 4) != 0;
    const bool byKey = keyType != Tr::tkText || keyChar < 32 || keyChar == 65535 || right || keypad;
    // The key is converted before anything changes: a key the system cannot type leaves the
    // translator and a reused action exactly as they were.
    std::unique_ptr<Tr::TKeyEvent> event;
    if (byKey && keyCode != -1) {
        event.reset(TTransKeyAction_javaVKToWinVK(keyCode, release, right, keypad));
        if (!event) {
            jniHelpThrowException(env, Vesk::VString::format("Error: key is not supported (key code 0x%X)", keyCode));
            return nullptr;
        }
    }
    Vesk::VString text;
    const bool found = Tr::jniChangeTranslator(preset, translatorIndex, [&](Tr::TTransMsg& translator) {
        auto* action = dynamic_cast<Tr::TTransKeyAction*>(translator.GetAction(incoming ? 1 : 0));
        const bool made = action == nullptr;
        if (made) {
            action = new Tr::TTransKeyAction(incoming ? 1 : 0);
            action->init();
        }
        action->SetKeyType(static_cast<Tr::TTransKeyActionType>(keyType));
        action->setRepeatValues(repeatDelay, repeatSpeed);
        action->setRepeat(repeat);
        action->setSlowness(Tr::TVarOrNumber(slownessIsVariable ? 1 : 0, slownessValue));
        if (byKey) {
            if (event) {
                if (keyType == Tr::tkKeyDown || keyType == Tr::tkKeyUp) {
                    action->SetKeySequence(nullptr);
                    event->setRelease(0);
                }
                action->addKeyEvent(event.release());
            }
            if (keyType == Tr::tkShortcut)
                action->setShortcutModifiers(TTransKeyAction_getModifiersFromFlags(flags));
        } else if (!release) {
            action->addKeyEvent(Tr::TKeyEvent::createFromTextChar(static_cast<uint32_t>(keyChar)));
        }
        action->setSwapWinForCtrl((flags & 256) != 0);
        if (made)
            translator.SetActionDirect(action, Tr::TTransMsg::rtDrop, 0);
        // Read under the lock: once it is released a recording may edit the action.
        text = action->getKeySequenceDisplayText();
        return true;
    });
    if (!found) {
        // Deleted by another thread since it was looked at.
        reportAbsent();
        return nullptr;
    }
    return jniHelpGetJString(env, text);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_TTransKeyAction_clearKeyTranslation(JNIEnv* env, jclass, jint preset,
                                                                               jint translatorIndex, jboolean incoming)
{
    if (!jniHelpCheckTranslatorIndexes(env, preset, translatorIndex))
        return;
    const KeyEditFound found = keyActionEditKeys(preset, translatorIndex, incoming, [](Tr::TTransKeyAction& keys) {
        keys.SetKeySequence(nullptr);
        return true;
    });
    if (found != KeyEditFound::keys)
        Vesk::ErrorMessages::infos(found == KeyEditFound::otherAction ? "%d.%d %s: is not a keystroke action [clearKeystrokes]."
                                                                      : "%d.%d %s: no action set [clearKeystrokes].",
                                   preset, translatorIndex, directionName(incoming));
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransKeyAction_addSpecialKey(JNIEnv* env, jclass, jint preset,
                                                                            jint translatorIndex, jboolean incoming,
                                                                            jstring name, jstring press,
                                                                            jstring release)
{
    if (!jniHelpCheckTranslatorIndexes(env, preset, translatorIndex))
        return nullptr;
    const int vk = Tr::findSpecialKey(jniHelpGetString(env, name));
    // The front end's declaration passes the two switches as texts: any non-null text sets one.
    const bool pressed = press != nullptr;
    const bool released = release != nullptr;
    const Tr::TKeyTableEntry* row = vk < 0 ? nullptr : Tr::VVirtualKeys::getKeyTableEntry(vk);
    auto keyOf = [row](int isRelease) {
        return new Tr::TKeyEvent(row->virtualKey, row->scanCode, row->extended, isRelease, Tr::KSP_VK);
    };
    Vesk::VString text;
    const KeyEditFound found = keyActionEditKeys(preset, translatorIndex, incoming, [&](Tr::TTransKeyAction& keys) {
        // A name that is no special key changes nothing.
        if (row == nullptr)
            return false;
        const Tr::TTransKeyActionType type = keys.GetKeyType();
        if (type == Tr::tkKeyDown || type == Tr::tkKeyUp) {
            keys.SetKeySequence(nullptr);
            keys.addKeyEvent(keyOf(0));
        } else if (pressed) {
            keys.addKeyEvent(keyOf(0));
        }
        if (released)
            keys.addKeyEvent(keyOf(1));
        text = keys.getKeySequenceDisplayText();
        return true;
    });
    if (found != KeyEditFound::keys) {
        Vesk::ErrorMessages::infos(found == KeyEditFound::otherAction ? "%d.%d %s: is not a keystroke action [removeLastKey]."
                                                                      : "%d.%d %s: no action set [removeLastKey].",
                                   preset, translatorIndex, directionName(incoming));
        return nullptr;
    }
    return jniHelpGetJString(env, text);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_TTransKeyAction_nStartCapture(JNIEnv*, jclass, jlong handle)
{
    Tr::KeyActionKeyListener::startCapture(keyActionOf(handle));
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_TTransKeyAction_nStopCapture(JNIEnv*, jclass, jlong handle)
{
    Tr::KeyActionKeyListener::stopCapture(keyActionOf(handle));
}

}  // extern "C"
