// The translation engine: one incoming event through presets and translators, rules, stop and
// pass-through, contexts and delays, re-triggering, failures, the engine's own project and
// preset events, the switches, statistics and activity bits.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/TrEngine.h"
#include "actions/qxa_timer.h"
#include "system/Utils.h"
#include "tests/engine/engine_fixture.h"

using namespace qxtest;
using Tr::TTransStats;

namespace {


// The activity bits handed to the front end's monitor, with their source.
class ShownBits : public Tr::TShowEventsListener {
public:
    void OnShowEvents(void* source, unsigned int bits) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_shown.push_back({source, bits});
    }
    std::vector<std::pair<void*, unsigned int>> shown() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_shown;
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_shown.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<void*, unsigned int>> m_shown;
};

class Engine : public EngineFixture {};

}  // namespace

TEST_F(Engine, TranslatesAMessageInlineWithTheValuesItsTriggerCaptured)
{
    load(ProjectText()
             .preset("Main")
             .translator("note", In("90 3C"), Send("91 oo pp"))
             .translator("seen", In("90 3C"), actionText("EtJO", "seen")));
    push("90 3C 64");
    // Sent before push returned: inline, on the delivering thread.
    EXPECT_EQ(sent(), std::vector<std::string>{"91 3C 64"});
    push("90 3D 64");
    EXPECT_EQ(sent(), std::vector<std::string>{"91 3C 64"});
    const std::vector<ActionRun> runs = Journal::instance().runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].thread, std::this_thread::get_id());
    EXPECT_EQ(runs[0].preset, project()->GetPreset(0));
    EXPECT_EQ(runs[0].presetIndex, 0);
    EXPECT_EQ(runs[0].translatorIndex, 1);
}

