// The natives that find a preset, translator or action by index, while another thread changes
// the project as a project load or a second editor does: presets replaced, translators deleted.
// A look-up outside the project's structure lock reads a freed preset (AddressSanitizer), an
// announcement after the lock that follows the translator's owner meets a translator already
// detached (a null owner), and a count read after the load's hold races the next edit
// (ThreadSanitizer). The natives are called as the JVM calls them, with an environment that
// answers only that no exception is pending (nothing here raises one).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "actions/qxa_app_activation.h"
#include "actions/qxa_applescript.h"
#include "actions/qxa_executefile.h"
#include "actions/qxa_midi.h"
#include "actions/qxa_midi_port.h"
#include "actions/qxa_midi_router.h"
#include "actions/qxa_preset.h"
#include "actions/qxa_project.h"
#include "actions/qxa_serial.h"
#include "actions/qxa_timer.h"
#include "base/vinifile.h"
#include "com_vesk_qx_jni_AppleScriptAction.h"
#include "com_vesk_qx_jni_MIDI.h"
#include "com_vesk_qx_jni_QXAAppActivationJNI.h"
#include "com_vesk_qx_jni_QXAMIDIPortJNI.h"
#include "com_vesk_qx_jni_QXAMIDIRouterJNI.h"
#include "com_vesk_qx_jni_QXAPresetJNI.h"
#include "com_vesk_qx_jni_QXAProjectJNI.h"
#include "com_vesk_qx_jni_RulesJNI.h"
#include "com_vesk_qx_jni_SerialPortAction.h"
#include "com_vesk_qx_jni_TTransAction.h"
#include "com_vesk_qx_jni_TTransExecuteFileAction.h"
#include "com_vesk_qx_jni_TTransKeyAction.h"
#include "com_vesk_qx_jni_TTransMidiAction.h"
#include "com_vesk_qx_jni_TTransMouseAction.h"
#include "com_vesk_qx_jni_TTransMsg.h"
#include "com_vesk_qx_jni_TTransNoneAction.h"
#include "com_vesk_qx_jni_TTransTimerAction.h"
#include "com_vesk_qx_jni_TranslatorJNI.h"
#include "com_vesk_qx_jni_PresetJNI.h"
#include "engine/TrEngine.h"
#include "frontend/jni_action_edit.h"
#include "input/qxa_keystroke.h"
#include "input/qxa_mouse.h"
#include "model/TrNoneAction.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrRules.h"
#include "model/TrTransMsg.h"
#include "system/vclasses.h"
#include "tests/engine/master_fixture.h"
#include "tests/support/quiet_jni_env.h"

