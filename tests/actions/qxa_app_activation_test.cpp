#include "actions/qxa_app_activation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/TrVariables.h"
#include "platform/input_events.h"
#include "platform/running_apps.h"
#include "system/input_capture_mac.h"
#include "tests/actions/action_engine_fixture.h"
#include "tests/actions/midi_action_test_util.h"
#include "tests/support/eventually.h"

using Tr::QXA_AppActivation;
using Vesk::VString;

namespace {

void* handleOf(int pid)
{
    return reinterpret_cast<void*>(static_cast<intptr_t>(pid));
}

// One activation event of the engine's kind, offered to an action as the engine offers it.
struct AppEvent {
    explicit AppEvent(Tr::TGlobalTranslateParams* globals) : globals(globals) {}
    int offer(QXA_AppActivation& action, const char* name)
    {
        Tr::ClearIncomingActionParams(params);
        params.key.invalidate();
        params.type = Tr::ttActiveApplication;
        params.context = 1;
        params.globalParams = globals;
        params.text = name;
        return action.matches(params);
    }
    Tr::TGlobalTranslateParams* globals;
    Tr::TIncomingActionParams params{};
};

}  // namespace

// ---- Text forms ----

TEST(AppActivationAction, WritesItsTextForm)
{
    struct Case {
        int incoming;
        const char* name;
        int type;
        const char* text;
    };
    const Case cases[] = {
        {1, "Alpha.app", 0, "AcApA0009Alpha.app"},
        {1, "Alpha.app", 1, "AcApD0009Alpha.app"},
        {0, "Beta*.app", 0, "AcApA0009Beta*.app"},
        // An outgoing action's type plays no part in its text.
        {0, "Beta.app", 1, "AcApA0008Beta.app"},
        {1, "", 0, "AcApA0000"},
    };
    for (const Case& c : cases) {
        QXA_AppActivation action(c.incoming, c.name, c.type);
        EXPECT_EQ(std::string(action.exportToString().c_str()), c.text) << c.name;
    }
}

TEST(AppActivationAction, ReadsItsTextFormAndRefusesCorruptOnes)
{
    struct Case {
        int incoming;
        const char* text;
        int result;
        const char* name;
        int type;
        const char* message;  // "" none
    };
    const Case cases[] = {
        {1, "AcApA0009Alpha.app", 18, "Alpha.app", 0, ""},
        {1, "AcApD0009Alpha.app", 18, "Alpha.app", 1, ""},
        // Read into an outgoing action, the deactivation mark gives type 0.
        {0, "AcApD0009Alpha.app", 18, "Alpha.app", 0, ""},
        {1, "AcApA0004%pp%rest", 13, "%pp%", 0, ""},
        {1, "AcApA000", 0, "", 0, "ERROR: corrupt app activation action"},
        {1, "acapA0009Alpha.app", 0, "", 0, "ERROR: corrupt app activation action"},
        {1, "MIPo0009Alpha.app", 0, "", 0, "ERROR: corrupt app activation action"},
    };
    for (const Case& c : cases) {
        QXA_AppActivation action(c.incoming, "Old.app", 1);
        qxtest::Messages messages;
        Tr::TranslatorLoadParams params(&messages);
        EXPECT_EQ(action.importFromString(c.text, params), c.result) << c.text;
        EXPECT_EQ(std::string(action.getAppName().c_str()), c.name) << c.text;
        EXPECT_EQ(action.getType(), c.type) << c.text;
        EXPECT_EQ(messages.lines, c.message[0] ? std::vector<std::string>{c.message} : std::vector<std::string>{})
            << c.text;
    }
}

TEST(AppActivationAction, AMalformedNameLengthThrows)
{
    QXA_AppActivation action(1, "", 0);
    Tr::TranslatorLoadParams params;
    EXPECT_THROW(action.importFromString("AcApA00FFshort", params), Tr::Exception);
}

