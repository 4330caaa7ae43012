// The MIDI action in words (action lists and log lines) and the conversion of a raw action into
// the equivalent simple one.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "actions/qxa_midi.h"
#include "midi/MidiNames.h"
#include "tests/actions/midi_action_test_util.h"

using namespace qxtest;
using Vesk::VString;

namespace {

// Restores the friendly-text switch, a process-wide setting.
struct FriendlyText {
    explicit FriendlyText(int on) : before(Tr::TTransAction::hasFriendlyDisplayText.load())
    {
        Tr::TTransAction::hasFriendlyDisplayText = on;
    }
    ~FriendlyText() { Tr::TTransAction::hasFriendlyDisplayText = before; }
    int before;
};

}  // namespace

TEST(MidiActionDisplay, SimpleTextsName)
{
    const uint32_t anyCh = TTransMidiAction::sfAnyChannel, setCh = TTransMidiAction::sfSetChannelVariable;
    const uint32_t any1 = TTransMidiAction::sfAnyValue1, set1 = TTransMidiAction::sfSetValue1Variable;
    const uint32_t any2 = TTransMidiAction::sfAnyValue2, set2 = TTransMidiAction::sfSetValue2Variable;
    struct Case {
        Simple simple;
        int channel, value1, value2;  // the concrete values, channel -1 for none
        const char* text;
    };
    const Case cases[] = {
        {{TTransMidiAction::stNoteOn, 0, 60, 100}, -1, 0, 0,
         "Note On on ch. 1 with note:60 (0x3C) and velocity:100 (0x64)"},
        {{TTransMidiAction::stNoteOn, 0, 0, 100, 0, 0, any1 | set1, nullptr, "pp"}, 2, 64, 127,
         "Note On on ch. 1 with any note set 'pp' to note=64 with velocity:100 (0x64)"},
        {{TTransMidiAction::stNoteOn, 0, 0, 100, 0, 0, any1 | set1, nullptr, "pp"}, -1, 0, 0,
         "Note On on ch. 1 with any note set 'pp' to note with velocity:100 (0x64)"},
        {{TTransMidiAction::stNoteOff, 0, 60, 0, 0, 0, anyCh | any2 | set2, nullptr, nullptr, "qq"}, 2, 60, 0,
         "Note Off on any channel=3 with note:60 (0x3C) and any velocity set 'qq' to velocity=0"},
        {{TTransMidiAction::stControlChange, 0, 7, 0, 0, 0, anyCh | setCh | any1 | set1 | any2 | set2, "oo", "pp",
          "qq"},
         -1, 0, 0,
         "Control Change on any channel set 'oo' to ch. with any CC# and 'pp' to CC# with any value and 'qq' to "
         "value"},
        {{TTransMidiAction::stControlChange, var("oo"), var("pp"), 5}, 4, 9, 5,
         "Control Change on ch.'oo'=4 (ch.5) with CC#:pp=9 and value:5 (0x05)"},
        {{TTransMidiAction::stControlChange, var("oo"), 7, 5}, -1, 0, 0,
         "Control Change on ch.'oo' with CC#:7 (0x07) and value:5 (0x05)"},
        {{TTransMidiAction::stNRPN7, 0, 64, 0, 1, 2}, -1, 0, 0,
         "NRPN 7-bit with MSB=1 (0x01) LSB=2 (0x02) on ch. 1 with value:64 (0x40)"},
        {{TTransMidiAction::stRPNDataInc, 15, 0, 0, 0, 0x7F}, -1, 0, 0,
         "RPN Data Increment with MSB=0 (0x00) LSB=127 (0x7F) on ch. 16"},
        {{TTransMidiAction::stProgramChange, 0, 5}, -1, 0, 0, "Program Change on ch. 1 with program:5 (0x05)"},
        {{TTransMidiAction::stPitchBend, 1, -100}, -1, 0, 0, "Pitch Bend on ch. 2 with bend:-100 (0xFFFFFF9C)"},
        {{TTransMidiAction::stMTCQuarterFrame, 0, 3, 5}, 1, 3, 5,
         "MTC Quarter Frame with message type:3 (0x03) and value:5 (0x05)"},
        {{TTransMidiAction::stTimingClock}, -1, 0, 0, "Timing Clock"},
        {{TTransMidiAction::stSystemExclusive}, -1, 0, 0, "System Exclusive"},
        {{TTransMidiAction::stHUI, 0, 0}, -1, 0, 0, "HUI Ping"},
        {{TTransMidiAction::stHUI, 0, 1}, -1, 0, 0, "HUI Ping Reply"},
        {{TTransMidiAction::stHUI, 0, 0, 0, 0, 0, any1}, -1, 0, 0, "HUI Ping"},
        {{TTransMidiAction::stHUI, 0, 0, 0, 0, 0, any1}, -1, 1, 0, "HUI Ping Reply"},
        {{TTransMidiAction::stMPE, 0, 5}, -1, 0, 0, "MPE lower zone with 5 channels (2..6)"},
        {{TTransMidiAction::stMPE, 15, 3}, -1, 0, 0, "MPE upper zone with 3 channels (15..13)"},
        {{TTransMidiAction::stMPE, 15, 1}, -1, 0, 0, "MPE upper zone with 1 channel (15)"},
        {{TTransMidiAction::stMPE, 0, 1}, -1, 0, 0, "MPE lower zone with 1 channel (2)"},
        {{TTransMidiAction::stMPE, 0, 0}, -1, 0, 0, "MPE lower zone off"},
        {{TTransMidiAction::stMPE, 4, 2}, -1, 0, 0, "MPE with 2 channels"},
        {{TTransMidiAction::stMPE, 0, 0, 0, 0, 0, anyCh | setCh | any1 | set1, "oo", "pp"}, -1, 0, 0,
         "MPE any zone set 'oo' to zone. with any size, set 'pp' to size."},
        {{TTransMidiAction::stMPE, var("oo"), var("pp")}, -1, 0, 0, "MPE <oo> zone with <pp> channels"},
        {{TTransMidiAction::stMPE, var("oo"), var("pp")}, 15, 4, 0, "MPE upper zone with 4 channels (15..12)"},
    };
    for (const Case& c : cases) {
        auto action = simpleAction(1, c.simple);
        EXPECT_STREQ(action->getSimpleMIDI()->getDisplayText(c.channel, c.value1, c.value2).c_str(), c.text);
        if (c.channel == -1 && c.value1 == 0 && c.value2 == 0) {
            EXPECT_STREQ(action->getDisplayText().c_str(), c.text);
        }
    }
}

