// The collector reads the listed actions while the front end edits them and the dispatcher
// runs them: every field is read under the action's own lock (ThreadSanitizer checks it), and
// neither side waits for the other for ever.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "actions/qxa_applescript.h"
#include "model/TrParams.h"
#include "model/TrVariables.h"
#include "platform/script_component.h"
#include "tests/actions/applescript_test_util.h"

namespace {

using Tr::AppleScriptAction;
using Vesk::VString;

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

}  // namespace
