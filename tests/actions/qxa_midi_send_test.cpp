// Sending MIDI: the bytes an outgoing MIDI action builds from its numbers and variables, the
// ports it chooses and its log lines, through the MIDI manager's internal ports.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "actions/qxa_midi.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "system/hotplugwatcher.h"
#include "tests/actions/midi_action_test_util.h"
#include "tests/midi/internal_ports_fixture.h"

using namespace qxtest;
using Vesk::VString;

namespace {

// The MIDI manager's hotplug listening starts the watcher; its thread has to end before the
// platform stand-in's statics go away at exit.
class HotplugWatcherCleanup : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (Tr::HotplugWatcher::isInstanceAllocated())
            delete Tr::HotplugWatcher::instance();
    }
};
::testing::Environment* const hotplugWatcherCleanup =
    ::testing::AddGlobalTestEnvironment(new HotplugWatcherCleanup);

constexpr uint32_t reset = TTransMidiAction::sfResetAfterSending;
constexpr uint32_t unipolar = TTransMidiAction::sfPitchBendUnipolar;

// A simple action (raw null) or a raw pattern, the locals of the run ("pp=60"), and the bytes
// the port receives (empty: nothing is sent).
struct SendCase {
    const char* name;
    Simple simple;
    const char* raw;
    const char* locals;
    const char* bytes;
};

void setLocals(Sending& run, const char* text)
{
    std::string all(text ? text : "");
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find(' ', start);
        if (end == std::string::npos)
            end = all.size();
        const std::string item = all.substr(start, end - start);
        const size_t eq = item.find('=');
        if (eq != std::string::npos)
            run.set(item.substr(0, eq).c_str(), std::stoi(item.substr(eq + 1), nullptr, 0));
        start = end + 1;
    }
}

}  // namespace

class MidiActionSending : public ::testing::Test {
protected:
    void SetUp() override { pair.open(); }

    // Sends the case's action to the pair's output; what the port received.
    std::vector<std::string> send(const SendCase& c, int* result = nullptr)
    {
        auto action = c.raw ? rawAction(0, c.raw) : simpleAction(0, c.simple);
        EXPECT_EQ(action->AddAlias(pair.outAlias()), 1);
        Sending run(&globals);
        setLocals(run, c.locals);
        pair.received.clear();
        const int sent = action->execute(run.params);
        if (result)
            *result = sent;
        return pair.received.texts();
    }

    InternalPair pair{"Send Port"};
    Tr::TGlobalTranslateParams globals;
};

