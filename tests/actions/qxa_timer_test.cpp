// The timer manager on a clock the test drives, ticked by the test itself (no thread), and the
// timer action: its text forms, display texts, names, matching and execution outside the
// engine. The timer thread is in qxa_timer_threads_test.cpp, the road through the engine in
// tests/engine/engine_timer_road_test.cpp.
#include "actions/qxa_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "actions/qxa_applescript.h"
#include "engine/TrEngine.h"
#include "system/errormessages.h"
#include "system/exception.h"

using Vesk::VString;
using Tr::TVarOrNumber;

namespace {

std::atomic<unsigned int> timerTestNow{0};
unsigned int timerTestClock()
{
    return timerTestNow.load();
}

// Firings of custom timers by name.
class FiringRecorder : public Tr::TTimerCustomCallback {
public:
    void onCustomTimer(const VString& name) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        ++m_fires[name.c_str()];
    }
    int fires(const std::string& name)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_fires[name];
    }
    int total()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        int sum = 0;
        for (const auto& entry : m_fires)
            sum += entry.second;
        return sum;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, int> m_fires;
};

// A manager of its own without a thread, on the test clock; the test ticks it.
class TimerManagerClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        timerTestNow.store(5000);
        Tr::TTTManager::setClockForTesting(&timerTestClock);
        manager.setManualTicksForTesting(true);
    }
    void TearDown() override
    {
        manager.RemoveAll();
        Tr::TTTManager::setClockForTesting(nullptr);
    }

    // Moves the clock and ticks once; the firings of that tick.
    int tick(unsigned int advanceMs)
    {
        timerTestNow.fetch_add(advanceMs);
        const int before = recorder.total();
        manager.OnTimerCallback();
        return recorder.total() - before;
    }

    Tr::TTTManager manager;
    FiringRecorder recorder;
};

}  // namespace

TEST(TimerManager, IsMadeOnFirstUseAndKeptAfterwards)
{
    Tr::TTransTimerManager* manager = Tr::GetTransTimerManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(Tr::IsTransTimerManagerAllocated());
    EXPECT_EQ(Tr::GetTransTimerManager(), manager);
}

TEST(TimerManager, RemoveAllForgetsEveryTimer)
{
    Tr::TTTManager manager;
    manager.setManualTicksForTesting(true);
    manager.addEntryForTesting(VString("a"), 3);
    manager.addEntryForTesting(VString("b"), 0);  // endless
    EXPECT_EQ(manager.GetActiveCount(), 2);
    manager.RemoveAll();
    EXPECT_EQ(manager.GetActiveCount(), 0);
    manager.RemoveAll();
    EXPECT_EQ(manager.GetActiveCount(), 0);
}

// A manager that is not the process's one leaves the process's one in place when it goes.
TEST(TimerManager, DeletingAnotherManagerKeepsTheInstance)
{
    Tr::TTransTimerManager* instance = Tr::GetTransTimerManager();
    delete new Tr::TTTManager();
    EXPECT_EQ(Tr::GetTransTimerManager(), instance);
}

TEST(TimerManager, TheTickIsTwoMillisecondsUnlessSet)
{
    Tr::TTTManager manager;
    EXPECT_EQ(manager.getTickMs(), 2);
    manager.setTickMs(5);
    EXPECT_EQ(manager.getTickMs(), 5);
    manager.setTickMs(0);
    EXPECT_EQ(manager.getTickMs(), 1);
}

