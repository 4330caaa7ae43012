// Natives of com.vesk.qx.jni.MIDI, DeviceTypes, DeviceManager and Device: the front end's MIDI
// settings and editors (message texts, ports and their input filters, this application's
// virtual ports, port aliases, default and action ports, routes) and the generic device model
// through handles (the addresses of DeviceManager and Device objects, which live until the
// process ends: a deleted device is only marked destroyed).
//
// Threading: the front end's threads. The MIDI manager, alias manager, router and device
// managers lock for themselves; an alias found by index is changed through the alias manager
// as that object (never looked up again by a name read earlier, which another editor may have
// changed). Presets and translators are found by index under the project's structure lock
// (jni_help.h), since a project load on another thread frees them: reads happen under it, and a
// preset's port edits on the preset pinned, taking the lock for writing themselves. Edits of an
// action's port list hold the lock for writing, because MIDI threads read that list while
// matching; so do reads of the project's and presets' port lists.
#include "com_vesk_qx_jni_Device.h"
#include "jni_native_bodies.h"  // every native's body is called through its entry point
#include "com_vesk_qx_jni_DeviceManager.h"
#include "com_vesk_qx_jni_DeviceTypes.h"
#include "com_vesk_qx_jni_MIDI.h"

#include <algorithm>
#include <functional>
#include <strings.h>
#include <vector>

#include "actions/qxa_midi.h"
#include "engine/QXMaster.h"
#include "frontend/jni_help.h"
#include "midi/MidiAliasManager.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/MidiManager.h"
#include "midi/MidiNames.h"
#include "midi/MidiRouter.h"
#include "midi/device_lists.h"
#include "midi/vmidi.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"
#include "system/exception.h"

using Tr::MIDIAlias;
using Tr::MIDIAliasList;
using Tr::MIDIAliasManager;
using Tr::MidiManager;
using Tr::MidiManagerDev;
using Tr::MIDIRouter;
using Vesk::VString;

