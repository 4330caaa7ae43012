// The action natives' edits against a running engine: while one thread hands project events
// to the engine, which matches them against a translator's incoming action (and queues its
// outgoing one to the dispatcher), the front end's thread keeps replacing or changing that
// action. Run under ThreadSanitizer and AddressSanitizer.
#include "frontend/jni_action_edit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "actions/qxa_app_activation.h"
#include "actions/qxa_applescript.h"
#include "actions/qxa_executefile.h"
#include "actions/qxa_midi_port.h"
#include "actions/qxa_midi_router.h"
#include "actions/qxa_preset.h"
#include "actions/qxa_project.h"
#include "engine/QXMaster.h"
#include "engine/TrEngine.h"
#include "midi/MidiAliasManager.h"
#include "midi/MidiRouter.h"
#include "model/TrNoneAction.h"
#include "model/TrParams.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"
#include "platform/running_apps.h"
#include "system/vclasses.h"
#include "tests/engine/master_fixture.h"

namespace {

class ActionEditThreads : public qxtest::MasterFixture {
protected:
    void SetUp() override {
        MasterFixture::SetUp();
        Tr::TQXMaster::setInstanceForTesting(master);
        Tr::TPresetHandler* project = master->getEngine()->GetPresetHandler();
        project->AddPreset("Main");
        auto* translator = new Tr::TTransMsg;
        translator->MakeDefaultOptions();
        translator->SetInActionDirect(new Tr::QXA_Project(1, Tr::QXA_Project::ptOpened), Tr::TTransMsg::rtDrop, 0);
        translator->SetOutActionDirect(new Tr::TTransNoneAction(0), Tr::TTransMsg::rtDrop, 0);
        project->GetPreset(0)->Add(translator);
    }
    void TearDown() override {
        qxplatform::resetRunningApplicationsForTesting();
        Tr::TQXMaster::setInstanceForTesting(nullptr);
        MasterFixture::TearDown();
        // AppleScript actions that went with the project armed the script's refresh, which
        // must not fire while the program ends.
        Tr::appleScriptCollector.stopRefreshTimerForTesting();
    }
};

// One project event "opened", as the engine receives it.
void sendProjectOpened(Tr::TTransEngine* engine) {
    Tr::TIncomingActionParams params;
    Tr::ClearIncomingActionParams(params);
    params.key.invalidate();
    params.type = Tr::ttProject;
    params.context = 1;
    params.value1 = Tr::QXA_Project::ptOpened;
    engine->HandleIncomingAction(params);
}

}  // namespace

