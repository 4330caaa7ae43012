// Mouse actions turned into posted mouse and wheel events: click counting, drags, wheel lines,
// positions on displays, the accessibility message, logging, and a MIDI message that moves the
// mouse through a translator. What would reach the window server is read from the input-event
// stand-in; the click history runs on a clock the tests set.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "input/qxa_mouse.h"
#include "platform/displays.h"
#include "platform/input_events.h"
#include "platform/os_version.h"
#include "system/Utils.h"
#include "system/vmonitors.h"
#include "tests/actions/engine_action_fixture.h"
#include "tests/support/keysim_support.h"
#include "tests/support/recording_master_link.h"

using namespace Tr;
using Vesk::VString;
using Strings = std::vector<std::string>;

namespace {

std::atomic<unsigned int> g_mouseTestNow{1000};
unsigned int mouseTestClock() { return g_mouseTestNow.load(); }

TVarOrNumber var(const char* name) { return TVarOrNumber(TVarOrNumber::Variable, getVariableIndex(name)); }
const TVarOrNumber kNone = TVarOrNumber::invalid;

qxplatform::ScreenInfo screen(double x, double y, double w, double h)
{
    qxplatform::ScreenInfo s;
    s.frame = {x, y, w, h};
    return s;
}

void useScreens(const std::vector<qxplatform::ScreenInfo>& screens, int mainIndex = 0)
{
    qxplatform::setScreensForTesting(screens, mainIndex);
    Vesk::VMonitors::instance()->invalidate();
}

std::string describe(const qxplatform::QuartzEvent& e)
{
    static const std::pair<int, const char*> names[] = {
        {qxplatform::kLeftMouseDown, "leftDown"},   {qxplatform::kLeftMouseUp, "leftUp"},
        {qxplatform::kRightMouseDown, "rightDown"}, {qxplatform::kRightMouseUp, "rightUp"},
        {qxplatform::kMouseMoved, "move"},          {qxplatform::kLeftMouseDragged, "leftDrag"},
        {qxplatform::kRightMouseDragged, "rightDrag"}, {qxplatform::kOtherMouseDown, "otherDown"},
        {qxplatform::kOtherMouseUp, "otherUp"},     {qxplatform::kOtherMouseDragged, "otherDrag"},
    };
    char text[120];
    if (e.type == qxplatform::kScrollWheel) {
        snprintf(text, sizeof text, "scroll%s %d: %d,%d", e.scrollUnit == qxplatform::kScrollUnitLine ? "" : "(pixels)",
                 e.wheelCount, e.wheel1, e.wheel2);
        return text;
    }
    const char* name = "?";
    for (const auto& n : names)
        if (n.first == e.type)
            name = n.second;
    snprintf(text, sizeof text, "%s b%d %.0f,%.0f", name, e.button, e.x, e.y);
    std::string out = text;
    if (e.clickState != 0)
        out += " click" + std::to_string(e.clickState);
    return out;
}

Strings posted()
{
    Strings out;
    for (const auto& e : qxplatform::postedQuartzEventsForTesting())
        out.push_back(describe(e));
    return out;
}

std::unique_ptr<TTransMouseAction> mouse(int type, int reference, TVarOrNumber x, TVarOrNumber y, int button = 0,
                                         TVarOrNumber wheel = 0)
{
    auto a = std::make_unique<TTransMouseAction>(0);
    a->initAll(type, reference, x, y, button, wheel);
    return a;
}

std::unique_ptr<TTransMouseAction> fromText(const char* text)
{
    auto a = std::make_unique<TTransMouseAction>(0);
    TranslatorLoadParams params;
    EXPECT_GT(a->importFromString(VString(text), params), 0) << text;
    return a;
}

// Puts the window server's side back: pointer at 500,400, no button down, nothing posted, one
// 1920 x 1080 display, the clock at 1000 and a fresh click history.
void resetMouseWorld()
{
    g_mouseTestNow = 1000;
    TTransMouseAction_setClockForTesting(&mouseTestClock);
    TTransMouseAction_resetSynthesisForTesting();
    qxplatform::setQuartzEventCreationFailsForTesting(false);
    qxplatform::setPointerLocationForTesting(500, 400);
    for (int button = 0; button < 8; ++button)
        qxplatform::setMouseButtonStateForTesting(button, false);
    qxplatform::setAccessibilityTrustedForTesting(true);
    qxplatform::clearPostedQuartzEventsForTesting();
    useScreens({screen(0, 0, 1920, 1080)});
}

class MouseSynthesis : public ::testing::Test {
protected:
    void SetUp() override { resetMouseWorld(); }
    void TearDown() override
    {
        resetMouseWorld();
        TTransMouseAction_setClockForTesting(nullptr);
        useScreens({});
    }

