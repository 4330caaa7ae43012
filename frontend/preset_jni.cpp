// Natives of com.vesk.qx.jni.PresetJNI: the presets of the project by index: their flags, names
// and comments, adding, deleting, moving and pasting them, and their text exports.
// Lookups and reads hold the project's structure lock for reading. Edits that the preset makes
// under the lock itself and then announce (renaming, comments, switching) run on a preset found
// under the lock and pinned, with the lock released: the preset's listeners may take it for
// writing, and a preset deleted meanwhile by another thread lives on until the pin lets go.
#include "com_vesk_qx_jni_PresetJNI.h"
#include "jni_native_bodies.h"  // every native's body is called through its entry point

#include <climits>

#include "frontend/jni_help.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"

using Tr::TPresetHandler;
using Tr::TStructureReadLock;
using Tr::TTransList;
using Vesk::VString;
using Vesk::VStringList;

namespace {

// read(preset) under the lock for reading, or absent without the preset.
template <typename R, typename Read>
R presetJniRead(int index, R absent, Read read) {
    R result = absent;
    Tr::jniReadPreset(index, [&](TTransList& preset) { result = read(&preset); });
    return result;
}

// edit(preset) on the preset pinned, without the lock; nothing without the preset.
template <typename Edit>
void presetJniEdit(int index, Edit edit) {
    Tr::jniEditPreset(index, [&](TTransList& preset) { edit(&preset); });
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_PresetJNI_getPresetCount(JNIEnv*, jclass) {
    TPresetHandler* project = Tr::jniGetProject();
    if (!project)
        return 0;
    TStructureReadLock hold(project);
    return project->GetCount();
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_PresetJNI_getPresetName(JNIEnv* env, jclass, jint preset) {
    return jniHelpGetJString(env, presetJniRead(preset, VString(), [](TTransList* p) { return p->GetName(); }));
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_PresetJNI_isPresetActive(JNIEnv*, jclass, jint preset) {
    return jniHelpToJBoolean(presetJniRead(preset, 0, [](TTransList* p) { return p->IsActive(); }));
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_PresetJNI_setPresetActive(JNIEnv*, jclass, jint preset, jboolean active) {
    presetJniEdit(preset, [&](TTransList* p) { p->SetActive(jniHelpFromJBoolean(active)); });
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_PresetJNI_isAlwaysActive(JNIEnv*, jclass, jint preset) {
    return jniHelpToJBoolean(presetJniRead(preset, 0, [](TTransList* p) { return p->IsAlwaysActive(); }));
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_PresetJNI_setAlwaysActive(JNIEnv*, jclass, jint preset, jboolean on) {
    presetJniEdit(preset, [&](TTransList* p) { p->SetAlwaysActive(jniHelpFromJBoolean(on)); });
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_PresetJNI_getComments(JNIEnv* env, jclass, jint preset) {
    return jniHelpGetJString(env, presetJniRead(preset, VString(), [](TTransList* p) { return p->getComments(); }));
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_PresetJNI_setComments(JNIEnv* env, jclass, jint preset, jstring text) {
    const VString comments = jniHelpGetString(env, text);
    presetJniEdit(preset, [&](TTransList* p) { p->setComments(comments); });
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_PresetJNI_getTranslatorCount(JNIEnv*, jclass, jint preset) {
    return presetJniRead(preset, -1, [](TTransList* p) { return p->GetCount(); });
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_PresetJNI_addPreset(JNIEnv* env, jclass, jint index, jstring name) {
    const VString text = jniHelpGetString(env, name);
    TPresetHandler* project = Tr::jniGetProject();
    // A position past the end appends; so does a negative one.
    if (!project || !project->InsertPreset(index < 0 ? INT_MAX : index, text))
        return -1;
    // Names are unique (the insert refuses a taken one), so the name finds where it went, even
    // when another thread changed the list in between.
    return project->indexOf(text, nullptr);
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_PresetJNI_getPresetIndex(JNIEnv* env, jclass, jstring name) {
    const VString text = jniHelpGetString(env, name);
    TPresetHandler* project = Tr::jniGetProject();
    return project ? project->indexOf(text, nullptr) : -1;
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_PresetJNI_deletePreset(JNIEnv*, jclass, jint preset) {
    TPresetHandler* project = Tr::jniGetProject();
    return jniHelpToJBoolean(project ? project->DelPreset(static_cast<int>(preset)) : 0);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_PresetJNI_renamePreset(JNIEnv* env, jclass, jint preset,
                                                                      jstring name) {
    const VString text = jniHelpGetString(env, name);
    bool renamed = false;
    presetJniEdit(preset, [&](TTransList* p) { renamed = p->Rename(text); });
    return jniHelpToJBoolean(renamed);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_PresetJNI_movePreset(JNIEnv*, jclass, jint from, jint to) {
    TPresetHandler* project = Tr::jniGetProject();
    if (!project)
        return JNI_FALSE;
    {
        // The list's count is read under the lock: another thread may be changing it.
        TStructureReadLock hold(project);
        if (!project->hasPresetIndex(from))
            return JNI_FALSE;
    }
    return jniHelpToJBoolean(project->MovePreset(from, to, 1));
}

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_jni_PresetJNI_getClipboardData(JNIEnv* env, jclass, jint preset) {
    VStringList lines;
    bool found = false;
    // Pinned, not read under the lock: the export records the stored activation and takes the
    // lock for writing itself.
    presetJniEdit(preset, [&](TTransList* p) {
        p->ExportToStrings(lines);
        found = true;
    });
    if (!found)
        return nullptr;
    return jniHelpListToJArray(env, lines);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_PresetJNI_addFromClipboardData(JNIEnv* env, jclass,
                                                                              jobjectArray lines, jint index) {
    VStringList list;
    jniHelpJArrayToList(env, lines, list);
    if (env->ExceptionCheck())
        return JNI_FALSE;
    TPresetHandler* project = Tr::jniGetProject();
    return jniHelpToJBoolean(project ? project->InsertPresetFromExportedStrings(index, list, nullptr, 0) : 0);
}

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_jni_PresetJNI_exportAsText(JNIEnv* env, jclass, jint preset) {
    VStringList lines;
    if (!presetJniRead(preset, false, [&](TTransList* p) {
            p->ExportAsText(lines);
            return true;
        }))
        return nullptr;
    return jniHelpListToJArray(env, lines);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_PresetJNI_savePresetAsTextFile(JNIEnv* env, jclass, jstring fileName,
                                                                          jint preset) {
    const VString file = jniHelpGetString(env, fileName);
    VStringList lines;
    if (!presetJniRead(preset, false, [&](TTransList* p) {
            p->ExportAsText(lines);
            return true;
        })) {
        jniHelpThrowException(env, VString::format("Error: preset %d not found.", static_cast<int>(preset)));
        return;
    }
    if (!lines.saveToFile(file, 0))
        jniHelpThrowException(env, VString::format("Error: cannot save file %s", file.c_str()));
}

}  // extern "C"
