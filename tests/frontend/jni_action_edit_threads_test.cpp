// The action natives' edits against a running engine: while one thread hands project events
// to the engine, which matches them against a translator's incoming action, the front end's
// thread keeps replacing that action. Run under ThreadSanitizer and AddressSanitizer.
#include "frontend/jni_action_edit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "actions/qxa_project.h"
#include "engine/QXMaster.h"
#include "engine/TrEngine.h"
#include "model/TrNoneAction.h"
#include "model/TrParams.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"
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
        Tr::TQXMaster::setInstanceForTesting(nullptr);
        MasterFixture::TearDown();
    }
};

}  // namespace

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