TEST(AppActivationAction, DisplayTextsFlagsAndCopies)
{
    QXA_AppActivation on(1, "Alpha.app", 0);
    QXA_AppActivation off(1, "A?pha*", 1);
    QXA_AppActivation bring(0, "%pp%.app", 0);
    EXPECT_STREQ(on.getDisplayText().c_str(), "On app activated: \"Alpha.app\"");
    EXPECT_STREQ(off.getDisplayText().c_str(), "On app deactivated: \"A?pha*\"");
    EXPECT_STREQ(bring.getDisplayText().c_str(), "Activating app: \"%pp%.app\"");
    EXPECT_EQ(on.hasWildcards() + on.hasVariables(), 0);
    EXPECT_EQ(off.hasWildcards(), 1);
    EXPECT_EQ(bring.hasVariables(), 1);
    EXPECT_EQ(on.getActionType(), Tr::ttActiveApplication);
    EXPECT_EQ(on.getOutgoingContext(), 3);
    EXPECT_EQ(on.getProperties(), 3);

    std::unique_ptr<Tr::TTransAction> copy(off.clone());
    auto* typed = dynamic_cast<QXA_AppActivation*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_TRUE(typed->isIncoming());
    EXPECT_STREQ(typed->getAppName().c_str(), "A?pha*");
    EXPECT_EQ(typed->getType(), 1);
    on.assign(off);
    EXPECT_STREQ(on.getAppName().c_str(), "A?pha*");
    EXPECT_EQ(on.hasWildcards(), 1);
}

TEST(AppActivationAction, TheRegistryMakesItFromItsMagic)
{
    std::unique_ptr<Tr::TTransAction> made(Tr::CreateTransAction("AcApA0009Alpha.app", 1));
    ASSERT_NE(dynamic_cast<QXA_AppActivation*>(made.get()), nullptr);
    EXPECT_EQ(Tr::getTransActionTypeFromMagic("AcAp"), Tr::ttActiveApplication);
}

// ---- Matching: the was-active state machine as scripts of activations ----

TEST(AppActivationAction, ActivationAndDeactivationFollowTheFrontmostApplication)
{
    struct Step {
        const char* frontmost;
        int activatedFires;
        int deactivatedFires;
    };
    struct Script {
        const char* name;
        std::vector<Step> steps;
    };
    const Script scripts[] = {
        // Switching away fires the deactivation, switching back the activation.
        {"Alpha.app", {{"Alpha.app", 1, 0}, {"Beta.app", 0, 1}, {"Alpha.app", 1, 0}, {"Alpha.app", 0, 0}}},
        // A deactivation fires only after an activation has been seen.
        {"Alpha.app", {{"Beta.app", 0, 0}, {"Gamma.app", 0, 0}, {"Alpha.app", 1, 0}}},
        // Without wildcards the comparison is exact, letter case included.
        {"Alpha.app", {{"alpha.app", 0, 0}, {"Alpha.ap", 0, 0}}},
        {"Alpha*", {{"Alpha.app", 1, 0}, {"Alphabet.app", 0, 0}, {"Beta.app", 0, 1}}},
        {"?eta.app", {{"Beta.app", 1, 0}, {"Zeta.app", 0, 0}, {"Theta.app", 0, 1}}},
    };
    Tr::TGlobalTranslateParams globals;
    for (const Script& script : scripts) {
        QXA_AppActivation activated(1, script.name, 0);
        QXA_AppActivation deactivated(1, script.name, 1);
        AppEvent event(&globals);
        int step = 0;
        for (const Step& s : script.steps) {
            EXPECT_EQ(event.offer(activated, s.frontmost), s.activatedFires) << script.name << " step " << step;
            EXPECT_EQ(event.offer(deactivated, s.frontmost), s.deactivatedFires) << script.name << " step " << step;
            ++step;
        }
    }
}

