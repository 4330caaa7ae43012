// The collector reads the listed actions while the front end edits them and the dispatcher
// runs them: every field is read under the action's own lock (ThreadSanitizer checks it), and
// neither side waits for the other for ever.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "actions/qxa_applescript.h"
#include "model/TrParams.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"
#include "model/TrVariables.h"
#include "platform/script_component.h"
#include "system/vtimer.h"
#include "tests/actions/action_engine_fixture.h"
#include "tests/actions/applescript_test_util.h"
#include "tests/support/eventually.h"
#include "tests/support/fresh_process.h"

namespace {

using Tr::AppleScriptAction;
using Vesk::VString;

// Set by the exit scenario's child process only.
std::atomic<bool> g_refreshAfterStaticsArmed{false};

// Built before the library's static objects (the test's objects come first in the program), so
// destroyed after them, at the very end of the exit: a refresh timer still served then would
// fire here, as it would whenever an exit takes longer than the timer, and read the script
// text's head, which is gone.
struct RefreshAfterTheLibrarysStatics {
    ~RefreshAfterTheLibrarysStatics()
    {
        if (!g_refreshAfterStaticsArmed.load())
            return;
        const VString before = Tr::appleScriptCollector.getCollectedScriptForTesting();
        Vesk::VTimerManager::advanceClockForTesting(10 * Tr::AppleScriptAction::RefreshDelayMs);
        // Gives a timer thread that still runs the time to fire; nothing is asserted here: the
        // address checker reports a read of the freed text.
        qxtest::eventually([&] { return Tr::appleScriptCollector.getCollectedScriptForTesting() != before; },
                           2000);
    }
} g_refreshAfterTheLibrarysStatics;

TEST(AppleScriptCollectorThreads, RebuildsAndRunsWhileActionsAreEdited)
{
    qxtest::AppleScriptBench bench;
    AppleScriptAction first(0, VString("beep"));
    AppleScriptAction second(0, VString("beep"));
    first.setScriptName(VString("first"));
    second.setScriptName(VString("second"));
    Tr::appleScriptCollector.addAction(&first);
    Tr::appleScriptCollector.addAction(&second);

    constexpr int rounds = 300;
    std::atomic<int> editorsDone{0};
    auto edit = [&](AppleScriptAction& action, const char* name) {
        for (int i = 0; i < rounds; ++i) {
            action.setScript(VString(("beep " + std::to_string(i)).c_str()));
            action.setParams(VString(i % 2 ? "ga" : "ga, gb"));
            action.setDescription(VString(std::to_string(i).c_str()));
            action.setScriptName(VString(name));
        }
        editorsDone.fetch_add(1);
    };
    std::thread editFirst(edit, std::ref(first), "first");
    std::thread editSecond(edit, std::ref(second), "second");
    // The timer thread's part, played by a thread of the test so that the clock can stay frozen.
    std::thread rebuild([&] {
        while (editorsDone.load() < 2) {
            Tr::appleScriptCollector.markChanged();
            Tr::appleScriptCollector.refreshImpl();
        }
    });
    int runs = 0;
    int succeeded = 0;
    {
        Tr::TGlobalTranslateParams globals;
        Tr::TLocalVariables locals;
        Tr::ClearLocalVars(locals);
        Tr::_TOutgoingActionParams params{&globals, -1, nullptr, -1, nullptr, &locals};
        while (editorsDone.load() < 2) {
            succeeded += first.execute(params) + second.execute(params);
            runs += 2;
        }
    }
    editFirst.join();
    editSecond.join();
    rebuild.join();

    // Once the edits have settled, a run rebuilds and both handlers answer.
    Tr::appleScriptCollector.markChanged();
    Tr::TGlobalTranslateParams globals;
    Tr::TLocalVariables locals;
    Tr::ClearLocalVars(locals);
    Tr::_TOutgoingActionParams params{&globals, -1, nullptr, -1, nullptr, &locals};
    EXPECT_EQ(first.execute(params), 1);
    EXPECT_EQ(second.execute(params), 1);
    const std::string script = Tr::appleScriptCollector.getCollectedScriptForTesting().c_str();
    EXPECT_NE(script.find("on first(ga)\nbeep " + std::to_string(rounds - 1) + "\n"), std::string::npos) << script;
    EXPECT_NE(script.find("on second(ga)\nbeep " + std::to_string(rounds - 1) + "\n"), std::string::npos) << script;
    EXPECT_LE(succeeded, runs);

    Tr::appleScriptCollector.removeAction(&first);
    Tr::appleScriptCollector.removeAction(&second);
}

// A preset deleted while a running action pins it is freed by the last pin, on that action's
// thread and without any lock, while the collector may be building the script: a rebuild never
// follows its translators' link to it, and the script never names it.
class AppleScriptCollectorProjectThreads : public qxtest::ActionEngineFixture {
protected:
    void SetUp() override
    {
        ActionEngineFixture::SetUp();
        master->setShowMessageHandler(&messages);
    }
    void TearDown() override
    {
        master->setShowMessageHandler(nullptr);
        ActionEngineFixture::TearDown();
    }
    qxtest::ShowMessageRecorder messages;
};

TEST_F(AppleScriptCollectorProjectThreads, RebuildsWhileAPinnedDeletedPresetGoesOnAnotherThread)
{
    qxtest::AppleScriptBench bench;
    Tr::TPresetHandler* project = engine()->GetPresetHandler();
    std::atomic<bool> done{false};
    // The timer thread's part, played by a thread of the test so that the clock can stay frozen.
    std::thread rebuild([&] {
        while (!done.load()) {
            Tr::appleScriptCollector.markChanged();
            Tr::appleScriptCollector.refreshImpl();
        }
    });
    constexpr int rounds = 200;
    for (int round = 0; round < rounds; ++round) {
        Tr::TTransList* preset = project->CreatePreset(0);
        for (int t = 0; t < 3; ++t) {
            auto* translator = new Tr::TTransMsg;
            translator->MakeDefaultOptions();
            translator->SetOutActionDirect(new AppleScriptAction(0, VString("beep")), Tr::TTransMsg::rtDrop, 0);
            preset->Add(translator);
        }
        auto pin = std::make_unique<Tr::TPresetPin>(preset);
        ASSERT_EQ(project->DelPreset(preset), 1);
        // The running action ends on its own thread and lets go of the preset.
        std::thread finish([&] { pin.reset(); });
        finish.join();
    }
    done.store(true);
    rebuild.join();

    Tr::appleScriptCollector.markChanged();
    Tr::appleScriptCollector.refreshImpl();
    const std::string script = Tr::appleScriptCollector.getCollectedScriptForTesting().c_str();
    EXPECT_EQ(script.find("Action_"), std::string::npos) << script;
    EXPECT_TRUE(messages.errors().empty()) << messages.errors().front();
}

// A process that exits without shutting the library down (a front end that quits without its
// teardown, the project-file fuzzer) while the collector's refresh timer is armed: the library
// ends its threads before its static objects are destroyed.
TEST(AppleScriptCollectorThreads, AnExitWithoutShutdownEndsTheRefreshTimerBeforeTheLibrarysStaticsGo)
{
    qxtest::inFreshProcess([] {
        Vesk::VTimerManager::freezeClockForTesting(Vesk::VTimerManager::currentTime());
        Tr::appleScriptCollector.markChanged();  // arms the refresh, due a second later
        g_refreshAfterStaticsArmed.store(true);
        // The process exits here, with the timer armed and its thread running.
    });
}

}  // namespace
