// Natives of com.vesk.qx.jni.ProjectJNI: the project editor's calls on the project as a whole:
// opening, starting, saving and closing it through the master, its properties, its exports, the
// virtual ports its aliases wait for, and the conversion of raw MIDI actions to simple ones.
// Each native looks the master and project up again; without them it gives its neutral answer.
// Reads of the preset list hold the project's structure lock for reading, so that an edit or a
// load on another thread (the dispatcher may load a project) never frees what is being read.
#include "com_vesk_qx_jni_ProjectJNI.h"
#include "jni_native_bodies.h"  // every native's body is called through its entry point

#include "actions/qxa_midi.h"
#include "base/vinifile.h"
#include "engine/QXMaster.h"
#include "frontend/jni_help.h"
#include "frontend/qx_highlevel.h"
#include "midi/MidiAlias.h"
#include "midi/MidiAliasManager.h"
#include "midi/MidiManager.h"
#include "midi/vmidi.h"
#include "model/TrPreset.h"
#include "model/TrProjectFile.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"
#include "system/debugout.h"
#include "system/errormessages.h"
#include "system/exception.h"

using Tr::GetQXMaster;
using Tr::TPresetHandler;
using Tr::TQXMaster;
using Tr::TStructureReadLock;
using Tr::TStructureWriteLock;
using Tr::TTransList;
using Tr::TTransMsg;
using Tr::VMIDIFactory;
using Vesk::VString;
using Vesk::VStringList;

namespace Tr {

// Which of this application's numbered virtual ports the alias name denotes: 0 for the first
// numbered port ("<base> 1"), ... 8 for the ninth; -1 for none and for the unnumbered base name.
int vmidi_get_virtual_port_index(const VString& name, int isIn) {
    TQXMaster* master = GetQXMaster();
    if (!master || !VMIDIFactory::IsInstanceAllocated())
        return -1;
    VMIDIFactory* factory = VMIDIFactory::instance();
    const VString base = master->getVirtualPortBaseName();
    VString shortPrefix;
    const VString shortName = factory->getShortName();
    if (factory->isShortNameMode() && shortName.isNotEmpty() && name.startsWith(shortName))
        shortPrefix = shortName + " ";
    for (int i = -1; i <= 8; ++i) {
        const VString candidate = getVirtualMidiPortNameIndexed(base, i, isIn, i >= 0 ? 1 : 0, 1);
        if (factory->GetInternalNameFromPublicName(isIn, candidate).equals(name))
            return i;
        if (i >= 0 && shortPrefix.isNotEmpty() &&
            factory->GetInternalNameFromPublicName(isIn, shortPrefix + VString::fromInt(i + 1)).equals(name))
            return i;
    }
    return -1;
}

}  // namespace Tr

