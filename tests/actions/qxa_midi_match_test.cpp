// Matching incoming MIDI: which messages (and sequences of messages) trigger a simple or raw
// MIDI action, what it captures into variables, which ports it listens to and what it logs.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "actions/qxa_midi.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "tests/actions/midi_action_test_util.h"

using namespace qxtest;
using Vesk::VString;

namespace {

constexpr uint32_t anyCh = TTransMidiAction::sfAnyChannel, setCh = TTransMidiAction::sfSetChannelVariable;
constexpr uint32_t any1 = TTransMidiAction::sfAnyValue1, set1 = TTransMidiAction::sfSetValue1Variable;
constexpr uint32_t any2 = TTransMidiAction::sfAnyValue2, set2 = TTransMidiAction::sfSetValue2Variable;

// One message of a sequence: its result and, after a match, the locals it set ("pp=5 qq=-1").
struct Step {
    const char* message;
    int result;
    const char* locals = "";
};

// A simple action (raw null) or a raw pattern, and the messages fed to it one after another.
struct Sequence {
    const char* name;
    Simple simple;
    const char* raw;
    std::vector<Step> steps;
};

void expectLocals(const Event& event, const char* expected)
{
    std::istringstream in(expected);
    std::string item;
    while (in >> item) {
        const size_t eq = item.find('=');
        const std::string name = item.substr(0, eq);
        EXPECT_EQ(event.local(name.c_str()), std::stoi(item.substr(eq + 1))) << name;
    }
}

void run(const Sequence& sequence)
{
    SCOPED_TRACE(sequence.name);
    auto action = sequence.raw ? rawAction(1, sequence.raw) : simpleAction(1, sequence.simple);
    Tr::TGlobalTranslateParams globals;
    for (size_t i = 0; i < sequence.steps.size(); ++i) {
        const Step& step = sequence.steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + step.message);
        Event event(&globals);
        EXPECT_EQ(event.feed(*action, step.message), step.result);
        if (step.result)
            expectLocals(event, step.locals);
    }
}

}  // namespace

TEST(MidiActionMatching, ChannelMessages)
{
    const Sequence sequences[] = {
        {"Note Off also matches a Note On with velocity 0",
         {TTransMidiAction::stNoteOff, 0, 60, 0, 0, 0, any2 | set2, nullptr, nullptr, "pp"},
         nullptr,
         {{"90 3C 00", 1, "pp=0"}, {"80 3C 40", 1, "pp=64"}, {"90 3C 01", 0}, {"81 3C 00", 0}, {"80 3D 00", 0},
          {"90 3C", 0}}},
        {"Note On needs a velocity",
         {TTransMidiAction::stNoteOn, 0, 60, 0, 0, 0, any2 | set2, nullptr, nullptr, "pp"},
         nullptr,
         {{"90 3C 00", 0}, {"90 3C 64", 1, "pp=100"}, {"91 3C 64", 0}, {"80 3C 64", 0}}},
        {"any channel stores the channel",
         {TTransMidiAction::stNoteOn, 0, 60, 0, 0, 0, anyCh | setCh | any2, "oo"},
         nullptr,
         {{"95 3C 01", 1, "oo=5"}, {"9F 3C 7F", 1, "oo=15"}, {"95 3D 01", 0}}},
        {"fixed values", {TTransMidiAction::stControlChange, 2, 7, 100}, nullptr,
         {{"B2 07 64", 1}, {"B2 07 63", 0}, {"B2 08 64", 0}, {"B1 07 64", 0}, {"A2 07 64", 0}}},
        {"polyphonic pressure", {TTransMidiAction::stPolyPressure, 0, 60, 0, 0, 0, any2 | set2, nullptr, nullptr, "pp"},
         nullptr, {{"A0 3C 12", 1, "pp=18"}, {"D0 3C", 0}}},
        {"program change", {TTransMidiAction::stProgramChange, 0, 5}, nullptr,
         {{"C0 05", 1}, {"C0 06", 0}, {"C0 05 00", 0}, {"D0 05", 0}}},
        {"channel pressure", {TTransMidiAction::stChannelPressure, 3, 0, 0, 0, 0, any1 | set1, nullptr, "pp"},
         nullptr, {{"D3 40", 1, "pp=64"}, {"C3 40", 0}}},
        {"bipolar pitch bend", {TTransMidiAction::stPitchBend, 0, 0, 0, 0, 0, any1 | set1, nullptr, "pp"}, nullptr,
         {{"E0 00 40", 1, "pp=0"}, {"E0 7F 7F", 1, "pp=8191"}, {"E0 00 00", 1, "pp=-8192"}}},
        {"unipolar pitch bend",
         {TTransMidiAction::stPitchBend, 0, 0, 0, 0, 0, any1 | set1 | TTransMidiAction::sfPitchBendUnipolar, nullptr,
          "pp"},
         nullptr, {{"E0 00 40", 1, "pp=8192"}, {"E0 00 00", 1, "pp=0"}}},
        {"fixed pitch bend", {TTransMidiAction::stPitchBend, 0, 0}, nullptr, {{"E0 00 40", 1}, {"E0 01 40", 0}}},
    };
    for (const Sequence& sequence : sequences)
        run(sequence);
}