TEST(MidiActionDisplay, ActionTextAddsItsOwnPorts)
{
    Tr::MIDIAlias inA("Disp In A", "", Tr::aliasTypeMidiIn);
    Tr::MIDIAlias outA("Disp Out A", "", Tr::aliasTypeMidiOut);
    Tr::MIDIAlias outB("Disp, Out B", "", Tr::aliasTypeMidiOut);

    auto incoming = rawAction(1, "90 3C 7F 00");
    incoming->AddAlias(&inA);
    EXPECT_STREQ(incoming->getDisplayText().c_str(), "MIDI 90 3C 7F 00, on port Disp In A");

    auto outgoing = simpleAction(0, {TTransMidiAction::stProgramChange, 0, 5});
    outgoing->AddAlias(&outA);
    outgoing->AddAlias(&outB);
    EXPECT_STREQ(outgoing->getDisplayText().c_str(),
                 "Program Change on ch. 1 with program:5 (0x05), to ports Disp Out A, \"Disp, Out B\"");
    outgoing->RemoveAlias(&outB);
    outgoing->setDescription(VString("Patch 5"));
    EXPECT_STREQ(outgoing->getDisplayText().c_str(), "Patch 5, to port Disp Out A");

    // Without a message there is nothing to show, ports or not.
    Tr::TTransMidiAction empty(0);
    empty.AddAlias(&outA);
    EXPECT_STREQ(empty.getDisplayText().c_str(), "");
}

