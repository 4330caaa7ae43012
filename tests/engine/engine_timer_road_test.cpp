// The timer road end to end: translators whose outgoing timer actions ("Tim0" as the project
// file stores them) start and kill timers, and translators with incoming timer actions turn
// their firings into MIDI that reaches an internal output. The timer manager runs its thread on
// the dispatcher's test clock, so the test decides when a timer is due.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "actions/qxa_timer.h"
#include "engine/TrEngine.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/thread_test_util.h"

using namespace qxtest;

namespace {

// The MID1 text of a raw pattern ("90 3C pp" -> "MID1903Cpp").
std::string midi(const std::string& pattern)
{
    std::string compact;
    for (char c : pattern)
        if (c != ' ')
            compact += c;
    return "MID1" + compact;
}

std::string threadNameOf(int tid)
{
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

class TimerRoad : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        Tr::TTTManager::setClockForTesting(&testClock);
    }
    void TearDown() override
    {
        timers()->RemoveAll();
        Journal::instance().openGate();
        EngineFixture::TearDown();
        Tr::TTTManager::setClockForTesting(nullptr);
    }

    static Tr::TTTManager* timers() { return static_cast<Tr::TTTManager*>(Tr::GetTransTimerManager()); }
    static unsigned int idOf(const char* name) { return timers()->MapNameToID(Vesk::VString(name), 1); }

    // Waits until the output has received count messages.
    bool received(size_t count)
    {
        return eventually([&] { return sent().size() >= count; });
    }
    // Returns once the timer thread has made two ticks since the call: every firing due by now
    // has been delivered (once could be the tick it was making).
    void settleTimers()
    {
        const int before = timers()->getTickCount();
        ASSERT_TRUE(eventually([&] { return timers()->getTickCount() >= before + 2; }));
    }
    // Blocks the dispatcher thread in a keystroke stand-in (which needs the dispatcher's
    // context when MIDI triggers it) until the journal's gate opens.
    void blockDispatcher()
    {
        Journal::instance().closeGate();
        push("80 00 00");
        ASSERT_TRUE(eventually([] { return Journal::instance().blocked() == 1; }));
    }

    Tr::_TOutgoingActionParams outgoing()
    {
        Tr::_TOutgoingActionParams out;
        out.globalParams = params();
        out.translatorIndex = 0;
        out.translator = nullptr;
        out.presetIndex = 0;
        out.preset = nullptr;
        out.locals = &m_locals;
        return out;
    }

private:
    Tr::TLocalVariables m_locals = {};
};

}  // namespace

TEST_F(TimerRoad, AStartedTimerFiresItsTriggerOnItsGridUntilItsRepetitionsAreDone)
{
    load(ProjectText()
             .preset("P")
             .translator("start", In("90 3C"), "Tim0TimS0004Beat3:0:100")
             .translator("beat", "Tim0TimT0004BEAT", midi("B0 07 7F")));
    push("90 3C 7F");
    // The start runs on the dispatcher (it needs more than a MIDI event offers); the first
    // firing is due at once.
    ASSERT_TRUE(received(1));
    advance(100);
    ASSERT_TRUE(received(2));
    advance(100);
    ASSERT_TRUE(received(3));
    EXPECT_EQ(sent(), (std::vector<std::string>{"B0 07 7F", "B0 07 7F", "B0 07 7F"}));
    // The tick that found the timer finished ended the thread: nothing can fire any more.
    ASSERT_TRUE(eventually([] { return timers()->isThreadRunning() == 0; }));
    advance(1000);
    EXPECT_EQ(sent().size(), 3u);
}

TEST_F(TimerRoad, FiringsRunOnTheTimerThreadWithItsContext)
{
    // A keystroke needs context 1: it runs inline only because the timer thread offers it.
    load(ProjectText()
             .preset("P")
             .translator("start", In("90 3C"), "Tim0TimS0004Tick0:0:100")
             .translator("tick", "Tim0TimT0004Tick", Key("tick")));
    push("90 3C 7F");
    ASSERT_TRUE(eventually([] { return Journal::instance().count("tick") >= 1; }));
    // Read while the endless timer keeps the thread alive.
    EXPECT_EQ(threadNameOf(Journal::instance().runs()[0].tid), "TimerManager");
}

// Rules of one firing write the event's locals; the next firing starts from a clear record.
TEST_F(TimerRoad, EveryFiringOfATickStartsFromAClearRecord)
{
    load(ProjectText()
             .preset("P")
             .translator("start", In("90 3C"), "Tim0TimS0004Tick3:100:100")
             .translator("tick", "Tim0TimT0004Tick", midi("B0 07 pp"), options(false, false, "", "pp = pp + 1")));
    push("90 3C 7F");
    flush();
    advance(300);  // all three firings are due in one tick
    ASSERT_TRUE(received(3));
    EXPECT_EQ(sent(), (std::vector<std::string>{"B0 07 01", "B0 07 01", "B0 07 01"}));
}

TEST_F(TimerRoad, AKillStopsTheTimer)
{
    load(ProjectText()
             .preset("P")
             .translator("start", In("90 3C"), "Tim0TimS0004Loop0:0:100")
             .translator("kill", In("90 3D"), "Tim0TimK0004loop")
             .translator("loop", "Tim0TimT0004Loop", midi("B0 07 7F")));
    push("90 3C 7F");
    ASSERT_TRUE(received(1));
    push("90 3D 7F");
    flush();
    ASSERT_TRUE(eventually([] { return timers()->isThreadRunning() == 0; }));
    const size_t before = sent().size();
    advance(1000);
    EXPECT_EQ(sent().size(), before);
}