TEST(MidiActionMatching, SystemMessages)
{
    const Sequence sequences[] = {
        {"quarter frame", {TTransMidiAction::stMTCQuarterFrame, 0, 0, 0, 0, 0, any1 | set1 | any2 | set2, nullptr, "pp", "qq"},
         nullptr, {{"F1 35", 1, "pp=3 qq=5"}, {"F2 35", 0}}},
        {"song position", {TTransMidiAction::stSongPosition, 0, 0, 0, 0, 0, any1 | set1, nullptr, "pp"}, nullptr,
         {{"F2 01 02", 1, "pp=257"}}},
        {"song select", {TTransMidiAction::stSongSelect, 0, 7}, nullptr, {{"F3 07", 1}, {"F3 08", 0}}},
        {"timing clock", {TTransMidiAction::stTimingClock}, nullptr, {{"F8", 1}, {"F8 00", 0}, {"FA", 0}}},
        {"start", {TTransMidiAction::stStart}, nullptr, {{"FA", 1}, {"FB", 0}}},
        {"reset", {TTransMidiAction::stReset}, nullptr, {{"FF", 1}}},
        {"System Exclusive never matches as a simple message", {TTransMidiAction::stSystemExclusive}, nullptr,
         {{"F0 01 F7", 0}}},
        {"HUI ping", {TTransMidiAction::stHUI, 0, 0}, nullptr, {{"90 00 00", 1}, {"90 00 7F", 0}, {"91 00 00", 0}}},
        {"HUI ping reply", {TTransMidiAction::stHUI, 0, 1}, nullptr, {{"90 00 7F", 1}, {"90 00 00", 0}}},
        {"any HUI message", {TTransMidiAction::stHUI, 0, 0, 0, 0, 0, any1 | set1, nullptr, "pp"}, nullptr,
         {{"90 00 7F", 1, "pp=1"}, {"90 00 00", 1, "pp=0"}, {"90 00 40", 0}, {"90 01 7F", 0}}},
    };
    for (const Sequence& sequence : sequences)
        run(sequence);
}