namespace {

constexpr const char* midiJniShortBaseName = "VQX";
constexpr const char* midiJniLongBaseName = "Vesk Zintra";
constexpr int midiJniAliasNoEdit = 0x01;  // flag bit 0: never renamed, re-bound or deleted here

MIDIAlias* midiJniAlias(int index)
{
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    if (index < 0 || index >= aliases->getCount())
        return nullptr;
    return aliases->getAlias(index);
}

// A present alias of type IN or OUT.
MIDIAlias* midiJniTypedAlias(int index)
{
    MIDIAlias* alias = midiJniAlias(index);
    return alias && alias->getType() != 0 ? alias : nullptr;
}

bool midiJniIsPortAlias(const MIDIAlias* alias)
{
    return alias->getName().equalsIgnoreCase(alias->getDevice());
}

bool midiJniIsUsed(const MIDIAlias* alias)
{
    return alias->getRequesterCount() > 0 || alias->getUserCount() > 0;
}

// The input port of a MIDI IN alias bound to a device; -1 when there is none.
int midiJniInputDevIndex(int aliasIndex)
{
    MIDIAlias* alias = midiJniAlias(aliasIndex);
    if (!alias || alias->getType() != Tr::aliasTypeMidiIn || alias->getDevice().isEmpty())
        return -1;
    return MidiManager::instance()->GetDevIndex(alias->getDevice(), 1, 0);
}

// The port record of a port alias, or null.
MidiManagerDev* midiJniPortRecord(const MIDIAlias* alias)
{
    if (!alias || alias->getType() == 0 || !midiJniIsPortAlias(alias))
        return nullptr;
    const int index = alias->getMidiManagerDevIndex();
    if (index < 0)
        return nullptr;
    return MidiManager::instance()->GetDevDescriptor(index, alias->getType() == Tr::aliasTypeMidiIn);
}

jobject midiJniCreateAlias(JNIEnv* env, jclass cls, int index, const MIDIAlias* alias)
{
    if (index < 0 || !alias)
        return nullptr;
    jmethodID method = jniHelpGetStaticMethodID(env, cls, "createAlias",
                                                "(ILjava/lang/String;Ljava/lang/String;II)Ljava/lang/Object;");
    if (!method)
        return nullptr;
    jstring name = jniHelpGetJString(env, alias->getName());
    if (!name)
        return nullptr;
    jstring device = jniHelpGetJString(env, alias->getDevice());
    if (!device) {
        env->DeleteLocalRef(name);
        return nullptr;
    }
    jobject result = env->CallStaticObjectMethod(cls, method, static_cast<jint>(index), name, device,
                                                 static_cast<jint>(alias->getType()),
                                                 static_cast<jint>(alias->getFlags()));
    env->DeleteLocalRef(name);
    env->DeleteLocalRef(device);
    return result;
}

// The translator's MIDI action of one direction, or null.
Tr::TTransMidiAction* midiJniMidiActionOf(Tr::TTransMsg& msg, int incoming)
{
    return dynamic_cast<Tr::TTransMidiAction*>(msg.GetActionIfType(incoming ? 1 : 0, Tr::ttMidi));
}

// edit(action) on the translator's MIDI action under the structure lock for writing; false
// without the action.
bool midiJniEditMidiAction(int incoming, int preset, int translator,
                           const std::function<void(Tr::TTransMidiAction& action)>& edit)
{
    bool found = false;
    Tr::jniWriteTranslator(preset, translator, [&](Tr::TTransMsg& msg) {
        if (Tr::TTransMidiAction* action = midiJniMidiActionOf(msg, incoming)) {
            found = true;
            edit(*action);
        }
    });
    return found;
}

// read(action's port list) under the structure lock for reading; false without the action.
bool midiJniReadActionPorts(int incoming, int preset, int translator,
                            const std::function<void(const MIDIAliasList& ports)>& read)
{
    bool found = false;
    Tr::jniReadTranslator(preset, translator, [&](Tr::TTransMsg& msg) {
        if (Tr::TTransMidiAction* action = midiJniMidiActionOf(msg, incoming)) {
            found = true;
            read(action->GetAliasList());
        }
    });
    return found;
}

const MIDIAliasList& midiJniDefaults(Tr::TPresetHandler* project, int isIn)
{
    return isIn ? project->GetDefaultInPorts() : project->GetDefaultOutPorts();
}

const MIDIAliasList& midiJniDefaults(Tr::TTransList* preset, int isIn)
{
    return isIn ? preset->GetDefaultInPorts() : preset->GetDefaultOutPorts();
}

// Under the structure lock.
template <class Owner>
bool midiJniIsDefault(Owner* owner, MIDIAlias* alias)
{
    if (!owner || !alias || alias->getType() == 0)
        return false;
    return midiJniDefaults(owner, alias->getType() == Tr::aliasTypeMidiIn).indexOf(alias) >= 0;
}

// read(project) under its structure lock for reading; absent without a project.
template <typename R, typename Read>
R midiJniReadProject(R absent, Read read)
{
    Tr::TPresetHandler* project = Tr::QXJNIUtil::getProject();
    if (!project)
        return absent;
    Tr::TStructureReadLock hold(project);
    return read(project);
}

Tr::Device* midiJniDevice(jlong handle)
{
    return reinterpret_cast<Tr::Device*>(static_cast<intptr_t>(handle));
}

Tr::DeviceManager* midiJniManager(jlong handle)
{
    return reinterpret_cast<Tr::DeviceManager*>(static_cast<intptr_t>(handle));
}

}  // namespace