    // Runs the action outside an engine, with the given locals (or none).
    int run(TTransMouseAction& action, TLocalVariables* locals = nullptr, TGlobalTranslateParams* global = nullptr)
    {
        _TOutgoingActionParams params = {global, 0, nullptr, 0, nullptr, locals};
        return action.execute(params);
    }
};

}  // namespace

TEST_F(MouseSynthesis, ClicksCountAsOneRunForTheSameButtonQuicklyAndClose)
{
    struct Step {
        int advanceMs;  // before the step
        int type;
        int button;
        int x, y;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Strings events;
    };
    const Case cases[] = {
        {"three quick clicks",
         {{0, mtClick, 0, 100, 100}, {50, mtClick, 0, 100, 100}, {50, mtClick, 0, 100, 100}},
         {"leftDown b0 100,100", "leftUp b0 100,100", "leftDown b0 100,100 click2", "leftUp b0 100,100",
          "leftDown b0 100,100 click3", "leftUp b0 100,100"}},
        {"100 ms continues the run, 101 ms starts a new one",
         {{0, mtClick, 0, 100, 100}, {100, mtClick, 0, 100, 100}, {101, mtClick, 0, 100, 100}},
         {"leftDown b0 100,100", "leftUp b0 100,100", "leftDown b0 100,100 click2", "leftUp b0 100,100",
          "leftDown b0 100,100", "leftUp b0 100,100"}},
        {"another button starts a new run",
         {{0, mtClick, 0, 100, 100}, {10, mtClick, 1, 100, 100}},
         {"leftDown b0 100,100", "leftUp b0 100,100", "rightDown b1 100,100", "rightUp b1 100,100"}},
        {"a press and release pair counts its presses, the first release carries none",
         {{0, mtButtonDown, 0, 100, 100}, {10, mtButtonUp, 0, 100, 100}, {10, mtButtonDown, 0, 100, 100},
          {10, mtButtonUp, 0, 100, 100}},
         {"leftDown b0 100,100", "leftUp b0 100,100", "leftDown b0 100,100 click2", "leftUp b0 100,100 click2"}},
        {"a distance of 8 continues, 9 starts anew",
         {{0, mtClick, 0, 100, 100}, {10, mtClick, 0, 105, 103}, {10, mtClick, 0, 110, 107}},
         {"leftDown b0 100,100", "leftUp b0 100,100", "leftDown b0 105,103 click2", "leftUp b0 105,103",
          "leftDown b0 110,107", "leftUp b0 110,107"}},
        {"further buttons are other buttons with their own index",
         {{0, mtClick, 4, 100, 100}, {10, mtClick, 4, 100, 100}},
         {"otherDown b4 100,100", "otherUp b4 100,100", "otherDown b4 100,100 click2", "otherUp b4 100,100"}},
    };
    for (const Case& c : cases) {
        resetMouseWorld();
        for (const Step& s : c.steps) {
            g_mouseTestNow += s.advanceMs;
            auto action = mouse(s.type, 0, s.x, s.y, s.button);
            EXPECT_EQ(run(*action), 1) << c.name;
        }
        EXPECT_EQ(posted(), c.events) << c.name;
    }
}