TEST(MidiActionDisplay, RawTextIsTheBytesOrTheirDescription)
{
    const char* source = "90 3C 7F // hit\n  80 3C 00";
    auto action = rawAction(0, source);
    {
        FriendlyText plain(0);
        EXPECT_STREQ(action->getDisplayText().c_str(), "MIDI 90 3C 7F 80 3C 00");
    }
    {
        FriendlyText friendly(1);
        EXPECT_STREQ(action->getDisplayText().c_str(),
                     Tr::parseMIDIMessageToStringRepresentation(VString(source), 1).c_str());
    }
    EXPECT_STREQ(rawAction(0, "")->getDisplayText().c_str(), "");
}

TEST(MidiActionDisplay, LogTextOfLongMessagesShowsTheirEnds)
{
    qxtest::Bytes bytes(50);
    for (int i = 0; i < 50; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    auto log = [&](int n) { return std::string(TTransMidiAction::RawMIDI::getLogText(bytes.data(), n).c_str()); };
    EXPECT_EQ(log(3), "MIDI 00 01 02");
    EXPECT_EQ(log(4), "MIDI 4 bytes: 00 01 02 03");
    EXPECT_EQ(log(40), "MIDI 40 bytes: " + hexText(bytes.data(), 40));
    EXPECT_EQ(log(50), "MIDI 50 bytes: " + hexText(bytes.data(), 34) + "..." + hexText(bytes.data() + 45, 5));
}

// ---- Conversion ----

TEST(MidiActionConversion, RawShortMessagesBecomeTheirSimpleKind)
{
    const uint32_t any1 = TTransMidiAction::sfAnyValue1, set1 = TTransMidiAction::sfSetValue1Variable;
    const uint32_t any2 = TTransMidiAction::sfAnyValue2, set2 = TTransMidiAction::sfSetValue2Variable;
    struct Case {
        int incoming;
        const char* raw;
        int kind;
        TVarOrNumber channel, value1, value2;
        uint32_t flags;
        const char* value1Var = nullptr;
        const char* value2Var = nullptr;
    };
    const Case cases[] = {
        {0, "E0 00 40", TTransMidiAction::stPitchBend, 0, 0, 0, 0},
        {0, "E5 7F 7F", TTransMidiAction::stPitchBend, 5, 8191, 0, 0},
        {0, "90 3C 00", TTransMidiAction::stNoteOff, 0, 60, 64, 0},
        // Incoming, the Note Off with velocity 0 still matches what the pattern matched.
        {1, "90 3C 00", TTransMidiAction::stNoteOff, 0, 60, 0, 0},
        {0, "90 00 7F", TTransMidiAction::stHUI, 0, 1, 0, 0},
        {1, "90 00 00", TTransMidiAction::stHUI, 0, 0, 0, 0},
        {1, "91 00 00", TTransMidiAction::stNoteOff, 1, 0, 0, 0},
        {1, "9F 3C 7F", TTransMidiAction::stNoteOn, 15, 60, 127, 0},
        {1, "80 3C pp", TTransMidiAction::stNoteOff, 0, 60, 0, any2 | set2, nullptr, "pp"},
        {1, "B0 pp qq", TTransMidiAction::stControlChange, 0, 0, 0, any1 | set1 | any2 | set2, "pp", "qq"},
        {0, "B0 pp qq", TTransMidiAction::stControlChange, 0, var("pp"), var("qq"), 0},
        {0, "A2 3C 10", TTransMidiAction::stPolyPressure, 2, 60, 16, 0},
        {0, "C3 pp", TTransMidiAction::stProgramChange, 3, var("pp"), 0, 0},
        {1, "D0 40", TTransMidiAction::stChannelPressure, 0, 64, 0, 0},
        {1, "F1 35", TTransMidiAction::stMTCQuarterFrame, 0, 3, 5, 0},
        {1, "F2 01 02", TTransMidiAction::stSongPosition, 0, 257, 0, 0},
        {1, "F3 07", TTransMidiAction::stSongSelect, 0, 7, 0, 0},
        {1, "F6", TTransMidiAction::stTuneRequest, 0, 0, 0, 0},
        {1, "F8", TTransMidiAction::stTimingClock, 0, 0, 0, 0},
        {1, "FA", TTransMidiAction::stStart, 0, 0, 0, 0},
        {1, "FB", TTransMidiAction::stContinue, 0, 0, 0, 0},
        {1, "FC", TTransMidiAction::stStop, 0, 0, 0, 0},
        {1, "FE", TTransMidiAction::stActiveSensing, 0, 0, 0, 0},
        {1, "FF", TTransMidiAction::stReset, 0, 0, 0, 0},
    };
    Tr::MIDIAlias port("Conv In", "", Tr::aliasTypeMidiIn);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.raw) + (c.incoming ? " in" : " out"));
        auto action = rawAction(c.incoming, c.raw);
        action->setDescription(VString("kept"));
        if (c.incoming)
            action->AddAlias(&port);
        ASSERT_EQ(action->convertToSimpleType(), 1);
        EXPECT_EQ(action->getRawMIDI(), nullptr);
        EXPECT_EQ(action->getSimpleType(), c.kind);
        EXPECT_TRUE(action->getSimpleChannel().equals(c.channel));
        EXPECT_TRUE(action->getSimpleValue1().equals(c.value1));
        EXPECT_TRUE(action->getSimpleValue2().equals(c.value2));
        EXPECT_EQ(action->getSimpleFlags(), c.flags);
        if (c.value1Var) {
            EXPECT_EQ(action->getSimpleSetValue1VariableIndex(), Tr::getVariableIndex(c.value1Var));
        }
        if (c.value2Var) {
            EXPECT_EQ(action->getSimpleSetValue2VariableIndex(), Tr::getVariableIndex(c.value2Var));
        }
        EXPECT_STREQ(action->getDescription().c_str(), "kept");
        EXPECT_EQ(action->GetAliasList().getCount(), c.incoming ? 1 : 0);
        EXPECT_EQ(action->convertToSimpleType(), 0) << "already simple";
    }
}