// The application-activation action runs on the dispatcher thread without the structure lock
// (it may take long); the editor changes its application name in place, under the lock held
// for writing. The run must not read the name while the editor replaces it.
TEST_F(ActionEditThreads, EditingAnActivationInPlaceWhileTheDispatcherRunsIt) {
    qxplatform::setRunningApplicationsForTesting(
        {{71, "/Applications/Alpha Application With A Long Name.app"},
         {72, "/Applications/Beta Application With A Long Name.app"}});
    const char* const names[] = {"Alpha Application With A Long Name.app", "Beta Application With A Long Name.app"};
    Tr::TTransEngine* engine = master->getEngine();
    engine->GetGlobalParams()->setEnabled(1);
    Tr::TTransMsg* translator = engine->GetPresetHandler()->GetPreset(0)->GetTransMsg(0);
    {
        Tr::TStructureWriteLock hold(engine->GetPresetHandler());
        translator->SetOutActionDirect(new Tr::QXA_AppActivation(0, names[0], Tr::QXA_AppActivation::Activated),
                                       Tr::TTransMsg::rtDrop, 0);
    }
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        while (!stop.load()) {
            sendProjectOpened(engine);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    auto activations = [] { return qxplatform::activationRequestsForTesting().size(); };
    const unsigned deadline = Vesk::getMilliTime() + 120000;
    int edits = 0;
    for (; edits < 2000 || (activations() < 200 && Vesk::getMilliTime() < deadline); ++edits) {
        const char* name = names[edits % 2];
        Tr::TTransAction* action = Tr::jniEditAction(
            0, 0, 0, Tr::ttActiveApplication, [&] { return new Tr::QXA_AppActivation(0, name, 0); },
            [&](Tr::TTransAction& edited, bool fresh) {
                EXPECT_FALSE(fresh);
                static_cast<Tr::QXA_AppActivation&>(edited).setAppName(name);
            });
        ASSERT_NE(action, nullptr);
    }
    stop.store(true);
    feeder.join();
    EXPECT_GE(activations(), 200u);
    // Every activation went to one of the two applications, never to a torn name's.
    for (const auto& request : qxplatform::activationRequestsForTesting())
        EXPECT_TRUE(request.pid == 71 || request.pid == 72) << request.pid;
}

// A project load on another thread (the dispatcher's execute-file action, a later start's
// command line) deletes every preset and translator as soon as an edit releases the structure
// lock; the edit then tells the project's listeners about the translator it changed, which must
// not have been freed meanwhile.
TEST_F(ActionEditThreads, EditingWhileAnotherThreadReplacesTheProjectsPresets) {
    Tr::TPresetHandler* project = master->getEngine()->GetPresetHandler();
    std::atomic<bool> stop{false};
    std::atomic<int> reloads{0};
    std::thread loader([&] {
        while (!stop.load()) {
            project->Close();
            project->AddPreset("Main");
            auto* translator = new Tr::TTransMsg;
            translator->MakeDefaultOptions();
            translator->SetInActionDirect(new Tr::QXA_Project(1, Tr::QXA_Project::ptOpened), Tr::TTransMsg::rtDrop, 0);
            {
                Tr::TStructureWriteLock hold(project);
                project->GetPreset(0)->Add(translator);
            }
            reloads.fetch_add(1);
        }
    });
    // The editor finds the translator only between a reload's add and the next close: on two
    // loaded cores that can be a few times a second. Enough edits must meet a reload, with a
    // bound of two minutes.
    const unsigned deadline = Vesk::getMilliTime() + 120000;
    int found = 0;
    for (int edits = 0; edits < 20000 || ((reloads.load() < 200 || found < 50) && Vesk::getMilliTime() < deadline);
         ++edits) {
        const auto type = edits % 2 ? Tr::QXA_Project::ptOpened : Tr::QXA_Project::ptClosed;
        if (Tr::jniEditAction(
                0, 0, 1, Tr::ttProject, [&] { return new Tr::QXA_Project(1, type); },
                [&](Tr::TTransAction& edited, bool) { static_cast<Tr::QXA_Project&>(edited).setType(type); }))
            ++found;
    }
    stop.store(true);
    loader.join();
    EXPECT_GE(reloads.load(), 200);
    EXPECT_GE(found, 50);
}

// Every edit replaces the action (a new one each time, the old one deleted): an engine that
// matched the old one without the structure lock would read freed memory.
TEST_F(ActionEditThreads, ReplacingAnActionWhileTheEngineMatchesIt) {
    Tr::TTransEngine* engine = master->getEngine();
    std::atomic<bool> stop{false};
    std::atomic<int> events{0};
    std::thread feeder([&] {
        while (!stop.load()) {
            Tr::TIncomingActionParams params;
            Tr::ClearIncomingActionParams(params);
            params.key.invalidate();
            params.type = Tr::ttProject;
            params.context = 1;
            params.value1 = events.load() % 2 ? Tr::QXA_Project::ptOpened : Tr::QXA_Project::ptClosed;
            engine->HandleIncomingAction(params);
            events.fetch_add(1);
        }
    });
    int edits = 0;
    for (; edits < 2000 || events.load() < 200; ++edits) {
        const auto type = edits % 2 ? Tr::QXA_Project::ptOpened : Tr::QXA_Project::ptClosed;
        Tr::TTransAction* action = Tr::jniEditAction(
            0, 0, 1, Tr::ttProject, [&] { return new Tr::QXA_Project(1, type); },
            [&](Tr::TTransAction& made, bool fresh) {
                EXPECT_TRUE(fresh);
                static_cast<Tr::QXA_Project&>(made).setType(type);
            },
            false);
        ASSERT_NE(action, nullptr);
        if (edits % 64 == 0)
            std::this_thread::yield();
    }
    stop.store(true);
    feeder.join();
    Tr::TTransMsg* translator = master->getEngine()->GetPresetHandler()->GetPreset(0)->GetTransMsg(0);
    auto* last = static_cast<Tr::QXA_Project*>(translator->GetActionIfType(1, Tr::ttProject));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->getType(), (edits - 1) % 2 ? Tr::QXA_Project::ptOpened : Tr::QXA_Project::ptClosed);
}