TEST_F(Engine, AMessageWithoutBytesIsNoEvent)
{
    load(ProjectText().preset("Main").translator("any", In("*"), Send("91 00 00")));
    const int handled = stat(TTransStats::EventsHandled);
    const unsigned char bytes[] = {0x90, 0x3C, 0x64};
    for (Tr::MIDIMessage message : {Tr::MIDIMessage(bytes, 0), Tr::MIDIMessage(nullptr, 3)}) {
        int cont = 1;
        engine->onMIDIMessage(pair.inAlias(), message, cont);
        EXPECT_EQ(cont, 1);
    }
    EXPECT_EQ(stat(TTransStats::EventsHandled), handled);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Engine, TheLastMatchingTranslatorThatIsNotSkippedDecidesWhetherTheMessageGoesOn)
{
    InternalPair thru("Engine Thru");
    keepOpen(thru);
    ShownBits shown;
    engine->SetShowEventsListener(&shown);

    struct Case {
        const char* what;
        bool firstPasses;
        bool secondPasses;
        bool secondSkipped;  // by its rules
        bool forwarded;
    };
    const Case cases[] = {
        {"first passes, second swallows", true, false, false, false},
        {"first swallows, second passes", false, true, false, true},
        {"second skipped by its rules", true, false, true, true},
        {"both swallow", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(ProjectText()
                 .preset("Main")
                 .translator("first", In("90"), Send("A1 00 00"), options(false, c.firstPasses))
                 .translator("second", In("90"), Send("A2 00 00"),
                             options(false, c.secondPasses, "",
                                     c.secondSkipped ? "exit rules, skip Outgoing Action" : "")));
        // After the load: closing the old project cleared the routes.
        ASSERT_GE(Tr::MIDIRouter::instance()->addRoute(pair.inAlias(), thru.outAlias()), 0);
        thru.received.clear();
        shown.clear();
        push("90 3C 64");
        const std::vector<std::string> heard = thru.received.texts();
        const bool forwarded = std::find(heard.begin(), heard.end(), "90 3C 64") != heard.end();
        EXPECT_EQ(forwarded, c.forwarded);
        unsigned int bits = 0;
        for (const auto& s : shown.shown())
            bits |= s.second;
        EXPECT_EQ((bits & Tr::esMidiThru) != 0, c.forwarded);
    }
    engine->SetShowEventsListener(nullptr);
}

TEST_F(Engine, AStopProcessingTranslatorEndsTheWalkUnlessItsRulesSkipIt)
{
    struct Case {
        const char* what;
        bool stop;
        const char* rules;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"no stop", false, "", {"A1 00 00", "A2 00 00", "B1 00 00"}},
        {"stop", true, "", {"A1 00 00"}},
        {"stop, skipped by its rules", true, "exit rules, skip Outgoing Action", {"A2 00 00", "B1 00 00"}},
        {"stop, rules that do not skip", true, "pp = 1", {"A1 00 00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pair.received.clear();
        load(ProjectText()
                 .preset("A")
                 .translator("stopper", In("90"), Send("A1 00 00"), options(c.stop, false, "", c.rules))
                 .translator("next", In("90"), Send("A2 00 00"))
                 .preset("B")
                 .translator("later", In("90"), Send("B1 00 00")));
        push("90 3C 64");
        EXPECT_EQ(sent(), c.sent);
    }
}

TEST_F(Engine, RulesSeeAndChangeTheLocalsBeforeTheOutgoingActionUsesThem)
{
    load(ProjectText().preset("Main").translator("rules", In("90"), Send("91 oo pp"),
                                                 options(false, false, "", "pp = pp + 1\nif oo == 61 then oo = 0")));
    push("90 3C 10");
    push("90 3D 10");
    EXPECT_EQ(sent(), (std::vector<std::string>{"91 3C 11", "91 00 11"}));
}

TEST_F(Engine, WithTranslationSwitchedOffOnlyProjectActionsRun)
{
    load(ProjectText()
             .preset("Main")
             .translator("midi", In("90"), Send("A1 00 00"), options(false, true))
             .translator("project", In("90"), actionText("EtJO", "seen"), options(false, true)));
    params()->setEnabled(0);
    // Switching off queues a project event that shows its own activity on the dispatcher
    // thread: it must be done before the listener comes, or the listener sees it too.
    flush();
    ShownBits shown;
    engine->SetShowEventsListener(&shown);
    const int matched = stat(TTransStats::TranslatorsMatched);
    const int started = stat(TTransStats::ActionsStarted);
    Tr::TIncomingActionParams event;
    Tr::ClearIncomingActionParams(event);
    const unsigned char bytes[] = {0x90, 0x3C, 0x64};
    event.type = Tr::ttMidi;
    event.data = bytes;
    event.length = 3;
    engine->HandleIncomingAction(event);
    engine->SetShowEventsListener(nullptr);

    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(Journal::instance().labels(), std::vector<std::string>{"seen"});
    EXPECT_EQ(event.passThrough, 1);
    ASSERT_EQ(shown.shown().size(), 1u);
    EXPECT_TRUE(shown.shown()[0].second & Tr::esTranslating);
    EXPECT_EQ(stat(TTransStats::TranslatorsMatched), matched + 2);
    EXPECT_EQ(stat(TTransStats::ActionsStarted), started + 1);
}

TEST_F(Engine, ActionsWithADelayOrAHigherContextRunOnTheDispatcherWithTheLocalsOfTheirTrigger)
{
    load(ProjectText()
             .preset("Main")
             .translator("inline", In("90"), Send("91 oo pp"))
             .translator("key", In("90"), Key("key"))
             .translator("delayed", In("90"), Key("delayed"), options(false, false, "5:Millis"))
             .translator("by variable", In("90"), Key("by variable"), options(false, false, "oo:Millis")));
    const int started = stat(TTransStats::ActionsStarted);
    push("90 01 64");
    push("90 02 65");
    // The inline action ran before push returned; the others wait for the dispatcher.
    EXPECT_EQ(sent(), (std::vector<std::string>{"91 01 64", "91 02 65"}));
    flush();
    EXPECT_EQ(Journal::instance().labels(), (std::vector<std::string>{"key", "key"}));
    advance(1);
    advance(1);
    EXPECT_EQ(Journal::instance().count("by variable"), 2);
    EXPECT_EQ(Journal::instance().count("delayed"), 0);
    advance(3);

    std::vector<ActionRun> delayed;
    std::thread::id dispatcherThread;
    for (const ActionRun& run : Journal::instance().runs()) {
        EXPECT_NE(run.thread, std::this_thread::get_id()) << run.label;
        if (dispatcherThread == std::thread::id())
            dispatcherThread = run.thread;
        EXPECT_EQ(run.thread, dispatcherThread) << run.label;
        if (run.label == "delayed")
            delayed.push_back(run);
    }
    ASSERT_EQ(delayed.size(), 2u);
    EXPECT_EQ(delayed[0].locals[0], 1);
    EXPECT_EQ(delayed[0].locals[1], 0x64);
    EXPECT_EQ(delayed[1].locals[0], 2);
    EXPECT_EQ(delayed[1].locals[1], 0x65);
    EXPECT_EQ(stat(TTransStats::ActionsStarted), started + 8);
}

TEST_F(Engine, ARetriggerRequestRepeatsTheTranslatorAndAnyMatchingCallCounts)
{
    load(ProjectText()
             .preset("A")
             .translator("repeats", actionText("EtRT", "3"), Send("9A oo 00"), options(true))
             .preset("B")
             .translator("after", In("*"), Send("B1 00 00")));
    const int matched = stat(TTransStats::TranslatorsMatched);
    push("90 3C 64");
    EXPECT_EQ(Journal::instance().labels(),
              (std::vector<std::string>{"retrigger 1", "retrigger 2", "retrigger 3", "retrigger 4"}));
    // Calls 1 and 3 matched; the stop option holds, so preset B never sees the message.
    EXPECT_EQ(sent(), (std::vector<std::string>{"9A 01 00", "9A 03 00"}));
    EXPECT_EQ(stat(TTransStats::TranslatorsMatched), matched + 2);
}

TEST_F(Engine, AnExceptionInOnePresetIsReportedWithItsTranslatorAndTheOtherPresetsStillRun)
{
    struct Case {
        const char* data;
        const char* text;
    };
    const Case cases[] = {
        {"tr:bad value", "bad value"},
        {"std:broken", "broken"},
        {"int", "unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        pair.received.clear();
        load(ProjectText()
                 .preset("First")
                 .translator("before", In("90"), Send("A0 00 00"))
                 .translator("thrower", actionText("EtTH", c.data), Send("A1 00 00"))
                 .translator("after", In("90"), Send("A2 00 00"))
                 .preset("Second")
                 .translator("other", In("90"), Send("B0 00 00")));
        const int handled = stat(TTransStats::EventsHandled);
        push("90 3C 64");
        EXPECT_EQ(sent(), (std::vector<std::string>{"A0 00 00", "B0 00 00"}));
        EXPECT_EQ(errors.lines(),
                  std::vector<std::string>{std::string("TRANSLATOR 0.1 (preset \"First\", translator \"thrower\"): ") +
                                           c.text});
        EXPECT_EQ(stat(TTransStats::EventsHandled), handled + 1);
    }
}

TEST_F(Engine, APresetBeingSwitchedOffStillSeesItsOwnDeactivation)
{
    const std::string seen = actionText("EtPI", "");
    load(ProjectText()
             .preset("A")
             .translator("a", actionText("EtPI", "A"), NoAction)
             .preset("B", false)
             .translator("b", actionText("EtPI", "B"), NoAction)
             .preset("C")
             .translator("c", actionText("EtPI", "C"), NoAction));

    project()->GetPreset(0)->SetActive(0);
    std::vector<ActionRun> runs = Journal::instance().runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].label, "A");
    EXPECT_EQ(runs[1].label, "C");
    for (const ActionRun& run : runs) {
        EXPECT_EQ(run.value1, 0);
        EXPECT_EQ(run.value2, 0);
        EXPECT_EQ(run.text, "A");
        EXPECT_EQ(run.locals[1], 0);
        EXPECT_EQ(run.thread, std::this_thread::get_id());
    }

    Journal::instance().clear();
    project()->GetPreset(1)->SetActive(1);
    runs = Journal::instance().runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].label, "B");
    EXPECT_EQ(runs[1].label, "C");
    EXPECT_EQ(runs[0].value1, 1);
    EXPECT_EQ(runs[0].value2, 1);
    EXPECT_EQ(runs[0].text, "B");
    EXPECT_EQ(runs[0].locals[1], 1);
}