TEST(AppActivationAction, NamesWithVariablesAreExpandedAgainstTheEvent)
{
    Tr::TGlobalTranslateParams globals;
    QXA_AppActivation action(1, "App%pp%.app", 0);
    AppEvent event(&globals);
    Tr::ClearIncomingActionParams(event.params);
    auto offerWithPP = [&](int pp, const char* name) {
        Tr::ClearIncomingActionParams(event.params);
        event.params.key.invalidate();
        event.params.type = Tr::ttActiveApplication;
        event.params.globalParams = &globals;
        event.params.text = name;
        event.params.locals[Tr::getVariableIndex("pp")] = pp;
        return action.matches(event.params);
    };
    EXPECT_EQ(offerWithPP(2, "App2.app"), 1);
    EXPECT_EQ(offerWithPP(3, "App2.app"), 0);  // now another name: no longer active, no deactivation trigger
    EXPECT_EQ(offerWithPP(3, "App3.app"), 1);
}

TEST(AppActivationAction, EmptyNamesNeverMatchAndFiringIsLogged)
{
    Tr::TGlobalTranslateParams globals;
    qxtest::ActionLog log;
    globals.logListener.store(&log);
    globals.logIncoming.store(1);
    AppEvent event(&globals);
    QXA_AppActivation empty(1, "", 0);
    QXA_AppActivation alpha(1, "Alpha*", 0);
    EXPECT_EQ(event.offer(empty, "Alpha.app"), 0);
    EXPECT_EQ(event.offer(alpha, ""), 0);
    EXPECT_EQ(event.offer(alpha, nullptr), 0);
    EXPECT_EQ(event.offer(alpha, "Alpha.app"), 1);
    // The activation shows the name of the application that became active.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"IN On app activated: \"Alpha.app\""});
}

// ---- Executing ----

class AppActivationExecute : public ::testing::Test {
protected:
    void SetUp() override
    {
        qxplatform::resetRunningApplicationsForTesting();
        globals.logListener.store(&log);
        globals.logOutgoing.store(1);
    }
    void TearDown() override { qxplatform::resetRunningApplicationsForTesting(); }
    std::vector<int> activatedPids()
    {
        std::vector<int> pids;
        for (const auto& request : qxplatform::activationRequestsForTesting())
            pids.push_back(request.pid);
        return pids;
    }
    Tr::TGlobalTranslateParams globals;
    qxtest::ActionLog log;
    qxtest::Sending sending{&globals};
};

TEST_F(AppActivationExecute, BringsARunningApplicationToTheFront)
{
    qxplatform::setRunningApplicationsForTesting({{41, "/Applications/Other.app"}, {42, "/Applications/Exec One.app"}});
    QXA_AppActivation action(0, "Exec One.app", 0);
    EXPECT_EQ(action.execute(sending.params), 1);
    EXPECT_EQ(activatedPids(), std::vector<int>{42});
    EXPECT_EQ(log.lines(), std::vector<std::string>{"OUT Activating app: \"Exec One.app\""});
    EXPECT_EQ(Tr::_globalQXA_AppActivationTracker.getHandle("Exec One.app", 0, 0), handleOf(42));
}

TEST_F(AppActivationExecute, AnApplicationThatIsNotRunningIsLoggedAndFails)
{
    QXA_AppActivation action(0, "Exec Missing.app", 0);
    EXPECT_EQ(action.execute(sending.params), 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"OUT cannot find app: Exec Missing.app"});
    globals.logOutgoing.store(0);
    EXPECT_EQ(action.execute(sending.params), 0);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(AppActivationExecute, AStaleHandleIsReplacedByTheApplicationRunningNow)
{
    // Known under pid 50, quit and started again as pid 51.
    Tr::_globalQXA_AppActivationTracker.setApplicationHandle("Exec Restarted.app", handleOf(50));
    qxplatform::setRunningApplicationsForTesting({{51, "/Applications/Exec Restarted.app"}});
    QXA_AppActivation action(0, "Exec Restarted.app", 0);
    EXPECT_EQ(action.execute(sending.params), 1);
    EXPECT_EQ(activatedPids(), std::vector<int>{51});
    EXPECT_EQ(Tr::_globalQXA_AppActivationTracker.getHandle("Exec Restarted.app", 0, 0), handleOf(51));
}