TEST_F(TimerManagerClock, TimersFireOnTheirGridAndCatchUpAfterAStall)
{
    struct Step {
        unsigned int advance;
        int fires;
        bool running;  // the thread is still wanted after the tick
    };
    struct Case {
        const char* what;
        unsigned int start;
        int initial, interval, repetitions;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"one-shot after its initial delay", 5000, 100, 0, 1, {{99, 0, true}, {1, 1, false}}},
        {"three firings at 0, 100 and 200 ms, then the thread stops", 5000, 0, 100, 3,
         {{0, 1, true}, {99, 0, true}, {1, 1, true}, {100, 1, false}}},
        {"endless on its grid", 5000, 50, 100, 0, {{50, 1, true}, {100, 1, true}, {60, 0, true}, {40, 1, true}}},
        {"a stalled finite timer fires every missed firing", 5000, 0, 100, 20,
         {{0, 1, true}, {1000, 10, true}, {100, 1, true}}},
        {"a stalled finite timer fires no more than it has left", 5000, 0, 100, 3, {{0, 1, true}, {1000, 2, false}}},
        {"a stalled endless timer fires once and keeps its grid", 5000, 0, 100, 0,
         {{0, 1, true}, {1050, 1, true}, {49, 0, true}, {1, 1, true}}},
        {"an endless timer with a due time on now fires twice", 5000, 0, 100, 0,
         {{0, 1, true}, {1000, 2, true}, {99, 0, true}, {1, 1, true}}},
        {"interval 0 fires every repetition at once", 5000, 10, 0, 3, {{9, 0, true}, {1, 3, false}}},
        {"a negative initial delay counts as none", 5000, -50, 0, 1, {{0, 1, false}}},
        {"due after the wrap of the millisecond clock", 0xFFFFFF00u, 0x200, 0, 1,
         {{0, 0, true}, {0x1FF, 0, true}, {1, 1, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        manager.RemoveAll();
        timerTestNow.store(c.start);
        ASSERT_EQ(manager.StartCustomTimer(VString("T"), c.initial, c.interval, c.repetitions, &recorder), 1);
        EXPECT_TRUE(manager.isThreadRunning());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(tick(c.steps[i].advance), c.steps[i].fires);
            EXPECT_EQ(manager.isThreadRunning(), c.steps[i].running ? 1 : 0);
        }
    }
}

TEST_F(TimerManagerClock, RefusedValuesStartNothingAndStopTheTimerOfTheName)
{
    struct Case {
        int initial, interval, repetitions;
        int accepted;
    };
    const Case cases[] = {
        {0, -1, 1, 0}, {0, 100, -1, 0}, {0, 0, 0, 0},  // an endless timer needs an interval
        {0, 0, 1, 1},  {-5, 100, 1, 1}, {100, 100, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.initial << "/" << c.interval << "/" << c.repetitions);
        manager.RemoveAll();
        ASSERT_EQ(manager.StartCustomTimer(VString("Run"), 50, 50, 0, &recorder), 1);
        EXPECT_EQ(manager.StartCustomTimer(VString("Run"), c.initial, c.interval, c.repetitions, &recorder),
                  c.accepted);
        EXPECT_EQ(manager.getEntryCountForTesting(), c.accepted);
        EXPECT_EQ(tick(1000) > 0, c.accepted == 1);
    }
}

TEST_F(TimerManagerClock, StartingARunningTimerRestartsItWithTheNewValues)
{
    ASSERT_EQ(manager.StartCustomTimer(VString("Beat"), 100, 0, 1, &recorder), 1);
    EXPECT_EQ(tick(50), 0);
    ASSERT_EQ(manager.StartCustomTimer(VString("BEAT"), 100, 0, 1, &recorder), 1);
    EXPECT_EQ(manager.getEntryCountForTesting(), 1);
    EXPECT_EQ(tick(50), 0);  // the first start's due time has passed
    EXPECT_EQ(tick(50), 1);
}

TEST_F(TimerManagerClock, NamesDifferingInCaseAreOneTimer)
{
    const unsigned int id = manager.MapNameToID(VString("Loop"), 1);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(manager.MapNameToID(VString("LOOP"), 1), id);
    EXPECT_EQ(manager.MapNameToID(VString("loop"), 0), id);
    EXPECT_NE(manager.MapNameToID(VString(""), 1), 0u);  // the empty name is a name too

    ASSERT_EQ(manager.StartCustomTimer(VString("Loop"), 0, 10, 0, &recorder), 1);
    EXPECT_EQ(manager.StopCustomTimer(VString("LOOP")), 1);
    EXPECT_EQ(manager.getEntryCountForTesting(), 0);
}

TEST_F(TimerManagerClock, StoppingANameNeverUsedGivesItNoId)
{
    EXPECT_EQ(manager.Stop(VString("never used")), 0);
    EXPECT_EQ(manager.MapNameToID(VString("never used"), 0), 0u);
    EXPECT_EQ(manager.Stop(0u), 0);
}

TEST_F(TimerManagerClock, SuspendedTimersRunDownWithoutFiring)
{
    ASSERT_EQ(manager.StartCustomTimer(VString("Endless"), 0, 100, 0, &recorder), 1);
    ASSERT_EQ(manager.StartCustomTimer(VString("Twice"), 0, 100, 2, &recorder), 1);
    manager.SuspendAll();
    EXPECT_TRUE(manager.isSuspended());
    EXPECT_FALSE(manager.isThreadRunning());

    // A start while suspended runs the thread; the timers run down and fire nothing.
    ASSERT_EQ(manager.StartCustomTimer(VString("Once"), 0, 0, 1, &recorder), 1);
    EXPECT_TRUE(manager.isThreadRunning());
    EXPECT_EQ(tick(0), 0);
    EXPECT_EQ(tick(100), 0);
    EXPECT_EQ(manager.GetActiveCount(), 1);  // only the endless one is left

    manager.ResumeAll();
    EXPECT_FALSE(manager.isSuspended());
    EXPECT_TRUE(manager.isThreadRunning());
    EXPECT_EQ(tick(0), 0);
    EXPECT_EQ(tick(100), 1);
    EXPECT_EQ(recorder.fires("Endless"), 1);
}

// Suspending stops the thread, so nothing runs the timers down meanwhile: resuming must not
// fire in one burst what came due during the suspension.
TEST_F(TimerManagerClock, ResumingContinuesFromNowWithoutFiringWhatCameDueWhileSuspended)
{
    ASSERT_EQ(manager.StartCustomTimer(VString("Count"), 0, 100, 20, &recorder), 1);
    ASSERT_EQ(manager.StartCustomTimer(VString("Endless"), 0, 100, 0, &recorder), 1);
    EXPECT_EQ(tick(0), 2);
    manager.SuspendAll();
    timerTestNow.fetch_add(1000);
    manager.ResumeAll();
    EXPECT_EQ(tick(0), 0);
    EXPECT_EQ(tick(100), 2);
}

TEST_F(TimerManagerClock, EntriesDescribeThemselves)
{
    ASSERT_EQ(manager.StartCustomTimer(VString("Beat"), 100, 250, 3, &recorder), 1);
    ASSERT_EQ(manager.StartCustomTimer(VString("Once"), 20, 0, 1, &recorder), 1);
    EXPECT_STREQ(manager.describeForTesting(manager.MapNameToID(VString("Beat"), 0)).c_str(),
                 "\"Beat\", repetitions=3, delay=5100ms, repeatMs=250ms");
    EXPECT_STREQ(manager.describeForTesting(manager.MapNameToID(VString("Once"), 0)).c_str(),
                 "\"Once\", repetitions=1, delay=5020ms");
}

// A tick keeps its firings in a fixed array on the thread's stack; more timers due at once than
// it holds fire on the next tick, none is lost.
TEST_F(TimerManagerClock, MoreTimersDueAtOnceThanATickHoldsFireOnTheNextTick)
{
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(manager.StartCustomTimer(VString::format("t%d", i), 10, 0, 1, &recorder), 1);
    const int first = tick(10);
    EXPECT_GT(first, 0);
    EXPECT_LT(first, 200);
    EXPECT_TRUE(manager.isThreadRunning());
    EXPECT_EQ(first + tick(2), 200);
    EXPECT_FALSE(manager.isThreadRunning());
}

TEST_F(TimerManagerClock, ACallbackMayStopAndStartTimersDuringTheTick)
{
    // Stops "Other" (due in the same tick, after it) and starts itself again.
    class Restarter : public Tr::TTimerCustomCallback {
    public:
        explicit Restarter(Tr::TTTManager& manager) : m_manager(manager) {}
        void onCustomTimer(const VString& name) override
        {
            calls.push_back(name.c_str());
            if (name.equals("Self")) {
                m_manager.StopCustomTimer(VString("Other"));
                m_manager.StartCustomTimer(VString("Self"), 10, 0, 1, this);
            }
        }
        std::vector<std::string> calls;

    private:
        Tr::TTTManager& m_manager;
    } restarter(manager);
    ASSERT_EQ(manager.StartCustomTimer(VString("Self"), 0, 0, 1, &restarter), 1);
    ASSERT_EQ(manager.StartCustomTimer(VString("Other"), 0, 0, 1, &restarter), 1);
    tick(0);
    EXPECT_EQ(restarter.calls, std::vector<std::string>{"Self"});
    EXPECT_TRUE(manager.isThreadRunning());
    tick(10);
    EXPECT_EQ(restarter.calls, (std::vector<std::string>{"Self", "Self"}));
}

// ---- Timer action ----

namespace {

std::unique_ptr<Tr::TTransTimerAction> timerAction(int incoming, const char* name, Tr::TTransTimerType type,
                                                   TVarOrNumber initial, TVarOrNumber repeat, TVarOrNumber repetitions)
{
    return std::make_unique<Tr::TTransTimerAction>(incoming, VString(name), type, initial, repeat, repetitions);
}

TVarOrNumber timerVar(const char* name)
{
    return TVarOrNumber(1, Tr::getVariableIndex(name));
}

std::string str(const VString& text)
{
    return text.c_str();
}

}  // namespace

TEST(TimerAction, ANewActionIsATenTimesTimerWithoutName)
{
    std::unique_ptr<Tr::TTransAction> action(Tr::CreateTransAction(VString("Tim0"), 0));
    ASSERT_NE(action, nullptr);
    auto* timer = dynamic_cast<Tr::TTransTimerAction*>(action.get());
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->GetType(), Tr::ttStartTimer);
    EXPECT_STREQ(timer->GetName().c_str(), "");
    EXPECT_TRUE(timer->GetInitialDelay().equalsNumber(1000));
    EXPECT_TRUE(timer->GetRepeatDelay().equalsNumber(1000));
    EXPECT_TRUE(timer->GetRepetitions().equalsNumber(10));
    EXPECT_EQ(str(timer->getDisplayText()), "Timer 10 times \"\": 1000 ms (initial delay: 1000 ms)");
    EXPECT_EQ(timer->getActionType(), Tr::ttTimer);
    EXPECT_EQ(timer->getOutgoingContext(), 1);
    EXPECT_EQ(timer->getProperties(), 3);
    EXPECT_NE(timer->GetNameID(), 0u);  // the empty name has an id of its own
}

