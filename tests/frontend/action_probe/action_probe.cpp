// The natives of com.vesk.qx.test.ActionProbe (see ActionProbe.java). Linked against libqx.so,
// not the static library, so that the master, the device managers and the platform stand-ins
// it reaches are the very ones the natives under test use.
#include "com_vesk_qx_test_ActionProbe.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "actions/qxa_app_activation.h"
#include "actions/qxa_applescript.h"
#include "actions/qxa_executefile.h"
#include "actions/qxa_midi.h"
#include "actions/qxa_preset.h"
#include "actions/qxa_project.h"
#include "actions/qxa_serial.h"
#include "actions/qxa_timer.h"
#include "base/vinifile.h"
#include "engine/QXMaster.h"
#include "engine/TrEngine.h"
#include "frontend/jni_help.h"
#include "midi/serialport.h"
#include "model/TrNoneAction.h"
#include "model/TrParams.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"
#include "platform/input_events.h"
#include "platform/running_apps.h"
#include "platform/script_component.h"
#include "platform/serial_ports.h"
#include "tests/support/input_monitors.h"

using Vesk::VString;

namespace {

Tr::DeviceManager* serialManager() {
    return Tr::DeviceTypes::instance()->getDeviceManager(Tr::SerialPortTypeCode);
}

void addTranslator(Tr::TTransList* preset, const char* name, Tr::TTransAction* in, Tr::TTransAction* out) {
    auto* translator = new Tr::TTransMsg;
    translator->MakeDefaultOptions();
    translator->SetName(VString(name));
    translator->SetInActionDirect(in, Tr::TTransMsg::rtDrop, 0);
    translator->SetOutActionDirect(out, Tr::TTransMsg::rtDrop, 0);
    preset->Add(translator);
}

Tr::SerialPortAction* serialAction(int incoming, const char* alias, Tr::SerialPortAction::Type type, const char* data) {
    auto* action = new Tr::SerialPortAction(incoming);
    action->init();
    action->setDataString(type, VString(data), nullptr);
    action->setSerialPortAlias(serialManager()->getOrCreateAlias(VString(alias)));
    return action;
}

// The pseudo-terminals by slave path: the master side's descriptor.
std::mutex terminalLock;
std::map<std::string, int> terminals;

int terminalMaster(const std::string& path) {
    std::lock_guard<std::mutex> hold(terminalLock);
    auto it = terminals.find(path);
    return it == terminals.end() ? -1 : it->second;
}

std::string pathOf(JNIEnv* env, jstring text) {
    return std::string(jniHelpGetString(env, text).c_str());
}

}  // namespace

