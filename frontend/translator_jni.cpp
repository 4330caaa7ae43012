// Natives of com.vesk.qx.jni.TranslatorJNI: the translators of a preset by (preset, translator)
// index: adding, deleting, moving and pasting them, their flags and names, their rows for the
// editor's table and their exports.
// The engine reads translators on its threads under the project's structure lock held for
// reading, so flags, names and actions change here under that lock held for writing, and reads
// hold it for reading. The preset's own list operations take the lock themselves and announce
// the change after releasing it: they run on the preset pinned, with no lock held here.
#include "com_vesk_qx_jni_TranslatorJNI.h"
#include "jni_native_bodies.h"  // every native's body is called through its entry point

#include "frontend/jni_help.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"

using Tr::TStructureReadLock;
using Tr::TTransList;
using Tr::TTransMsg;
using Vesk::VString;
using Vesk::VStringList;

namespace {

// read(translator) under the lock for reading, or absent without the translator.
template <typename R, typename Read>
R translatorJniRead(int preset, int translator, R absent, Read read) {
    R result = absent;
    Tr::jniReadTranslator(preset, translator, [&](TTransMsg& msg) { result = read(&msg); });
    return result;
}

// edit(translator) under the lock for writing; nothing without the translator.
template <typename Edit>
void translatorJniEdit(int preset, int translator, Edit edit) {
    Tr::jniWriteTranslator(preset, translator, [&](TTransMsg& msg) { edit(&msg); });
}

// edit(preset) on the preset found under the lock and pinned, with the engine held, the lock
// released (the preset's list operations take it themselves); false without the preset.
template <typename Edit>
bool translatorJniEditPreset(int preset, Edit edit) {
    return Tr::jniEditPreset(preset, [&](TTransList& list) { edit(list); });
}

// The five strings of the editor's table row (under the lock for reading).
void translatorJniAddRow(TTransMsg* msg, VStringList& row) {
    row.add(msg->IsActive() ? "true" : "false");
    row.add(msg->GetName());
    row.add(msg->GetInDisplayString());
    row.add(msg->GetOutDisplayString());
    row.add(msg->GetOptionsDisplayString(1, 1));
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TranslatorJNI_getTranslatorCount(JNIEnv*, jclass, jint preset) {
    int count = 0;
    Tr::jniReadPreset(preset, [&](TTransList& list) { count = list.GetCount(); });
    return count;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TranslatorJNI_addTranslator(JNIEnv* env, jclass, jint preset, jint index,
                                                                       jstring name) {
    const VString text = jniHelpGetString(env, name);
    int position = -1;
    const bool found = translatorJniEditPreset(preset, [&](TTransList& list) {
        auto* msg = new TTransMsg();
        msg->CreateEmpty(text);
        position = index < 0 ? list.Add(msg) : list.Insert(index, msg);
        if (position < 0)
            delete msg;  // nobody took it
    });
    if (!found) {
        jniHelpThrowException(env, VString::format("internal error: preset with index '%d' not found [add Translator]",
                                                   static_cast<int>(preset)));
        return -1;
    }
    return position;
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_TranslatorJNI_deleteTranslator(JNIEnv* env, jclass, jint preset,
                                                                          jint translator) {
    enum { presetAbsent, translatorAbsent, deleted, failed } outcome = presetAbsent;
    translatorJniEditPreset(preset, [&](TTransList& list) {
        bool known;
        {
            TStructureReadLock hold(list.getOwner());
            known = list.hasTranslatorIndex(translator);
        }
        if (!known)
            outcome = translatorAbsent;
        else
            outcome = list.Delete(translator, 1) ? deleted : failed;
    });
    if (outcome == presetAbsent)
        jniHelpThrowException(env, VString::format("internal error: preset with index '%d' not found [delTranslator]",
                                                   static_cast<int>(preset)));
    else if (outcome == translatorAbsent)
        jniHelpThrowException(env,
                              VString::format("internal error: translator with index '%d' not found [delTranslator]",
                                              static_cast<int>(translator)));
    else if (outcome == failed)
        jniHelpThrowException(env, VString::format("Error deleting translator %d.%d", static_cast<int>(preset),
                                                   static_cast<int>(translator)));
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_TranslatorJNI_moveTranslator(JNIEnv* env, jclass, jint preset, jint from,
                                                                        jint to) {
    if (!translatorJniEditPreset(preset, [&](TTransList& list) { list.Move(from, to); }))
        jniHelpThrowException(env, VString::format("internal error: preset with index '%d' not found [moveTranslator]",
                                                   static_cast<int>(preset)));
}

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_jni_TranslatorJNI_getTranslators(JNIEnv* env, jclass, jint preset) {
    VStringList rows;
    const bool found = Tr::jniReadPreset(preset, [&](TTransList& list) {
        for (int i = 0; i < list.GetCount(); ++i)
            translatorJniAddRow(list.GetTranslatorUnsafe(i), rows);
    });
    if (!found)
        return nullptr;
    return jniHelpListToJArray(env, rows);
}

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_jni_TranslatorJNI_getTranslator(JNIEnv* env, jclass, jint preset,
                                                                               jint translator) {
    VStringList row;
    translatorJniRead(preset, translator, 0, [&](TTransMsg* msg) {
        translatorJniAddRow(msg, row);
        return 0;
    });
    return jniHelpListToJArray(env, row);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_TranslatorJNI_setTranslatorEnabled(JNIEnv*, jclass, jint preset,
                                                                              jint translator, jboolean on) {
    translatorJniEdit(preset, translator, [&](TTransMsg* msg) { msg->SetActive(jniHelpFromJBoolean(on)); });
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_TranslatorJNI_isTranslatorEnabled(JNIEnv*, jclass, jint preset,
                                                                                 jint translator) {
    return jniHelpToJBoolean(translatorJniRead(preset, translator, 0, [](TTransMsg* msg) { return msg->IsActive(); }));
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TranslatorJNI_getTranslatorName(JNIEnv* env, jclass, jint preset,
                                                                              jint translator) {
    return jniHelpGetJString(
        env, translatorJniRead(preset, translator, VString(), [](TTransMsg* msg) { return msg->GetName(); }));
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_TranslatorJNI_renameTranslator(JNIEnv* env, jclass, jint preset,
                                                                          jint translator, jstring name) {
    const VString text = jniHelpGetString(env, name);
    // As typed: no trimming and no notification (the editor shows the name itself).
    translatorJniEdit(preset, translator, [&](TTransMsg* msg) { msg->SetName(text); });
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_TranslatorJNI_setStopProcessing(JNIEnv*, jclass, jint preset,
                                                                           jint translator, jboolean on) {
    translatorJniEdit(preset, translator, [&](TTransMsg* msg) { msg->SetStopProcessing(jniHelpFromJBoolean(on)); });
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_TranslatorJNI_getStopProcessing(JNIEnv*, jclass, jint preset,
                                                                               jint translator) {
    return jniHelpToJBoolean(
        translatorJniRead(preset, translator, 0, [](TTransMsg* msg) { return msg->IsStopProcessing(); }));
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_TranslatorJNI_setTranslatorSwallow(JNIEnv*, jclass, jint preset,
                                                                              jint translator, jboolean swallow) {
    translatorJniEdit(preset, translator,
                      [&](TTransMsg* msg) { msg->SetOutputOriginal(jniHelpFromJBoolean(swallow) ? 0 : 1); });
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_TranslatorJNI_getSwallow(JNIEnv*, jclass, jint preset,
                                                                        jint translator) {
    return jniHelpToJBoolean(
        translatorJniRead(preset, translator, 0, [](TTransMsg* msg) { return msg->IsOutputOriginal() ? 0 : 1; }));
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_TranslatorJNI_removeAction(JNIEnv*, jclass, jint preset, jint translator,
                                                                      jboolean incoming) {
    Tr::jniChangeTranslator(preset, translator, [&](TTransMsg& msg) {
        if (incoming)
            msg.SetInActionDirect(nullptr, TTransMsg::rtDrop, 0);
        else
            msg.SetOutActionDirect(nullptr, TTransMsg::rtDrop, 0);
        return true;
    });
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TranslatorJNI_nGetActionType(JNIEnv*, jclass, jint preset, jint translator,
                                                                        jboolean incoming) {
    return translatorJniRead(preset, translator, -1, [&](TTransMsg* msg) {
        Tr::TTransAction* action = msg->GetAction(incoming ? 1 : 0);
        return action ? static_cast<int>(action->getActionType()) : 0;
    });
}

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_jni_TranslatorJNI_getClipboardData(JNIEnv* env, jclass, jint preset,
                                                                                  jint translator) {
    VStringList lines;
    if (!translatorJniRead(preset, translator, false, [&](TTransMsg* msg) {
            msg->ExportToStrings(lines);
            return true;
        }))
        return nullptr;
    return jniHelpListToJArray(env, lines);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_TranslatorJNI_addFromClipboardData(JNIEnv* env, jclass, jint preset,
                                                                                  jobjectArray lines, jint index) {
    VStringList list;
    jniHelpJArrayToList(env, lines, list);
    if (env->ExceptionCheck())
        return JNI_FALSE;
    bool inserted = false;
    translatorJniEditPreset(preset, [&](TTransList& target) {
        inserted = target.InsertTranslatorFromExportedStrings(index, list, nullptr);
    });
    return jniHelpToJBoolean(inserted);
}

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_jni_TranslatorJNI_exportAsText(JNIEnv* env, jclass, jint preset,
                                                                              jint translator) {
    VStringList lines;
    if (!translatorJniRead(preset, translator, false, [&](TTransMsg* msg) {
            msg->ExportAsText(lines, translator, preset);
            return true;
        }))
        return nullptr;
    return jniHelpListToJArray(env, lines);
}

}  // extern "C"