TEST_F(MouseSynthesis, ClicksWithoutPositionHappenWhereThePointerIs)
{
    auto click = mouse(mtClick, 0, kNone, 20, 1);
    EXPECT_EQ(run(*click), 1);
    EXPECT_EQ(posted(), (Strings{"rightDown b1 500,400", "rightUp b1 500,400"}));
}

TEST_F(MouseSynthesis, MovesBecomeDragsOfTheButtonHeld)
{
    struct Case {
        std::vector<int> held;
        const char* event;
    };
    const Case cases[] = {
        {{}, "move b0 510,395"},          {{0}, "leftDrag b0 510,395"},  {{1}, "rightDrag b0 510,395"},
        {{2}, "otherDrag b2 510,395"},    {{3}, "move b0 510,395"},      {{0, 1}, "leftDrag b0 510,395"},
        {{1, 2}, "rightDrag b0 510,395"},
    };
    for (const Case& c : cases) {
        resetMouseWorld();
        for (int button : c.held)
            qxplatform::setMouseButtonStateForTesting(button, true);
        auto move = mouse(mtMovement, 0, 10, -5);
        EXPECT_EQ(run(*move), 1);
        EXPECT_EQ(posted(), Strings{c.event}) << c.event;
    }
}

TEST_F(MouseSynthesis, AButtonDownActionHoldsTheButtonForLaterMoves)
{
    auto down = mouse(mtButtonDown, 0, kNone, kNone, 0);
    auto move = mouse(mtMovement, 0, 3, 4);
    auto up = mouse(mtButtonUp, 0, kNone, kNone, 0);
    auto to = mouse(mtPosition, 0, 7, 8);
    for (TTransMouseAction* a : {down.get(), move.get(), up.get(), to.get()})
        EXPECT_EQ(run(*a), 1);
    EXPECT_EQ(posted(), (Strings{"leftDown b0 500,400", "leftDrag b0 503,404", "leftUp b0 503,404", "move b0 7,8"}));
}

TEST_F(MouseSynthesis, WheelsTurnWholeLines)
{
    struct Case {
        int type;
        int delta;
        const char* event;  // null: nothing posted
    };
    const Case cases[] = {
        {mtWheel, 0, nullptr},
        {mtWheel2, 0, nullptr},
        {mtWheel, 1, "scroll 1: 1,0"},
        {mtWheel, 30, "scroll 1: 1,0"},
        {mtWheel, 31, "scroll 1: 2,0"},
        {mtWheel, 120, "scroll 1: 4,0"},
        {mtWheel, -1, "scroll 1: -1,0"},
        {mtWheel, -31, "scroll 1: -2,0"},
        // Near the limits the rounding must not overflow.
        {mtWheel, INT_MAX, "scroll 1: 71582789,0"},
        {mtWheel, INT_MAX - 28, "scroll 1: 71582788,0"},
        {mtWheel, INT_MIN, "scroll 1: -71582789,0"},
        {mtWheel, INT_MIN + 1, "scroll 1: -71582789,0"},
        // The horizontal wheel is the second; right counts negative there.
        {mtWheel2, 10, "scroll 2: 0,-1"},
        {mtWheel2, -45, "scroll 2: 0,2"},
        {mtWheel2, INT_MIN, "scroll 2: 0,71582789"},
    };
    for (const Case& c : cases) {
        qxplatform::clearPostedQuartzEventsForTesting();
        auto wheel = mouse(c.type, 0, kNone, kNone, 0, c.delta);
        EXPECT_EQ(run(*wheel), 1) << c.delta;
        EXPECT_EQ(posted(), c.event ? Strings{c.event} : Strings()) << c.delta;
    }
    EXPECT_EQ(TTransMouseAction_getWheelLines(0), 0);
}

