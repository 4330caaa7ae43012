#include "midi/MidiNames.h"

#include "tests/support/scoped_locale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <iterator>
#include <clocale>
#include <map>
#include <string>
#include <thread>

using Vesk::VString;
using namespace Tr;

namespace {

std::string str(const VString& s)
{
    return std::string(s.c_str());
}

// Restores middle C's octave so that tests setting it leave the default to the others.
class MidiNoteNames : public ::testing::Test {
protected:
    void SetUp() override { saved_ = GetMidiNoteNameOctaveForMiddleC(); }
    void TearDown() override { SetMidiNoteNameOctaveForMiddleC(saved_); }

private:
    int saved_ = 4;
};

const std::map<int, std::string> kNamedControllers = {
    {0, "Bank Select MSB"}, {1, "Modulation"}, {2, "Breath Control"}, {4, "Foot Controller"},
    {5, "Portamento Time"}, {6, "Data MSB"}, {7, "Channel Volume"}, {8, "Balance"}, {10, "Pan"},
    {11, "Expression"}, {32, "Bank Select LSB"}, {33, "Modulation LSB"}, {34, "Breath Control LSB"},
    {36, "Foot Controller LSB"}, {37, "Portamento Time LSB"}, {38, "Data LSB"},
    {39, "Channel Volume LSB"}, {40, "Balance LSB"}, {42, "Pan LSB"}, {43, "Expression LSB"},
    {44, "Effect 1 LSB"}, {45, "Effect 2 LSB"}, {48, "General 1 LSB"}, {49, "General 2 LSB"},
    {50, "General 3 LSB"}, {51, "General 4 LSB"}, {64, "Sustain"}, {65, "Portamento"}, {66, "Soft"},
    {67, "Sostenuto"}, {68, "Legato"}, {69, "Hold 2"}, {70, "Sound Variation"}, {71, "Timbre"},
    {72, "Release Time"}, {73, "Attack Time"}, {74, "Brightness"}, {84, "Portamento Control"},
    {91, "Reverb"}, {92, "Tremolo"}, {93, "Chorus"}, {95, "Phaser"}, {96, "Data Entry +1"},
    {97, "Data Entry -1"}, {98, "NRPN LSB"}, {99, "NRPN MSB"}, {100, "RPN LSB"}, {101, "RPN MSB"},
    {120, "All Sound off"}, {121, "Reset Controllers"}, {122, "Local Control Switch"},
    {123, "All Notes Off"}, {124, "Omni Mode Off"}, {125, "Omni Mode On"},
    {126, "Poly Mode Switch"}, {127, "Poly Mode On"},
};

} // namespace

// ---- Controller names ----

TEST(MidiControllerNames, EveryRowHoldsItsNameOrIsEmpty)
{
    for (int n = 0; n < 128; ++n) {
        const auto named = kNamedControllers.find(n);
        const std::string expected = named == kNamedControllers.end() ? "" : named->second;
        EXPECT_EQ(str(DefaultControllerNames[n]), expected) << n;
        EXPECT_EQ(str(GetMidiControllerName(n, 0)), expected) << n;
        const std::string numbered = expected.empty() ? "Controller " + std::to_string(n) : expected;
        EXPECT_EQ(str(GetMidiControllerName(n, 1)), numbered) << n;
    }
}

TEST(MidiControllerNames, NumbersOutsideTheRangeHaveNoName)
{
    for (int n : {-1, 128, INT_MIN, INT_MAX}) {
        EXPECT_EQ(str(GetMidiControllerName(n, 0)), "") << n;
        EXPECT_EQ(str(GetMidiControllerName(n, 1)), "") << n;
    }
}

// ---- Note names ----