TEST(MidiActionMatching, FourteenBitControllers)
{
    const Sequence sequences[] = {
        {"controller 7 in two halves",
         {TTransMidiAction::stControlChange14, 0, 7, 0, 0, 0, any2 | set2, nullptr, nullptr, "pp"},
         nullptr,
         {{"B0 07 10", 0}, {"B0 27 20", 1, "pp=2080"}, {"B0 27 20", 0}, {"B0 07 01", 0}, {"B0 27 02", 1, "pp=130"}}},
        {"another controller in between starts over",
         {TTransMidiAction::stControlChange14, 0, 7, 0, 0, 0, any2}, nullptr,
         {{"B0 07 10", 0}, {"B0 08 00", 0}, {"B0 27 20", 0}}},
        {"another channel leaves the half alone", {TTransMidiAction::stControlChange14, 0, 7, 0, 0, 0, any2}, nullptr,
         {{"B0 07 10", 0}, {"B1 27 20", 0}, {"B1 07 00", 0}, {"B0 27 20", 1}}},
        {"a fixed value", {TTransMidiAction::stControlChange14, 0, 7, 130}, nullptr,
         {{"B0 07 01", 0}, {"B0 27 02", 1}, {"B0 07 01", 0}, {"B0 27 03", 0}}},
        {"any controller",
         {TTransMidiAction::stControlChange14, 0, 0, 0, 0, 0, any1 | set1 | any2 | set2, nullptr, "oo", "pp"},
         nullptr,
         {{"B0 05 01", 0}, {"B0 25 02", 1, "oo=5 pp=130"},
          // the second half of another controller neither completes nor disturbs
          {"B0 05 01", 0}, {"B0 26 02", 0}, {"B0 25 03", 1, "oo=5 pp=131"},
          // controllers 64 and above are no halves
          {"B0 05 01", 0}, {"B0 40 7F", 0}, {"B0 25 02", 0}}},
        {"any channel needs both halves on one channel",
         {TTransMidiAction::stControlChange14, 0, 7, 0, 0, 0, anyCh | setCh | any2 | set2, "oo", nullptr, "pp"},
         nullptr, {{"B3 07 01", 0}, {"B4 27 02", 0}, {"B3 27 02", 1, "oo=3 pp=130"}}},
    };
    for (const Sequence& sequence : sequences)
        run(sequence);
}

