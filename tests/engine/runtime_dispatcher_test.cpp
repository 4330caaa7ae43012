// The runtime dispatcher: order of immediate and timed events, the full pool, cancelling,
// emptying, visiting, failures of actions, the wake-up of its thread and its end.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/TrRuntimeDispatcher.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/thread_test_util.h"

using namespace qxtest;
using Tr::TTransStats;

namespace {


class RuntimeDispatcher : public EngineFixture {
protected:
    // A timer event as a timer action queues it: type 4, the timer's id first.
    int queueTimer(int id, int delay)
    {
        Tr::TIncomingActionParams event;
        Tr::ClearIncomingActionParams(event);
        event.key.invalidate();
        event.type = Tr::ttTimer;
        event.value1 = id;
        return engine->HandleIncomingActionAsync(event, delay);
    }

    // Pushes the message that starts the blocking action and waits until it blocks the thread.
    void blockDispatcher(const char* message)
    {
        Journal::instance().closeGate();
        push(message);
        ASSERT_TRUE(eventually([] { return Journal::instance().blocked() == 1; }));
    }
};

// Counts what a visit shows; stops after `limit` events.
class Counter : public Tr::RuntimerDispatcherIterator {
public:
    explicit Counter(int limit = 1000000) : limit(limit) {}
    int visit(Tr::TRuntimeEvent*, void* user) override
    {
        EXPECT_EQ(user, this);
        return ++seen < limit;
    }
    int limit;
    int seen = 0;
};

}  // namespace

TEST_F(RuntimeDispatcher, ImmediateEventsRunFirstAndTimedOnesByDueTimeThenArrival)
{
    load(ProjectText()
             .preset("Main")
             .translator("ten a", In("90 01"), Key("ten a"), options(false, false, "10:Millis"))
             .translator("now", In("90 02"), Key("now"))
             .translator("ten b", In("90 03"), Key("ten b"), options(false, false, "10:Millis"))
             .translator("five", In("90 04"), Key("five"), options(false, false, "5:Millis")));
    for (const char* message : {"90 01 00", "90 02 00", "90 03 00", "90 04 00"})
        push(message);
    flush();
    EXPECT_EQ(Journal::instance().labels(), std::vector<std::string>{"now"});
    advance(5);
    EXPECT_EQ(Journal::instance().labels(), (std::vector<std::string>{"now", "five"}));
    advance(5);
    EXPECT_EQ(Journal::instance().labels(), (std::vector<std::string>{"now", "five", "ten a", "ten b"}));
}

TEST_F(RuntimeDispatcher, TimedEventsKeepTheirOrderWhereTheClockWraps)
{
    load(ProjectText()
             .preset("Main")
             .translator("before wrap", In("90 01"), Key("before wrap"), options(false, false, "10:Millis"))
             .translator("after wrap", In("90 02"), Key("after wrap"), options(false, false, "30:Millis")));
    const unsigned int saved = testNow().load();
    testNow() = 0xFFFFFFF0u;
    push("90 02 00");  // due at 0x0E, past the wrap
    push("90 01 00");  // due at 0xFFFFFFFA
    advance(10);
    EXPECT_EQ(Journal::instance().labels(), std::vector<std::string>{"before wrap"});
    advance(20);
    EXPECT_EQ(Journal::instance().labels(), (std::vector<std::string>{"before wrap", "after wrap"}));
    testNow() = saved;
}