extern "C" {

// Preset 0 "Actions", translators by index:
//  0 timer trigger "Beat" -> start "Beat": initial delay 60000, repeat delay gb, 3 repetitions
//  1 none -> kill "beat"          2 none -> kill "Alarm"
//  3 preset "activate named Second" -> preset "only numbered ga"
//  4 project "opened" -> project "enable"
//  5 none -> execute file "/usr/bin/true" with "-a b"
//  6 application "Term*" deactivated -> activate "Finder.app"
//  7 none -> AppleScript "addUp" with the parameters ga, zz
//  8 none -> MIDI 90 3C 7F        9 serial in on "Capture A" -> none
// 10 serial in on "Capture B" -> serial out "0x48 0x69" on "Capture A"
// 11 none -> serial out on "Nowhere" (an alias never assigned)
// 12 none -> none
// Preset 1 "Second": no translators.
JNIEXPORT jboolean JNICALL Java_com_vesk_qx_test_ActionProbe_writeProject(JNIEnv* env, jclass, jstring file) {
    const VString path = jniHelpGetString(env, file);
    Tr::TGlobalTranslateParams params;
    Tr::TPresetHandler project(&params, nullptr);
    project.AddPreset("Actions");
    project.AddPreset("Second");
    Tr::TTransList* preset = project.GetPreset(0);
    using Tr::TVarOrNumber;
    const TVarOrNumber gb(TVarOrNumber::Variable, Tr::TVariables_getIndex("gb"));
    const TVarOrNumber ga(TVarOrNumber::Variable, Tr::TVariables_getIndex("ga"));
    addTranslator(preset, "Timer", new Tr::TTransTimerAction(1, "Beat", Tr::ttTimerTrigger),
                  new Tr::TTransTimerAction(0, "Beat", Tr::ttStartTimer, TVarOrNumber(60000), gb, TVarOrNumber(3)));
    addTranslator(preset, "Kill beat", new Tr::TTransNoneAction(1),
                  new Tr::TTransTimerAction(0, "beat", Tr::ttKillTimer));
    addTranslator(preset, "Kill alarm", new Tr::TTransNoneAction(1),
                  new Tr::TTransTimerAction(0, "Alarm", Tr::ttKillTimer));
    addTranslator(preset, "Preset", new Tr::QXA_Preset(1, Tr::QXA_Preset::ptActivateNamed, "Second", TVarOrNumber()),
                  new Tr::QXA_Preset(0, Tr::QXA_Preset::ptOnlyNumbered, VString(), ga));
    addTranslator(preset, "Project", new Tr::QXA_Project(1, Tr::QXA_Project::ptOpened),
                  new Tr::QXA_Project(0, Tr::QXA_Project::ptEnable));
    addTranslator(preset, "Execute", new Tr::TTransNoneAction(1),
                  new Tr::TTransExecuteFileAction("/usr/bin/true", "-a b"));
    addTranslator(preset, "Application", new Tr::QXA_AppActivation(1, "Term*", Tr::QXA_AppActivation::Deactivated),
                  new Tr::QXA_AppActivation(0, "Finder.app", Tr::QXA_AppActivation::Activated));
    auto* script = new Tr::AppleScriptAction(0, "return a + b");
    script->setScriptName("addUp");
    script->setParams("ga, zz");
    addTranslator(preset, "Script", new Tr::TTransNoneAction(1), script);
    auto* midi = new Tr::TTransMidiAction(0);
    Tr::TranslatorLoadParams load;
    midi->setRawMIDI("90 3C 7F", load);
    addTranslator(preset, "MIDI", new Tr::TTransNoneAction(1), midi);
    addTranslator(preset, "Serial A", serialAction(1, "Capture A", Tr::SerialPortAction::Hexdump, "00"),
                  new Tr::TTransNoneAction(0));
    addTranslator(preset, "Serial B", serialAction(1, "Capture B", Tr::SerialPortAction::Hexdump, "00"),
                  serialAction(0, "Capture A", Tr::SerialPortAction::Numbers, "0x48 0x69"));
    addTranslator(preset, "Unassigned", new Tr::TTransNoneAction(1),
                  serialAction(0, "Nowhere", Tr::SerialPortAction::Numbers, "0x01"));
    addTranslator(preset, "Empty", new Tr::TTransNoneAction(1), new Tr::TTransNoneAction(0));
    Vesk::VIniFile ini(path);
    project.SaveToIni(ini, nullptr, 1);
    return jniHelpToJBoolean(ini.save());
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_test_ActionProbe_loadProject(JNIEnv* env, jclass, jstring file) {
    const VString path = jniHelpGetString(env, file);
    Tr::TQXMaster* master = Tr::GetQXMaster();
    master->SetProjectFilename(path, 1);
    return jniHelpToJBoolean(master->LoadProject(0, VString(), 1, 0, VString()));
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_test_ActionProbe_openTerminal(JNIEnv* env, jclass, jstring aliasName) {
    const VString alias = jniHelpGetString(env, aliasName);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        return nullptr;
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        ::close(master);
        return nullptr;
    }
    const std::string path = ptsname(master);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    {
        std::lock_guard<std::mutex> hold(terminalLock);
        terminals[path] = master;
    }
    qxplatform::serialPortIncludeSystemForTesting(false);
    qxplatform::serialPortAddForTesting(path);
    Tr::DeviceManager* manager = serialManager();
    manager->refresh(1);
    Tr::Device* aliasDevice = manager->getOrCreateAlias(alias);
    if (!aliasDevice || !aliasDevice->setAssignedDevice(VString(path.c_str())))
        return nullptr;
    return jniHelpGetJString(env, VString(path.c_str()));
}

JNIEXPORT jlong JNICALL Java_com_vesk_qx_test_ActionProbe_device(JNIEnv* env, jclass, jstring name) {
    Tr::Device* device = serialManager()->getDevice(jniHelpGetString(env, name), 1, 1, 0);
    return static_cast<jlong>(reinterpret_cast<intptr_t>(device));
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_test_ActionProbe_isPortOpen(JNIEnv* env, jclass, jstring name) {
    Tr::SerialPort* port = Tr::SerialPort::cast(serialManager()->getDevice(jniHelpGetString(env, name), 1, 0, 0));
    return jniHelpToJBoolean(port && port->isPortOpen());
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_test_ActionProbe_sendToPort(JNIEnv* env, jclass, jstring name,
                                                                        jbyteArray bytes) {
    const int master = terminalMaster(pathOf(env, name));
    const jsize count = env->GetArrayLength(bytes);
    std::vector<jbyte> data(static_cast<size_t>(count));
    env->GetByteArrayRegion(bytes, 0, count, data.data());
    return jniHelpToJBoolean(master >= 0 && ::write(master, data.data(), data.size()) == static_cast<ssize_t>(count));
}

JNIEXPORT jbyteArray JNICALL Java_com_vesk_qx_test_ActionProbe_receiveFromPort(JNIEnv* env, jclass, jstring name,
                                                                               jint count) {
    const int master = terminalMaster(pathOf(env, name));
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (master >= 0 && got.size() < static_cast<size_t>(count) && std::chrono::steady_clock::now() < end) {
        char buffer[256];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, static_cast<size_t>(n));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    jbyteArray result = env->NewByteArray(static_cast<jsize>(got.size()));
    if (result)
        env->SetByteArrayRegion(result, 0, static_cast<jsize>(got.size()), reinterpret_cast<const jbyte*>(got.data()));
    return result;
}

JNIEXPORT void JNICALL Java_com_vesk_qx_test_ActionProbe_closeTerminals(JNIEnv*, jclass) {
    std::lock_guard<std::mutex> hold(terminalLock);
    for (const auto& terminal : terminals) {
        qxplatform::serialPortRemoveForTesting(terminal.first);
        ::close(terminal.second);
    }
    terminals.clear();
    serialManager()->refresh(1);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_test_ActionProbe_timerState(JNIEnv* env, jclass, jstring name) {
    auto* manager = static_cast<Tr::TTTManager*>(Tr::GetTransTimerManager());
    const unsigned id = manager->MapNameToID(jniHelpGetString(env, name), 0);
    return jniHelpGetJString(env, id ? manager->describeForTesting(id) : VString());
}

JNIEXPORT void JNICALL Java_com_vesk_qx_test_ActionProbe_setGlobal(JNIEnv* env, jclass, jstring name, jint value) {
    Tr::TTransEngine* engine = Tr::QXJNIUtil::getEngine();
    if (engine)
        Tr::SetVariable(Tr::TVariables_getIndex(jniHelpGetString(env, name)), value, nullptr,
                        engine->GetGlobalParams()->globals);
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_test_ActionProbe_getGlobal(JNIEnv* env, jclass, jstring name) {
    Tr::TTransEngine* engine = Tr::QXJNIUtil::getEngine();
    if (!engine)
        return 0;
    return Tr::GetVariable(Tr::TVariables_getIndex(jniHelpGetString(env, name)), nullptr,
                           engine->GetGlobalParams()->globals);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_test_ActionProbe_setRunningApplications(JNIEnv* env, jclass,
                                                                                jobjectArray bundlePaths) {
    Vesk::VStringList paths;
    jniHelpJArrayToList(env, bundlePaths, paths);
    std::vector<qxplatform::RunningApp> apps;
    for (int i = 0; i < paths.getCount(); ++i)
        apps.push_back({100 + i, paths[i].c_str()});
    qxplatform::setRunningApplicationsForTesting(apps);
}

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_test_ActionProbe_scriptCalls(JNIEnv* env, jclass) {
    Vesk::VStringList calls;
    for (const auto& call : qxplatform::scriptCallsForTesting()) {
        std::string text = call.handler + "(";
        for (size_t i = 0; i < call.arguments.size(); ++i)
            text += (i ? "," : "") + std::to_string(call.arguments[i]);
        calls.add(VString((text + ")").c_str()));
    }
    return jniHelpListToJArray(env, calls);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_test_ActionProbe_resetScripts(JNIEnv*, jclass) {
    qxplatform::resetScriptComponentForTesting();
}

JNIEXPORT void JNICALL Java_com_vesk_qx_test_ActionProbe_failHandler(JNIEnv* env, jclass, jstring handler,
                                                                     jint number, jstring message) {
    qxplatform::failScriptHandlerForTesting(jniHelpGetString(env, handler).c_str(), number,
                                            jniHelpGetString(env, message).c_str());
}

JNIEXPORT void JNICALL Java_com_vesk_qx_test_ActionProbe_pushKey(JNIEnv*, jclass, jint macKeyCode, jboolean down,
                                                                 jchar character) {
    qxplatform::InputEvent event;
    event.type = down ? qxplatform::kKeyDown : qxplatform::kKeyUp;
    event.keyKind = down ? qxplatform::kRawKeyDown : qxplatform::kRawKeyUp;
    event.keyCode = static_cast<unsigned>(macKeyCode);
    event.unicode = character;
    qxplatform::pushInputEventForTesting(event);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_test_ActionProbe_waitForCaptureIdle(JNIEnv*, jclass) {
    return jniHelpToJBoolean(qxplatform::waitForCaptureIdleForTesting());
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_test_ActionProbe_waitForKeyCapture(JNIEnv*, jclass) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (qxtest::inputMonitorsWatch(qxtest::kKeyEventTypes))
            return JNI_TRUE;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return JNI_FALSE;
}

}  // extern "C"