namespace {

using Vesk::VString;

JNIEnv* quietEnv() {
    static qxtest::QuietJniEnv quiet;
    return &quiet.env;
}

// One translator per action kind whose editor finds its action by index; the natives below
// address them by position.
std::vector<std::function<Tr::TTransAction*()>> actionMakers() {
    return {
        [] { return new Tr::TTransMidiAction(0); },
        [] { return new Tr::QXA_Preset(0, Tr::QXA_Preset::ptNext, VString(), Tr::TVarOrNumber()); },
        [] { return new Tr::QXA_MIDIPort(0); },
        [] { return new Tr::QXA_MIDIRouter(0); },
        [] { return new Tr::TTransTimerAction(0); },
        [] { return new Tr::TTransKeyAction(0); },
        [] { return new Tr::TTransMouseAction(0); },
        [] { return new Tr::SerialPortAction(0); },
        [] { return new Tr::AppleScriptAction(0, VString()); },
        [] { return new Tr::QXA_Project(0, Tr::QXA_Project::ptDisable); },
        [] { return new Tr::TTransExecuteFileAction(VString("/bin/true"), VString()); },
        [] { return new Tr::QXA_AppActivation(0, VString("App"), Tr::QXA_AppActivation::Activated); },
        [] { return new Tr::TTransNoneAction(0); },
    };
}

// Every nInit that finds an action by (preset, translator), each on the translator holding its
// kind (the order of actionMakers); the sum of the handles found not null.
int initEveryActionNative(int preset) {
    using Init = jlong (*)(int preset, int translator);
    const Init inits[] = {
        [](int p, int t) { return Java_com_vesk_qx_jni_TTransMidiAction_nInit(quietEnv(), nullptr, p, t, JNI_FALSE); },
        [](int p, int t) { return Java_com_vesk_qx_jni_QXAPresetJNI_nInit(quietEnv(), nullptr, p, t, 0); },
        [](int p, int t) { return Java_com_vesk_qx_jni_QXAMIDIPortJNI_nInit(quietEnv(), nullptr, p, t, JNI_FALSE); },
        [](int p, int t) { return Java_com_vesk_qx_jni_QXAMIDIRouterJNI_nInit(quietEnv(), nullptr, p, t, JNI_FALSE); },
        [](int p, int t) { return Java_com_vesk_qx_jni_TTransTimerAction_nInit(quietEnv(), nullptr, p, t, 0); },
        [](int p, int t) { return Java_com_vesk_qx_jni_TTransKeyAction_nInit(quietEnv(), nullptr, p, t, JNI_FALSE); },
        [](int p, int t) { return Java_com_vesk_qx_jni_TTransMouseAction_nInit(quietEnv(), nullptr, p, t, JNI_FALSE); },
        [](int p, int t) { return Java_com_vesk_qx_jni_SerialPortAction_nInit(quietEnv(), nullptr, p, t, 0, 0); },
        [](int p, int t) { return Java_com_vesk_qx_jni_AppleScriptAction_nInit(quietEnv(), nullptr, p, t, 0, 0); },
        [](int p, int t) { return Java_com_vesk_qx_jni_QXAProjectJNI_nInit(quietEnv(), nullptr, p, t, 0); },
        [](int p, int t) { return Java_com_vesk_qx_jni_TTransExecuteFileAction_nInit(quietEnv(), nullptr, p, t, 0); },
        [](int p, int t) { return Java_com_vesk_qx_jni_QXAAppActivationJNI_nInit(quietEnv(), nullptr, p, t, 0); },
        [](int p, int t) { return Java_com_vesk_qx_jni_TTransNoneAction_nInit(quietEnv(), nullptr, p, t, JNI_FALSE); },
    };
    int found = 0;
    int translator = 0;
    for (Init init : inits)
        found += init(preset, translator++) != 0;
    // Of any kind, and the translator itself.
    found += Java_com_vesk_qx_jni_TTransAction_nInit(quietEnv(), nullptr, preset, 0, JNI_FALSE) != 0;
    found += Java_com_vesk_qx_jni_TTransMsg_nInit(quietEnv(), nullptr, preset, 0) != 0;
    return found;
}

class JniLookupThreads : public qxtest::MasterFixture {
protected:
    void SetUp() override {
        MasterFixture::SetUp();
        Tr::TQXMaster::setInstanceForTesting(master);
        project()->AddPreset("Main");
        fillPreset(project()->GetPreset(0));
    }
    void TearDown() override {
        Tr::TQXMaster::setInstanceForTesting(nullptr);
        MasterFixture::TearDown();
        // AppleScript actions that went with the project armed the script's refresh, which
        // must not fire while the program ends.
        Tr::appleScriptCollector.stopRefreshTimerForTesting();
    }
    Tr::TPresetHandler* project() { return master->getEngine()->GetPresetHandler(); }

    static void fillPreset(Tr::TTransList* preset) {
        for (const auto& make : actionMakers()) {
            auto* translator = new Tr::TTransMsg();
            translator->CreateEmpty("t");
            Tr::TTransAction* action = make();
            action->init();
            translator->SetOutActionDirect(action, Tr::TTransMsg::rtDrop, 0);
            preset->Add(translator);
        }
    }
    // What a project load on the dispatcher thread does to the editor's preset: it goes, freed
    // with its translators and actions, and a new one takes its place.
    void replaceFirstPreset() {
        project()->DelPreset(0);
        project()->InsertPreset(0, "Main");
        fillPreset(project()->GetPreset(0));
    }