TEST_F(Engine, ProjectEventsAreQueuedExceptTheClosingOneWhichRunsAtOnce)
{
    load(ProjectText().preset("Main").translator("events", actionText("EtJI", "project"), NoAction));

    // Starting the project again is what a load does last.
    project()->StartProject();
    flush();
    std::vector<ActionRun> runs = Journal::instance().runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].value1, Tr::peProjectOpened);
    EXPECT_EQ(runs[0].locals[0], 2);
    EXPECT_EQ(runs[0].locals[1], Vesk::getOSVersionMajor());
    EXPECT_EQ(runs[0].locals[2], Vesk::getOSVersionMinor());
    EXPECT_NE(runs[0].thread, std::this_thread::get_id());

    Journal::instance().clear();
    params()->setEnabled(0);
    params()->setEnabled(1);
    flush();
    runs = Journal::instance().runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].value1, Tr::peEngineDisabled);
    EXPECT_EQ(runs[1].value1, Tr::peEngineEnabled);

    Journal::instance().clear();
    project()->Close();
    runs = Journal::instance().runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].value1, Tr::peProjectClosing);
    EXPECT_EQ(runs[0].thread, std::this_thread::get_id());
}

TEST_F(Engine, CountsEventsMatchesAndTriggersUnderTheEventsType)
{
    load(ProjectText()
             .preset("Main")
             .translator("send", In("90"), Send("91 oo pp"))
             .translator("key", In("90"), Key("key")));
    const std::vector<int> before = counters();
    push("90 3C 64");
    push("80 3C 00");
    flush();
    const std::vector<int> after = counters();
    // The keystroke action counts under the event's type, MIDI, like the MIDI action.
    std::vector<int> expected(before.size(), 0);
    expected[TTransStats::EventsHandled] = 2;
    expected[TTransStats::EventsByType + Tr::ttMidi] = 2;
    expected[TTransStats::TranslatorsMatched] = 2;
    expected[TTransStats::MatchedByType + Tr::ttMidi] = 2;
    expected[TTransStats::ActionsStarted] = 2;
    expected[TTransStats::StartedByType + Tr::ttMidi] = 2;
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(after[i] - before[i], expected[i]) << "counter " << i;
}