TEST_F(RuntimeDispatcher, AFullPoolDropsAtOnceReportsOncePerBurstAndTheEngineCountsNoTrigger)
{
    load(ProjectText()
             .preset("Main")
             .translator("block", In("90 01"), Key("block"))
             .translator("fill", In("90 02"), Key("fill"))
             .translator("late", In("90 03"), Key("late"), options(false, false, "10:Millis")));
    for (int burst = 1; burst <= 2; ++burst) {
        SCOPED_TRACE(burst);
        Journal::instance().clear();
        const int started = stat(TTransStats::ActionsStarted);
        const int matched = stat(TTransStats::TranslatorsMatched);
        blockDispatcher("90 01 00");
        // The running event holds one record: 399 more fill the pool.
        for (int i = 0; i < Tr::TRuntimeDispatcherImpl::ImmediatePoolSize - 1; ++i)
            push("90 02 00");
        EXPECT_EQ(dispatcher()->GetUtilizationPercent(), 99);
        push("90 02 00");
        push("90 02 00");
        EXPECT_EQ(dispatcher()->getDroppedCount(), 2 * burst);
        EXPECT_EQ(stat(TTransStats::ActionsStarted), started + Tr::TRuntimeDispatcherImpl::ImmediatePoolSize);
        // The dropped ones matched all the same.
        EXPECT_EQ(stat(TTransStats::TranslatorsMatched), matched + Tr::TRuntimeDispatcherImpl::ImmediatePoolSize + 2);
        // Timed events come from blocks that grow; they are never dropped.
        push("90 03 00");
        EXPECT_EQ(dispatcher()->getTimedCount(), 1);
        EXPECT_EQ(errors.lines().size(), static_cast<size_t>(burst));
        EXPECT_EQ(errors.lines().back(), "engine queue overflow");

        Journal::instance().openGate();
        advance(10);
        EXPECT_EQ(Journal::instance().count("fill"), Tr::TRuntimeDispatcherImpl::ImmediatePoolSize - 1);
        EXPECT_EQ(Journal::instance().count("late"), 1);
        EXPECT_EQ(dispatcher()->GetUtilizationPercent(), 0);
    }
}

TEST_F(RuntimeDispatcher, UtilizationIsAQuarterOfTheWaitingImmediateEvents)
{
    load(ProjectText()
             .preset("Main")
             .translator("block", In("90 01"), Key("block"))
             .translator("fill", In("90 02"), Key("fill")));
    EXPECT_EQ(dispatcher()->GetUtilizationPercent(), 0);
    blockDispatcher("90 01 00");
    EXPECT_EQ(dispatcher()->GetUtilizationPercent(), 0);
    for (int i = 0; i < 100; ++i)
        push("90 02 00");
    EXPECT_EQ(dispatcher()->GetUtilizationPercent(), 25);
    push("90 02 00");
    EXPECT_EQ(dispatcher()->GetUtilizationPercent(), 25);
}

TEST_F(RuntimeDispatcher, ACancelledTimedEventLeavesWithoutWaitingForItsTime)
{
    load(ProjectText().preset("Main").translator("seven", Timer(7), NoAction).translator("eight", Timer(8), NoAction));
    ASSERT_EQ(queueTimer(7, 100000), 1);
    ASSERT_EQ(queueTimer(8, 100000), 1);
    EXPECT_EQ(dispatcher()->RemoveAllIncoming(Tr::ttTimer, 7), 1);
    // Cancelled already: not counted again.
    EXPECT_EQ(dispatcher()->RemoveAllIncoming(Tr::ttTimer, 7), 0);
    flush();
    EXPECT_EQ(dispatcher()->getTimedCount(), 1);
    advance(100000);
    EXPECT_EQ(Journal::instance().labels(), std::vector<std::string>{"8"});
}