// One firing at once needs no timer: the trigger goes through the dispatcher.
TEST_F(TimerRoad, AOneShotWithoutDelayFiresThroughTheDispatcher)
{
    load(ProjectText()
             .preset("P")
             .translator("start", In("90 3C"), "Tim0TimS0004Once1:0:500")
             .translator("once", "Tim0TimT0004Once", midi("B0 07 7F")));
    push("90 3C 7F");
    flush();
    flush();
    EXPECT_EQ(sent(), std::vector<std::string>{"B0 07 7F"});
    EXPECT_EQ(timers()->describeForTesting(idOf("Once")), "");
    EXPECT_EQ(timers()->isThreadRunning(), 0);
}

TEST_F(TimerRoad, ADirectTriggerStartedAgainBeforeItRanIsCancelled)
{
    load(ProjectText()
             .preset("P")
             .translator("block", In("80"), Key("block"))
             .translator("start", In("90 3C"), "Tim0TimS0004Once1:0:0")
             .translator("once", "Tim0TimT0004Once", midi("B0 07 7F")));
    blockDispatcher();
    // Both starts wait behind the blocked action; the second cancels the trigger of the first.
    push("90 3C 7F");
    push("90 3C 7F");
    Journal::instance().openGate();
    flush();
    flush();
    EXPECT_EQ(sent(), std::vector<std::string>{"B0 07 7F"});
}

// A busy dispatcher would hold the trigger up: the timer thread fires it, even while the
// dispatcher is blocked.
TEST_F(TimerRoad, WithTheDispatcherBusyADirectTriggerGoesThroughTheTimerThread)
{
    load(ProjectText()
             .preset("P")
             .translator("block", In("80"), Key("block"))
             .translator("once", "Tim0TimT0004Busy", midi("B0 07 7F")));
    blockDispatcher();
    Tr::TIncomingActionParams filler;
    Tr::ClearIncomingActionParams(filler);
    filler.key.invalidate();
    filler.type = Tr::ttTimer;
    filler.value1 = static_cast<int>(idOf("nobody listens"));
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(engine->HandleIncomingActionAsync(filler, 0), 1);
    ASSERT_GT(dispatcher()->GetUtilizationPercent(), 74);

    Tr::TTransTimerAction start(0, Vesk::VString("Busy"), Tr::ttStartTimer, 0, 0, 1);
    Tr::_TOutgoingActionParams out = outgoing();
    EXPECT_EQ(start.execute(out), 1);
    ASSERT_TRUE(received(1));
    EXPECT_EQ(Journal::instance().blocked(), 1);
}

TEST_F(TimerRoad, TriggerTimerQueuesTheEventForTheDispatcher)
{
    load(ProjectText()
             .preset("P")
             .translator("block", In("80"), Key("block"))
             .translator("remote", "Tim0TimT0006Remote", midi("B0 07 7F")));
    blockDispatcher();
    EXPECT_EQ(timers()->triggerTimer(Vesk::VString("REMOTE")), 0);
    EXPECT_TRUE(sent().empty());
    Journal::instance().openGate();
    flush();
    flush();
    EXPECT_EQ(sent(), std::vector<std::string>{"B0 07 7F"});
}

TEST(TimerManagerEngine, TriggerTimerWithoutAnEngineDoesNothing)
{
    Tr::TTTManager manager;
    EXPECT_EQ(manager.getEngine(), nullptr);
    EXPECT_EQ(manager.triggerTimer(Vesk::VString("Nobody")), 0);
}

namespace {
class TimerRoadThreads : public TimerRoad {};
}  // namespace

// The engine leaves the manager while the timer thread delivers firings to it as fast as it
// can: leaving waits for the delivery under way, so the engine is never called once gone.
TEST_F(TimerRoadThreads, AnEngineLeavesWhileItsTimerFires)
{
    Tr::TTTManager::setClockForTesting(nullptr);
    timers()->setTickMs(1);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        if (!engine) {
            engine = std::make_unique<Tr::TTransEngine>();
            dispatcher()->setClockForTesting(&testClock);
            dispatcher()->setBeforeWaitHookForTesting(
                [](void* counter) { static_cast<std::atomic<int>*>(counter)->fetch_add(1); }, &waits);
        }
        load(ProjectText().preset("P").translator("fast", "Tim0TimT0004Fast", midi("B0 07 7F")));
        pair.received.clear();
        Tr::TTransTimerAction start(0, Vesk::VString("Fast"), Tr::ttStartTimer, 0, 1, 0);
        Tr::_TOutgoingActionParams out = outgoing();
        ASSERT_EQ(start.execute(out), 1);
        ASSERT_TRUE(received(3)) << "ticks " << timers()->getTickCount() << ", thread running "
                                 << timers()->isThreadRunning() << ", timer "
                                 << timers()->describeForTesting(start.GetNameID()).c_str() << ", now "
                                 << Tr::TTTManager::now() << ", engine " << (timers()->getEngine() == engine.get());
        engine.reset();
        EXPECT_EQ(timers()->getEngine(), nullptr);
    }
    timers()->setTickMs(2);
}