TEST_F(MidiNoteNames, NamesEveryNoteWithItsOctave)
{
    const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(str(SMidiNoteNumbers[i]), names[i]);
    const struct {
        int note;
        const char* name;
    } cases[] = {
        {0, "C-1"}, {11, "B-1"}, {12, "C0"}, {59, "B3"}, {60, "C4"}, {61, "C#4"},
        {69, "A4"}, {126, "F#9"}, {127, "G9"}, {-1, ""}, {128, ""}, {INT_MIN, ""}, {INT_MAX, ""},
    };
    EXPECT_EQ(GetMidiNoteNameOctaveForMiddleC(), 4);
    for (const auto& c : cases)
        EXPECT_EQ(str(GetMidiNoteName(c.note)), c.name) << c.note;
}

TEST_F(MidiNoteNames, MiddleCOctaveShiftsEveryOctaveNumber)
{
    const struct {
        int octave;
        int note;
        const char* name;
    } cases[] = {
        {5, 60, "C5"},  {3, 60, "C3"},  {3, 0, "C-2"}, {3, 127, "G8"}, {0, 60, "C0"},
        {-5, 60, "C-5"}, {5, 0, "C0"},
        // Far-out settings give their number instead of overflowing.
        {INT_MAX, 127, "G2147483652"}, {INT_MIN, 0, "C-2147483653"},
    };
    for (const auto& c : cases) {
        SetMidiNoteNameOctaveForMiddleC(c.octave);
        EXPECT_EQ(GetMidiNoteNameOctaveForMiddleC(), c.octave);
        EXPECT_EQ(str(GetMidiNoteName(c.note)), c.name) << c.octave << " " << c.note;
    }
}

TEST_F(MidiNoteNames, DescriptionsFollowTheMiddleCOctave)
{
    SetMidiNoteNameOctaveForMiddleC(5);
    EXPECT_EQ(str(parseMIDIMessageToStringRepresentation("90 3C 7F", 1)), "Note On ch.1: C5 (#60), vel 127");
}

// ---- Clean-up of raw MIDI text ----

TEST(RawMIDIRemoveFormatting, LeavesOutCommentsSlashesAndWhiteSpace)
{
    const struct {
        const char* text;
        int compact;
        const char* result;
        int hasFormatting;
    } cases[] = {
        {"90 40 // note\n7F", 1, "90407F", 1},
        {"90 40 // note\n7F", 0, "90 40 7F", 1},
        {"90 40 7F", 1, "90407F", 0},
        {"90 40 7F", 0, "90 40 7F", 0},
        {"", 1, "", 0},
        {"", 0, "", 0},
        // Leading blanks add nothing, a run becomes one blank, a trailing run leaves one.
        {"  90   40  ", 0, "90 40 ", 0},
        {"  90   40  ", 1, "9040", 0},
        {"90\t40\r\n7F", 0, "90 40 7F", 1},
        {"90\t40\r\n7F", 1, "90407F", 1},
        {"90\x01" "40", 1, "9040", 1},
        {"90\x7f" "40", 1, "90\x7f" "40", 0},
        // A carriage return ends a comment too; slashes inside it are part of it.
        {"90 // a/b\r7F", 1, "907F", 1},
        {"///90\n40", 1, "40", 1},
        // White space inside a comment still separates when not compact.
        {"90//x y\n40", 0, "90 40", 1},
        {"90 // c d e\n", 0, "90 ", 1},
        {"// only a comment", 0, "", 1},
        // A single slash is left out without counting as formatting.
        {"90/40", 1, "9040", 0},
        {"90 40 /", 1, "9040", 0},
        // Non-ASCII bytes are left out and count as formatting.
        {"90 3C \xc3\xa9 7F", 1, "903C7F", 1},
        {"90 3C \xc3\xa9", 0, "90 3C ", 1},
        // Variable names and other printable bytes stay.
        {"9F pp qq", 1, "9Fppqq", 0},
        {"90 %s %n", 1, "90%s%n", 0},
    };
    for (const auto& c : cases) {
        int hasFormatting = 7;
        EXPECT_EQ(str(RawMIDIRemoveFormatting(c.text, c.compact, &hasFormatting)), c.result) << c.text;
        EXPECT_EQ(hasFormatting, c.hasFormatting) << c.text;
        EXPECT_EQ(str(RawMIDIRemoveFormatting(c.text, c.compact, nullptr)), c.result) << c.text;
    }
}