TEST_F(RuntimeDispatcher, CancelledImmediateEventsAreNeitherVisitedNorRun)
{
    load(ProjectText()
             .preset("Main")
             .translator("block", In("90 01"), Key("block"))
             .translator("key", In("90 02"), Key("key"))
             .translator("seven", Timer(7), NoAction)
             .translator("eight", Timer(8), NoAction));
    blockDispatcher("90 01 00");
    queueTimer(7, 0);
    queueTimer(8, 0);
    push("90 02 00");
    push("90 02 00");
    EXPECT_EQ(dispatcher()->RemoveAllIncoming(Tr::ttTimer, 7), 1);

    struct Case {
        const char* what;
        int kind;  // -1: every kind
        int type;  // -1: every type
        int limit;
        int seen;
    };
    const Case cases[] = {
        {"all", -1, -1, 1000, 3},
        {"all, the visitor stops after one", -1, -1, 1, 1},
        {"incoming", Tr::rteIncomingEvent, -1, 1000, 1},
        {"outgoing", Tr::rteOutgoingAction, -1, 1000, 2},
        {"incoming timer events", Tr::rteIncomingEvent, Tr::ttTimer, 1000, 1},
        {"incoming MIDI events", Tr::rteIncomingEvent, Tr::ttMidi, 1000, 0},
        {"outgoing keystroke actions", Tr::rteOutgoingAction, Tr::ttKeystroke, 1000, 2},
        {"outgoing MIDI actions", Tr::rteOutgoingAction, Tr::ttMidi, 1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Counter counter(c.limit);
        if (c.kind < 0)
            dispatcher()->iterate(&counter, &counter);
        else if (c.type < 0)
            dispatcher()->iterate(&counter, static_cast<Tr::TRuntimeEventType>(c.kind), &counter);
        else
            dispatcher()->iterate(&counter, static_cast<Tr::TRuntimeEventType>(c.kind),
                                  static_cast<Tr::TTransType>(c.type), &counter);
        EXPECT_EQ(counter.seen, c.seen);
    }

    Journal::instance().openGate();
    flush();
    EXPECT_EQ(Journal::instance().labels(), (std::vector<std::string>{"block", "8", "key", "key"}));
}

TEST_F(RuntimeDispatcher, ResetDropsPendingActionsAndTheirTranslatorReferences)
{
    load(ProjectText().preset("Main").translator("late", In("90"), Key("late"), options(false, false, "100000:Millis")));
    Tr::TTransMsg* translator = project()->GetPreset(0)->GetTransMsg(0);
    push("90 01 00");
    push("90 02 00");
    EXPECT_EQ(translator->GetRefCount(), 2);
    engine->reset();
    EXPECT_EQ(translator->GetRefCount(), 0);
    EXPECT_EQ(dispatcher()->getTimedCount(), 0);
    advance(100000);
    EXPECT_EQ(Journal::instance().count("late"), 0);
}

TEST_F(RuntimeDispatcher, AnActionThatThrowsIsReportedAndTheThreadGoesOn)
{
    struct Case {
        const char* label;
        const char* report;
    };
    const Case cases[] = {
        {"throw:tr", "key action failed"},
        {"throw:std", "Unknown in during Outgoing Action processing."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        load(ProjectText()
                 .preset("Main")
                 .translator("thrower", In("90"), Key(c.label))
                 .translator("after", In("90"), Key("after")));
        push("90 3C 64");
        flush();
        EXPECT_EQ(errors.lines(), std::vector<std::string>{c.report});
        EXPECT_EQ(Journal::instance().labels(), (std::vector<std::string>{c.label, "after"}));
    }
}

TEST_F(RuntimeDispatcher, AQueuedIncomingEventKeepsItsOwnCopiesOfTextAndData)
{
    load(ProjectText()
             .preset("Main")
             .translator("midi", In("90"), Send("91 oo pp"))
             .translator("preset", actionText("EtPI", "preset"), NoAction));
    unsigned char bytes[3] = {0x90, 0x3C, 0x64};
    char text[8] = "named";
    Tr::TIncomingActionParams midi;
    Tr::ClearIncomingActionParams(midi);
    midi.type = Tr::ttMidi;
    midi.data = bytes;
    midi.length = 3;
    Tr::TIncomingActionParams preset;
    Tr::ClearIncomingActionParams(preset);
    preset.type = Tr::ttPreset;
    preset.value1 = 1;
    preset.text = text;
    ASSERT_EQ(engine->HandleIncomingActionAsync(midi, 10), 1);
    ASSERT_EQ(engine->HandleIncomingActionAsync(preset, 0), 1);
    // The producer's buffers change (or go) once the events are queued.
    bytes[1] = 0;
    bytes[2] = 0;
    std::snprintf(text, sizeof text, "other");
    advance(10);
    EXPECT_EQ(sent(), std::vector<std::string>{"91 3C 64"});
    const std::vector<ActionRun> runs = Journal::instance().runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, "named");
}

TEST_F(RuntimeDispatcher, RefusesEventsOnceToldToTerminate)
{
    load(ProjectText().preset("Main").translator("seven", Timer(7), NoAction));
    dispatcher()->Terminate();
    EXPECT_EQ(queueTimer(7, 0), 0);
    EXPECT_EQ(dispatcher()->getImmediateCount(), 0);
}

// ---- The thread ----

namespace {

// Queues an event from another thread exactly between the dispatcher's last look at its
// queues and its wait, once.
struct LateProducer {
    std::atomic<bool> armed{false};
    std::atomic<int>* waits = nullptr;
    Tr::TTransEngine* engine = nullptr;

    static void beforeWait(void* user)
    {
        auto* self = static_cast<LateProducer*>(user);
        self->waits->fetch_add(1);
        if (!self->armed.exchange(false))
            return;
        std::thread producer([self] {
            Tr::TIncomingActionParams event;
            Tr::ClearIncomingActionParams(event);
            event.key.invalidate();
            event.type = Tr::ttTimer;
            event.value1 = 9;
            self->engine->HandleIncomingActionAsync(event, 0);
        });
        producer.join();
    }
};

}  // namespace

// The producer is the hook's user until the dispatcher's thread has ended: the engine goes
// first, and the producer with the fixture after TearDown.
class RuntimeDispatcherThreads : public EngineFixture {
protected:
    void TearDown() override
    {
        engine.reset();
        EngineFixture::TearDown();
    }

    LateProducer producer;
};

TEST_F(RuntimeDispatcherThreads, AnEventQueuedJustBeforeTheThreadWaitsWakesIt)
{
    load(ProjectText().preset("Main").translator("nine", Timer(9), NoAction));
    // Without a wake-up the thread would sleep for an hour.
    dispatcher()->setIdleWaitForTesting(3600000);
    producer.waits = &waits;
    producer.engine = engine.get();
    dispatcher()->setBeforeWaitHookForTesting(&LateProducer::beforeWait, &producer);
    producer.armed = true;
    dispatcher()->Notify();
    EXPECT_TRUE(eventually([] { return Journal::instance().count("9") == 1; }));
}

TEST(RuntimeDispatcherEndThreads, APoolOutlivesTheDispatcherWhoseThreadIsStuckInAnAction)
{
    Journal::instance().clear();
    Tr::TGlobalTranslateParams params;
    {
        Tr::TPresetHandler project(&params, nullptr);
        params.SetProject(&project);
        project.AddPreset(Vesk::VString("Main"));
        auto* translator = new Tr::TTransMsg();
        translator->CreateOption(Vesk::VString(In("90").c_str()), Vesk::VString(Key("block").c_str()),
                                 Vesk::VString());
        project.GetPreset(0)->Add(translator);

        int tid = 0;
        {
            ScopedEndWait shortWait(50);
            auto* dispatcher = new Tr::TRuntimeDispatcherImpl();
            dispatcher->setParams(&params);
            Tr::TLocalVariables locals = {};
            Tr::_TOutgoingActionParams out{&params, 0, translator, 0, project.GetPreset(0), &locals};
            Journal::instance().closeGate();
            ASSERT_EQ(dispatcher->AddMessage(out, 0), 1);
            ASSERT_TRUE(eventually([] { return Journal::instance().blocked() == 1; }));
            tid = Journal::instance().runs().at(0).tid;
            // Gives up waiting for the stuck thread after the short wait.
            delete dispatcher;
        }
        // The action returns; the thread gives its event back to the pool and ends.
        Journal::instance().openGate();
        EXPECT_TRUE(eventually([&] { return threadGone(tid); }));
        EXPECT_EQ(translator->GetRefCount(), 0);
    }
    Journal::instance().clear();
}