TEST_F(MidiActionSending, SimpleMessagesAreBuiltFromTheirValues)
{
    const SendCase cases[] = {
        {"Note On", {TTransMidiAction::stNoteOn, 2, 60, 100}, nullptr, "", "92 3C 64"},
        {"Note Off with variables", {TTransMidiAction::stNoteOff, var("oo"), var("pp"), var("qq")}, nullptr,
         "oo=17 pp=60 qq=64", "81 3C 40"},
        // Data bytes carry 7 bits: a value of 200 must not become a status byte.
        {"Note On with a note of 200", {TTransMidiAction::stNoteOn, 0, 200, 100}, nullptr, "", "90 48 64"},
        {"Note On with a velocity variable of 300", {TTransMidiAction::stNoteOn, 0, 60, var("pp")}, nullptr,
         "pp=300", "90 3C 2C"},
        {"poly pressure", {TTransMidiAction::stPolyPressure, 1, 60, 16}, nullptr, "", "A1 3C 10"},
        {"control change", {TTransMidiAction::stControlChange, 15, 7, 127}, nullptr, "", "BF 07 7F"},
        {"program change of 130", {TTransMidiAction::stProgramChange, 0, 130}, nullptr, "", "C0 02"},
        {"channel pressure", {TTransMidiAction::stChannelPressure, 3, 64}, nullptr, "", "D3 40"},
        {"pitch bend centre", {TTransMidiAction::stPitchBend, 0, 0}, nullptr, "", "E0 00 40"},
        {"pitch bend lowest", {TTransMidiAction::stPitchBend, 0, -8192}, nullptr, "", "E0 00 00"},
        {"pitch bend highest", {TTransMidiAction::stPitchBend, 0, 8191}, nullptr, "", "E0 7F 7F"},
        {"unipolar pitch bend", {TTransMidiAction::stPitchBend, 0, 8192, 0, 0, 0, unipolar}, nullptr, "", "E0 00 40"},
        {"quarter frame", {TTransMidiAction::stMTCQuarterFrame, 0, 3, 5}, nullptr, "", "F1 35"},
        {"song position", {TTransMidiAction::stSongPosition, 0, 257}, nullptr, "", "F2 01 02"},
        {"song select", {TTransMidiAction::stSongSelect, 0, 200}, nullptr, "", "F3 48"},
        {"tune request", {TTransMidiAction::stTuneRequest}, nullptr, "", "F6"},
        {"timing clock", {TTransMidiAction::stTimingClock}, nullptr, "", "F8"},
        {"stop", {TTransMidiAction::stStop}, nullptr, "", "FC"},
        {"14-bit controller", {TTransMidiAction::stControlChange14, 0, 7, 130}, nullptr, "", "B0 07 01 B0 27 02"},
        {"bank change", {TTransMidiAction::stBankChange, 1, 130, 5}, nullptr, "", "B1 00 01 B1 20 02 C1 05"},
        {"NRPN 7-bit", {TTransMidiAction::stNRPN7, 0, 64, 0, 1, 2}, nullptr, "", "B0 63 01 B0 62 02 B0 06 40"},
        {"NRPN 14-bit with reset", {TTransMidiAction::stNRPN14, 0, 1000, 0, 1, 2, reset}, nullptr, "",
         "B0 63 01 B0 62 02 B0 06 07 B0 26 68 B0 65 7F B0 64 7F"},
        {"RPN 7-bit with reset", {TTransMidiAction::stRPN7, 2, 12, 0, 0, 0, reset}, nullptr, "",
         "B2 65 00 B2 64 00 B2 06 0C B2 65 7F B2 64 7F"},
        {"RPN 14-bit", {TTransMidiAction::stRPN14, 0, 8192, 0, 0, 1}, nullptr, "", "B0 65 00 B0 64 01 B0 06 40 B0 26 00"},
        {"NRPN increment", {TTransMidiAction::stNRPNDataInc, 0, 0, 0, 1, 2}, nullptr, "", "B0 63 01 B0 62 02 B0 60 00"},
        {"RPN decrement", {TTransMidiAction::stRPNDataDec, 0, 0, 0, 0, 0}, nullptr, "", "B0 65 00 B0 64 00 B0 61 00"},
        {"HUI ping", {TTransMidiAction::stHUI, 0, 0}, nullptr, "", "90 00 00"},
        {"HUI ping reply", {TTransMidiAction::stHUI, 0, 1}, nullptr, "", "90 00 7F"},
        {"MPE lower zone", {TTransMidiAction::stMPE, 0, 5}, nullptr, "", "B0 79 00 B0 64 06 B0 65 00 B0 06 05"},
        {"MPE upper zone", {TTransMidiAction::stMPE, 15, 3}, nullptr, "", "BF 79 00 BF 64 06 BF 65 00 BF 06 03"},
        {"MPE on another channel", {TTransMidiAction::stMPE, 3, 5}, nullptr, "", ""},
        {"MPE with a zone of 16", {TTransMidiAction::stMPE, 0, 16}, nullptr, "", ""},
        {"System Exclusive as a simple message", {TTransMidiAction::stSystemExclusive}, nullptr, "", ""},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.name);
        int result = -1;
        const std::vector<std::string> received = send(c, &result);
        if (*c.bytes) {
            EXPECT_NE(result, 0);
            EXPECT_EQ(received, std::vector<std::string>{c.bytes});
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(received.empty());
        }
    }
}

TEST_F(MidiActionSending, RawPatternsTakeTheirVariablesValues)
{
    const SendCase cases[] = {
        {"fixed bytes", {}, "F0 01 02 F7", "", "F0 01 02 F7"},
        {"data variables", {}, "90 pp qq", "pp=0x3C qq=200", "90 3C 48"},
        {"a variable status keeps its 8 bits", {}, "pp 3C 7F", "pp=0x91", "91 3C 7F"},
        {"inside System Exclusive", {}, "F0 pp qq F7", "pp=0xFF qq=0x12", "F0 7F 12 F7"},
        {"a real-time byte between", {}, "90 F8 pp 7F", "pp=0x90", "90 F8 10 7F"},
        {"running status", {}, "90 3C 7F 3D pp", "pp=0x90", "90 3C 7F 3D 10"},
        {"an empty pattern", {}, "", "", ""},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.name);
        int result = -1;
        const std::vector<std::string> received = send(c, &result);
        if (*c.bytes) {
            EXPECT_NE(result, 0);
            ASSERT_FALSE(received.empty());
            // The port may hand a pattern of several messages on in pieces.
            std::string all;
            for (const std::string& piece : received)
                all += (all.empty() ? "" : " ") + piece;
            EXPECT_EQ(all, c.bytes);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(received.empty());
        }
    }
}

TEST_F(MidiActionSending, RawPatternsLongerThanTheStackBufferAreSentWhole)
{
    std::string pattern = "F0 pp";
    std::string expected = "F0 11";
    for (int i = 0; i < TTransMidiAction::RawMIDI::StackBufferSize; ++i) {
        pattern += " 01";
        expected += " 01";
    }
    pattern += " F7";
    expected += " F7";
    int result = 0;
    const std::vector<std::string> received = send({"long", {}, pattern.c_str(), "pp=0x11", ""}, &result);
    EXPECT_NE(result, 0);
    std::string all;
    for (const std::string& piece : received)
        all += (all.empty() ? "" : " ") + piece;
    EXPECT_EQ(all, expected);
}