TEST_F(MouseSynthesis, PositionsAreRelativeToTheirDisplay)
{
    // Frames as the platform gives them: origin at the bottom-left of the first display.
    const std::vector<qxplatform::ScreenInfo> rightOfPrimary = {screen(0, 0, 1920, 1080), screen(1920, 0, 1440, 900)};
    const std::vector<qxplatform::ScreenInfo> leftOfPrimary = {screen(0, 0, 1920, 1080), screen(-1280, 0, 1280, 1024)};
    struct Case {
        const std::vector<qxplatform::ScreenInfo>* screens;
        int mainIndex;
        int type;
        int reference;
        int x, y;
        const char* event;
    };
    const Case cases[] = {
        // Display 2 lies right of the primary display, its bottom edge level with it.
        {&rightOfPrimary, 0, mtPosition, 1, 100, 50, "move b0 2020,230"},
        {&rightOfPrimary, 0, mtPosition, 0, 100, 50, "move b0 100,50"},
        {&rightOfPrimary, 0, mtPosition, -1, 100, 50, "move b0 100,50"},
        {&rightOfPrimary, 1, mtPosition, -2, 100, 50, "move b0 2020,230"},
        {&rightOfPrimary, 0, mtPosition, 5, 100, 50, "move b0 100,50"},  // no such display: the primary
        {&rightOfPrimary, 0, mtClick, 1, 10, 20, "leftDown b0 1930,200"},
        // Left of the primary display: the window server's space goes negative there.
        {&leftOfPrimary, 0, mtPosition, 1, 100, 50, "move b0 -1180,106"},
        {&leftOfPrimary, 0, mtPosition, -1, 10, 10, "move b0 -1270,10"},
        {&leftOfPrimary, 0, mtButtonUp, 0, 100, 50, "leftUp b0 100,50"},
        // Extreme numbers from variables are held within reach of any display.
        {&rightOfPrimary, 0, mtPosition, 1, INT_MAX, INT_MIN, "move b0 1073743744,-1073741644"},
    };
    for (const Case& c : cases) {
        resetMouseWorld();
        useScreens(*c.screens, c.mainIndex);
        auto action = mouse(c.type, c.reference, c.x, c.y);
        EXPECT_EQ(run(*action), 1);
        const Strings events = posted();
        ASSERT_FALSE(events.empty()) << c.event;
        EXPECT_EQ(events[0], c.event);
    }
}

TEST_F(MouseSynthesis, AMissingXOrYCountsAsZero)
{
    struct Case {
        const char* text;
        const char* event;
    };
    const Case cases[] = {
        {"Mse3<Outgoing Action=\"Mouse\"><Type>Movement</Type><Y num=\"4\"/></Outgoing>", "move b0 500,404"},
        {"Mse3<Outgoing Action=\"Mouse\"><Type>Movement</Type><X num=\"-3\"/></Outgoing>", "move b0 497,400"},
        {"Mse3<Outgoing Action=\"Mouse\"><Type>Movement</Type></Outgoing>", "move b0 500,400"},
        // A position needs both: without them the pointer stays where it is.
        {"Mse3<Outgoing Action=\"Mouse\"><Type>Position</Type><X num=\"7\"/></Outgoing>", "move b0 500,400"},
    };
    for (const Case& c : cases) {
        resetMouseWorld();
        auto action = fromText(c.text);
        TLocalVariables locals = {};
        EXPECT_EQ(run(*action, &locals), 1) << c.text;
        EXPECT_EQ(posted(), Strings{c.event}) << c.text;
    }
}

TEST_F(MouseSynthesis, VariablesGiveTheirCurrentValues)
{
    TGlobalTranslateParams global;
    storeGlobal(global.globals[getVariableIndex("gb") - LocalVariableCount], -30);
    TLocalVariables locals = {};
    locals[0] = 12;  // oo
    auto move = mouse(mtMovement, 0, var("oo"), var("gb"));
    auto wheel = mouse(mtWheel, 0, kNone, kNone, 0, var("oo"));
    EXPECT_EQ(run(*move, &locals, &global), 1);
    EXPECT_EQ(run(*wheel, &locals, &global), 1);
    EXPECT_EQ(posted(), (Strings{"move b0 512,370", "scroll 1: 1,0"}));
}