TEST(MidiActionConversion, PatternsWithoutASimpleEquivalentAreRefused)
{
    const char* refused[] = {
        "",             // no pattern
        "90 3C 7F 00",  // more than one message
        "pp 3C 7F",     // the status is a variable
        "90 3C",        // shorter than its status says
        "C0 01 02",     // longer than its status says
        "E0 pp 40",     // a variable cannot be half of a 14-bit value
        "F2 01 pp",
        "F1 pp",        // nor split into the two values of a quarter frame
        "F0 7F",        // System Exclusive
        "F5",           // undefined status
        "90 3C 90",     // a status byte in a data position
    };
    for (const char* raw : refused) {
        SCOPED_TRACE(raw);
        auto action = rawAction(1, raw);
        EXPECT_EQ(action->convertToSimpleType(), 0);
        EXPECT_NE(action->getRawMIDI(), nullptr);
        EXPECT_EQ(action->getSimpleMIDI(), nullptr);
    }
    EXPECT_EQ(TTransMidiAction(1).convertToSimpleType(), 0);
}

// Whatever an incoming raw pattern matched, its conversion matches too, and an outgoing
// conversion sends the pattern's bytes (checked with the send tests' bytes below).
TEST(MidiActionConversion, ConvertedIncomingActionsStillMatchWhatThePatternMatched)
{
    const char* patterns[] = {"90 3C 00", "90 00 00", "90 00 7F", "80 3C 40", "90 3C 7F", "B0 07 pp",
                              "E0 00 40", "F1 35",    "F2 01 02", "C0 pp",    "F8"};
    const char* probes[] = {"90 3C 00", "80 3C 00", "90 00 00", "90 00 7F", "80 3C 40", "90 3C 7F",
                            "B0 07 00", "B0 07 7F", "E0 00 40", "F1 35",    "F2 01 02", "C0 00",
                            "C0 7F",    "F8",       "91 3C 00", "B1 07 00"};
    Tr::TGlobalTranslateParams globals;
    for (const char* pattern : patterns) {
        auto raw = rawAction(1, pattern);
        auto converted = rawAction(1, pattern);
        ASSERT_EQ(converted->convertToSimpleType(), 1) << pattern;
        for (const char* probe : probes) {
            Event rawEvent(&globals), convertedEvent(&globals);
            if (rawEvent.feed(*raw, probe)) {
                EXPECT_EQ(convertedEvent.feed(*converted, probe), 1) << pattern << " should still match " << probe;
            }
        }
    }
}
