// The MIDI, MIDI port, MIDI router and mouse action natives beside the threads that change the same
// project: a project load (the dispatcher's execute-file action) replaces the presets, and the
// project's listeners read the project on threads of their own when told of a change. The
// natives are called as the JVM would call them, with an environment that has no pending
// exception.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "com_vesk_qx_jni_QXAMIDIPortJNI.h"
#include "com_vesk_qx_jni_QXAMIDIRouterJNI.h"
#include "com_vesk_qx_jni_TTransMidiAction.h"
#include "com_vesk_qx_jni_TTransMouseAction.h"
#include "actions/qxa_midi.h"
#include "actions/qxa_midi_capture.h"
#include "engine/TrEngine.h"
#include "frontend/qx_highlevel.h"
#include "model/TrNoneAction.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"
#include "tests/engine/master_fixture.h"
#include "tests/support/fresh_process.h"
#include "tests/support/quiet_jni_env.h"

namespace {

// Each native changes the action of translator 0.0 from numbers only.
struct ActionNative {
    const char* name;
    std::function<void(JNIEnv*)> call;
};

const std::vector<ActionNative>& actionNatives()
{
    static const std::vector<ActionNative> natives = {
        {"MIDI port, incoming",
         [](JNIEnv* env) { Java_com_vesk_qx_jni_QXAMIDIPortJNI_nSetIncomingAction(env, nullptr, 0, 0, 0, 1, -1); }},
        {"MIDI port, outgoing",
         [](JNIEnv* env) {
             Java_com_vesk_qx_jni_QXAMIDIPortJNI_nSetOutgoingAction(env, nullptr, 0, 0, 0, 1, -1, nullptr);
         }},
        {"MIDI router",
         [](JNIEnv* env) { Java_com_vesk_qx_jni_QXAMIDIRouterJNI_nSetOutgoingAction(env, nullptr, 0, 0, 0, 1, -1, -1); }},
        {"simple MIDI",
         [](JNIEnv* env) {
             Java_com_vesk_qx_jni_TTransMidiAction_nCreateSimpleMIDIAction(env, nullptr, 0, 0, JNI_TRUE, 1, nullptr,
                                                                           nullptr, nullptr, 0, 0, 0, nullptr,
                                                                           nullptr, nullptr);
         }},
        // The mouse action's editor changes translators the same way.
        {"mouse",
         [](JNIEnv* env) {
             Java_com_vesk_qx_jni_TTransMouseAction_nCreateTranslation(env, nullptr, 0, 0, JNI_FALSE, 0, 0, JNI_FALSE,
                                                                       10, JNI_FALSE, 20, 0, JNI_FALSE, 0);
         }},
    };
    return natives;
}

class MidiActionNativesThreads : public qxtest::MasterFixture {
protected:
    void SetUp() override
    {
        MasterFixture::SetUp();
        Tr::TQXMaster::setInstanceForTesting(master);
        Tr::getQXHighLevel();
        addTranslatorPreset();
    }
    void TearDown() override
    {
        Tr::TQXMaster::setInstanceForTesting(nullptr);
        MasterFixture::TearDown();
    }
    Tr::TPresetHandler* project() { return master->getEngine()->GetPresetHandler(); }
    void addTranslatorPreset()
    {
        project()->AddPreset("Main");
        auto* translator = new Tr::TTransMsg();
        translator->CreateEmpty("learned");
        auto* out = new Tr::TTransNoneAction(0);
        out->init();
        translator->SetOutActionDirect(out, Tr::TTransMsg::rtDrop, 0);
        project()->GetPreset(0)->Add(translator);
    }
    qxtest::QuietJniEnv jni;
};

// A project load on another thread deletes the preset and translator as soon as nobody holds
// the structure lock: a native that found the translator before taking the lock would change a
// freed translator (AddressSanitizer: a use after free).
TEST_F(MidiActionNativesThreads, EditsWhileAnotherThreadReplacesThePresetNeverTouchAFreedTranslator)
{
    for (const ActionNative& native : actionNatives()) {
        SCOPED_TRACE(native.name);
        std::atomic<bool> stop{false};
        std::atomic<int> replaced{0};
        std::thread loader([&] {
            while (!stop.load()) {
                project()->DelPreset(0);
                addTranslatorPreset();
                replaced.fetch_add(1);
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int round = 0;
             round < 2000 || (replaced.load() < 200 && std::chrono::steady_clock::now() < deadline); ++round)
            native.call(&jni.env);
        stop.store(true);
        loader.join();
        EXPECT_GE(replaced.load(), 200) << "the preset was hardly replaced beside the edits";
    }
}

// A project listener that, when told of a changed action, needs another thread to read the
// project (as the engine's and the hook's work does): told under the structure lock held for
// writing, that reader could never enter.
class ReaderOnAnotherThread : public Tr::TProjectRawListener {
public:
    void OnProjectLoaded(Tr::TPresetHandler*) override {}
    void OnProjectClosed(Tr::TPresetHandler*) override {}
    void OnProjectPropertyChange(Tr::TPresetHandler*) override {}
    void OnProjectPresetListChange(Tr::TPresetHandler*) override {}
    void OnPresetActiveChange(Tr::TPresetHandler*, Tr::TTransList*, int) override {}
    void OnPresetPropertyChange(Tr::TPresetHandler*, Tr::TTransList*) override {}
    void OnPresetTranslatorListChange(Tr::TPresetHandler*, Tr::TTransList*) override {}
    void OnTranslatorActionChange(Tr::TPresetHandler* project, Tr::TTransList*, Tr::TTransMsg*) override
    {
        told.fetch_add(1);
        auto entered = std::make_shared<std::promise<void>>();
        std::future<void> in = entered->get_future();
        readers.emplace_back([project, entered] {
            Tr::TStructureReadLock hold(project);
            entered->set_value();
        });
        // Not waited for without a bound: a reader shut out by the lock gets in only once the
        // native has released it, after this call.
        if (in.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            blocked.fetch_add(1);
    }
    // Called on the test's thread once no native runs any more.
    void joinReaders()
    {
        for (std::thread& reader : readers)
            reader.join();
        readers.clear();
    }
    std::vector<std::thread> readers;  // the test's thread only: the natives run there
    std::atomic<int> told{0};
    std::atomic<int> blocked{0};
};

TEST_F(MidiActionNativesThreads, ListenersAreToldOfAnEditOnlyAfterTheStructureLockIsReleased)
{
    ReaderOnAnotherThread listener;
    Tr::RegisterGlobalPresetChangeListener(&listener);
    for (const ActionNative& native : actionNatives()) {
        SCOPED_TRACE(native.name);
        // A translator without the action's type, so the edit installs a new one.
        Tr::TTransMsg* translator = project()->GetPreset(0)->GetTransMsg(0);
        translator->FreeInAction(0);
        auto* none = new Tr::TTransNoneAction(0);
        none->init();
        translator->SetOutActionDirect(none, Tr::TTransMsg::rtDrop, 0);
        const int before = listener.told.load();
        native.call(&jni.env);
        EXPECT_GT(listener.told.load(), before) << "the edit was not announced";
    }
    Tr::UnregisterGlobalPresetChangeListener(&listener);
    listener.joinReaders();
    EXPECT_EQ(listener.blocked.load(), 0);
}

}  // namespace

namespace {

// MIDI learn posts its records into the facade's queue from the MIDI threads. A message that
// arrives while no facade exists (before the front end made it, or after the shutdown registry
// deleted it) is dropped: a MIDI thread never makes a facade of its own.
TEST(MidiActionNatives, MidiLearnWithoutAFacadeMakesNoneOnTheMidiThread)
{
    qxtest::inFreshProcess([] {
        Java_com_vesk_qx_jni_TTransMidiAction_nStartCapture(nullptr, nullptr);
        Tr::MIDICapture* capture = Tr::MIDICapture::get(0);
        ASSERT_NE(capture, nullptr);
        const unsigned char noteOn[] = {0x90, 60, 100};
        Tr::MIDIMessage message;
        message.data = noteOn;
        message.length = 3;
        int cont = 1;
        capture->onMIDIMessage(nullptr, message, cont);
        EXPECT_EQ(Tr::QXHighLevel::isInstanceAllocated(), 0);
        EXPECT_EQ(capture->getCapturedCount(), 0);
        Java_com_vesk_qx_jni_TTransMidiAction_nCloseCapture(nullptr, nullptr);
    });
}

}  // namespace