// ---- Descriptions ----

struct DescriptionCase {
    const char* text;
    const char* description;
};

void expectDescriptions(const DescriptionCase* cases, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(str(parseMIDIMessageToStringRepresentation(cases[i].text, 1)), cases[i].description)
            << "text: " << cases[i].text;
}

TEST(MidiMessageDescription, DescribesChannelMessages)
{
    const DescriptionCase cases[] = {
        {"80 00 00", "Note Off ch.1: C-1 (#0), vel 0"},
        {"8F 7F 7F", "Note Off ch.16: G9 (#127), vel 127"},
        {"90 3C 7F", "Note On ch.1: C4 (#60), vel 127"},
        {"9F pp qq", "Note On ch.16: Note pp, vel qq"},
        {"9e 3d 01", "Note On ch.15: C#4 (#61), vel 1"},
        {"A0 3C 40", "Aftertouch ch.1: C4 (#60), 64"},
        {"AF 7F 00", "Aftertouch ch.16: G9 (#127), 0"},
        {"B0 07 64", "CC ch.1: Channel Volume (#7), 100"},
        {"B0 03 40", "CC ch.1:  #3, 64"},
        {"B0 00 00", "CC ch.1: Bank Select MSB (#0), 0"},
        {"BF 7F 7F", "CC ch.16: Poly Mode On (#127), 127"},
        {"B0 78 00", "CC ch.1: All Sound off (#120), 0"},
        {"B0 61 00", "CC ch.1: Data Entry -1 (#97), 0"},
        {"B0 66 00", "CC ch.1:  #102, 0"},
        {"B0 pp 10", "CC ch.1: Controller pp, 16"},
        {"C0 05", "Program Change ch.1: 5"},
        {"CF 7F", "Program Change ch.16: 127"},
        {"C0 pp", "Program Change ch.1: pp"},
        {"D3 40", "Channel Pressure ch.4: 64"},
        {"DF 00", "Channel Pressure ch.16: 0"},
        {"E0 00 40", "PitchWheel ch.1: 0.0%"},
        {"E0 7F 7F", "PitchWheel ch.1: +100.0%"},
        {"E0 00 00", "PitchWheel ch.1: -100.0%"},
        {"E0 00 60", "PitchWheel ch.1: +50.0%"},
        {"E0 00 20", "PitchWheel ch.1: -50.0%"},
        {"E0 01 40", "PitchWheel ch.1: +0.0%"},
        {"E0 7F 3F", "PitchWheel ch.1: -0.0%"},
        {"EF pp 40", "PitchWheel ch.16: pp,64"},
        {"E0 00 qq", "PitchWheel ch.1: 0,qq"},
    };
    expectDescriptions(cases, std::size(cases));
}

TEST(MidiMessageDescription, DescribesSystemMessages)
{
    const DescriptionCase cases[] = {
        {"F1 25", "MTC Quarter Frame: 2,5"},
        {"F1 00", "MTC Quarter Frame: 0,0"},
        {"F1 7F", "MTC Quarter Frame: 7,15"},
        {"F1 pp", "MTC Quarter Frame: pp,"},
        {"F2 10 02", "Song Position Pointer: 272"},
        {"F2 00 00", "Song Position Pointer: 0"},
        {"F2 7F 7F", "Song Position Pointer: 16383"},
        {"F2 pp 01", "Song Position Pointer: pp,1"},
        {"F3 05", "Song Select: 5"},
        {"F3 7F", "Song Select: 127"},
        {"F6", "Tune Request"},
        {"F8", "Timing Clock"},
        {"FA", "Song Start"},
        {"FB", "Song Continue"},
        {"FC", "Song Stop"},
        {"FE", "Active Sensing"},
        {"ff", "System Reset"},
        {"F8 F8", "Timing Clock - Timing Clock"},
    };
    expectDescriptions(cases, std::size(cases));
}