TEST_F(MouseSynthesis, OutgoingLogShowsRuntimeValuesAndFailures)
{
    TGlobalTranslateParams global;
    qxtest::ActionLog log;
    global.logListener.store(&log);
    TLocalVariables locals = {};
    locals[0] = 7;
    auto move = mouse(mtMovement, 0, var("oo"), 0);
    auto still = mouse(mtWheel, 0, kNone, kNone, 0, 0);
    auto click = mouse(mtClick, 0, kNone, kNone, 0);

    EXPECT_EQ(run(*move, &locals, &global), 1);
    EXPECT_EQ(log.lines(), Strings());  // outgoing logging is off

    global.logOutgoing.store(1);
    EXPECT_EQ(run(*move, &locals, &global), 1);
    EXPECT_EQ(run(*still, &locals, &global), 1);
    qxplatform::setQuartzEventCreationFailsForTesting(true);
    EXPECT_EQ(run(*click, &locals, &global), 0);
    EXPECT_EQ(run(*move, &locals, &global), 0);
    EXPECT_EQ(log.lines(), (Strings{"OUT Mouse move 7 (right) ", "OUT ERROR: Left mouse button click",
                                    "OUT ERROR: Mouse move 7 (right) "}));
    global.logListener.store(nullptr);
}

TEST_F(MouseSynthesis, TheAccessibilityMessageIsShownOnceAndTheActionStillRuns)
{
    qxtest::RecordingMasterLink master;
    auto click = mouse(mtClick, 0, kNone, kNone, 0);

    ASSERT_EQ(run(*click), 1);
    EXPECT_EQ(master.messages(), Strings());  // trusted: nothing to say

    qxplatform::setAccessibilityTrustedForTesting(false);
    ASSERT_EQ(run(*click), 1);
    ASSERT_EQ(run(*click), 1);
    EXPECT_EQ(master.messages(),
              Strings{"2:ERROR -- Outgoing Mouse action\n"
                      "You will need to allow \"Vesk Zintra\" to control your computer by selecting it in:\n"
                      "     System Preferences -> Security & Privacy -> Privacy tab -> Accessibility.\n"
                      "If you cannot find \"Vesk Zintra\" there, make sure it's installed in the Applications "
                      "folder."});
    EXPECT_EQ(posted().size(), 6u);
}

TEST_F(MouseSynthesis, SystemsBeforeTheAccessibilityCheckHearNothing)
{
    qxtest::RecordingMasterLink master;
    qxplatform::setOSVersionForTesting(10, 12, 6);
    Vesk::resetOSVersionCacheForTesting();
    qxplatform::setAccessibilityTrustedForTesting(false);
    auto click = mouse(mtClick, 0, kNone, kNone, 0);
    EXPECT_EQ(run(*click), 1);
    qxplatform::resetOSVersionForTesting();
    Vesk::resetOSVersionCacheForTesting();
    EXPECT_EQ(master.messages(), Strings());
}

TEST_F(MouseSynthesis, HeldSimulatedModifiersReachMouseEvents)
{
    AppleKeySimManager* sim = qxtest::resetAppleKeySim();
    ASSERT_TRUE(sim->sendKeyEvent(16, 0, KeySimManager::kFlagHold, KSP_VK, 0, VString(), 0));
    auto click = mouse(mtClick, 0, kNone, kNone, 0);
    EXPECT_EQ(run(*click), 1);
    qxtest::resetAppleKeySim();
    auto events = qxplatform::postedQuartzEventsForTesting();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events)
        EXPECT_EQ(e.flags, 0x20002u | 0x100u) << describe(e);
}