TEST(TimerAction, ReadsItsTextFormsAndReportsCorruptOnes)
{
    struct Case {
        const char* text;
        int consumed;  // 0: "Corrupt timer configuration." is reported
        // What was read; a corrupt text gives none of them.
        Tr::TTransTimerType type{};
        const char* name = "";
        TVarOrNumber repetitions{}, initial{}, repeat{};
    };
    const TVarOrNumber untouched(7);  // the values the action had before
    const Case cases[] = {
        {"Tim0TimS0005Faderga:0:250", 25, Tr::ttStartTimer, "Fader", timerVar("ga"), 0, 250},
        {"Tim0TimS0005Fader-1:0x10:oo", 27, Tr::ttStartTimer, "Fader", -1, 16, timerVar("oo")},
        {"Tim0TimS0001a1:2:3 and more", 18, Tr::ttStartTimer, "a", 1, 2, 3},
        {"Tim0TimK0005Fader", 17, Tr::ttKillTimer, "Fader", untouched, untouched, untouched},
        {"Tim0TimT0004Loop", 16, Tr::ttTimerTrigger, "Loop", untouched, untouched, untouched},
        {"Tim0TimK0000", 12, Tr::ttKillTimer, "", untouched, untouched, untouched},
        // The older fixed form keeps the type.
        {"Tim00004Loop000A0064012C", 24, Tr::ttStartTimer, "Loop", 10, 100, 300},
        {"Tim0TimS0005Fader10:100", 0},   // the third value is missing
        {"Tim0TimS0005Fader10:100:", 0},  // a separator with nothing after it
        {"Tim0TimS0005Fader:1:2", 0},
        {"Tim0TimS0005Fader1;2;3", 0},
        {"Tim0TimS0005Fader1:x:3", 0},
        {"Tim00004Loop000A0064", 0},      // older form, too short
        {"Tim00004Loop000A00G4012C", 0},  // older form, not hexadecimal
        {"Tim0TimK", 0},
        {"Tim0", 0},
        {"", 0},
        {"Tim1TimK0001a", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto action = timerAction(0, "Before", Tr::ttStartTimer, untouched, untouched, untouched);
        Vesk::ErrorMessageCollector sink;
        Tr::TranslatorLoadParams params(&sink);
        EXPECT_EQ(action->importFromString(VString(c.text), params), c.consumed);
        if (c.consumed == 0) {
            EXPECT_EQ(str(sink.getText()), "ERROR: Corrupt timer configuration.\n");
            EXPECT_EQ(str(action->GetName()), "Before");
            EXPECT_TRUE(action->GetRepetitions().equals(untouched));
            continue;
        }
        EXPECT_FALSE(sink.hasErrors()) << sink.getText().c_str();
        EXPECT_EQ(action->GetType(), c.type);
        EXPECT_EQ(str(action->GetName()), c.name);
        EXPECT_TRUE(action->GetRepetitions().equals(c.repetitions));
        EXPECT_TRUE(action->GetInitialDelay().equals(c.initial));
        EXPECT_TRUE(action->GetRepeatDelay().equals(c.repeat));
    }
}

TEST(TimerAction, CorruptTextIsReportedWithItsLocation)
{
    Tr::TTransTimerAction action(1);
    Vesk::ErrorMessageCollector sink;
    Tr::TranslatorLoadParams params(&sink);
    params.presetIndex = 2;
    params.translatorIndex = 5;
    params.actionPart = 0;
    params.incoming = true;
    EXPECT_EQ(action.importFromString(VString("Tim0TimS0005Fader10:100"), params), 0);
    EXPECT_EQ(str(sink.getText()), "ERROR: IN 2.5 Corrupt timer configuration.\n");
}

TEST(TimerAction, AMalformedNameLengthThrows)
{
    Tr::TTransTimerAction action(0);
    Tr::TranslatorLoadParams params;
    for (const char* text : {"Tim0TimK00FFab", "Tim0TimS0009a1:2:3", "Tim0TimT01"}) {
        SCOPED_TRACE(text);
        try {
            action.importFromString(VString(text), params);
            ADD_FAILURE() << "no exception";
        } catch (const Tr::Exception& e) {
            EXPECT_STREQ(e.what(), "Wrong string format");
        }
    }
}

TEST(TimerAction, WritesItsFormsAndReadsThemBack)
{
    struct Case {
        Tr::TTransTimerType type;
        const char* name;
        TVarOrNumber repetitions, initial, repeat;
        const char* text;
    };
    const Case cases[] = {
        {Tr::ttStartTimer, "Fader", timerVar("ga"), 0, 250, "Tim0TimS0005Faderga:0:250"},
        {Tr::ttStartTimer, "Neg", -3, -1, timerVar("xx"), "Tim0TimS0003Neg-3:-1:xx"},
        {Tr::ttStartTimer, "", 1, 0, 0, "Tim0TimS00001:0:0"},
        {Tr::ttKillTimer, "Fader", 1, 2, 3, "Tim0TimK0005Fader"},
        {Tr::ttTimerTrigger, "Loop", 1, 2, 3, "Tim0TimT0004Loop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto action = timerAction(0, c.name, c.type, c.initial, c.repeat, c.repetitions);
        EXPECT_EQ(str(action->exportToString()), c.text);
        Tr::TTransTimerAction copy(1);
        Tr::TranslatorLoadParams params;
        EXPECT_EQ(copy.importFromString(VString(c.text), params), static_cast<int>(strlen(c.text)));
        EXPECT_EQ(str(copy.exportToString()), c.text);
    }
    EXPECT_EQ(str(Tr::GetTimerTriggerExportString(VString("Loop"))), "Tim0TimT0004Loop");
    EXPECT_EQ(str(Tr::GetTimerKillerExportString(VString("Loop"))), "Tim0TimK0004Loop");
}

TEST(TimerAction, DisplayTextsFollowTypeAndRepetitions)
{
    struct Case {
        Tr::TTransTimerType type;
        TVarOrNumber repetitions;
        const char* text;
    };
    const Case cases[] = {
        {Tr::ttKillTimer, 1, "Kill timer \"Fader\""},
        {Tr::ttTimerTrigger, 1, "On timer \"Fader\""},
        {Tr::ttStartTimer, timerVar("ga"), "Timer ga times \"Fader\": 250 ms (initial delay: 40 ms)"},
        {Tr::ttStartTimer, 1, "One-shot timer \"Fader\": 40 ms delay"},
        {Tr::ttStartTimer, 0, "Periodic timer \"Fader\": 250 ms (initial delay: 40 ms)"},
        {Tr::ttStartTimer, -2, "Periodic timer \"Fader\": 250 ms (initial delay: 40 ms)"},
        {Tr::ttStartTimer, 5, "Timer 5 times \"Fader\": 250 ms (initial delay: 40 ms)"},
    };
    for (const Case& c : cases) {
        auto action = timerAction(0, "Fader", c.type, 40, 250, c.repetitions);
        EXPECT_EQ(str(action->getDisplayText()), c.text);
    }
}

TEST(TimerAction, NamesAreTrimmedAndCaseDoesNotMatter)
{
    auto loop = timerAction(1, "  Loop ", Tr::ttTimerTrigger, 0, 0, 0);
    auto upper = timerAction(1, "LOOP", Tr::ttTimerTrigger, 0, 0, 0);
    auto other = timerAction(1, "Loop2", Tr::ttTimerTrigger, 0, 0, 0);
    EXPECT_EQ(str(loop->GetName()), "Loop");
    EXPECT_NE(loop->GetNameID(), 0u);
    EXPECT_EQ(loop->GetNameID(), upper->GetNameID());
    EXPECT_NE(loop->GetNameID(), other->GetNameID());
    EXPECT_TRUE(loop->TriggersOn(upper->GetNameID()));
    EXPECT_FALSE(loop->TriggersOn(other->GetNameID()));
}

TEST(TimerAction, CopiesTakeNameValuesAndType)
{
    auto source = timerAction(0, "Fader", Tr::ttKillTimer, 1, 2, 3);
    Tr::TTransTimerAction target(0);
    target.assign(*source);
    EXPECT_EQ(str(target.exportToString()), "Tim0TimK0005Fader");
    EXPECT_EQ(target.GetNameID(), source->GetNameID());
    std::unique_ptr<Tr::TTransAction> clone(source->clone());
    EXPECT_EQ(str(clone->exportToString()), "Tim0TimK0005Fader");
    EXPECT_EQ(clone->getDirection(), 0);
}

TEST(TimerAction, MatchesTimerEventsOfItsName)
{
    auto trigger = timerAction(1, "Loop", Tr::ttTimerTrigger, 0, 0, 0);
    auto other = timerAction(1, "Other", Tr::ttTimerTrigger, 0, 0, 0);
    struct Case {
        Tr::TTransType type;
        unsigned int id;
        int matches;
    };
    const Case cases[] = {
        {Tr::ttTimer, trigger->GetNameID(), 1},
        {Tr::ttTimer, other->GetNameID(), 0},
        {Tr::ttMidi, trigger->GetNameID(), 0},
    };
    for (const Case& c : cases) {
        Tr::TIncomingActionParams params;
        Tr::ClearIncomingActionParams(params);
        params.type = c.type;
        params.value1 = static_cast<int>(c.id);
        EXPECT_EQ(trigger->matches(params), c.matches);
    }
}

namespace {

// Lines the engine-wide parameters log.
class TimerLogLines : public Tr::TDefaultLogListener {
public:
    void OnLogMsg(const VString& text) override { lines.push_back(text.c_str()); }
    std::vector<std::string> lines;
};

// Timer actions run outside the engine on the process's manager, which runs without a
// thread on the test clock for the test.
class TimerActionRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        timerTestNow.store(5000);
        Tr::TTTManager::setClockForTesting(&timerTestClock);
        manager()->RemoveAll();
        manager()->setManualTicksForTesting(true);
        params.logOutgoing.store(1);
        params.logListener.store(&log);
        Tr::ClearLocalVars(locals);
        out.globalParams = &params;
        out.translatorIndex = 0;
        out.translator = nullptr;
        out.presetIndex = 0;
        out.preset = nullptr;
        out.locals = &locals;
    }
    void TearDown() override
    {
        manager()->RemoveAll();
        manager()->setManualTicksForTesting(false);
        Tr::TTTManager::setClockForTesting(nullptr);
    }
    static Tr::TTTManager* manager() { return static_cast<Tr::TTTManager*>(Tr::GetTransTimerManager()); }
    std::string entryOf(const Tr::TTransTimerAction& action)
    {
        return manager()->describeForTesting(action.GetNameID()).c_str();
    }

    Tr::TGlobalTranslateParams params;
    TimerLogLines log;
    Tr::TLocalVariables locals;
    Tr::_TOutgoingActionParams out;
};

}  // namespace