TEST(MidiMessageDescription, ShowsWhatItCannotDescribeAsPairs)
{
    const DescriptionCase cases[] = {
        // SysEx and the undefined or lone system bytes have no description.
        {"F0 43 10 4C 00 F7", "F0 43 10 4C 00 F7 "},
        {"90 3C 7F F0 7E", "Note On ch.1: C4 (#60), vel 127 - F0 7E "},
        {"F4", "F4 "}, {"F5", "F5 "}, {"F7", "F7 "}, {"F9", "F9 "}, {"FD", "FD "},
        {"F8 F9 F8", "Timing Clock - F9 F8 "},
        // Too short for its status.
        {"90 3C", "90 3C "},
        {"90 3C 7", "90 3C 7"},
        {"C0", "C0 "},
        {"F1", "F1 "},
        {"F2 10", "F2 10 "},
        {"F3", "F3 "},
        // No status: a data byte, a variable, characters that are not hexadecimal.
        {"7F 40", "7F 40 "},
        {"00", "00 "},
        {"pp 40 40", "pp 40 40 "},
        {"G0 40 40", "G0 40 40 "},
        {"9", "9"},
        // Running status is not carried on: the data after a message stands alone.
        {"90 3C 7F 3E 7F", "Note On ch.1: C4 (#60), vel 127 - 3E 7F "},
        // The text is taken as written: a real-time or status byte in a data field is a value.
        {"90 F8 3C 7F", "Note On ch.1:  (#248), vel 60 - 7F "},
        {"90 80 FF", "Note On ch.1:  (#128), vel 255"},
        {"B0 80 00", "CC ch.1:  #128, 0"},
        {"E0 FF FF", "PitchWheel ch.1: +300.0%"},
    };
    expectDescriptions(cases, std::size(cases));
}

TEST(MidiMessageDescription, ShowsAStrayCharacterAfterTheLastMessage)
{
    // The last character would otherwise be dropped without a trace.
    const DescriptionCase cases[] = {
        {"F8 F", "Timing Clock - F"},
        {"90 3C 7F 9", "Note On ch.1: C4 (#60), vel 127 - 9"},
        {"F8 F8 F", "Timing Clock - Timing Clock - F"},
    };
    expectDescriptions(cases, std::size(cases));
}

TEST(MidiMessageDescription, JoinsParameterNumberSequences)
{
    const DescriptionCase cases[] = {
        {"B0 63 01 B0 62 05 B0 06 40 B0 26 00", "NRPN: MSB=1 LSB=5, data: LSB: 0 MSB: 64"},
        {"B0 65 00 B0 64 00", "RPN: MSB=0 LSB=0"},
        {"B0 62 05 B0 63 01", "NRPN: MSB=1 LSB=5"},
        {"B0 64 00 B0 65 00 B0 06 02", "RPN: MSB=0 LSB=0, data: MSB: 2"},
        {"B0 65 00 B0 64 00 B0 26 7F", "RPN: MSB=0 LSB=0, data: LSB: 127"},
        {"BF 63 pp BF 62 qq", "NRPN: MSB=pp LSB=qq"},
        {"B0 63 01 B0 62 05 B0 06 40 B0 06 41",
         "NRPN: MSB=1 LSB=5, data: MSB: 64 - CC ch.1: Data MSB (#6), 65"},
        {"B0 63 01 B0 62 05 F8", "NRPN: MSB=1 LSB=5 - Timing Clock"},
        {"B0 63 01 B0 62 05 B0 06 40 B0 26 00 F8", "NRPN: MSB=1 LSB=5, data: LSB: 0 MSB: 64 - Timing Clock"},
        // Not a parameter number: each control change alone.
        {"B0 63 01 B0 07 64", "CC ch.1: NRPN MSB (#99), 1 - CC ch.1: Channel Volume (#7), 100"},
        {"B0 63 01 B1 62 05", "CC ch.1: NRPN MSB (#99), 1 - CC ch.2: NRPN LSB (#98), 5"},
        {"B0 63 01 B0 63 02", "CC ch.1: NRPN MSB (#99), 1 - CC ch.1: NRPN MSB (#99), 2"},
        {"B0 63 01 B0 65 00", "CC ch.1: NRPN MSB (#99), 1 - CC ch.1: RPN MSB (#101), 0"},
        {"B0 63 01 B0 06 40", "CC ch.1: NRPN MSB (#99), 1 - CC ch.1: Data MSB (#6), 64"},
        {"B0 06 40 B0 26 00", "CC ch.1: Data MSB (#6), 64 - CC ch.1: Data LSB (#38), 0"},
        {"B0 pp 01 B0 62 05", "CC ch.1: Controller pp, 1 - CC ch.1: NRPN LSB (#98), 5"},
        {"B0 63 01 B0 62", "CC ch.1: NRPN MSB (#99), 1 - B0 62 "},
        {"B0 63 01 B0 62 05 B0 06", "NRPN: MSB=1 LSB=5 - B0 06 "},
        {"B0 63 01 B0 62 05 B0 06 4", "NRPN: MSB=1 LSB=5 - B0 06 4"},
    };
    expectDescriptions(cases, std::size(cases));
}

