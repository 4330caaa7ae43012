// Natives of com.vesk.qx.jni.TTransMidiAction, QXAMIDIPortJNI and QXAMIDIRouterJNI: the editors
// of a translator's MIDI, MIDI port and MIDI router actions, and MIDI learn. A handle is an
// action's address as a Java long, as nInit hands it out; a captured-action handle is only
// compared with the capture's list, never used before the capture has found it there.
//
// Threading: the front end's threads. Edits of a translator's actions go through jniEditAction:
// the translator is found and changed under the project's structure lock held for writing, so
// that a MIDI thread matching the same action never sees it half-changed or deleted and a
// project load on another thread never frees it under the edit; the project's listeners hear of
// the change after the lock is released.
#include <functional>

#include "com_vesk_qx_jni_QXAMIDIPortJNI.h"
#include "jni_native_bodies.h"  // every native's body is called through its entry point
#include "com_vesk_qx_jni_QXAMIDIRouterJNI.h"
#include "com_vesk_qx_jni_TTransMidiAction.h"

#include "actions/qxa_midi.h"
#include "actions/qxa_midi_capture.h"
#include "actions/qxa_midi_port.h"
#include "actions/qxa_midi_router.h"
#include "engine/qx_event_queue.h"
#include "engine/qx_gui_callbacks.h"
#include "frontend/jni_action_edit.h"
#include "frontend/jni_help.h"
#include "frontend/qx_highlevel.h"
#include "midi/MidiAliasManager.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"
#include "model/TrVariables.h"
#include "system/errormessages.h"
#include "system/exception.h"

using Tr::MIDICapture;
using Tr::QXA_MIDIPort;
using Tr::QXA_MIDIRouter;
using Tr::TTransMidiAction;
using Vesk::VString;

namespace {

// The captured actions' records go into the facade's event queue. Asked on MIDI threads, so
// only an existing facade is used: making one there would race the front end's own and bring
// one back after the shutdown registry deleted it; without a facade the message is dropped.
class FacadeCaptureRecords : public MIDICapture::RecordSource {
public:
    Tr::TGUICallbacks* captureRecordQueue() override
    {
        Tr::QXHighLevel* facade = Tr::QXHighLevel::existingInstance();
        return facade ? &facade->getEventQueue().getCallbacks() : nullptr;
    }
};

FacadeCaptureRecords g_midiActionJniRecords;

MIDICapture* midiActionJniCapture(int create)
{
    MIDICapture::setRecordSource(&g_midiActionJniRecords);
    return MIDICapture::get(create);
}

jlong midiActionJniToHandle(const void* action)
{
    return static_cast<jlong>(reinterpret_cast<intptr_t>(action));
}

// The natives' argument check: negative indexes throw, as every translator native does. Nothing
// is looked up here: jniEditAction finds the translator under the structure lock, since a
// project load on another thread may free it at any moment outside the lock.
bool midiActionJniIndexesValid(JNIEnv* env, int preset, int translator)
{
    return jniHelpCheckTranslatorIndexes(env, preset, translator);
}

template <class A>
Tr::TTransAction* midiActionJniEdit(int preset, int translator, int incoming, Tr::TTransType type,
                                    const std::function<void(A&)>& edit)
{
    return Tr::jniEditAction(
        preset, translator, incoming, type, [incoming] { return new A(incoming ? 1 : 0); },
        [&edit](Tr::TTransAction& action, bool) { edit(static_cast<A&>(action)); });
}

Tr::MIDIAlias* midiActionJniAlias(int index)
{
    Tr::MIDIAliasManager* aliases = Tr::MIDIAliasManager::instance();
    if (index < 0 || index >= aliases->getCount())
        return nullptr;
    return aliases->getAlias(index);
}

int midiActionJniAliasIndex(const Tr::MIDIAlias* alias)
{
    return alias ? Tr::MIDIAliasManager::instance()->indexOf(alias) : -1;
}

}  // namespace

