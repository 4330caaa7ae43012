// Natives of the Java classes com.vesk.qx.jni.SerialPortDevice (a serial port's parameters and
// its exposure as a MIDI port) and com.vesk.qx.jni.SerialPortAction (the serial-port action's
// editor: its data, description and port alias, a test send, and the capture of incoming data
// shown while the user edits). A device handle is a Tr::Device's address, an action handle the
// action's; with 0 the natives return their neutral values. None throws a Java exception.
#include "com_vesk_qx_jni_SerialPortAction.h"
#include "jni_native_bodies.h"  // every native's body is called through its entry point
#include "com_vesk_qx_jni_SerialPortDevice.h"

#include "actions/qxa_serial.h"
#include "engine/TrEngine.h"
#include "frontend/jni_action_edit.h"
#include "frontend/jni_help.h"
#include "frontend/serial_capture.h"
#include "midi/serialmidi.h"
#include "midi/serialport.h"
#include "model/TrTransMsg.h"
#include "system/errormessages.h"

using Tr::Device;
using Tr::jniActionHandle;
using Tr::SerialPort;
using Tr::SerialPortAction;
using Vesk::VString;

namespace {

Device* serialNativeDevice(jlong handle) {
    return reinterpret_cast<Device*>(static_cast<intptr_t>(handle));
}

jlong serialNativeDeviceHandle(Device* device) {
    return static_cast<jlong>(reinterpret_cast<intptr_t>(device));
}

SerialPort* serialNativePort(jlong handle) {
    Device* device = serialNativeDevice(handle);
    return device ? SerialPort::cast(device) : nullptr;
}

SerialPortAction* serialNativeAction(jlong handle) {
    return Tr::jniActionFromHandleAs<SerialPortAction>(handle, Tr::ttSerialPort);
}

}  // namespace