namespace {

using PropertyIterator = Vesk::VMap<VString, VString>::ConstIterator;

TPresetHandler* projectJniProject() {
    return Tr::jniGetProject();
}

// Calls visit(index) with the virtual-port index of every alias whose port is waiting to be
// made: an alias in use, not bound to a port that exists or is settled, that names one of the
// application's numbered virtual ports. False when virtual ports cannot be made here.
template <typename Visit>
bool projectJniForPendingVirtualPorts(Visit visit) {
    if (!VMIDIFactory::isLibAvailable() || !Tr::MIDIAliasManager::isInstanceAllocated() ||
        !Tr::MidiManager::IsInstanceAllocated() || !VMIDIFactory::IsInstanceAllocated())
        return false;
    Tr::MIDIAliasManager* aliases = Tr::MIDIAliasManager::instance();
    Tr::MidiManager* midi = Tr::MidiManager::instance();
    for (int i = 0; i < aliases->getCount(); ++i) {
        Tr::MIDIAlias* alias = aliases->getAlias(i);
        if (!alias || alias->getType() == 0)
            continue;
        if (alias->getRequesterCount() == 0 && alias->getUserCount() == 0)
            continue;
        Tr::MidiManagerDev* record = midi->GetDevDescriptor(alias, 0);
        if (record && (record->Exists() || !record->IsPending()))
            continue;
        const int index =
            Tr::vmidi_get_virtual_port_index(alias->getName(), alias->getType() == Tr::aliasTypeMidiIn ? 1 : 0);
        if (index >= 0 && !visit(index))
            break;
    }
    return true;
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_ProjectJNI_openProject(JNIEnv* env, jclass, jstring fileName,
                                                                   jstring text) {
    const VString file = jniHelpGetString(env, fileName);
    const VString ignored = jniHelpGetString(env, text);
    TQXMaster* master = GetQXMaster();
    if (!master)
        return;
    try {
        // One project operation: the dispatcher's project actions name and load a file under
        // the same lock, and must not slip in between the name and the load.
        std::lock_guard<std::recursive_mutex> hold(master->getProjectMutex());
        master->SetProjectFilename(file, 1);
        if (!master->LoadProject(0, VString(), 0, 0, ignored))
            jniHelpThrowException(env, "Error loading project");
    } catch (Tr::Exception& e) {
        jniHelpThrowException(env, e);
    }
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_ProjectJNI_getLoadedFilename(JNIEnv* env, jclass) {
    TQXMaster* master = GetQXMaster();
    return jniHelpGetJString(env, master ? master->GetProjectFilename() : VString());
}

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_jni_ProjectJNI_getPresetNames(JNIEnv* env, jclass) {
    TPresetHandler* project = projectJniProject();
    if (!project)
        return nullptr;
    VStringList names;
    {
        TStructureReadLock hold(project);
        for (int i = 0; i < project->GetCount(); ++i)
            names.add(project->GetPresetUnsafe(i)->GetName());
    }
    return jniHelpListToJArray(env, names);
}

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_jni_ProjectJNI_getPresets(JNIEnv* env, jclass) {
    TPresetHandler* project = projectJniProject();
    if (!project)
        return nullptr;
    VStringList info;
    {
        TStructureReadLock hold(project);
        for (int i = 0; i < project->GetCount(); ++i) {
            TTransList* preset = project->GetPresetUnsafe(i);
            info.add(preset->IsActive() ? "true" : "false");
            info.add(preset->GetName());
        }
    }
    return jniHelpListToJArray(env, info);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_ProjectJNI_hasProjectUnassignedAliasesToBeQueried(JNIEnv*, jclass) {
    TQXMaster* master = GetQXMaster();
    return jniHelpToJBoolean(master ? master->hasProjectUnassignedAliasesToBeQueried() : 0);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_ProjectJNI_startProject(JNIEnv*, jclass) {
    TQXMaster* master = GetQXMaster();
    return jniHelpToJBoolean(master ? master->StartProject(VString(), 0) : 0);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_ProjectJNI_restartProject(JNIEnv*, jclass) {
    if (TQXMaster* master = GetQXMaster())
        master->ResetProject();
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_ProjectJNI_isProjectStarted(JNIEnv*, jclass) {
    TQXMaster* master = GetQXMaster();
    return jniHelpToJBoolean(master ? master->isProjectStarted() : 0);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_ProjectJNI_saveProject(JNIEnv* env, jclass, jstring fileName) {
    const VString file = jniHelpGetString(env, fileName);
    Tr::QXHighLevel* facade = Tr::getQXHighLevel();
    return jniHelpToJBoolean(facade ? facade->saveProject(file) : 0);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_ProjectJNI_saveProjectCopyToTempFile(JNIEnv* env, jclass,
                                                                                    jstring fileName) {
    const VString file = jniHelpGetString(env, fileName);
    TQXMaster* master = GetQXMaster();
    if (!master)
        return JNI_FALSE;
    // One project operation, as the editor's save: a close, a load on the dispatcher thread or
    // another save must not come between the copy, the name it is saved for and the devices'
    // marks the document's writing sets and reads. The project is taken under the lock: the
    // close takes the engine away under it.
    std::lock_guard<std::recursive_mutex> operation(master->getProjectMutex());
    TPresetHandler* project = master->GetPresetHandler();
    if (!project)
        return JNI_FALSE;
    try {
        Vesk::VIniFile document(file);  // built afresh: nothing is read from the file
        project->SaveCopyToIni(document);
        document.setString(VString(Tr::ProjectSection), "AutoSaveFor", master->GetProjectFilename());
        document.setString(VString(Tr::ProjectSection), "AutoSaveDate", VString::formatDateTime());
        if (document.save())
            return JNI_TRUE;
        Vesk::EH_out(Vesk::EH_ERROR, "%s", "Error saving temp file.");
    } catch (Tr::Exception& e) {
        Vesk::EH_out(Vesk::EH_ERROR, "Error saving temp file: %s", e.what());
    }
    return JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_ProjectJNI_saveProjectAsTextFile(JNIEnv* env, jclass, jstring fileName) {
    const VString file = jniHelpGetString(env, fileName);
    TPresetHandler* project = projectJniProject();
    if (!project)
        return;
    VStringList lines;
    {
        TStructureReadLock hold(project);
        project->ExportAsText(lines);
    }
    // Reported, unlike the original behaviour of saying nothing: the user would otherwise
    // believe an export exists that was never written (a full disk, a folder without rights).
    if (!lines.saveToFile(file, 0))
        jniHelpThrowException(env, VString::format("Error: cannot save file %s", file.c_str()));
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_ProjectJNI_closeProject(JNIEnv*, jclass) {
    if (TQXMaster* master = GetQXMaster())
        master->CloseProject();
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_ProjectJNI_hasProjectMIDIActionsPortsSet(JNIEnv*, jclass) {
    TPresetHandler* project = projectJniProject();
    if (!project)
        return JNI_FALSE;
    int usesMidi = 0;
    int portsSet = 0;
    project->getMIDIInfo(usesMidi, portsSet);
    return jniHelpToJBoolean(!usesMidi || portsSet);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_ProjectJNI_hasProjectProperty(JNIEnv* env, jclass, jstring key) {
    const VString name = jniHelpGetString(env, key);
    TPresetHandler* project = projectJniProject();
    if (!project)
        return JNI_FALSE;
    TStructureReadLock hold(project);
    return jniHelpToJBoolean(project->getProjectProperty(name).isNotEmpty());
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_ProjectJNI_getProjectProperty(JNIEnv* env, jclass, jstring key) {
    const VString name = jniHelpGetString(env, key);
    TPresetHandler* project = projectJniProject();
    VString value;
    if (project) {
        TStructureReadLock hold(project);
        value = project->getProjectProperty(name);
    }
    return jniHelpGetJString(env, value);
}

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_jni_ProjectJNI_getProjectPropertyKeys(JNIEnv* env, jclass) {
    TPresetHandler* project = projectJniProject();
    if (!project)
        return nullptr;
    VStringList keys;
    {
        TStructureReadLock hold(project);
        for (PropertyIterator it(project->getProperties()); it.getElement(); it.next())
            keys.add(it.getElement()->key);
    }
    return jniHelpListToJArray(env, keys);
}

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_jni_ProjectJNI_getProjectPropertyValues(JNIEnv* env, jclass) {
    TPresetHandler* project = projectJniProject();
    if (!project)
        return nullptr;
    VStringList values;
    {
        TStructureReadLock hold(project);
        for (PropertyIterator it(project->getProperties()); it.getElement(); it.next())
            values.add(it.getElement()->value);
    }
    return jniHelpListToJArray(env, values);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_ProjectJNI_setProjectProperty(JNIEnv* env, jclass, jstring key,
                                                                             jstring value) {
    const VString name = jniHelpGetString(env, key);
    const VString text = jniHelpGetString(env, value);
    TPresetHandler* project = projectJniProject();
    return jniHelpToJBoolean(project ? project->setProjectProperty(name, text) : 0);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_ProjectJNI_deleteProjectProperty(JNIEnv* env, jclass, jstring key) {
    const VString name = jniHelpGetString(env, key);
    TPresetHandler* project = projectJniProject();
    return jniHelpToJBoolean(project ? project->deleteProjectProperty(name) : 0);
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_ProjectJNI_getLoadedProjectFileVersion(JNIEnv*, jclass) {
    return 2;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_ProjectJNI_getSupportedProjectFileVersion(JNIEnv*, jclass) {
    return 2;
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_ProjectJNI_hasPendingVirtualPorts(JNIEnv*, jclass) {
    bool found = false;
    projectJniForPendingVirtualPorts([&](int) {
        found = true;
        return false;
    });
    return jniHelpToJBoolean(found);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_ProjectJNI_addPendingVirtualPorts(JNIEnv*, jclass) {
    int highest = -1;
    if (!projectJniForPendingVirtualPorts([&](int index) {
            if (index > highest)
                highest = index;
            return true;
        }))
        return JNI_FALSE;
    TQXMaster* master = GetQXMaster();
    if (!master)
        return JNI_FALSE;
    if (highest < Tr::VMIDI_GetPortCountByID(VMIDIFactory::instance()->getBasePortID()))
        return JNI_TRUE;
    return jniHelpToJBoolean(Tr::SetVirtualMidiPortCount(master->getVirtualPortBaseName(), highest + 1, 1, 1, 1));
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_ProjectJNI_convertProjectToSimpleMIDI(JNIEnv*, jclass) {
    TPresetHandler* project = projectJniProject();
    if (!project)
        return -1;
    int converted = 0;
    {
        // Actions change in place: the engine must not match against one half converted.
        TStructureWriteLock hold(project);
        for (int p = 0; p < project->GetCount(); ++p) {
            TTransList* preset = project->GetPresetUnsafe(p);
            for (int t = 0; t < preset->GetCount(); ++t) {
                TTransMsg* translator = preset->GetTranslatorUnsafe(t);
                for (int incoming : {1, 0}) {
                    auto* midi = dynamic_cast<Tr::TTransMidiAction*>(translator->GetAction(incoming));
                    if (midi && midi->getActionType() == Tr::ttMidi && midi->convertToSimpleType())
                        ++converted;
                }
            }
        }
    }
    if (converted > 0)
        Vesk::ErrorMessages::infos("Converted %d actions from RAW MIDI to Simple MIDI", converted);
    return converted;
}

}  // extern "C"