TEST_F(AppActivationExecute, WildcardsAndVariablesNameTheApplication)
{
    qxplatform::setRunningApplicationsForTesting({{61, "/Applications/Exec Wild 7.app"}});
    QXA_AppActivation wild(0, "Exec W*", 0);
    EXPECT_EQ(wild.execute(sending.params), 1);
    QXA_AppActivation numbered(0, "Exec Wild %pp%.app", 0);
    sending.set("pp", 7);
    EXPECT_EQ(numbered.execute(sending.params), 1);
    EXPECT_EQ(activatedPids(), (std::vector<int>{61, 61}));
}

// ---- The tracker's map ----

TEST(AppActivationTracker, HandlesAreFoundExactlyIgnoringCaseOrByPattern)
{
    Tr::QXA_AppActivationTracker tracker;
    tracker.setApplicationHandle("Beta.app", handleOf(2));
    tracker.setApplicationHandle("alpha.app", handleOf(1));
    tracker.setApplicationHandle("Alpha.app", handleOf(3));
    tracker.setApplicationHandle("", handleOf(9));        // no name: ignored
    tracker.setApplicationHandle("None.app", nullptr);    // no handle: ignored
    struct Case {
        const char* name;
        int ignoreCase;
        int wildcards;
        int pid;  // 0 none
    };
    const Case cases[] = {
        {"Alpha.app", 0, 0, 3}, {"ALPHA.APP", 0, 0, 0}, {"ALPHA.APP", 1, 0, 3},  // "Alpha.app" sorts first
        {"alpha.app", 0, 0, 1}, {"B*", 0, 1, 2},        {"*.app", 0, 1, 3},     {"b*", 1, 1, 2},
        {"", 0, 0, 0},          {"None.app", 0, 0, 0},  {"B*", 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tracker.getHandle(c.name, c.ignoreCase, c.wildcards), c.pid ? handleOf(c.pid) : nullptr)
            << c.name << " " << c.ignoreCase << c.wildcards;

    tracker.setApplicationHandle("Gamma.app", handleOf(2));
    tracker.removeApplicationHandle("Beta.app", handleOf(3));  // the named entry alone
    EXPECT_EQ(tracker.getHandle("Beta.app", 0, 0), nullptr);
    EXPECT_EQ(tracker.getHandle("Alpha.app", 0, 0), handleOf(3));
    EXPECT_EQ(tracker.getHandle("Gamma.app", 0, 0), handleOf(2));
    tracker.removeApplicationHandle("Unknown.app", handleOf(2));  // no such name: by handle
    EXPECT_EQ(tracker.getHandle("Gamma.app", 0, 0), nullptr);
}

TEST(AppActivationTracker, TheCaptureRunsExactlyWhileIncomingActionsExist)
{
    Tr::MsgCaptureManager* capture = Tr::MsgCaptureManager::instance();
    ASSERT_FALSE(capture->isStarted(Tr::MsgCaptureManager::SHELL));
    {
        QXA_AppActivation outgoing(0, "Out.app", 0);
        EXPECT_FALSE(capture->isStarted(Tr::MsgCaptureManager::SHELL));
        auto first = std::make_unique<QXA_AppActivation>(1, "In.app", 0);
        EXPECT_TRUE(capture->isStarted(Tr::MsgCaptureManager::SHELL));
        auto second = std::make_unique<QXA_AppActivation>(1, "In.app", 1);
        first.reset();
        EXPECT_TRUE(capture->isStarted(Tr::MsgCaptureManager::SHELL));
        second.reset();
        EXPECT_FALSE(capture->isStarted(Tr::MsgCaptureManager::SHELL));
        EXPECT_EQ(Tr::_globalQXA_AppActivationTracker.getActionCount(), 0);
    }
    // A new incoming action starts it again.
    QXA_AppActivation again(1, "In.app", 0);
    EXPECT_TRUE(capture->isStarted(Tr::MsgCaptureManager::SHELL));
    EXPECT_EQ(Tr::_globalQXA_AppActivationTracker.isCaptureStarted(), 1);
}

// ---- Through the engine ----

using AppActivationThroughEngineThreads = qxtest::ActionEngineFixture;

TEST_F(AppActivationThroughEngineThreads, ActivationsFromTheSystemTriggerTranslators)
{
    load({{"AcApA0010Engine Alpha.app", sendText("B0 01 01")},
          {"AcApD0010Engine Alpha.app", sendText("B0 01 02")},
          {"AcApA0007Engine*", sendText("B0 01 03")}});
    using namespace qxplatform;
    // The capture installs its observers on its own thread: reports pushed before would be lost.
    ASSERT_TRUE(qxtest::eventually([] { return workspaceObserverCountForTesting() == 3; }));
    const RunningApp alpha{71, "/Applications/Engine Alpha.app"};
    const RunningApp beta{72, "/Applications/Engine Beta.app"};
    const RunningApp other{73, "/Applications/Other.app"};
    pushWorkspaceEventForTesting({kAppLaunched, true, alpha});
    pushWorkspaceEventForTesting({kAppActivated, true, alpha});
    ASSERT_TRUE(sentBecomes({"B0 01 01", "B0 01 03"}));
    pushWorkspaceEventForTesting({kAppActivated, true, beta});
    ASSERT_TRUE(sentBecomes({"B0 01 01", "B0 01 03", "B0 01 02"}));
    // Still an "Engine*" application: the pattern's action was active all along.
    pushWorkspaceEventForTesting({kAppActivated, true, other});
    pushWorkspaceEventForTesting({kAppActivated, true, alpha});
    ASSERT_TRUE(sentBecomes({"B0 01 01", "B0 01 03", "B0 01 02", "B0 01 01", "B0 01 03"}));
    // The capture's reports taught the tracker which application the name stands for.
    EXPECT_EQ(Tr::_globalQXA_AppActivationTracker.getHandle("Engine Alpha.app", 0, 0), handleOf(71));
    pushWorkspaceEventForTesting({kAppTerminated, true, alpha});
    ASSERT_TRUE(waitForCaptureIdleForTesting());
    EXPECT_EQ(Tr::_globalQXA_AppActivationTracker.getHandle("Engine Alpha.app", 0, 0), nullptr);
}

// Trackers that come and go while the capture reports activations: a tracker that has stopped
// (or is destroyed) is never called again.
TEST(AppActivationTrackerThreads, TrackersComeAndGoWhileActivationsArrive)
{
    std::atomic<bool> stop{false};
    std::thread reporter([&] {
        const qxplatform::RunningApp app{81, "/Applications/Churn.app"};
        while (!stop.load()) {
            qxplatform::pushWorkspaceEventForTesting({qxplatform::kAppActivated, true, app});
            qxplatform::waitForCaptureIdleForTesting();
        }
    });
    for (int round = 0; round < 200; ++round) {
        auto tracker = std::make_unique<Tr::QXA_AppActivationTracker>();
        QXA_AppActivation action(1, "Churn.app", 0);
        tracker->addAction(&action);
        tracker->removeAction(&action);
        tracker->addAction(&action);
        tracker.reset();  // stops the capture, with an action still listed
        {
            QXA_AppActivation global(1, "Churn.app", round & 1);
        }
    }
    stop.store(true);
    reporter.join();
    EXPECT_FALSE(Tr::MsgCaptureManager::instance()->isStarted(Tr::MsgCaptureManager::SHELL));
}
