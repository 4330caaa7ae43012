// The test surface of the MIDI natives' JVM tests: natives of com.vesk.qx.test.MidiProbe in a
// library linked against libqx.so itself, so that they reach the same MIDI manager, master and
// project as the natives under test. They add internal ports (the in-process backend) and push
// messages into them as a cable would, and write a project file with the project-file code.
#include "com_vesk_qx_test_MidiProbe.h"

#include <memory>
#include <vector>

#include "actions/qxa_midi.h"
#include "actions/qxa_midi_port.h"
#include "actions/qxa_midi_router.h"
#include "engine/QXMaster.h"
#include "frontend/jni_help.h"
#include "midi/MidiInternalPort.h"
#include "midi/MidiManager.h"
#include "midi/device_lists.h"
#include "midi/serialmidi.h"
#include "model/TrNoneAction.h"
#include "model/TrParams.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"
#include "platform/serial_ports.h"
#include "tests/support/pseudo_terminal.h"

namespace {

struct ProbePorts {
    explicit ProbePorts(const Vesk::VString& name) : in(name), out(nullptr, name) {}
    Tr::MidiInternalInPortDescriptor in;
    Tr::MidiInternalOutPortDescriptor out;
};

Tr::TTransMsg* probeTranslator(Tr::TTransAction* in, Tr::TTransAction* out, const char* name)
{
    auto* translator = new Tr::TTransMsg();
    translator->SetActionDirect(in, Tr::TTransMsg::rtDrop, 0);
    translator->SetActionDirect(out, Tr::TTransMsg::rtDrop, 0);
    translator->SetName(Vesk::VString(name));
    return translator;
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_vesk_qx_test_MidiProbe_addInternalPorts(JNIEnv* env, jclass, jstring name)
{
    Tr::MidiManager::instance()->AddFactory(Tr::MidiInternalPortFactory::instance(), 0);
    auto* ports = new ProbePorts(jniHelpGetString(env, name));
    Tr::MidiInternalPortFactory::instance()->registerInPort(ports->in, 1);
    Tr::MidiInternalPortFactory::instance()->registerOutPort(ports->out, 1);
    return static_cast<jlong>(reinterpret_cast<intptr_t>(ports));
}

JNIEXPORT void JNICALL Java_com_vesk_qx_test_MidiProbe_removeInternalPorts(JNIEnv*, jclass, jlong handle)
{
    auto* ports = reinterpret_cast<ProbePorts*>(static_cast<intptr_t>(handle));
    Tr::MidiInternalPortFactory::instance()->unregisterPort(ports->in, 1);
    Tr::MidiInternalPortFactory::instance()->unregisterPort(ports->out, 1);
    delete ports;
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_test_MidiProbe_push(JNIEnv* env, jclass, jlong handle, jbyteArray bytes)
{
    auto* ports = reinterpret_cast<ProbePorts*>(static_cast<intptr_t>(handle));
    const jsize length = env->GetArrayLength(bytes);
    std::vector<unsigned char> data(static_cast<size_t>(length));
    env->GetByteArrayRegion(bytes, 0, length, reinterpret_cast<jbyte*>(data.data()));
    Tr::MIDIMessage message(data.data(), length);
    return jniHelpToJBoolean(ports->in.sendMessage(message));
}

// One preset: translator 0 MIDI to MIDI (Note On 60 on channel 1, any velocity), translator 1
// a port trigger to a port assignment, translator 2 nothing to a route change.
JNIEXPORT jboolean JNICALL Java_com_vesk_qx_test_MidiProbe_writeProject(JNIEnv* env, jclass, jstring path)
{
    Tr::TGlobalTranslateParams params;
    Tr::TPresetHandler project(&params, nullptr);
    Tr::TTransList* preset = project.CreatePreset(0);
    auto* noteIn = new Tr::TTransMidiAction(1);
    noteIn->setSimpleMIDI(Tr::TTransMidiAction::stNoteOn, 0, 60, 0, 0, 0, 0x10, -1, -1, -1);
    auto* noteOut = new Tr::TTransMidiAction(0);
    noteOut->setSimpleMIDI(Tr::TTransMidiAction::stNoteOn, 0, 61, 100, 0, 0, 0, -1, -1, -1);
    preset->Add(probeTranslator(noteIn, noteOut, "Note"));
    preset->Add(probeTranslator(new Tr::QXA_MIDIPort(1), new Tr::QXA_MIDIPort(0), "Port"));
    preset->Add(probeTranslator(new Tr::TTransNoneAction(1), new Tr::QXA_MIDIRouter(0), "Route"));
    return jniHelpToJBoolean(project.Save(jniHelpGetString(env, path), nullptr) == 1);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_test_MidiProbe_loadProject(JNIEnv* env, jclass, jstring path)
{
    Tr::TQXMaster* master = Tr::GetQXMaster();
    master->SetProjectFilename(jniHelpGetString(env, path), 0);
    return jniHelpToJBoolean(master->LoadProject() == 1);
}

// A pseudo-terminal listed as the only serial port, as after a hot-plug; its slave's path. It stays open until the
// process ends.
JNIEXPORT jstring JNICALL Java_com_vesk_qx_test_MidiProbe_addSerialPseudoTerminal(JNIEnv* env, jclass)
{
    static std::vector<std::unique_ptr<qxtest::PseudoTerminal>> terminals;
    terminals.emplace_back(new qxtest::PseudoTerminal());
    qxplatform::serialPortIncludeSystemForTesting(false);
    qxplatform::serialPortAddForTesting(terminals.back()->path);
    // As the hot-plug watcher would on a new port: the serial manager lists it again.
    if (Tr::DeviceManager* serial = Tr::DeviceTypes::instance()->getDeviceManager(Tr::SerialMIDITypeCode))
        serial->refresh(1);
    return jniHelpGetJString(env, Vesk::VString(terminals.back()->path.c_str()));
}

}  // extern "C"