TEST_F(Engine, ShowsTheActivityOfEachEvent)
{
    load(ProjectText().preset("Main").translator("send", In("90"), Send("91 oo pp")));
    ShownBits shown;
    engine->SetShowEventsListener(&shown);
    struct Case {
        const char* bytes;
        unsigned int bits;
    };
    const Case cases[] = {
        {"90 3C 64", Tr::esTranslating | Tr::esMidiInput | Tr::esMidiOutput},
        {"80 3C 00", Tr::esMidiInput},
        {"F8", Tr::esMidiInput | Tr::esMidiTimeClock},
        {"FE", Tr::esMidiInput | Tr::esMidiActiveSensing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        shown.clear();
        Bytes bytes = hexBytes(c.bytes);
        Tr::MIDIMessage message(bytes.data(), static_cast<int>(bytes.size()));
        int cont = 1;
        engine->onMIDIMessage(pair.inAlias(), message, cont);
        ASSERT_EQ(shown.shown().size(), 1u);
        EXPECT_EQ(shown.shown()[0].first, engine.get());
        EXPECT_EQ(shown.shown()[0].second, c.bits);
    }
    engine->SetShowEventsListener(nullptr);
}

TEST_F(Engine, TheRunSwitchDropsEventsAtTheDoorAndQueuedOnesWhenTheyComeDue)
{
    load(ProjectText()
             .preset("Main")
             .translator("send", In("90"), Send("91 oo pp"))
             .translator("late", In("90"), Key("late"), options(false, false, "10:Millis")));
    const int handled = stat(TTransStats::EventsHandled);
    push("90 01 01");
    engine->setEnabled(0);
    push("90 02 02");
    advance(10);
    EXPECT_EQ(sent(), std::vector<std::string>{"91 01 01"});
    EXPECT_EQ(stat(TTransStats::EventsHandled), handled + 1);
    EXPECT_EQ(dispatcher()->getTimedCount(), 0);
    engine->setEnabled(1);
    advance(10);
    EXPECT_EQ(Journal::instance().count("late"), 0);
}

TEST_F(Engine, AQueuedActionRunsWithItsTranslatorsPresetAsItIsWhenItRuns)
{
    load(ProjectText()
             .preset("A")
             .preset("B")
             .translator("first", In("90"), NoAction)
             .translator("late", In("90"), Key("late"), options(false, false, "10:Millis")));
    push("90 3C 64");
    Tr::TTransList* b = project()->GetPreset(1);
    project()->MovePreset(1, 0, 1);
    b->Delete(0, 1);
    advance(10);
    const std::vector<ActionRun> runs = Journal::instance().runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].preset, b);
    EXPECT_EQ(runs[0].presetIndex, 0);
    EXPECT_EQ(runs[0].translatorIndex, 0);
}

