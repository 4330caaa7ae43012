// The action natives' edits against a running engine: while one thread hands project events
// to the engine, which matches them against a translator's incoming action (and queues its
// outgoing one to the dispatcher), the front end's thread keeps replacing or changing that
// action. Run under ThreadSanitizer and AddressSanitizer.
#include "frontend/jni_action_edit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "actions/qxa_app_activation.h"
#include "actions/qxa_project.h"
#include "engine/QXMaster.h"
#include "engine/TrEngine.h"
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
    const unsigned deadline = Vesk::getMilliTime() + 20000;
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
    const unsigned deadline = Vesk::getMilliTime() + 20000;
    int found = 0;
    for (int edits = 0; edits < 20000 || ((reloads.load() < 200 || found < 200) && Vesk::getMilliTime() < deadline);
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
    EXPECT_GE(found, 200);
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