namespace {

// One kind of outgoing action that needs the set-up changing context: the dispatcher runs it
// without the structure lock. make builds it with one of two settings, set switches an
// installed one to a setting in place, as the kind's native does.
struct UnlockedKind {
    const char* name;
    Tr::TTransType type;
    std::function<Tr::TTransAction*(int setting)> make;
    std::function<void(Tr::TTransAction& action, int setting)> set;
};

// Settings whose texts live in blocks of their own, so that a run reading a replaced one reads
// freed memory; each run leaves things as the next one of its kind expects (no program starts,
// no project loads, no preset of the test's project switches off).
std::vector<UnlockedKind> unlockedKinds(const std::string& folder) {
    using Tr::TTransAction;
    // Long: a run that reads a replaced text reads it long enough for the edit to free it.
    static const std::string longTexts[] = {"first " + std::string(20000, 'a'), "second " + std::string(30000, 'b')};
    static const char* const texts[] = {longTexts[0].c_str(), longTexts[1].c_str()};
    Tr::MIDIAliasManager* aliases = Tr::MIDIAliasManager::instance();
    Tr::MIDIAlias* port = aliases->getAliasByName("Unlocked run port", Tr::aliasTypeMidiOut, 1);
    Tr::MIDIAlias* source = aliases->getAliasByName("Unlocked run source", Tr::aliasTypeMidiIn, 1);
    Tr::MIDIAlias* target = aliases->getAliasByName("Unlocked run target", Tr::aliasTypeMidiOut, 1);
    const std::string files[] = {folder + "/missing first project.vqxp", folder + "/missing other project.vqxp"};
    auto routerOperation = [](int setting) {
        return setting ? Tr::QXA_MIDIRouter::RemoveRoute : Tr::QXA_MIDIRouter::AddRoute;
    };
    return {
        {"preset", Tr::ttPreset,
         [](int s) -> TTransAction* { return new Tr::QXA_Preset(0, Tr::QXA_Preset::ptActivateNamed, texts[s], 0); },
         [](TTransAction& a, int s) {
             static_cast<Tr::QXA_Preset&>(a).set(Tr::QXA_Preset::ptActivateNamed, texts[s], 0);
         }},
        {"MIDI port", Tr::ttMidiPort,
         [=](int s) -> TTransAction* { return new Tr::QXA_MIDIPort(Tr::QXA_MIDIPort::Assign, port, texts[s]); },
         [=](TTransAction& a, int s) {
             static_cast<Tr::QXA_MIDIPort&>(a).setOutgoing(Tr::QXA_MIDIPort::Assign, port, texts[s]);
         }},
        {"MIDI router", Tr::ttMidiRouter,
         [=](int s) -> TTransAction* { return new Tr::QXA_MIDIRouter(routerOperation(s), source, target); },
         [=](TTransAction& a, int s) {
             static_cast<Tr::QXA_MIDIRouter&>(a).setOutgoing(routerOperation(s), source, target);
         }},
        {"execute file", Tr::ttExecute,
         [=](int s) -> TTransAction* { return new Tr::TTransExecuteFileAction(files[s].c_str(), texts[s]); },
         [=](TTransAction& a, int s) {
             auto& file = static_cast<Tr::TTransExecuteFileAction&>(a);
             file.SetFilename(files[s].c_str());
             file.SetParams(texts[s]);
         }},
        {"AppleScript", Tr::ttAppleScript,
         [](int s) -> TTransAction* { return new Tr::AppleScriptAction(0, texts[s]); },
         [](TTransAction& a, int s) {
             auto& script = static_cast<Tr::AppleScriptAction&>(a);
             script.setScript(texts[s]);
             script.setParams(s ? "oo, pp" : "qq");
         }},
        {"application activation", Tr::ttActiveApplication,
         [](int s) -> TTransAction* { return new Tr::QXA_AppActivation(0, texts[s], Tr::QXA_AppActivation::Activated); },
         [](TTransAction& a, int s) { static_cast<Tr::QXA_AppActivation&>(a).setAppName(texts[s]); }},
    };
}

// Counts the outgoing actions the dispatcher has run (it reports each run's activity, also
// none).
class DispatcherRuns : public Tr::TShowEventsListener {
public:
    explicit DispatcherRuns(Tr::TTransEngine* engine) : m_engine(engine), m_dispatcher(engine->getRuntimeDispatcher()) {
        engine->SetShowEventsListener(this);
    }
    ~DispatcherRuns() override { m_engine->SetShowEventsListener(nullptr); }
    void OnShowEvents(void* source, unsigned int) override {
        if (source == m_dispatcher)
            count.fetch_add(1);
    }
    std::atomic<int> count{0};

private:
    Tr::TTransEngine* m_engine;
    void* m_dispatcher;
};

}  // namespace