// The ports: the action's own, else the preset's default outputs, else the project's, else
// every open output.
TEST_F(MidiActionSending, PortsComeFromTheActionThePresetTheProjectOrAllOpenOutputs)
{
    Tr::MIDIAlias nowhere("Send Nowhere", "", Tr::aliasTypeMidiOut);
    Tr::MIDIAliasList toPair, toNowhere;
    toPair.add(pair.outAlias());
    toNowhere.add(&nowhere);
    Tr::TPresetHandler project(&globals, nullptr);
    globals.SetProject(&project);
    Tr::TTransList preset(0);
    auto action = simpleAction(0, {TTransMidiAction::stNoteOn, 0, 60, 100});
    auto sendNow = [&]() {
        Sending run(&globals, &preset);
        pair.received.clear();
        const int sent = action->execute(run.params);
        return sent ? pair.received.texts().size() : 0u;
    };
    // Nothing named anywhere: every open output, the pair's among them.
    EXPECT_EQ(sendNow(), 1u);
    project.SetDefaultOutPorts(toNowhere);
    EXPECT_EQ(sendNow(), 0u) << "the project's ports";
    preset.SetDefaultOutPorts(toPair);
    EXPECT_EQ(sendNow(), 1u) << "the preset's before the project's";
    action->AddAlias(&nowhere);
    EXPECT_EQ(sendNow(), 0u) << "the action's own before both";
    preset.SetDefaultOutPorts(Tr::MIDIAliasList());
    project.SetDefaultOutPorts(Tr::MIDIAliasList());
    action->ClearAliasList();
}

TEST_F(MidiActionSending, SendsAreLoggedAndAClosedPortIsSaid)
{
    Tr::MIDIAlias nowhere("Send Closed", "", Tr::aliasTypeMidiOut);
    ActionLog log;
    globals.logListener = &log;
    globals.logOutgoing = 1;
    struct Case {
        Simple simple;
        const char* raw;
        bool closed;
        const char* line;
    };
    const Case cases[] = {
        {{TTransMidiAction::stNoteOn, 0, 60, 100}, nullptr, false,
         "OUT Note On on ch. 1 with note:60 (0x3C) and velocity:100 (0x64)"},
        {{TTransMidiAction::stNoteOn, 0, var("pp"), 100}, nullptr, false,
         "OUT Note On on ch. 1 with note:pp=61 and velocity:100 (0x64)"},
        {{TTransMidiAction::stNoteOn, 0, 60, 100}, nullptr, true,
         "OUT Note On on ch. 1 with note:60 (0x3C) and velocity:100 (0x64) [port closed]"},
        {{}, "90 3C pp", false, "OUT MIDI 90 3C 3D"},
        {{}, "90 3C pp", true, "OUT MIDI 90 3C 3D to Send Closed: [port closed]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto action = c.raw ? rawAction(0, c.raw) : simpleAction(0, c.simple);
        action->AddAlias(c.closed ? &nowhere : pair.outAlias());
        Sending run(&globals);
        run.set("pp", 61);
        const std::vector<std::string> before = log.lines();
        EXPECT_EQ(action->execute(run.params) != 0, !c.closed);
        std::vector<std::string> lines = log.lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(before.size()));
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
    }
    globals.logOutgoing = 0;
    auto quiet = simpleAction(0, {TTransMidiAction::stNoteOn, 0, 60, 100});
    quiet->AddAlias(pair.outAlias());
    Sending run(&globals);
    const size_t count = log.lines().size();
    EXPECT_NE(quiet->execute(run.params), 0);
    EXPECT_EQ(log.lines().size(), count) << "outgoing log off";
}

// Without a running MIDI manager nothing is sent, and the log says so.
TEST(MidiActionSendingStopped, NothingIsSentWhileTheManagerIsSuspended)
{
    Tr::TGlobalTranslateParams globals;
    ActionLog log;
    globals.logListener = &log;
    globals.logOutgoing = 1;
    ASSERT_TRUE(!Tr::MidiManager::IsInstanceAllocated() || Tr::MidiManager::instance()->isSuspended());
    auto raw = rawAction(0, "90 3C 7F");
    auto simple = simpleAction(0, {TTransMidiAction::stProgramChange, 0, 5});
    Sending run(&globals);
    EXPECT_EQ(raw->execute(run.params), 0);
    EXPECT_EQ(simple->execute(run.params), 0);
    EXPECT_EQ(TTransMidiAction(0).execute(run.params), 0) << "no message at all";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"OUT MIDI 90 3C 7F to project ports [port closed]",
                                                     "OUT Program Change on ch. 1 with program:5 (0x05) [port closed]"}));
}