TEST_F(MouseSynthesis, EveryEventComesFromOneEventSource)
{
    auto click = mouse(mtClick, 0, kNone, kNone, 0);
    auto wheel = mouse(mtWheel2, 0, kNone, kNone, 0, 5);
    EXPECT_EQ(run(*click), 1);
    const int sources = qxplatform::eventSourceCountForTesting();
    EXPECT_EQ(run(*click), 1);
    EXPECT_EQ(run(*wheel), 1);
    EXPECT_EQ(qxplatform::eventSourceCountForTesting(), sources);
    const int source = TTransMouseAction_getEventSource();
    EXPECT_NE(source, 0);
    for (const auto& e : qxplatform::postedQuartzEventsForTesting())
        EXPECT_EQ(e.source, source) << describe(e);
}

TEST(MouseSynthesisButtons, EventTypesOfButtons)
{
    struct Case {
        int button, down, up;
    };
    const Case cases[] = {{0, 1, 2}, {1, 3, 4}, {2, 25, 26}, {3, 25, 26}, {-1, 25, 26}};
    for (const Case& c : cases) {
        EXPECT_EQ(TTransMouseAction_getMouseButtonDownEventType(c.button), c.down) << c.button;
        EXPECT_EQ(TTransMouseAction_getMouseButtonUpEventType(c.button), c.up) << c.button;
    }
}

// ---- Through the engine ----

namespace {

class MouseThroughTheEngine : public qxtest::EngineActionFixture {
protected:
    void SetUp() override
    {
        resetMouseWorld();
        EngineActionFixture::SetUp();
    }
    void TearDown() override
    {
        EngineActionFixture::TearDown();
        resetMouseWorld();
        TTransMouseAction_setClockForTesting(nullptr);
        useScreens({});
    }
};

}  // namespace

TEST_F(MouseThroughTheEngine, AMidiMessageMovesClicksAndScrollsTheMouse)
{
    load(qxtest::ActionProject()
             .preset("Mouse")
             .translator(qxtest::rawMidi("90 3C pp"), "Mse200pp:-5")
             .translator(qxtest::rawMidi("90 3D 7F"), "Mse10201")
             .translator(qxtest::rawMidi("B0 07 pp"), "Mse205pp"));
    setLogging(false, true);
    push("90 3C 20");
    push("90 3D 7F");
    push("B0 07 40");
    flush();
    EXPECT_EQ(posted(), (Strings{"move b0 532,395", "otherDown b2 532,395", "otherUp b2 532,395", "scroll 1: 3,0"}));
    EXPECT_TRUE(log.has("OUT Mouse move 32 (right), -5 (up)")) << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(log.has("OUT Middle mouse button click"));
    EXPECT_TRUE(log.has("OUT mouse wheel 64 (forward)"));
}

// ---- Threads ----

TEST(MouseSynthesisThreads, PressesOnSeveralThreadsEachCountOnceAndTheMessageComesOnce)
{
    resetMouseWorld();
    qxtest::RecordingMasterLink master;
    qxplatform::setAccessibilityTrustedForTesting(false);
    constexpr int threads = 4;
    constexpr int clicksEach = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([] {
            auto click = mouse(mtClick, 0, 100, 100, 0);
            _TOutgoingActionParams params = {nullptr, 0, nullptr, 0, nullptr, nullptr};
            for (int i = 0; i < clicksEach; ++i)
                click->execute(params);
        });
    }
    for (std::thread& w : workers)
        w.join();
    // The clock stands still: every press continues one run, whichever thread made it.
    std::multiset<long long> states;
    int presses = 0;
    for (const auto& e : qxplatform::postedQuartzEventsForTesting()) {
        if (e.type == qxplatform::kLeftMouseDown) {
            ++presses;
            states.insert(e.clickState);
        } else {
            EXPECT_EQ(e.clickState, 0);
        }
    }
    EXPECT_EQ(presses, threads * clicksEach);
    std::multiset<long long> expected{0};
    for (int count = 2; count <= threads * clicksEach; ++count)
        expected.insert(count);
    EXPECT_EQ(states, expected);
    EXPECT_EQ(master.messages().size(), 1u);
    resetMouseWorld();
    TTransMouseAction_setClockForTesting(nullptr);
    useScreens({});
}