TEST(MidiActionMatching, ParameterNumbersBanksAndMPE)
{
    const Sequence sequences[] = {
        {"NRPN 7-bit, and the null parameter in between",
         {TTransMidiAction::stNRPN7, 0, 0, 0, 1, 2, any1 | set1, nullptr, "pp"},
         nullptr,
         {{"B0 63 01", 0}, {"B0 62 02", 0}, {"B0 06 40", 1, "pp=64"}, {"B0 06 41", 1, "pp=65"}, {"B0 65 7F", 0},
          {"B0 06 41", 0}, {"B0 63 01", 0}, {"B0 06 41", 1, "pp=65"}}},
        {"NRPN 14-bit", {TTransMidiAction::stNRPN14, 0, 0, 0, 1, 2, any1 | set1, nullptr, "pp"}, nullptr,
         {{"B0 63 01", 0}, {"B0 62 02", 0}, {"B0 06 01", 0}, {"B0 26 02", 1, "pp=130"},
          // the halves in the other order complete on the second as well
          {"B0 26 03", 0}, {"B0 06 01", 1, "pp=131"}}},
        {"NRPN of another parameter", {TTransMidiAction::stNRPN7, 0, 0, 0, 1, 2, any1}, nullptr,
         {{"B0 63 01", 0}, {"B0 62 03", 0}, {"B0 06 05", 0}, {"B0 62 02", 0}, {"B0 06 05", 0}, {"B0 63 01", 0},
          {"B0 06 05", 1}}},
        {"NRPN with a fixed value", {TTransMidiAction::stNRPN7, 0, 9, 0, 1, 2}, nullptr,
         {{"B0 63 01", 0}, {"B0 62 02", 0}, {"B0 06 08", 0}, {"B0 06 09", 1}}},
        {"NRPN increment", {TTransMidiAction::stNRPNDataInc, 0, 0, 0, 1, 2}, nullptr,
         {{"B0 63 01", 0}, {"B0 62 02", 0}, {"B0 61 00", 0}, {"B0 60 00", 1}, {"B0 60 00", 1}}},
        {"RPN 7-bit and its null parameter", {TTransMidiAction::stRPN7, 0, 0, 0, 0, 0, any1 | set1, nullptr, "pp"},
         nullptr,
         {{"B0 65 00", 0}, {"B0 64 00", 0}, {"B0 06 05", 1, "pp=5"}, {"B0 64 7F", 0}, {"B0 06 06", 0},
          {"B0 64 00", 0}, {"B0 06 06", 0}, {"B0 65 00", 0}, {"B0 06 06", 1, "pp=6"}}},
        {"RPN decrement", {TTransMidiAction::stRPNDataDec, 0, 0, 0, 0, 1}, nullptr,
         {{"B0 64 01", 0}, {"B0 65 00", 0}, {"B0 61 00", 1}}},
        {"NRPN on any channel keeps to the channel that selected",
         {TTransMidiAction::stNRPN7, 0, 0, 0, 1, 2, anyCh | setCh | any1 | set1, "oo", "pp"},
         nullptr,
         {{"B3 63 01", 0}, {"B3 62 02", 0}, {"B4 06 05", 0}, {"B3 06 05", 0}, {"B3 63 01", 0}, {"B3 62 02", 0},
          {"B3 06 05", 1, "oo=3 pp=5"}}},
        {"a learning template takes the parameter it sees",
         {TTransMidiAction::stNRPN7, 0, 0, 0, 0, 0, any1 | set1 | TTransMidiAction::sfLearnParameter, nullptr, "pp"},
         nullptr, {{"B0 63 05", 0}, {"B0 62 06", 0}, {"B0 06 07", 1, "pp=7"}}},
        {"bank then program changes",
         {TTransMidiAction::stBankChange, 0, 0, 0, 0, 0, any1 | set1 | any2 | set2, nullptr, "pp", "qq"},
         nullptr,
         {{"B0 00 01", 0}, {"B0 20 02", 0}, {"C0 05", 1, "pp=130 qq=5"}, {"C0 06", 1, "pp=130 qq=6"},
          {"B0 07 00", 0}, {"C0 06", 0}}},
        {"a program change without a bank", {TTransMidiAction::stBankChange, 0, 0, 0, 0, 0, any1 | any2}, nullptr,
         {{"C0 05", 0}, {"B0 20 02", 0}, {"C0 05", 0}, {"B0 00 00", 0}, {"C0 05", 1}}},
        {"a fixed bank", {TTransMidiAction::stBankChange, 0, 130, 0, 0, 0, any2}, nullptr,
         {{"B0 00 01", 0}, {"B0 20 03", 0}, {"C0 05", 0}, {"B0 20 02", 0}, {"C0 05", 1}}},
        {"MPE lower zone", {TTransMidiAction::stMPE, 0, 0, 0, 0, 0, any1 | set1, nullptr, "pp"}, nullptr,
         {{"B0 65 00", 0}, {"B0 64 06", 0}, {"B0 06 05", 1, "pp=5"}, {"B0 06 10", 0}, {"B0 06 0F", 1, "pp=15"}}},
        {"MPE on any channel is only the first or the last",
         {TTransMidiAction::stMPE, 0, 0, 0, 0, 0, anyCh | setCh | any1 | set1, "oo", "pp"}, nullptr,
         {{"B1 65 00", 0}, {"B1 64 06", 0}, {"B1 06 05", 0}, {"BF 65 00", 0}, {"BF 64 06", 0},
          {"BF 06 03", 1, "oo=15 pp=3"}}},
    };
    for (const Sequence& sequence : sequences)
        run(sequence);
}