TEST(MidiMessageDescription, OnlyDataEntryJoinsACompleteParameterNumber)
{
    // A second parameter number after a complete one is described on its own; joined, it
    // would hide one of the two numbers.
    const DescriptionCase cases[] = {
        {"B0 65 00 B0 64 00 B0 63 01 B0 62 02", "RPN: MSB=0 LSB=0 - NRPN: MSB=1 LSB=2"},
        {"B0 63 01 B0 62 05 B0 64 00 B0 06 40",
         "NRPN: MSB=1 LSB=5 - CC ch.1: RPN LSB (#100), 0 - CC ch.1: Data MSB (#6), 64"},
        {"B0 63 01 B0 62 05 B0 06 40 B0 65 00",
         "NRPN: MSB=1 LSB=5, data: MSB: 64 - CC ch.1: RPN MSB (#101), 0"},
    };
    expectDescriptions(cases, std::size(cases));
}

TEST(MidiMessageDescription, ReadsFormattedTextAndJoinsMessages)
{
    const DescriptionCase cases[] = {
        {"90 3C 7F B0 07 64 F8",
         "Note On ch.1: C4 (#60), vel 127 - CC ch.1: Channel Volume (#7), 100 - Timing Clock"},
        {"90 40 // note\n7F", "Note On ch.1: E4 (#64), vel 127"},
        {"903C7F", "Note On ch.1: C4 (#60), vel 127"},
        {"  90\t3C\r\n7F  // end", "Note On ch.1: C4 (#60), vel 127"},
        {"90 3C \xc3\xa9 7F", "Note On ch.1: C4 (#60), vel 127"},
        {"9/0 3C 7F", "Note On ch.1: C4 (#60), vel 127"},
    };
    expectDescriptions(cases, std::size(cases));
}

TEST(MidiMessageDescription, EmptyTextGivesTheInputOnlyWhenAsked)
{
    for (const char* text : {"", "// only a comment", "  \t\r\n", "// a\n// b\n", "/"}) {
        EXPECT_EQ(str(parseMIDIMessageToStringRepresentation(text, 1)), text) << text;
        EXPECT_EQ(str(parseMIDIMessageToStringRepresentation(text, 0)), "") << text;
    }
    EXPECT_EQ(str(parseMIDIMessageToStringRepresentation("F8", 0)), "Timing Clock");
    EXPECT_EQ(str(parseMIDIMessageToStringRepresentation("90 3C", 0)), "90 3C ");
}