extern "C" {

// ---- SerialPortDevice ----

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_SerialPortDevice_hasSerialPort(JNIEnv*, jclass) {
    return JNI_TRUE;
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_SerialPortDevice_nSet(JNIEnv*, jclass, jlong handle, jint baudRate,
                                                                      jint dataBits, jint parity, jint stopBits) {
    SerialPort* port = serialNativePort(handle);
    if (!port)
        return JNI_FALSE;
    port->setPortParams(baudRate, dataBits, static_cast<SerialPort::Parity>(parity),
                        static_cast<SerialPort::StopBits>(stopBits), SerialPort::DefaultBufferSize, 1);
    return JNI_TRUE;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_SerialPortDevice_nGetBaudRate(JNIEnv*, jclass, jlong handle) {
    SerialPort* port = serialNativePort(handle);
    return port ? port->getBaudRate() : 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_SerialPortDevice_nGetDataBits(JNIEnv*, jclass, jlong handle) {
    SerialPort* port = serialNativePort(handle);
    return port ? port->getDataBits() : 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_SerialPortDevice_nGetParity(JNIEnv*, jclass, jlong handle) {
    SerialPort* port = serialNativePort(handle);
    return port ? static_cast<jint>(port->getParity()) : 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_SerialPortDevice_nGetStopBits(JNIEnv*, jclass, jlong handle) {
    SerialPort* port = serialNativePort(handle);
    return port ? static_cast<jint>(port->getStopBits()) : 0;
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_SerialPortDevice_nIsExposedToMIDI(JNIEnv*, jclass, jlong handle) {
    Device* device = serialNativeDevice(handle);
    return jniHelpToJBoolean(device && device->hasProperty(Device::PropExposedAsMidi));
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_SerialPortDevice_nSetExposedToMIDI(JNIEnv*, jclass, jlong handle,
                                                                               jboolean flag) {
    Device* device = serialNativeDevice(handle);
    if (!device)
        return;
    if (flag)
        Tr::SerialMIDIFactory::instance()->addDevice(device, VString());
    else
        Tr::SerialMIDIFactory::instance()->removeDevice(device);
}

// ---- SerialPortAction ----

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_SerialPortAction_nInit(JNIEnv*, jclass, jint preset, jint translator,
                                                                    jint, jint incoming) {
    Tr::TTransAction* action = nullptr;
    Tr::jniReadTranslator(preset, translator, [&](Tr::TTransMsg& msg) {
        action = msg.GetActionIfType(incoming != 0 ? 1 : 0, Tr::ttSerialPort);
    });
    return jniActionHandle(action);
}

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_SerialPortAction_nCreate(JNIEnv*, jclass, jint preset, jint translator,
                                                                      jint, jint incoming) {
    const int in = incoming != 0 ? 1 : 0;
    return jniActionHandle(Tr::jniEditAction(
        preset, translator, in, Tr::ttSerialPort, [&] { return new SerialPortAction(in); },
        [](Tr::TTransAction&, bool) {}));
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_SerialPortAction_nGetType(JNIEnv*, jclass, jlong handle) {
    SerialPortAction* action = serialNativeAction(handle);
    return action ? static_cast<jint>(action->getType()) : 0;
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_SerialPortAction_nGetDataString(JNIEnv* env, jclass, jlong handle) {
    SerialPortAction* action = serialNativeAction(handle);
    return jniHelpGetJString(env, action ? action->getDataString() : VString());
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_SerialPortAction_nGetDescription(JNIEnv* env, jclass, jlong handle) {
    SerialPortAction* action = serialNativeAction(handle);
    return jniHelpGetJString(env, action ? action->getDescription() : VString());
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_SerialPortAction_nSetDataString(JNIEnv* env, jclass, jlong handle,
                                                                               jstring text, jint notation) {
    const VString data = jniHelpGetString(env, text);
    SerialPortAction* action = serialNativeAction(handle);
    if (!action || env->ExceptionCheck())
        return nullptr;
    Vesk::ErrorMessageCollector messages;
    action->setDataString(static_cast<SerialPortAction::Type>(notation), data, &messages);
    return jniHelpGetJString(env, messages.getText());
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_SerialPortAction_nSetDescription(JNIEnv* env, jclass, jlong handle,
                                                                             jstring text) {
    const VString description = jniHelpGetString(env, text);
    if (SerialPortAction* action = serialNativeAction(handle))
        action->setDescription(description);
}

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_SerialPortAction_nGetDevice(JNIEnv*, jclass, jlong handle) {
    SerialPortAction* action = serialNativeAction(handle);
    if (!action)
        return 0;
    action->releaseAliasIfDestroyed();
    return serialNativeDeviceHandle(action->getSerialPortAlias());
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_SerialPortAction_nSetDevice(JNIEnv*, jclass, jlong handle,
                                                                            jlong device) {
    SerialPortAction* action = serialNativeAction(handle);
    return jniHelpToJBoolean(action ? action->setSerialPortAlias(serialNativeDevice(device)) : 0);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_SerialPortAction_nTestExecute(JNIEnv*, jclass, jlong handle) {
    SerialPortAction* action = serialNativeAction(handle);
    Tr::TTransEngine* engine = Tr::QXJNIUtil::getEngine();
    if (!action || !engine)
        return;
    Tr::TLocalVariables locals;
    Tr::_TOutgoingActionParams params;
    Tr::jniFillTestRunParams(*action, engine->GetGlobalParams(), locals, params);
    action->execute(params);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_SerialPortAction_nStartCapture(JNIEnv*, jclass, jlong device,
                                                                           jint notation) {
    SerialPort* port = serialNativePort(device);
    if (!port)
        return;
    // Made by the first capture and kept for later ones; the shutdown registry deletes it.
    Tr::MySerialPortListener* capture = Tr::MySerialPortListener::instance();
    capture->setNotation(notation);
    capture->attach(port);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_SerialPortAction_nStopCapture(JNIEnv*, jclass) {
    if (Tr::MySerialPortListener* capture = Tr::MySerialPortListener::existingInstance())
        capture->detach();
}

}  // extern "C"