extern "C" {

// ---- Messages, ports and virtual ports ----

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_MIDI_parseMIDIMessageToStringRepresentation(JNIEnv* env, jclass,
                                                                                         jstring text)
{
    try {
        return jniHelpGetJString(env, Tr::parseMIDIMessageToStringRepresentation(jniHelpGetString(env, text), 1));
    } catch (const Tr::Exception& e) {
        jniHelpThrowException(env, e);
        return nullptr;
    }
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_MIDI_getMidiNoteNameOctaveForMiddleC(JNIEnv*, jclass)
{
    return Tr::GetMidiNoteNameOctaveForMiddleC();
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_MIDI_setMidiNoteNameOctaveForMiddleC(JNIEnv*, jclass, jint octave)
{
    Tr::SetMidiNoteNameOctaveForMiddleC(octave);
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_MIDI_refreshDevList(JNIEnv*, jclass, jint argument)
{
    return MidiManager::instance()->RefreshDevList(argument, 1, 0);
}

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_jni_MIDI_getMidiDevices(JNIEnv* env, jclass, jint isIn)
{
    MidiManager* manager = MidiManager::instance();
    const int direction = isIn ? 1 : 0;
    std::vector<VString> names;
    const int count = manager->GetDevCount(direction);
    for (int i = 0; i < count; ++i) {
        MidiManagerDev* record = manager->GetDevDescriptor(i, direction);
        if (record && record->Exists())
            names.push_back(record->GetName());
    }
    std::stable_sort(names.begin(), names.end(),
                     [](const VString& a, const VString& b) { return a.compareWith(b, 1) < 0; });
    Vesk::VStringList list;
    for (const VString& name : names)
        list.add(name);
    return jniHelpListToJArray(env, list);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_nGetMidiInActiveSensing(JNIEnv*, jclass, jint alias)
{
    const int index = midiJniInputDevIndex(alias);
    return jniHelpToJBoolean(index >= 0 && MidiManager::instance()->IsInActiveSensingEnabled(index));
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_nSetMidiInActiveSensing(JNIEnv*, jclass, jint alias,
                                                                             jboolean on)
{
    const int index = midiJniInputDevIndex(alias);
    if (index < 0)
        return JNI_FALSE;
    MidiManager::instance()->EnableInActiveSensing(index, jniHelpFromJBoolean(on));
    return jniHelpToJBoolean(MidiManager::instance()->IsInActiveSensingEnabled(index));
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_nGetMidiInTimingMessages(JNIEnv*, jclass, jint alias)
{
    const int index = midiJniInputDevIndex(alias);
    return jniHelpToJBoolean(index >= 0 && MidiManager::instance()->IsInTimeCodeEnabled(index));
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_nSetMidiInTimingMessages(JNIEnv*, jclass, jint alias,
                                                                              jboolean on)
{
    const int index = midiJniInputDevIndex(alias);
    if (index < 0)
        return JNI_FALSE;
    MidiManager::instance()->EnableInTimeCode(index, jniHelpFromJBoolean(on));
    return jniHelpToJBoolean(MidiManager::instance()->IsInTimeCodeEnabled(index));
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_MIDI_nGetMidiDeviceState(JNIEnv*, jclass, jint alias)
{
    return static_cast<jint>(MidiManager::instance()->getDeviceState(midiJniAlias(alias)));
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_MIDI_getMaxVirtualMidiPortCount(JNIEnv*, jclass)
{
    return 9;
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_setVirtualMidiPortCount(JNIEnv*, jclass, jint count)
{
    Tr::TQXMaster* master = Tr::GetQXMaster();
    if (!master || (!master->AreCommandLineParamsExecuted() && master->HasVMIDIParam()))
        return JNI_TRUE;
    return jniHelpToJBoolean(Tr::SetVirtualMidiPortCount(master->getVirtualPortBaseName(), count, 1, 1, 1));
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_MIDI_getVirtualMidiPortCount(JNIEnv*, jclass)
{
    return Tr::VMIDI_GetPortCountByID(Tr::VMIDIFactory::instance()->getBasePortID());
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_isVirtualMidiUsingShortNames(JNIEnv*, jclass)
{
    return jniHelpToJBoolean(Tr::virtualMidiPortExists(VString(midiJniShortBaseName), 0));
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_hasPersistentMIDIPorts(JNIEnv*, jclass)
{
    return JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_isVirtualMidiDriverInstalled(JNIEnv*, jclass)
{
    return jniHelpToJBoolean(Tr::VMIDIFactory::isLibAvailable());
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_MIDI_checkOldVirtualPorts(JNIEnv*, jclass) {}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_MIDI_setVirtualMidiUseShortNames(JNIEnv*, jclass, jboolean shortNames)
{
    if (Tr::TQXMaster* master = Tr::GetQXMaster())
        master->setVirtualPortBaseName(VString(shortNames ? midiJniShortBaseName : midiJniLongBaseName));
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_MIDI_getVirtualBasePortName(JNIEnv* env, jclass, jboolean shortNames)
{
    return jniHelpGetJString(env, VString(shortNames ? midiJniShortBaseName : midiJniLongBaseName));
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_MIDI_getNormalizedMIDIPortName(JNIEnv* env, jclass, jstring name, jint)
{
    return jniHelpGetJString(env, Tr::getNormalizedMIDIPortName(jniHelpGetString(env, name), 0));
}

// ---- Aliases ----

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_MIDI_nGetAliasCount(JNIEnv*, jclass)
{
    return MIDIAliasManager::instance()->getCount();
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_midiAliasExists(JNIEnv* env, jclass, jstring name,
                                                                     jboolean isIn, jboolean strict)
{
    const int type = isIn ? Tr::aliasTypeMidiIn : Tr::aliasTypeMidiOut;
    MIDIAlias* alias = MIDIAliasManager::instance()->getAliasByName(jniHelpGetString(env, name), type, 0);
    if (!alias)
        return JNI_FALSE;
    if (!strict)
        return JNI_TRUE;
    return jniHelpToJBoolean(midiJniIsUsed(alias) || (alias->hasFlag(midiJniAliasNoEdit) && alias->hasDevice()) ||
                             midiJniIsPortAlias(alias));
}

JNIEXPORT jobject JNICALL Java_com_vesk_qx_jni_MIDI_nGetAlias(JNIEnv* env, jclass cls, jint index, jboolean inputs,
                                                              jboolean outputs, jboolean otherAliases,
                                                              jboolean portAliases, jboolean notUsed, jboolean used,
                                                              jboolean portAliasesAlways, jboolean flaggedAsPort)
{
    MIDIAlias* alias = midiJniTypedAlias(index);
    if (!alias)
        return nullptr;
    const bool isPort = midiJniIsPortAlias(alias) || (flaggedAsPort && alias->hasFlag(midiJniAliasNoEdit));
    const int type = alias->getType();
    const bool direction = (inputs && type == Tr::aliasTypeMidiIn) || (outputs && type == Tr::aliasTypeMidiOut);
    const bool kind = (portAliases && isPort) || (otherAliases && !isPort);
    const bool isUsed = midiJniIsUsed(alias);
    const bool use = (used && isUsed) || (notUsed && !isUsed) || (portAliasesAlways && isPort);
    if (!direction || !kind || !use)
        return nullptr;
    return midiJniCreateAlias(env, cls, index, alias);
}

JNIEXPORT jobject JNICALL Java_com_vesk_qx_jni_MIDI_nGetAliasByName(JNIEnv* env, jclass cls, jstring name, jint type,
                                                                    jint create)
{
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    MIDIAlias* alias = aliases->getAliasByName(jniHelpGetString(env, name), type, create, -1);
    if (!alias)
        return nullptr;
    return midiJniCreateAlias(env, cls, aliases->indexOf(alias), alias);
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_MIDI_nGetAliasFlags(JNIEnv*, jclass, jint index)
{
    MIDIAlias* alias = midiJniTypedAlias(index);
    return alias ? alias->getFlags() : 0;
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_nSetAliasFlags(JNIEnv*, jclass, jint index, jint flags)
{
    MIDIAlias* alias = midiJniTypedAlias(index);
    if (!alias)
        return JNI_FALSE;
    alias->setFlags(flags);
    return JNI_TRUE;
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_nRenameAlias(JNIEnv* env, jclass, jint index, jstring name)
{
    const VString newName = jniHelpGetString(env, name);
    MIDIAlias* alias = midiJniTypedAlias(index);
    if (!alias || alias->hasFlag(midiJniAliasNoEdit))
        return JNI_FALSE;
    MIDIAliasManager::instance()->renameAlias(alias, newName);
    return JNI_TRUE;
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_nSetAliasDev(JNIEnv* env, jclass, jint index, jstring device)
{
    const VString deviceName = jniHelpGetString(env, device);
    MIDIAlias* alias = midiJniTypedAlias(index);
    if (!alias || alias->hasFlag(midiJniAliasNoEdit))
        return JNI_FALSE;
    MIDIAliasManager::instance()->setAliasDevice(alias, deviceName);
    return JNI_TRUE;
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_nSetAliasDevIndex(JNIEnv*, jclass, jint index, jint otherIndex)
{
    MIDIAlias* alias = midiJniTypedAlias(index);
    MIDIAlias* other = midiJniTypedAlias(otherIndex);
    if (!alias || !other || alias->hasFlag(midiJniAliasNoEdit))
        return JNI_FALSE;
    MIDIAliasManager::instance()->setAliasDevice(alias, other->getName());
    return JNI_TRUE;
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_nDeleteAlias(JNIEnv*, jclass, jint index)
{
    MIDIAlias* alias = midiJniTypedAlias(index);
    if (!alias)
        return JNI_FALSE;
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    MidiManager* manager = MidiManager::instance();
    const int keep = alias->hasFlag(midiJniAliasNoEdit);
    int removed = 0;
    aliases->beginUpdate();
    if (midiJniIsPortAlias(alias)) {
        const int isIn = alias->getType() == Tr::aliasTypeMidiIn;
        const int port = manager->GetDevIndex(alias->getDevice(), isIn, 0);
        MidiManagerDev* record = port >= 0 ? manager->GetDevDescriptor(port, isIn) : nullptr;
        if (!record || record->IsPending() || (!record->IsOpen() && !record->Exists())) {
            // The port is gone: the alias lets go of it first, so that nothing keeps the record.
            aliases->setAliasDevice(alias, VString());
            const int recordRemoved = record ? record->remove(0) : 0;
            if (!keep)
                removed = aliases->removeAlias(alias);
            if (recordRemoved)
                manager->FireDevListChangeEvent();
            aliases->endUpdate();
            return jniHelpToJBoolean(removed);
        }
    }
    if (!keep)
        removed = aliases->removeAlias(alias);
    aliases->endUpdate();
    return jniHelpToJBoolean(removed);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_nIsAliasUsed(JNIEnv*, jclass, jint index)
{
    MIDIAlias* alias = midiJniTypedAlias(index);
    return jniHelpToJBoolean(alias && midiJniIsUsed(alias));
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_nIsAliasOpenRequested(JNIEnv*, jclass, jint index)
{
    MIDIAlias* alias = midiJniTypedAlias(index);
    return jniHelpToJBoolean(alias && alias->getRequesterCount() > 0);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_nIsInOutPairWith(JNIEnv*, jclass, jint index, jint otherIndex)
{
    MIDIAlias* alias = midiJniAlias(index);
    MIDIAlias* other = midiJniAlias(otherIndex);
    return jniHelpToJBoolean(alias && other && alias->isInOutPairWith(other));
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_MIDI_nGetManufacturer(JNIEnv* env, jclass, jint index)
{
    MidiManagerDev* record = midiJniPortRecord(midiJniAlias(index));
    const Tr::MidiDeviceDescriptor* descriptor = record ? record->GetDescriptor() : nullptr;
    return jniHelpGetJString(env, descriptor ? descriptor->getManufacturer().trim() : VString());
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_MIDI_nGetSerialNumber(JNIEnv* env, jclass, jint index)
{
    MidiManagerDev* record = midiJniPortRecord(midiJniAlias(index));
    const Tr::MidiDeviceDescriptor* descriptor = record ? record->GetDescriptor() : nullptr;
    return jniHelpGetJString(env, descriptor ? descriptor->getSerial().trim() : VString());
}

// ---- Default ports and action ports ----

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_presetHasSpecificPorts(JNIEnv*, jclass, jboolean isIn,
                                                                            jint preset)
{
    bool has = false;
    Tr::jniReadPreset(preset, [&](Tr::TTransList& list) { has = midiJniDefaults(&list, isIn).getCount() > 0; });
    return jniHelpToJBoolean(has);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_actionHasSpecificPorts(JNIEnv*, jclass, jint incoming,
                                                                            jint preset, jint translator)
{
    bool has = false;
    midiJniReadActionPorts(incoming, preset, translator, [&](const MIDIAliasList& ports) { has = ports.getCount() > 0; });
    return jniHelpToJBoolean(has);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_MIDI_removeProjectAliases(JNIEnv*, jclass, jboolean isIn)
{
    Tr::TPresetHandler* project = Tr::QXJNIUtil::getProject();
    if (!project)
        return;
    if (isIn)
        project->SetDefaultInPorts(MIDIAliasList());
    else
        project->SetDefaultOutPorts(MIDIAliasList());
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_MIDI_removePresetAliases(JNIEnv*, jclass, jboolean isIn, jint preset)
{
    Tr::jniEditPreset(preset, [&](Tr::TTransList& list) {
        if (isIn)
            list.SetDefaultInPorts(MIDIAliasList());
        else
            list.SetDefaultOutPorts(MIDIAliasList());
    });
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_MIDI_removeActionAliases(JNIEnv*, jclass, jint incoming, jint preset,
                                                                     jint translator)
{
    midiJniEditMidiAction(incoming, preset, translator, [](Tr::TTransMidiAction& action) { action.ClearAliasList(); });
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_MIDI_getProjectAliasesString(JNIEnv* env, jclass, jboolean isIn)
{
    const VString text = midiJniReadProject(VString(), [&](Tr::TPresetHandler* project) {
        return midiJniDefaults(project, isIn).getCommaSeparatedString();
    });
    return jniHelpGetJString(env, text);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_MIDI_getPresetAliasesString(JNIEnv* env, jclass, jboolean isIn,
                                                                           jint preset)
{
    VString text;
    Tr::jniReadPreset(preset, [&](Tr::TTransList& list) {
        text = midiJniDefaults(&list, isIn).getCommaSeparatedString();
    });
    return jniHelpGetJString(env, text);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_MIDI_getActionAliasesString(JNIEnv* env, jclass, jint incoming,
                                                                           jint preset, jint translator)
{
    VString text;
    midiJniReadActionPorts(incoming, preset, translator,
                           [&](const MIDIAliasList& ports) { text = ports.getCommaSeparatedString(); });
    return jniHelpGetJString(env, text);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_nIsProjectDefaultAlias(JNIEnv*, jclass, jint alias)
{
    MIDIAlias* found = midiJniAlias(alias);
    return jniHelpToJBoolean(
        midiJniReadProject(false, [&](Tr::TPresetHandler* project) { return midiJniIsDefault(project, found); }));
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_nIsPresetDefaultAlias(JNIEnv*, jclass, jint alias, jint preset)
{
    MIDIAlias* found = midiJniAlias(alias);
    bool isDefault = false;
    Tr::jniReadPreset(preset, [&](Tr::TTransList& list) { isDefault = midiJniIsDefault(&list, found); });
    return jniHelpToJBoolean(isDefault);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_nIsActionAlias(JNIEnv*, jclass, jint index, jint preset,
                                                                    jint translator)
{
    MIDIAlias* alias = midiJniTypedAlias(index);
    if (!alias)
        return JNI_FALSE;
    bool listed = false;
    midiJniReadActionPorts(alias->getType() == Tr::aliasTypeMidiIn, preset, translator,
                           [&](const MIDIAliasList& ports) { listed = ports.indexOf(alias) >= 0; });
    return jniHelpToJBoolean(listed);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_nSetProjectDefaultAlias(JNIEnv*, jclass, jint index,
                                                                             jboolean add)
{
    Tr::TPresetHandler* project = Tr::QXJNIUtil::getProject();
    MIDIAlias* alias = midiJniTypedAlias(index);
    if (!project || !alias)
        return JNI_FALSE;
    return jniHelpToJBoolean(add ? project->addDefaultPort(alias) : project->removeDefaultPort(alias));
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_nSetPresetDefaultAlias(JNIEnv*, jclass, jint index,
                                                                            jboolean add, jint preset)
{
    MIDIAlias* alias = midiJniTypedAlias(index);
    if (!alias)
        return JNI_FALSE;
    int changed = 0;
    Tr::jniEditPreset(preset, [&](Tr::TTransList& list) {
        changed = add ? list.addDefaultPort(alias) : list.removeDefaultPort(alias);
    });
    return jniHelpToJBoolean(changed);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_nSetActionAlias(JNIEnv*, jclass, jint index, jboolean add,
                                                                     jint preset, jint translator)
{
    MIDIAlias* alias = midiJniTypedAlias(index);
    if (!alias)
        return JNI_FALSE;
    const bool found = midiJniEditMidiAction(alias->getType() == Tr::aliasTypeMidiIn, preset, translator,
                                             [&](Tr::TTransMidiAction& action) {
                                                 if (add)
                                                     action.AddAlias(alias);
                                                 else
                                                     action.RemoveAlias(alias);
                                             });
    return jniHelpToJBoolean(found);
}

// ---- Routes ----

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_MIDI_nGetRouteCount(JNIEnv*, jclass)
{
    return MIDIRouter::instance()->getCount();
}

JNIEXPORT jobject JNICALL Java_com_vesk_qx_jni_MIDI_nGetRoute(JNIEnv* env, jclass cls, jint index)
{
    std::shared_ptr<Tr::MIDIRoute> route = MIDIRouter::instance()->getRoute(index);
    if (!route)
        return nullptr;
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    const int source = route->getSource() ? aliases->indexOf(route->getSource()) : -1;
    const int target = route->getDestination() ? aliases->indexOf(route->getDestination()) : -1;
    if (source < 0 || target < 0)
        return nullptr;
    jmethodID method = jniHelpGetStaticMethodID(env, cls, "createRoute", "(III)Ljava/lang/Object;");
    if (!method)
        return nullptr;
    return env->CallStaticObjectMethod(cls, method, index, static_cast<jint>(source), static_cast<jint>(target));
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_MIDI_nCreateRoute(JNIEnv*, jclass, jint source, jint target)
{
    MIDIAlias* from = midiJniTypedAlias(source);
    MIDIAlias* to = midiJniTypedAlias(target);
    if (!from || !to)
        return -1;
    return MIDIRouter::instance()->addRoute(from, to);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_MIDI_nModifyRoute(JNIEnv*, jclass, jint route, jint source,
                                                                  jint target)
{
    MIDIRouter* router = MIDIRouter::instance();
    if (route < 0 || route >= router->getCount())
        return JNI_FALSE;
    if (source < 0 || target < 0)
        router->removeRoute(route, 0);
    else
        router->modifyRoute(route, midiJniAlias(source), midiJniAlias(target));
    return JNI_TRUE;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_MIDI_nGetRouteProperties(JNIEnv*, jclass, jint index)
{
    std::shared_ptr<Tr::MIDIRoute> route = MIDIRouter::instance()->getRoute(index);
    return route ? route->getProperties() : 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_MIDI_nSetRouteProperty(JNIEnv*, jclass, jint index, jint property,
                                                                   jboolean on)
{
    std::shared_ptr<Tr::MIDIRoute> route = MIDIRouter::instance()->getRoute(index);
    return route ? route->setProperty(property, jniHelpFromJBoolean(on)) : 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_MIDI_removeAllRoutes(JNIEnv*, jclass)
{
    MIDIRouter::instance()->removeAll(0);
    return 0;
}

// ---- DeviceTypes, DeviceManager ----

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_DeviceTypes_nGetDeviceManager(JNIEnv*, jclass, jint typeCode)
{
    Tr::DeviceManager* manager = Tr::DeviceTypes::instance()->getDeviceManager(static_cast<unsigned>(typeCode));
    return static_cast<jlong>(reinterpret_cast<intptr_t>(manager));
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_DeviceManager_nGetTypeName(JNIEnv* env, jclass, jlong handle)
{
    Tr::DeviceManager* manager = midiJniManager(handle);
    return jniHelpGetJString(env, manager ? manager->getName() : VString());
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_DeviceManager_nGetCount(JNIEnv*, jclass, jlong handle)
{
    Tr::DeviceManager* manager = midiJniManager(handle);
    if (!manager)
        return 0;
    if (!manager->hasBeenRefreshed())
        manager->refresh(0);
    return manager->getCount();
}

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_DeviceManager_nGetDevice(JNIEnv*, jclass, jlong handle, jint index)
{
    Tr::DeviceManager* manager = midiJniManager(handle);
    if (!manager)
        return 0;
    if (!manager->hasBeenRefreshed())
        manager->refresh(0);
    if (index < 0 || index >= manager->getCount())
        return 0;
    Tr::Device* device = manager->getDeviceAt(index);
    if (!device || device->isDestroyed() || device->hasProperty(Tr::Device::PropHidden))
        return 0;
    return static_cast<jlong>(reinterpret_cast<intptr_t>(device));
}

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_DeviceManager_nCreateAlias(JNIEnv* env, jclass, jlong handle,
                                                                        jstring name)
{
    const VString text = jniHelpGetString(env, name);
    Tr::DeviceManager* manager = midiJniManager(handle);
    if (!manager)
        return 0;
    return static_cast<jlong>(reinterpret_cast<intptr_t>(manager->createAlias(text, nullptr)));
}

// ---- Device ----

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_Device_nGetName(JNIEnv* env, jclass, jlong handle)
{
    Tr::Device* device = midiJniDevice(handle);
    return jniHelpGetJString(env, device ? device->getName() : VString());
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_Device_nGetDescription(JNIEnv* env, jclass, jlong handle)
{
    Tr::Device* device = midiJniDevice(handle);
    if (!device)
        return jniHelpGetJString(env, VString());
    const VString display = device->getDisplayName();
    return jniHelpGetJString(env, display.isEmpty() ? device->getName() : display);
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_Device_nGetProps(JNIEnv*, jclass, jlong handle)
{
    Tr::Device* device = midiJniDevice(handle);
    return device ? static_cast<jint>(device->getProperties()) : 0;
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_Device_nSetProperty(JNIEnv*, jclass, jlong handle, jint property,
                                                                    jboolean on)
{
    Tr::Device* device = midiJniDevice(handle);
    if (!device)
        return JNI_FALSE;
    device->setProperty(static_cast<Tr::Device::Properties>(property), jniHelpFromJBoolean(on), 1);
    return JNI_TRUE;
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_Device_nGetAssignedDeviceName(JNIEnv* env, jclass, jlong handle)
{
    Tr::Device* device = midiJniDevice(handle);
    Tr::Device* assigned = device && device->isAlias() ? device->getAssignedDevice() : nullptr;
    return jniHelpGetJString(env, assigned ? assigned->getName() : VString());
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_Device_nSetAssignedDevice(JNIEnv*, jclass, jlong handle,
                                                                          jlong target)
{
    Tr::Device* device = midiJniDevice(handle);
    return jniHelpToJBoolean(device && device->setAssignedDevice(midiJniDevice(target)));
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_Device_nGetState(JNIEnv*, jclass, jlong handle)
{
    Tr::Device* device = midiJniDevice(handle);
    return device ? static_cast<jint>(device->getState()) : static_cast<jint>(Tr::Device::Destroyed);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_Device_nGetStateString(JNIEnv* env, jclass, jlong handle)
{
    Tr::Device* device = midiJniDevice(handle);
    return jniHelpGetJString(env, Tr::Device::getStateString(device ? device->getState() : Tr::Device::Destroyed));
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_Device_nGetDeviceType(JNIEnv*, jclass, jlong handle)
{
    Tr::Device* device = midiJniDevice(handle);
    return device ? static_cast<jint>(device->getType()) : 0;
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_Device_nDelete(JNIEnv*, jclass, jlong handle)
{
    Tr::Device* device = midiJniDevice(handle);
    return jniHelpToJBoolean(device && device->deleteThis());
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_Device_nSetName(JNIEnv* env, jclass, jlong handle, jstring name)
{
    const VString text = jniHelpGetString(env, name);
    Tr::Device* device = midiJniDevice(handle);
    if (!device)
        return JNI_FALSE;
    if (device->setName(text))
        return JNI_TRUE;
    Tr::DeviceManager* manager = device->getManager();
    Tr::Device* other = manager ? manager->getDevice(text, 0, 1, 0) : nullptr;
    if (!other || other == device || other->getRequestCount() > 0 || other->getUserCount() > 0)
        return JNI_FALSE;
    // A forgotten alias of that name gives the name up: it is renamed "deleted" and marked
    // destroyed. Renamed first, because a destroyed device refuses a new name (and blocks none).
    manager->beginUpdate();
    other->setName(VString("deleted"));
    other->deleteThis();
    const bool renamed = device->setName(text);
    manager->endUpdate();
    return jniHelpToJBoolean(renamed);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_Device_nIsUsed(JNIEnv*, jclass, jlong handle)
{
    Tr::Device* device = midiJniDevice(handle);
    return jniHelpToJBoolean(device && device->isUsed());
}

}  // extern "C"