TEST(MidiMessageDescription, TextFromTheUserIsNeverAFormat)
{
    // Printf directives typed into the text come out as they were typed.
    const DescriptionCase cases[] = {
        {"90 %s %n", "Note On ch.1: Note %s, vel %n"},
        {"C0 %n", "Program Change ch.1: %n"},
        {"B0 %s %d", "CC ch.1: Controller %s, %d"},
        {"E0 %n %s", "PitchWheel ch.1: %n,%s"},
        {"F2 %x %n", "Song Position Pointer: %x,%n"},
        {"F1 %n", "MTC Quarter Frame: %n,"},
        {"B0 63 %s B0 62 %n B0 06 %x", "NRPN: MSB=%s LSB=%n, data: MSB: %x"},
        {"%s%n%x", "%s %n %x "},
        {"// %s %n", "// %s %n"},
    };
    expectDescriptions(cases, std::size(cases));
}

TEST(MidiMessageDescription, PitchIgnoresTheUserLocale)
{
    ScopedLocale german(LC_NUMERIC, "de_DE.UTF-8");
    if (!german.active())
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    EXPECT_EQ(str(parseMIDIMessageToStringRepresentation("E0 00 60", 1)), "PitchWheel ch.1: +50.0%");
}

// ---- One message at a position ----

TEST(MidiMessageDescription, OneMessageClaimsItsCharacters)
{
    const struct {
        const char* compact;
        int position;
        int consumed;
        const char* description;
    } cases[] = {
        {"903C7F", 1, 6, "Note On ch.1: C4 (#60), vel 127"},
        {"F8903C7F", 1, 2, "Timing Clock"},
        {"F8903C7F", 3, 6, "Note On ch.1: C4 (#60), vel 127"},
        {"C005F8", 1, 4, "Program Change ch.1: 5"},
        {"F125", 1, 4, "MTC Quarter Frame: 2,5"},
        {"F21002", 1, 6, "Song Position Pointer: 272"},
        {"B06301B06205B00640B02600", 1, 24, "NRPN: MSB=1 LSB=5, data: LSB: 0 MSB: 64"},
        {"B06301B06205B00640", 1, 18, "NRPN: MSB=1 LSB=5, data: MSB: 64"},
        {"B06500B06400", 1, 12, "RPN: MSB=0 LSB=0"},
        {"B06301B00764", 1, 6, "CC ch.1: NRPN MSB (#99), 1"},
        {"903C7F", 2, 0, ""},
        {"903C", 1, 0, ""},
        {"F0", 1, 0, ""},
        {"", 1, 0, ""},
        {"903C7F", 0, 0, ""},
        {"903C7F", -3, 0, ""},
        {"903C7F", 7, 0, ""},
        {"903C7F", INT_MAX, 0, ""},
    };
    for (const auto& c : cases) {
        int consumed = -5;
        const VString description = ParseMIDIMessageToStringImpl(c.compact, c.position, consumed);
        EXPECT_EQ(str(description), c.description) << c.compact << " @" << c.position;
        EXPECT_EQ(consumed, c.consumed) << c.compact << " @" << c.position;
    }
}

TEST(MidiMessageDescription, ReadsTheFieldsOfAMessage)
{
    using namespace ParseMIDIMessageToStringImplNS;
    const VString compact("F89Fpp7");
    int position = 3;
    int consumed = 0;
    _context1_t c(compact, position, consumed);
    EXPECT_EQ(c.remaining, 5);
    readVars(c);
    EXPECT_EQ(c.status, 0x9F);
    EXPECT_EQ(str(c.channelText), "16");
    EXPECT_EQ(c.data1, -1);
    EXPECT_EQ(str(c.data1Text), "pp");
    EXPECT_EQ(c.data2, -1); // only one character left for data 2
    EXPECT_EQ(str(c.data2Text), "");
    EXPECT_EQ(str(GetNoteName(c)), "Note pp");
    EXPECT_EQ(str(GetController(c)), "Controller pp");

    EXPECT_FALSE(cl(c, 6));
    EXPECT_EQ(consumed, 0);
    EXPECT_TRUE(cl(c, 4));
    EXPECT_EQ(consumed, 4);
    readVars(c); // one character from the consumed offset: nothing to read
    EXPECT_EQ(c.status, -1);
    EXPECT_EQ(str(c.channelText), "");
}

