// Natives of com.vesk.qx.jni.GUIEvents: the front end's polling of the engine's event records,
// one at a time, and its choice of the record types the engine produces. All of them reach the
// event queue that the facade owns. One Java thread polls at a time: the record queue has a
// single reader.
#include "com_vesk_qx_jni_GUIEvents.h"
#include "jni_native_bodies.h"  // every native's body is called through its entry point

#include <mutex>

#include "engine/qx_event_queue.h"
#include "engine/qx_gui_callbacks.h"
#include "frontend/jni_help.h"
#include "frontend/qx_highlevel.h"

using Tr::getQXHighLevel;
using Tr::QXHighLevel;
using Tr::TQVEventQueue;
using Tr::TQVEventType;

namespace {

// The record's type and its five integers.
constexpr jsize kGuiEventFields = 6;

}  // namespace

// The facade's event queue for a host that polls it directly; null without a facade (none is
// made here). Nothing inside the library calls it.
extern "C" JNIEXPORT TQVEventQueue* getLogEventQueue() {
    return QXHighLevel::isInstanceAllocated() ? &QXHighLevel::instance()->getEventQueue() : nullptr;
}

extern "C" {

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_GUIEvents_getLogEvent(JNIEnv* env, jclass, jintArray fields) {
    // Checked before a record is taken, so a bad call loses no record and writes nothing: the
    // six integers would otherwise land past the end of a short array.
    if (!fields) {
        jniHelpThrowIllegalArgumentException(env, "getLogEvent: the array is null");
        return nullptr;
    }
    if (env->GetArrayLength(fields) < kGuiEventFields) {
        jniHelpThrowIllegalArgumentException(env, "getLogEvent: the array holds fewer than six elements");
        return nullptr;
    }
    QXHighLevel* facade = getQXHighLevel();
    if (!facade)
        return nullptr;
    Tr::TGUICallbacks& records = facade->getEventQueue().getCallbacks();
    // The queue has one reader: a front end polling on two threads takes its records one
    // after the other, so that no record is read twice or released unread.
    static std::mutex polling;
    std::lock_guard<std::mutex> onePoller(polling);
    Tr::TCallbackMessage* record = records.readMessage();
    if (!record)
        return nullptr;
    const jint values[kGuiEventFields] = {record->type, record->i1, record->i2, record->i3, record->i4, record->i5};
    // A region write copies exactly six elements; the length was checked above.
    env->SetIntArrayRegion(fields, 0, kGuiEventFields, values);
    jstring text = nullptr;
    if (!env->ExceptionCheck())
        text = jniHelpGetJString(env, Vesk::VString(record->getText()));
    // The record is released in every case: one that could not be handed over is lost rather
    // than blocking the queue for good.
    records.readDone();
    return text;
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_GUIEvents_setEventTypeEnabled(JNIEnv*, jclass, jint type,
                                                                              jboolean enable) {
    QXHighLevel* facade = getQXHighLevel();
    if (!facade)
        return JNI_FALSE;
    return jniHelpToJBoolean(
        facade->getEventQueue().SetEventTypeEnabled(static_cast<TQVEventType>(type), jniHelpFromJBoolean(enable)));
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_GUIEvents_isEventTypeEnabled(JNIEnv*, jclass, jint type) {
    QXHighLevel* facade = getQXHighLevel();
    if (!facade)
        return JNI_FALSE;
    return jniHelpToJBoolean(facade->getEventQueue().IsEventTypeEnabled(static_cast<TQVEventType>(type)));
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_GUIEvents_setLogTimeStamps(JNIEnv*, jclass, jboolean enable) {
    if (QXHighLevel* facade = getQXHighLevel())
        facade->getEventQueue().SetTimestampingEnabled(jniHelpFromJBoolean(enable));
}

}  // extern "C"