extern "C" {

// ---- TTransMidiAction: reading ----

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_TTransMidiAction_nInit(JNIEnv* env, jclass, jint preset, jint translator,
                                                                    jboolean incoming)
{
    return midiActionJniToHandle(jniHelpGetAction(env, preset, translator, incoming, Tr::ttMidi));
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransMidiAction_nGetType(JNIEnv*, jclass, jlong handle)
{
    const Tr::JniActionReadAs<TTransMidiAction> action(handle, Tr::ttMidi);
    return action ? action->getType() : 0;
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransMidiAction_nGetDescription(JNIEnv* env, jclass, jlong handle)
{
    const Tr::JniActionReadAs<TTransMidiAction> action(handle, Tr::ttMidi);
    return jniHelpGetJString(env, action ? action->getDescription() : VString());
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransMidiAction_nGetRawMIDIString(JNIEnv* env, jclass, jlong handle)
{
    const Tr::JniActionReadAs<TTransMidiAction> action(handle, Tr::ttMidi);
    return jniHelpGetJString(env, action ? action->getRawMIDIString() : VString());
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransMidiAction_nGetSimpleType(JNIEnv*, jclass, jlong handle)
{
    const Tr::JniActionReadAs<TTransMidiAction> action(handle, Tr::ttMidi);
    if (!action)
        return -2;
    return action->getType() == 1 ? action->getSimpleType() : -1;
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransMidiAction_nGetSimpleChannel(JNIEnv* env, jclass, jlong handle)
{
    const Tr::JniActionReadAs<TTransMidiAction> action(handle, Tr::ttMidi);
    return jniHelpGetJString(env, action ? action->getSimpleChannel().toString() : VString());
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransMidiAction_nGetSimpleValue1(JNIEnv* env, jclass, jlong handle)
{
    const Tr::JniActionReadAs<TTransMidiAction> action(handle, Tr::ttMidi);
    return jniHelpGetJString(env, action ? action->getSimpleValue1().toString() : VString());
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransMidiAction_nGetSimpleValue2(JNIEnv* env, jclass, jlong handle)
{
    const Tr::JniActionReadAs<TTransMidiAction> action(handle, Tr::ttMidi);
    return jniHelpGetJString(env, action ? action->getSimpleValue2().toString() : VString());
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransMidiAction_nGetSimpleParamMSB(JNIEnv*, jclass, jlong handle)
{
    const Tr::JniActionReadAs<TTransMidiAction> action(handle, Tr::ttMidi);
    return action ? (action->getSimpleParamMSB() & 0xFF) : 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransMidiAction_nGetSimpleParamLSB(JNIEnv*, jclass, jlong handle)
{
    const Tr::JniActionReadAs<TTransMidiAction> action(handle, Tr::ttMidi);
    return action ? (action->getSimpleParamLSB() & 0xFF) : 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransMidiAction_nGetSimpleFlags(JNIEnv*, jclass, jlong handle)
{
    const Tr::JniActionReadAs<TTransMidiAction> action(handle, Tr::ttMidi);
    return action ? static_cast<jint>(action->getSimpleFlags()) : 0;
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransMidiAction_nGetSimpleChannelSetVar(JNIEnv* env, jclass,
                                                                                        jlong handle)
{
    const Tr::JniActionReadAs<TTransMidiAction> action(handle, Tr::ttMidi);
    const int index = action ? action->getSimpleSetChannelVariableIndex() : -1;
    return jniHelpGetJString(env, index >= 0 ? Tr::getVariableNameFromIndex(index) : VString());
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransMidiAction_nGetSimpleValue1SetVar(JNIEnv* env, jclass,
                                                                                       jlong handle)
{
    const Tr::JniActionReadAs<TTransMidiAction> action(handle, Tr::ttMidi);
    const int index = action ? action->getSimpleSetValue1VariableIndex() : -1;
    return jniHelpGetJString(env, index >= 0 ? Tr::getVariableNameFromIndex(index) : VString());
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransMidiAction_nGetSimpleValue2SetVar(JNIEnv* env, jclass,
                                                                                       jlong handle)
{
    const Tr::JniActionReadAs<TTransMidiAction> action(handle, Tr::ttMidi);
    const int index = action ? action->getSimpleSetValue2VariableIndex() : -1;
    return jniHelpGetJString(env, index >= 0 ? Tr::getVariableNameFromIndex(index) : VString());
}

// ---- TTransMidiAction: building ----

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_TTransMidiAction_createRawMIDIAction(JNIEnv* env, jclass, jint preset,
                                                                                 jint translator, jboolean incoming,
                                                                                 jstring rawText)
{
    if (!Tr::getQXHighLevel())
        return;
    const VString text = jniHelpGetString(env, rawText);
    if (!midiActionJniIndexesValid(env, preset, translator))
        return;
    Vesk::ErrorMessageCollector collector;
    try {
        Tr::TranslatorLoadParams params(&collector);
        midiActionJniEdit<TTransMidiAction>(preset, translator, incoming, Tr::ttMidi,
                                            [&](TTransMidiAction& action) { action.setRawMIDI(text, params); });
    } catch (const Tr::Exception& e) {
        jniHelpThrowException(env, e);
        return;
    }
    if (collector.hasErrors())
        jniHelpThrowException(env, collector.getText());
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransMidiAction_checkRawMIDIAction(JNIEnv* env, jclass,
                                                                                   jboolean incoming, jstring rawText)
{
    const VString text = jniHelpGetString(env, rawText);
    Vesk::ErrorMessageCollector collector;
    try {
        TTransMidiAction action(jniHelpFromJBoolean(incoming));
        Tr::TranslatorLoadParams params(&collector);
        action.setRawMIDI(text, params);
    } catch (const Tr::Exception& e) {
        return jniHelpGetJString(env, VString(e.what()));
    }
    if (!collector.hasErrors())
        return nullptr;
    return jniHelpGetJString(env, collector.getText());
}

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_TTransMidiAction_nCreateSimpleMIDIAction(
    JNIEnv* env, jclass, jint preset, jint translator, jboolean incoming, jint kind, jstring channel, jstring value1,
    jstring value2, jint parameterMSB, jint parameterLSB, jint flags, jstring channelVariable, jstring value1Variable,
    jstring value2Variable)
{
    if (!Tr::getQXHighLevel())
        return 0;
    const Tr::TVarOrNumber channelValue(jniHelpGetString(env, channel));
    const Tr::TVarOrNumber value1Value(jniHelpGetString(env, value1));
    const Tr::TVarOrNumber value2Value(jniHelpGetString(env, value2));
    const VString names[3] = {jniHelpGetString(env, channelVariable), jniHelpGetString(env, value1Variable),
                              jniHelpGetString(env, value2Variable)};
    int variables[3];
    for (int i = 0; i < 3; ++i)
        variables[i] = names[i].isEmpty() ? -1 : Tr::getVariableIndex(names[i]);
    if (!midiActionJniIndexesValid(env, preset, translator))
        return 0;
    try {
        // The handle is taken under the lock: the action may be gone once it is released.
        jlong handle = 0;
        Tr::TTransAction* installed = midiActionJniEdit<TTransMidiAction>(
            preset, translator, incoming, Tr::ttMidi, [&](TTransMidiAction& action) {
                action.setSimpleMIDI(static_cast<TTransMidiAction::SimpleType>(kind), channelValue, value1Value,
                                     value2Value, static_cast<uint8_t>(parameterMSB & 0xFF),
                                     static_cast<uint8_t>(parameterLSB & 0xFF), static_cast<uint32_t>(flags),
                                     variables[0], variables[1], variables[2]);
                handle = midiActionJniToHandle(&action);
            });
        return installed ? handle : 0;
    } catch (const Tr::Exception& e) {
        jniHelpThrowException(env, e);
        return 0;
    }
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_TTransMidiAction_setDescription(JNIEnv* env, jclass, jint preset,
                                                                            jint translator, jboolean incoming,
                                                                            jstring description)
{
    const VString text = jniHelpGetString(env, description);
    if (!midiActionJniIndexesValid(env, preset, translator))
        return;
    try {
        Tr::jniWriteTranslator(preset, translator, [&](Tr::TTransMsg& msg) {
            if (auto* action = dynamic_cast<TTransMidiAction*>(msg.GetActionIfType(incoming, Tr::ttMidi)))
                action->setDescription(text);
        });
    } catch (const Tr::Exception& e) {
        jniHelpThrowException(env, e);
    }
}

// ---- TTransMidiAction: MIDI learn ----

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_TTransMidiAction_nStartCapture(JNIEnv*, jclass)
{
    midiActionJniCapture(1)->start();
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_TTransMidiAction_nStopCapture(JNIEnv*, jclass)
{
    if (MIDICapture* capture = midiActionJniCapture(0))
        capture->stop();
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_TTransMidiAction_nCloseCapture(JNIEnv*, jclass)
{
    if (MIDICapture* capture = midiActionJniCapture(0))
        capture->close();
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransMidiAction_nRemoveCapturedAction(JNIEnv*, jclass, jlong handle)
{
    MIDICapture* capture = midiActionJniCapture(0);
    return capture ? capture->removeCaptured(static_cast<uint64_t>(handle)) : 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransMidiAction_nSetCaptureRaw(JNIEnv*, jclass, jint flag)
{
    return midiActionJniCapture(1)->setRaw(flag);
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransMidiAction_nSetCaptureTimingMessages(JNIEnv*, jclass,
                                                                                       jboolean flag)
{
    return midiActionJniCapture(1)->setIgnoreTimingClock(flag ? 0 : 1);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_TTransMidiAction_nApplyMIDI(JNIEnv* env, jclass, jlong handle,
                                                                        jint preset, jint translator, jint,
                                                                        jboolean incoming)
{
    if (!Tr::getQXHighLevel() || handle == 0)
        return;
    MIDICapture* capture = midiActionJniCapture(0);
    if (!capture)
        return;
    if (!midiActionJniIndexesValid(env, preset, translator))
        return;
    try {
        // The captured action is copied out first: a refused handle leaves the translator as it
        // was, and the translator is only touched under the structure lock.
        TTransMidiAction learned(jniHelpFromJBoolean(incoming));
        learned.init();
        Tr::TranslatorLoadParams params(Tr::GetGlobalErrorHandler());
        if (!capture->applyCaptured(static_cast<uint64_t>(handle), learned, params))
            return;
        midiActionJniEdit<TTransMidiAction>(preset, translator, incoming, Tr::ttMidi, [&](TTransMidiAction& action) {
            MIDICapture::copyLearned(learned, action, params);
        });
    } catch (const Tr::Exception& e) {
        jniHelpThrowException(env, e);
    }
}

// ---- QXAMIDIPortJNI ----

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_QXAMIDIPortJNI_nInit(JNIEnv* env, jclass, jint preset, jint translator,
                                                                  jboolean incoming)
{
    return midiActionJniToHandle(jniHelpGetAction(env, preset, translator, incoming, Tr::ttMidiPort));
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_QXAMIDIPortJNI_nGetTypeIn(JNIEnv*, jclass, jlong handle)
{
    const Tr::JniActionReadAs<QXA_MIDIPort> action(handle, Tr::ttMidiPort);
    return action && action->isIncoming() ? action->getKind() : 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_QXAMIDIPortJNI_nGetTypeOut(JNIEnv*, jclass, jlong handle)
{
    const Tr::JniActionReadAs<QXA_MIDIPort> action(handle, Tr::ttMidiPort);
    return action && !action->isIncoming() ? action->getKind() : 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_QXAMIDIPortJNI_nGetPortAliasIndex(JNIEnv*, jclass, jlong handle)
{
    const Tr::JniActionReadAs<QXA_MIDIPort> action(handle, Tr::ttMidiPort);
    return action ? midiActionJniAliasIndex(action->getPort()) : -1;
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_QXAMIDIPortJNI_nGetAssignTo(JNIEnv* env, jclass, jlong handle)
{
    const Tr::JniActionReadAs<QXA_MIDIPort> action(handle, Tr::ttMidiPort);
    return jniHelpGetJString(env, action ? action->getTargetPort() : VString());
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXAMIDIPortJNI_nSetIncomingAction(JNIEnv* env, jclass, jint preset,
                                                                              jint translator, jint, jint kind,
                                                                              jint aliasIndex)
{
    if (!midiActionJniIndexesValid(env, preset, translator))
        return;
    const auto type = static_cast<QXA_MIDIPort::TypeIn>(kind >= 0 && kind <= 4 ? kind : 0);
    try {
        midiActionJniEdit<QXA_MIDIPort>(preset, translator, 1, Tr::ttMidiPort, [&](QXA_MIDIPort& action) {
            action.setIncoming(type, midiActionJniAlias(aliasIndex));
        });
    } catch (const Tr::Exception& e) {
        jniHelpThrowException(env, e);
    }
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXAMIDIPortJNI_nSetOutgoingAction(JNIEnv* env, jclass, jint preset,
                                                                              jint translator, jint, jint kind,
                                                                              jint aliasIndex, jstring target)
{
    const VString targetName = jniHelpGetString(env, target);
    if (!midiActionJniIndexesValid(env, preset, translator))
        return;
    const auto type = static_cast<QXA_MIDIPort::TypeOut>(kind >= 0 && kind <= 2 ? kind : 0);
    try {
        midiActionJniEdit<QXA_MIDIPort>(preset, translator, 0, Tr::ttMidiPort, [&](QXA_MIDIPort& action) {
            action.setOutgoing(type, midiActionJniAlias(aliasIndex), targetName);
        });
    } catch (const Tr::Exception& e) {
        jniHelpThrowException(env, e);
    }
}

// ---- QXAMIDIRouterJNI ----

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_QXAMIDIRouterJNI_nInit(JNIEnv* env, jclass, jint preset,
                                                                    jint translator, jboolean incoming)
{
    return midiActionJniToHandle(jniHelpGetAction(env, preset, translator, incoming, Tr::ttMidiRouter));
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_QXAMIDIRouterJNI_nGetTypeOut(JNIEnv*, jclass, jlong handle)
{
    const Tr::JniActionReadAs<QXA_MIDIRouter> action(handle, Tr::ttMidiRouter);
    return action && !action->isIncoming() ? action->getOperation() : 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_QXAMIDIRouterJNI_nGetSourceIndex(JNIEnv*, jclass, jlong handle)
{
    const Tr::JniActionReadAs<QXA_MIDIRouter> action(handle, Tr::ttMidiRouter);
    return action ? midiActionJniAliasIndex(action->getSource()) : -1;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_QXAMIDIRouterJNI_nGetDestinationIndex(JNIEnv*, jclass, jlong handle)
{
    const Tr::JniActionReadAs<QXA_MIDIRouter> action(handle, Tr::ttMidiRouter);
    return action ? midiActionJniAliasIndex(action->getTarget()) : -1;
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXAMIDIRouterJNI_nSetOutgoingAction(JNIEnv* env, jclass, jint preset,
                                                                                jint translator, jint, jint operation,
                                                                                jint source, jint target)
{
    if (!midiActionJniIndexesValid(env, preset, translator))
        return;
    const auto type = static_cast<QXA_MIDIRouter::TypeOut>(operation >= 0 && operation <= 3 ? operation : 0);
    try {
        midiActionJniEdit<QXA_MIDIRouter>(preset, translator, 0, Tr::ttMidiRouter, [&](QXA_MIDIRouter& action) {
            action.setOutgoing(type, midiActionJniAlias(source), midiActionJniAlias(target));
        });
    } catch (const Tr::Exception& e) {
        jniHelpThrowException(env, e);
    }
}

}  // extern "C"