    // Runs change on another thread until it has run changes times and probe, called here
    // again and again meanwhile, has counted wanted successes (bounded by two minutes). The
    // faults shown here need a change to land inside a look-up's few instructions: it takes
    // thousands of rounds.
    void whileChanging(const std::function<void()>& change, const std::function<int()>& probe, int wanted,
                       int changes = 20000) {
        std::atomic<bool> stop{false};
        std::atomic<int> changed{0};
        std::thread changer([&] {
            while (!stop.load()) {
                change();
                changed.fetch_add(1);
            }
        });
        const unsigned deadline = Vesk::getMilliTime() + 120000;
        int successes = 0;
        while ((successes < wanted || changed.load() < changes) && Vesk::getMilliTime() < deadline)
            successes += probe();
        stop.store(true);
        changer.join();
        EXPECT_GE(successes, wanted);
        EXPECT_GE(changed.load(), changes);
    }
};

// Each action editor's nInit finds the translator's action, and reads its kind, while a project
// load replaces the preset: the look-up must not read the preset, translator or action freed.
TEST_F(JniLookupThreads, EveryActionNativeFindsItsActionWhileAProjectLoadReplacesThePreset) {
    whileChanging([&] { replaceFirstPreset(); }, [] { return initEveryActionNative(0); }, 2000, 3000);
}

// The natives that read or change a translator's rules, MIDI ports or key sequence by index
// while the preset is replaced.
TEST_F(JniLookupThreads, RuleAliasAndKeyNativesFindTheirTranslatorWhileAProjectLoadReplacesThePreset) {
    whileChanging([&] { replaceFirstPreset(); },
                  [] {
                      Java_com_vesk_qx_jni_RulesJNI_getRuleCount(quietEnv(), nullptr, 0, 0);
                      Java_com_vesk_qx_jni_MIDI_removeActionAliases(quietEnv(), nullptr, 0, 0, 0);
                      Java_com_vesk_qx_jni_TTransMidiAction_setDescription(quietEnv(), nullptr, 0, 0, JNI_FALSE, nullptr);
                      Java_com_vesk_qx_jni_TTransKeyAction_clearKeyTranslation(quietEnv(), nullptr, 0, 5, JNI_FALSE);
                      Java_com_vesk_qx_jni_TTransTimerAction_executeTimer(quietEnv(), nullptr, 0, 4, 0, 1);
                      // Whole while the preset is in place, none while it is being replaced.
                      const int count = Java_com_vesk_qx_jni_TranslatorJNI_getTranslatorCount(quietEnv(), nullptr, 0);
                      return count == static_cast<int>(actionMakers().size()) ? 1 : 0;
                  },
                  200, 1000);
}

// An action editor's change is announced after the lock; meanwhile another editor deletes the
// translator. The announcement must name the project and preset found under the lock, never
// follow the translator's owner (null once it is detached).
TEST_F(JniLookupThreads, AnActionEditAnnouncedWhileAnotherEditorDeletesTheTranslator) {
    const int kinds = static_cast<int>(actionMakers().size());
    whileChanging(
        [&] {
            Java_com_vesk_qx_jni_TranslatorJNI_deleteTranslator(quietEnv(), nullptr, 0, 0);
            auto* translator = new Tr::TTransMsg();
            translator->CreateEmpty("t");
            translator->SetOutActionDirect(new Tr::TTransMidiAction(0), Tr::TTransMsg::rtDrop, 0);
            Tr::TTransList* preset = project()->GetPreset(0);
            preset->Insert(0, translator);
            // Kept from growing: one new translator for each one deleted.
            ASSERT_EQ(preset->GetCount(), kinds);
        },
        [] {
            Tr::TTransAction* edited = Tr::jniEditAction(
                0, 0, 0, Tr::ttProject, [] { return new Tr::QXA_Project(0, Tr::QXA_Project::ptDisable); },
                [](Tr::TTransAction&, bool) {}, false);
            return edited != nullptr ? 1 : 0;
        },
        2000);
}

// A project load's result, the number of presets it left, is taken while it still holds the
// structure lock: another editor deleting a preset right after must not race it.
TEST_F(JniLookupThreads, AProjectLoadCountsItsPresetsWhileAnEditorDeletesOne) {
    int wrongCounts = 0;
    whileChanging(
        [&] { Java_com_vesk_qx_jni_PresetJNI_deletePreset(quietEnv(), nullptr, 0); },
        [&] {
            // A load takes its sections out of the file it reads: a new one each time.
            Vesk::VIniFile ini(path("p.vqxp").c_str());
            ini.setString("Project", "Version", "2");
            for (int i = 0; i < 3; ++i)
                ini.setString(VString::format("Preset.%d", i).c_str(), "Name", VString::format("P%d", i));
            // The three presets it read: an editor's delete comes only after the count.
            wrongCounts += project()->LoadFromIni(ini, nullptr, 0, 0) != 3;
            return 1;
        },
        200, 2000);
    EXPECT_EQ(wrongCounts, 0);
}

}  // namespace