TEST(MidiActionMatching, RawPatterns)
{
    const Sequence sequences[] = {
        {"one short message", {}, "90 pp qq", {{"90 3C 7F", 1, "pp=60 qq=127"}, {"80 3C 7F", 0}, {"90 3C", 0}}},
        {"a System Exclusive message whole", {}, "F0 43 pp F7", {{"F0 43 12 F7", 1, "pp=18"}}},
        {"a System Exclusive message in chunks", {}, "F0 43 pp F7",
         {{"F0 43", 0}, {"12 F7", 1, "pp=18"}, {"12 F7", 0}}},
        {"a Note On between the chunks ends the message", {}, "F0 43 pp F7",
         {{"F0 43", 0}, {"90 3C 7F", 0}, {"12 F7", 0}}},
        {"the end of another System Exclusive message ends it; other chunks that differ do not",
         {}, "F0 43 10 20 30 40 50 F7",
         {{"F0 43", 0}, {"10 20 30 40 50 F7", 1}, {"F0 43", 0}, {"11 22 33 44", 0}, {"10 20 30 40 50 F7", 1},
          {"F0 43", 0}, {"11 22 33 F7", 0}, {"10 20 30 40 50 F7", 0}}},
        {"a new start drops the old chunk", {}, "F0 01 02 F7", {{"F0 01", 0}, {"F0 01 02", 0}, {"F7", 1}}},
        {"a status byte inside the buffer starts the message again", {}, "F0 pp qq F7",
         {{"F0 F0", 0}, {"01 02 F7", 1, "pp=1 qq=2"}}},
        {"an empty pattern never matches", {}, "", {{"90 3C 7F", 0}}},
        {"a pattern emptied by a parse error never matches", {}, "90 9Z", {{"90 00", 0}}},
    };
    for (const Sequence& sequence : sequences)
        run(sequence);
}

TEST(MidiActionMatching, ValuesAreComparedWithTheCurrentValueOfTheirVariables)
{
    Tr::TGlobalTranslateParams globals;
    auto action = simpleAction(1, {TTransMidiAction::stNoteOn, var("ga"), var("gb"), 0, 0, 0, any2});
    Tr::storeGlobal(globals.globals[Tr::getVariableIndex("ga") - 10], 2);
    Tr::storeGlobal(globals.globals[Tr::getVariableIndex("gb") - 10], 60);
    Event event(&globals);
    EXPECT_EQ(event.feed(*action, "92 3C 7F"), 1);
    EXPECT_EQ(event.feed(*action, "91 3C 7F"), 0);
    Tr::storeGlobal(globals.globals[Tr::getVariableIndex("gb") - 10], 61);
    EXPECT_EQ(event.feed(*action, "92 3C 7F"), 0);
    EXPECT_EQ(event.feed(*action, "92 3D 7F"), 1);
    // Captures go into global variables as well.
    auto capture = simpleAction(1, {TTransMidiAction::stControlChange, 0, 7, 0, 0, 0, any2 | set2, nullptr, nullptr, "gc"});
    EXPECT_EQ(event.feed(*capture, "B0 07 21"), 1);
    EXPECT_EQ(Tr::loadGlobal(globals.globals[Tr::getVariableIndex("gc") - 10]), 0x21);
}

// The ports an incoming action listens to: its own, else the preset's, else the project's.
TEST(MidiActionMatching, OnlyMessagesFromTheListenedPortsMatch)
{
    Tr::MIDIAlias port3("Match In 3", "", Tr::aliasTypeMidiIn);
    Tr::MIDIAlias port4("Match In 4", "", Tr::aliasTypeMidiIn);
    port3.setMidiManagerDev(3, 0);
    port4.setMidiManagerDev(4, 0);
    Tr::MIDIAliasList only3, only4;
    only3.add(&port3);
    only4.add(&port4);

    Tr::TGlobalTranslateParams globals;
    Tr::TPresetHandler project(&globals, nullptr);
    globals.SetProject(&project);
    Tr::TTransList preset(0);
    auto action = simpleAction(1, {TTransMidiAction::stProgramChange, 0, 5});

    auto matchesFrom = [&](int port, Tr::TTransList* inPreset) {
        Event event(&globals, port);
        event.preset = inPreset;
        return event.feed(*action, "C0 05");
    };
    // No ports anywhere: every port.
    EXPECT_EQ(matchesFrom(4, nullptr), 1);
    EXPECT_EQ(matchesFrom(-1, nullptr), 1);
    // The project's.
    project.SetDefaultInPorts(only4);
    EXPECT_EQ(matchesFrom(4, &preset), 1);
    EXPECT_EQ(matchesFrom(3, &preset), 0);
    // The preset's before the project's.
    preset.SetDefaultInPorts(only3);
    EXPECT_EQ(matchesFrom(3, &preset), 1);
    EXPECT_EQ(matchesFrom(4, &preset), 0);
    EXPECT_EQ(matchesFrom(-1, &preset), 0);
    // The action's own before both.
    ASSERT_EQ(action->AddAlias(&port4), 1);
    EXPECT_EQ(matchesFrom(4, &preset), 1);
    EXPECT_EQ(matchesFrom(3, &preset), 0);
    preset.SetDefaultInPorts(Tr::MIDIAliasList());
    project.SetDefaultInPorts(Tr::MIDIAliasList());
    action->ClearAliasList();
}