TEST_F(Engine, AQueuedActionWhoseTranslatorLeftTheProjectDoesNothing)
{
    struct Case {
        const char* what;
        void (*remove)(Tr::TPresetHandler* project);
    };
    const Case cases[] = {
        {"preset deleted", [](Tr::TPresetHandler* p) { p->DelPreset(0); }},
        {"translator deleted", [](Tr::TPresetHandler* p) { p->GetPreset(0)->Delete(0, 1); }},
        {"translators cleared", [](Tr::TPresetHandler* p) { p->GetPreset(0)->Clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(ProjectText().preset("A").translator("late", In("90"), Key("late"), options(false, false, "10:Millis")));
        push("90 3C 64");
        ASSERT_EQ(dispatcher()->getTimedCount(), 1);
        c.remove(project());
        advance(10);
        EXPECT_EQ(dispatcher()->getTimedCount(), 0);
        EXPECT_EQ(Journal::instance().count("late"), 0);
    }
}

TEST_F(Engine, ASetupChangingActionMayLoadAProjectFromTheDispatcherThread)
{
    const std::string second = ProjectText().preset("Loaded").translator("x", In("80"), NoAction).text();
    load(ProjectText().preset("Main").translator("load", In("90"), actionText("EtXO", "load")));
    std::atomic<int> loaded{0};
    Journal::instance().setHook([&](const Tr::_TOutgoingActionParams& out) {
        EXPECT_EQ(out.preset, project()->GetPreset(0));
        Vesk::VIniFile ini{Vesk::VString("/tmp/engine_test_second.vqxp")};
        ini.load(Vesk::VStringList(Vesk::VString(second.c_str())));
        project()->LoadFromIni(ini, nullptr, 0, 1);
        loaded = 1;
    });
    push("90 3C 64");
    if (!eventually([&] { return loaded.load() == 1; })) {
        // The dispatcher is stuck on the structure lock: ending the test would hang as well.
        std::fprintf(stderr, "loading a project from the dispatcher thread hangs\n");
        std::abort();
    }
    flush();
    ASSERT_EQ(project()->GetCount(), 1);
    EXPECT_STREQ(project()->GetPreset(0)->GetName().c_str(), "Loaded");
    const std::vector<ActionRun> runs = Journal::instance().runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NE(runs[0].thread, std::this_thread::get_id());
}

TEST_F(Engine, LeavesTheMidiAndTimerManagersWhenDestroyed)
{
    load(ProjectText().preset("Main").translator("send", In("90"), Send("91 oo pp")));
    EXPECT_EQ(Tr::GetTransTimerManager()->getEngine(), engine.get());
    engine.reset();
    EXPECT_EQ(Tr::GetTransTimerManager()->getEngine(), nullptr);
    push("90 3C 64");
    EXPECT_TRUE(sent().empty());
    engine = std::make_unique<Tr::TTransEngine>();
}

TEST_F(Engine, ClosingTheProjectOnDestructionRunsTheClosingEvent)
{
    load(ProjectText().preset("Main").translator("events", actionText("EtJI", "project"), NoAction));
    engine.reset();
    const std::vector<ActionRun> runs = Journal::instance().runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].value1, Tr::peProjectClosing);
    engine = std::make_unique<Tr::TTransEngine>();
}