TEST(MidiMessageDescription, CollectsEachParameterControllerOnce)
{
    using namespace ParseMIDIMessageToStringImplNS;
    const VString compact("B06301B06301B00764");
    int position = 1;
    int consumed = 0;
    _context1_t c(compact, position, consumed);
    _context2_t p(&c);
    readVars(c);
    EXPECT_TRUE(select(p));
    EXPECT_EQ(str(p.nrpnMSB), "1");
    consumed = 6;
    readVars(c);
    EXPECT_FALSE(select(p)); // controller 99 again
    EXPECT_EQ(str(p.nrpnMSB), "1");
    consumed = 12;
    readVars(c);
    EXPECT_FALSE(select(p)); // controller 7
    EXPECT_EQ(str(p.nrpnLSB), "");
    EXPECT_EQ(str(p.rpnMSB), "");
    EXPECT_EQ(str(p.rpnLSB), "");
    EXPECT_EQ(str(p.dataEntryMSB), "");
    EXPECT_EQ(str(p.dataEntryLSB), "");
}

// ---- Texts ----

TEST(MidiMessageDescription, TextConstantsReadAsTheSystemWritesThem)
{
    const struct {
        const VString& constant;
        const char* text;
    } cases[] = {
        {SFFFMidiNoteOff, "Note Off ch.%s: %s, vel %s"},
        {SFFFMidiNoteOn, "Note On ch.%s: %s, vel %s"},
        {SFFFMidiPolyphonicAftertouch, "Aftertouch ch.%s: %s, %s"},
        {SFFFMidiControlChange, "CC ch.%s: %s, %s"},
        {SFFMidiProgramChange, "Program Change ch.%s: %s"},
        {SFFMidiChannelPressure, "Channel Pressure ch.%s: %s"},
        {SFFMidiPitchWheel, "PitchWheel ch.%s: %s"},
        {SFMidiSystemExclusive, "Sys Ex: %s"},
        {SFFMidiMTCQuarterFrame, "MTC Quarter Frame: %s,%s"},
        {SFMidiSongPositionPointer, "Song Position Pointer: %s"},
        {SFMidiSongSelect, "Song Select: %s"},
        {SMidiTuneRequest, "Tune Request"},
        {SMidiTimingClock, "Timing Clock"},
        {SMidiMTCStart, "Song Start"},
        {SMidiMTCContinue, "Song Continue"},
        {SMidiMTCStop, "Song Stop"},
        {SMidiActiveSensing, "Active Sensing"},
        {SMidiSystemReset, "System Reset"},
        {SFFNRPN, "NRPN: MSB=%s LSB=%s"},
        {SFFRPN, "RPN: MSB=%s LSB=%s"},
        {SFNote, "Note %s"},
        {SFController, "Controller %s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(str(c.constant), c.text);
}

// ---- Threads ----

TEST(MidiNoteNamesThreads, OctaveChangesWhileNamesAreRead)
{
    const int saved = GetMidiNoteNameOctaveForMiddleC();
    std::atomic<bool> stop{false};
    std::thread setter([&stop] {
        for (int i = 0; !stop.load(); ++i)
            SetMidiNoteNameOctaveForMiddleC(i % 2 ? 3 : 5);
    });
    for (int i = 0; i < 20000; ++i) {
        const std::string name = str(GetMidiNoteName(60));
        ASSERT_TRUE(name == "C3" || name == "C4" || name == "C5") << name;
        const std::string description = str(parseMIDIMessageToStringRepresentation("80 3C 00", 1));
        ASSERT_EQ(description.rfind("Note Off ch.1: C", 0), 0u) << description;
    }
    stop = true;
    setter.join();
    SetMidiNoteNameOctaveForMiddleC(saved);
}