TEST(MidiActionMatching, AMessageFromAnotherPortCannotDisturbAHalfReceivedValue)
{
    Tr::MIDIAlias port3("Half In 3", "", Tr::aliasTypeMidiIn);
    port3.setMidiManagerDev(3, 0);
    auto action = simpleAction(1, {TTransMidiAction::stControlChange14, 0, 7, 0, 0, 0, any2 | set2, nullptr, nullptr, "pp"});
    ASSERT_EQ(action->AddAlias(&port3), 1);
    Tr::TGlobalTranslateParams globals;
    Event from3(&globals, 3), from4(&globals, 4);
    EXPECT_EQ(from3.feed(*action, "B0 07 10"), 0);
    EXPECT_EQ(from4.feed(*action, "B0 27 00"), 0);
    EXPECT_EQ(from4.feed(*action, "B0 07 7F"), 0);
    EXPECT_EQ(from3.feed(*action, "B0 27 20"), 1);
    EXPECT_EQ(from3.local("pp"), 0x10 * 128 + 0x20);
    action->ClearAliasList();
}

TEST(MidiActionMatching, MatchesAreLoggedWithTheirValues)
{
    struct Case {
        Simple simple;
        const char* raw;
        const char* message;
        const char* line;
    };
    const Case cases[] = {
        {{TTransMidiAction::stNoteOn, 0, 60, 0, 0, 0, any2 | set2, nullptr, nullptr, "pp"}, nullptr, "90 3C 64",
         "IN Note On on ch. 1 with note:60 (0x3C) and any velocity set 'pp' to velocity=100"},
        {{TTransMidiAction::stTimingClock}, nullptr, "F8", "IN Timing Clock"},
        {{TTransMidiAction::stHUI, 0, 0, 0, 0, 0, any1}, nullptr, "90 00 7F", "IN HUI Ping Reply"},
        {{TTransMidiAction::stNRPN7, 0, 0, 0, 1, 2, any1}, nullptr, "B0 06 05",
         "IN NRPN 7-bit with MSB=1 (0x01) LSB=2 (0x02) on ch. 1 with any value=5"},
        {{}, "F0 43 pp F7", "F0 43 12 F7", "IN MIDI 4 bytes: F0 43 12 F7,  pp=0x12"},
        {{}, "90 3C 7F", "90 3C 7F", "IN MIDI 90 3C 7F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Tr::TGlobalTranslateParams globals;
        ActionLog log;
        globals.logListener = &log;
        auto action = c.raw ? rawAction(1, c.raw) : simpleAction(1, c.simple);
        Event event(&globals);
        if (c.simple.kind == TTransMidiAction::stNRPN7) {
            event.feed(*action, "B0 63 01");
            event.feed(*action, "B0 62 02");
        }
        ASSERT_EQ(event.feed(*action, c.message), 1);
        EXPECT_TRUE(log.lines().empty()) << "incoming log off";
        if (c.simple.kind == TTransMidiAction::stNRPN7) {
            event.feed(*action, "B0 63 01");
            event.feed(*action, "B0 62 02");
        }
        globals.logIncoming = 1;
        ASSERT_EQ(event.feed(*action, c.message), 1);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    }
}
