// The MIDI road end to end: a project whose translators use the MIDI action (its MID1 and MID3
// text forms, as the project file stores them) is loaded, messages go into an internal input
// and what the internal outputs receive is compared: order over presets and translators,
// pass-through along thru routes, rules that skip and stop, re-triggering, delayed sending on
// the dispatcher, statistics and activity bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "actions/qxa_midi.h"
#include "engine/TrEngine.h"
#include "tests/actions/midi_action_test_util.h"
#include "tests/engine/engine_fixture.h"

using namespace qxtest;
using Tr::TTransStats;

namespace {

// The MID1 text of a raw pattern ("90 3C pp" -> "MID1903Cpp").
std::string raw(const std::string& pattern)
{
    std::string compact;
    for (char c : pattern)
        if (c != ' ')
            compact += c;
    return "MID1" + compact;
}

// The MID3 text of a simple incoming or outgoing message.
std::string simple(int incoming, const Simple& s)
{
    return simpleAction(incoming, s)->exportToString().c_str();
}

// Options with the active flag off.
std::string inactive(const std::string& options) { return "Actv00" + options.substr(6); }

class MidiRoad : public EngineFixture {};

// Activity bits handed to the monitor, ORed together.
class ShownBits : public Tr::TShowEventsListener {
public:
    void OnShowEvents(void*, unsigned int bits) override { all.fetch_or(bits); }
    std::atomic<unsigned int> all{0};
};

}  // namespace