TEST_F(TimerActionRun, StartReadsVariablesOnceAndLogs)
{
    locals[1] = 3;                                            // pp
    params.globals[Tr::getVariableIndex("ga") - 10] = 250;   // ga
    auto action = timerAction(0, "Beat", Tr::ttStartTimer, 40, timerVar("ga"), timerVar("pp"));
    EXPECT_EQ(action->execute(out), 1);
    locals[1] = 9;
    EXPECT_EQ(entryOf(*action), "\"Beat\", repetitions=3, delay=5040ms, repeatMs=250ms");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("Timer pp times \"Beat\": ga ms (initial delay: 40 ms)"), std::string::npos);
}

// The manager refuses these values and stops the running timer; the action says it failed.
TEST_F(TimerActionRun, ARefusedStartFailsStopsTheRunningTimerAndLogsNothing)
{
    struct Case {
        const char* what;
        TVarOrNumber initial, repeat, repetitions;
    };
    const Case cases[] = {
        {"repetitions variable holding 0", 0, 100, timerVar("pp")},
        {"negative interval", 0, -1, 3},
        {"negative repetitions", 0, 100, -2},
        {"endless without interval", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto running = timerAction(0, "Run", Tr::ttStartTimer, 100, 100, 0);
        ASSERT_EQ(running->execute(out), 1);
        log.lines.clear();
        auto refused = timerAction(0, "RUN", Tr::ttStartTimer, c.initial, c.repeat, c.repetitions);
        EXPECT_EQ(refused->execute(out), 0);
        EXPECT_EQ(entryOf(*running), "");
        EXPECT_TRUE(log.lines.empty());
        // The editor's test run refuses them alike.
        ASSERT_EQ(running->execute(out), 1);
        EXPECT_EQ(refused->ExecuteTest(out), 0);
        EXPECT_EQ(entryOf(*running), "");
    }
}

TEST_F(TimerActionRun, KillStopsTheTimerAndKillingANameNotRunningStillLogs)
{
    auto start = timerAction(0, "Fader", Tr::ttStartTimer, 100, 100, 0);
    auto kill = timerAction(0, "fader", Tr::ttKillTimer, 0, 0, 0);
    ASSERT_EQ(start->execute(out), 1);
    log.lines.clear();
    EXPECT_EQ(kill->execute(out), 1);
    EXPECT_EQ(entryOf(*start), "");
    EXPECT_EQ(kill->execute(out), 1);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_NE(log.lines[1].find("Kill timer \"fader\""), std::string::npos);
}

TEST_F(TimerActionRun, AnOutgoingTriggerDoesNothing)
{
    auto trigger = timerAction(0, "Loop", Tr::ttTimerTrigger, 0, 0, 0);
    EXPECT_EQ(trigger->execute(out), 0);
    EXPECT_EQ(trigger->ExecuteTest(out), 0);
    EXPECT_EQ(manager()->getEntryCountForTesting(), 0);
    EXPECT_TRUE(log.lines.empty());
}

// Without engine-wide parameters (the editor's test run) the globals read as 0.
TEST_F(TimerActionRun, OutsideTheEngineGlobalsReadAsZero)
{
    params.globals[Tr::getVariableIndex("ga") - 10] = 250;
    locals[0] = 4;  // oo
    out.globalParams = nullptr;
    auto action = timerAction(0, "Test", Tr::ttStartTimer, timerVar("ga"), 10, timerVar("oo"));
    EXPECT_EQ(action->execute(out), 1);
    EXPECT_EQ(entryOf(*action), "\"Test\", repetitions=4, delay=5000ms, repeatMs=10ms");
}

// Without an engine there is no dispatcher to take a direct trigger: the manager fires it.
TEST_F(TimerActionRun, AOneShotWithoutDelayOutsideAnEngineRunsInTheManager)
{
    auto action = timerAction(0, "Now", Tr::ttStartTimer, 0, 500, 1);
    EXPECT_EQ(action->execute(out), 1);
    EXPECT_EQ(entryOf(*action), "\"Now\", repetitions=1, delay=5000ms");
}

// A one-shot without delay goes straight to the dispatcher of the engine that ran it, where
// stopping the action (a kill, an edit) cancels it while it waits; once that engine has gone,
// stopping reaches no engine.
TEST_F(TimerActionRun, StoppingADirectTriggerAfterItsEngineHasGoneReachesNoEngine)
{
    auto action = timerAction(0, "Once", Tr::ttStartTimer, 0, 500, 1);
    {
        Tr::TTransEngine engine;
        Tr::_TOutgoingActionParams run = out;
        run.globalParams = engine.GetGlobalParams();
        ASSERT_EQ(action->execute(run), 1);
        // Not in the manager: queued into the dispatcher.
        EXPECT_EQ(entryOf(*action), "");
    }
    action->Stop();
    action->Set(0, VString("Again"), Tr::ttStartTimer, 0, 500, 1);
    EXPECT_EQ(action->GetName(), VString("Again"));
}

TEST(AppleScriptRefresh, EveryRequestMarksTheScriptChangedAndArmsTheRefresh)
{
    const int before = Tr::AppleScriptAction::getRefreshRequestCount();
    Tr::AppleScriptAction::refreshScripts();
    Tr::AppleScriptAction::refreshScripts();
    EXPECT_TRUE(Tr::AppleScriptAction::isScriptChanged());
    EXPECT_EQ(Tr::AppleScriptAction::getRefreshRequestCount(), before + 2);
}