// Every kind the dispatcher runs without the structure lock, edited in place by its native
// (under the lock held for writing) over and over while the dispatcher runs it: no run may read
// a setting while the edit replaces it.
TEST_F(ActionEditThreads, EditingInPlaceAnyKindTheDispatcherRunsWithoutTheLock) {
    Tr::TTransEngine* engine = master->getEngine();
    engine->GetGlobalParams()->setEnabled(1);
    DispatcherRuns runs(engine);
    Tr::TRuntimeDispatcher* dispatcher = engine->getRuntimeDispatcher();
    for (const UnlockedKind& kind : unlockedKinds(path("projects"))) {
        SCOPED_TRACE(kind.name);
        Tr::TTransAction* installed =
            Tr::jniEditAction(0, 0, 0, kind.type, [&] { return kind.make(0); }, [](Tr::TTransAction&, bool) {});
        ASSERT_NE(installed, nullptr);
        ASSERT_GE(installed->getOutgoingContext(), 3);
        const int before = runs.count.load();
        std::atomic<bool> stop{false};
        std::thread feeder([&] {
            while (!stop.load()) {
                // Held back while the dispatcher is busy: a full queue drops the runs.
                if (dispatcher->GetUtilizationPercent() < 5)
                    sendProjectOpened(engine);
                else
                    std::this_thread::yield();
            }
        });
        const unsigned deadline = Vesk::getMilliTime() + 120000;
        for (int edits = 0; edits < 5000 || (runs.count.load() - before < 500 && Vesk::getMilliTime() < deadline);
             ++edits) {
            const int setting = (edits + 1) % 2;
            Tr::TTransAction* edited = Tr::jniEditAction(
                0, 0, 0, kind.type, [&] { return kind.make(setting); },
                [&](Tr::TTransAction& action, bool fresh) {
                    EXPECT_FALSE(fresh);
                    kind.set(action, setting);
                });
            // Edited in place: the front end's handle keeps naming the action it edits.
            EXPECT_EQ(edited, installed);
            if (edited != installed)
                break;
        }
        stop.store(true);
        feeder.join();
        EXPECT_GE(runs.count.load() - before, 500);
    }
    Tr::MIDIRouter::instance()->removeRoute(
        Tr::MIDIAliasManager::instance()->getAliasByName("Unlocked run source", Tr::aliasTypeMidiIn, 0),
        Tr::MIDIAliasManager::instance()->getAliasByName("Unlocked run target", Tr::aliasTypeMidiOut, 0), 1);
}