TEST_F(MidiRoad, MessagesComeOutInTheOrderOfPresetsAndTranslators)
{
    const std::string anyNoteOn =
        simple(1, {Kind::stNoteOn, 0, 0, 0, 0, 0, TTransMidiAction::sfAnyChannel | TTransMidiAction::sfAnyValue1 |
                                                     TTransMidiAction::sfSetValue1Variable |
                                                     TTransMidiAction::sfAnyValue2 |
                                                     TTransMidiAction::sfSetValue2Variable,
                    nullptr, "oo", "pp"});
    const std::string noteOffCh0 = simple(1, {Kind::stNoteOff, 0, 60, 0, 0, 0, TTransMidiAction::sfAnyValue2});
    const std::string ccOut = simple(0, {Kind::stControlChange, 2, 7, var("pp")});
    struct Case {
        const char* what;
        ProjectText project;
        const char* message;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"raw to raw",
         ProjectText().preset("P").translator("t", raw("90 3C 7F"), raw("B0 07 7F")), "90 3C 7F", {"B0 07 7F"}},
        {"raw does not match another velocity",
         ProjectText().preset("P").translator("t", raw("90 3C 7F"), raw("B0 07 7F")), "90 3C 7E", {}},
        {"raw variables carry the values",
         ProjectText().preset("P").translator("t", raw("90 pp qq"), raw("91 qq pp")), "90 3C 40", {"91 40 3C"}},
        {"simple any note to a simple controller",
         ProjectText().preset("P").translator("t", anyNoteOn, ccOut), "95 3C 40", {"B2 07 40"}},
        {"Note On with velocity 0 is a Note Off",
         ProjectText().preset("P").translator("off", noteOffCh0, raw("B0 01 00")).translator("on", anyNoteOn,
                                                                                                 raw("B0 02 00")),
         "90 3C 00", {"B0 01 00"}},
        {"presets and translators in order",
         ProjectText()
             .preset("A")
             .translator("a1", anyNoteOn, raw("A0 01 pp"))
             .translator("a2", raw("90 3C pp"), raw("A0 02 pp"))
             .preset("B")
             .translator("b1", raw("90 oo 40"), raw("A0 03 oo")),
         "90 3C 40", {"A0 01 40", "A0 02 40", "A0 03 3C"}},
        {"inactive preset and translator are passed over",
         ProjectText()
             .preset("A", false)
             .translator("a1", anyNoteOn, raw("A0 01 pp"))
             .preset("B")
             .translator("b1", anyNoteOn, raw("A0 02 pp"), inactive(options()))
             .translator("b2", anyNoteOn, raw("A0 03 pp")),
         "90 3C 40", {"A0 03 40"}},
        {"data bytes out of range are masked",
         ProjectText().preset("P").translator("t", raw("90 3C pp"), simple(0, {Kind::stNoteOn, 0, 60, 200})),
         "90 3C 40", {"90 3C 48"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(c.project);
        pair.received.clear();
        push(c.message);
        // Inline: sent before push returned.
        EXPECT_EQ(sent(), c.sent);
    }
}

TEST_F(MidiRoad, PassThroughForwardsAlongAThruRouteOnlyWhenTheDecidingTranslatorAsks)
{
    InternalPair thru("Road Thru");
    keepOpen(thru);
    struct Case {
        const char* what;
        int firstPasses;   // -1: the first translator does not match
        int secondPasses;  // -1: the second translator does not match
        bool forwarded;
    };
    const Case cases[] = {
        {"nothing matches", -1, -1, true},
        {"a matching translator swallows it", 0, -1, false},
        {"a matching translator passes it on", 1, -1, true},
        {"the later matching translator decides: swallow", 1, 0, false},
        {"the later matching translator decides: pass", 0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProjectText text;
        text.preset("P")
            .translator("first", raw(c.firstPasses < 0 ? "90 3D 40" : "90 3C 40"), raw("B0 01 00"),
                        options(false, c.firstPasses == 1))
            .translator("second", raw(c.secondPasses < 0 ? "90 3D 40" : "90 3C 40"), raw("B0 02 00"),
                        options(false, c.secondPasses == 1));
        load(text);
        ASSERT_GE(Tr::MIDIRouter::instance()->addRoute(pair.inAlias(), thru.outAlias()), 0);
        thru.received.clear();
        push("90 3C 40");
        const std::vector<std::string> heard = thru.received.texts();
        EXPECT_EQ(std::count(heard.begin(), heard.end(), "90 3C 40"), c.forwarded ? 1 : 0);
    }
}

TEST_F(MidiRoad, RulesThatSkipOrStopShapeWhatIsSent)
{
    struct Case {
        const char* what;
        bool stop;
        const char* rules;
        const char* message;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"no rules, no stop", false, "", "90 3C 40", {"A0 01 40", "A0 02 40", "B0 03 40"}},
        {"stop ends every later translator and preset", true, "", "90 3C 40", {"A0 01 40"}},
        {"rules change the value the action sends", false, "pp = pp + 1", "90 3C 40",
         {"A0 01 41", "A0 02 40", "B0 03 40"}},
        {"skipped by its rules: no send and no stop", true, "if pp < 64 then exit rules, skip Outgoing Action",
         "90 3C 20", {"A0 02 20", "B0 03 20"}},
        {"not skipped by its rules: send and stop", true, "if pp < 64 then exit rules, skip Outgoing Action",
         "90 3C 50", {"A0 01 50"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(ProjectText()
                 .preset("A")
                 .translator("ruled", raw("90 3C pp"), raw("A0 01 pp"), options(c.stop, false, "", c.rules))
                 .translator("next", raw("90 3C pp"), raw("A0 02 pp"))
                 .preset("B")
                 .translator("later", raw("90 3C pp"), raw("B0 03 pp")));
        pair.received.clear();
        push(c.message);
        EXPECT_EQ(sent(), c.sent);
    }
}

TEST_F(MidiRoad, ARetriggerRequestSendsOnceForEveryMatchingCall)
{
    load(ProjectText()
             .preset("A")
             .translator("repeats", actionText("EtRT", "3"), raw("9A oo 00"), options(true))
             .preset("B")
             .translator("after", raw("90 3C 40"), raw("B1 00 00")));
    push("90 3C 40");
    // Calls 1 and 3 of 4 matched; the stop option keeps preset B from the message.
    EXPECT_EQ(sent(), (std::vector<std::string>{"9A 01 00", "9A 03 00"}));
}

TEST_F(MidiRoad, ADelayedMidiActionRunsOnTheDispatcherWithTheLocalsOfItsTrigger)
{
    load(ProjectText()
             .preset("P")
             .translator("now", raw("90 oo pp"), raw("A0 oo pp"))
             .translator("later", raw("90 oo pp"), raw("B0 oo pp"), options(false, false, "10:Millis"))
             .translator("by variable", raw("90 oo pp"), raw("C0 oo"), options(false, false, "pp:Millis",
                                                                               "pp = pp - 60")));
    push("90 01 41");  // "by variable" waits 5 ms
    push("90 02 42");  // 6 ms
    EXPECT_EQ(sent(), (std::vector<std::string>{"A0 01 41", "A0 02 42"}));
    flush();
    EXPECT_EQ(sent().size(), 2u) << "nothing is due yet";
    advance(5);
    EXPECT_EQ(sent(), (std::vector<std::string>{"A0 01 41", "A0 02 42", "C0 01"}));
    advance(1);
    advance(4);
    // Each run sends the values of its own trigger, in the order they came due.
    EXPECT_EQ(sent(), (std::vector<std::string>{"A0 01 41", "A0 02 42", "C0 01", "C0 02", "B0 01 41", "B0 02 42"}));
}

TEST_F(MidiRoad, CountsAndShowsTheActivityOfMidiTranslators)
{
    load(ProjectText()
             .preset("P")
             .translator("send", raw("90 3C pp"), raw("A0 01 pp"))
             .translator("skipped", raw("90 3C pp"), raw("A0 02 pp"),
                         options(false, false, "", "exit rules, skip Outgoing Action"))
             .translator("clock", simple(1, {Kind::stTimingClock}), NoAction));
    ShownBits shown;
    engine->SetShowEventsListener(&shown);
    struct Case {
        const char* message;
        int matched;
        int started;  // the none action counts as triggered, and shows nothing
        unsigned int bits;
    };
    const Case cases[] = {
        {"90 3C 40", 2, 1, Tr::esMidiInput | Tr::esTranslating | Tr::esMidiOutput},
        {"90 3D 40", 0, 0, Tr::esMidiInput},
        {"F8", 1, 1, Tr::esMidiInput | Tr::esMidiTimeClock | Tr::esTranslating},
        {"FE", 0, 0, Tr::esMidiInput | Tr::esMidiActiveSensing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::vector<int> before = counters();
        shown.all = 0;
        // Straight to the engine: the MIDI manager drops timing clock and active sensing of
        // its inputs by default.
        Bytes bytes = hexBytes(c.message);
        Tr::MIDIMessage message(bytes.data(), static_cast<int>(bytes.size()));
        int cont = 1;
        engine->onMIDIMessage(pair.inAlias(), message, cont);
        const std::vector<int> after = counters();
        std::vector<int> expected(before.size(), 0);
        expected[TTransStats::EventsHandled] = 1;
        expected[TTransStats::EventsByType + Tr::ttMidi] = 1;
        expected[TTransStats::TranslatorsMatched] = c.matched;
        expected[TTransStats::MatchedByType + Tr::ttMidi] = c.matched;
        expected[TTransStats::ActionsStarted] = c.started;
        expected[TTransStats::StartedByType + Tr::ttMidi] = c.started;
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(after[i] - before[i], expected[i]) << "counter " << i;
        EXPECT_EQ(shown.all.load(), c.bits);
    }
    engine->SetShowEventsListener(nullptr);
}
