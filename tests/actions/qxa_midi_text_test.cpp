// The MIDI action's data and its text forms: MID1/MID2 for plain raw patterns, MID3 (XML) for
// everything else, the simple element's two encodings and what reading reports.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "actions/qxa_midi.h"
#include "midi/MidiAliasManager.h"
#include "system/exception.h"
#include "tests/actions/midi_action_test_util.h"

using namespace qxtest;
using Tr::TranslatorLoadParams;
using Vesk::VString;

namespace {

std::string exported(TTransMidiAction& action)
{
    return action.exportToString().c_str();
}

// Reads text into a fresh action of that direction; the messages go to out.
std::unique_ptr<TTransMidiAction> imported(int incoming, const std::string& text, Messages* out = nullptr,
                                           int* result = nullptr)
{
    std::unique_ptr<TTransMidiAction> action(new TTransMidiAction(incoming));
    Messages ignored;
    TranslatorLoadParams params(out ? out : &ignored);
    const int read = action->importFromString(VString(text.c_str()), params);
    if (result)
        *result = read;
    return action;
}

std::string uniqueAliasName(const char* stem)
{
    static int counter = 0;
    return std::string(stem) + " " + std::to_string(++counter) + " " +
           std::to_string(reinterpret_cast<uintptr_t>(&counter) % 1000);
}

}  // namespace

// ---- MID1 / MID2 ----

TEST(MidiActionText, PlainRawTextsReadAndWriteTheirCompactForm)
{
    struct Case {
        int incoming;
        const char* text;
        const char* raw;
        const char* description;
        const char* written;
    };
    const Case cases[] = {
        {1, "MID1903C7F", "90 3C 7F", "", "MID1903C7F"},
        {0, "MID1MIDD0005HelloB0077F", "B0 07 7F", "Hello", "MID1MIDD0005HelloB0077F"},
        {1, "MID190pp7F", "90 pp 7F", "", "MID190pp7F"},
        {0, "MID1F043ppqqF7", "F0 43 pp qq F7", "", "MID1F043ppqqF7"},
        {1, "MID1", "", "", "MID1"},
        // MID2 without a port list reads as MID1 and is written as one.
        {0, "MID2903C7F", "90 3C 7F", "", "MID1903C7F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Messages messages;
        int result = 0;
        auto action = imported(c.incoming, c.text, &messages, &result);
        EXPECT_EQ(result, static_cast<int>(strlen(c.text)));
        EXPECT_TRUE(messages.lines.empty());
        EXPECT_STREQ(action->getRawMIDIString().c_str(), c.raw);
        EXPECT_STREQ(action->getDescription().c_str(), c.description);
        EXPECT_EQ(action->getType(), 0);
        EXPECT_EQ(exported(*action), c.written);
    }
}

TEST(MidiActionText, OutgoingRawWithOwnPortIsWrittenAsMID2AndReadBackCreatingTheAlias)
{
    const std::string name = uniqueAliasName("Text Synth");
    ASSERT_EQ(Tr::MIDIAliasManager::instance()->getAliasByName(VString(name.c_str()), Tr::aliasTypeMidiOut, 0),
              nullptr);
    const std::string text = "MID2MIDA0001" + std::string(Tr::EncodeString(VString(name.c_str())).c_str()) + "903C7F";

    auto action = imported(0, text);
    ASSERT_EQ(action->GetAliasList().getCount(), 1);
    Tr::MIDIAlias* alias = action->GetAliasList()[0];
    EXPECT_STREQ(alias->getName().c_str(), name.c_str());
    EXPECT_EQ(alias->getType(), Tr::aliasTypeMidiOut);
    EXPECT_EQ(Tr::MIDIAliasManager::instance()->getAliasByName(VString(name.c_str()), Tr::aliasTypeMidiOut, 0), alias);
    EXPECT_EQ(exported(*action), text);

    // Written from a fresh action that names the port.
    auto written = rawAction(0, "90 3C 7F");
    ASSERT_EQ(written->AddAlias(alias), 1);
    EXPECT_EQ(exported(*written), text);
}

// A pattern starting with the variable "MI" and the byte DD (or DA) reads back as that pattern,
// not as a description (or a port list).
TEST(MidiActionText, APatternThatLooksLikeAMarkerReadsBackAsThePattern)
{
    Tr::MIDIAlias port("Marker Out", "", Tr::aliasTypeMidiOut);
    for (const char* source : {"MI DD 00 05", "MI DA 00 01", "Mi DD 00"}) {
        SCOPED_TRACE(source);
        auto action = rawAction(0, source);
        for (bool withPort : {false, true}) {
            if (withPort)
                action->AddAlias(&port);
            const std::string text = exported(*action);
            auto back = imported(0, text);
            EXPECT_TRUE(back->getDescription().isEmpty());
            ASSERT_EQ(back->GetAliasList().getCount(), withPort ? 1 : 0) << "no port made up from the pattern";
            if (withPort) {
                EXPECT_STREQ(back->GetAliasList()[0]->getName().c_str(), "Marker Out");
            }
            EXPECT_TRUE(back->getRawMIDI()->equals(*action->getRawMIDI())) << back->getRawMIDIString().c_str();
            EXPECT_EQ(exported(*back), text);
        }
        action->ClearAliasList();
    }
}

// White space around the pattern does not come back from the XML form (its reader trims element
// text), so it does not choose that form either.
TEST(MidiActionText, WhiteSpaceAroundThePatternIsNoFormatting)
{
    auto action = rawAction(1, "\n90 3C 7F\n");
    EXPECT_EQ(exported(*action), "MID1903C7F");
    auto commented = rawAction(1, "  90 3C // x\n");
    const std::string text = exported(*commented);
    ASSERT_EQ(text.substr(0, 4), "MID3");
    EXPECT_EQ(exported(*imported(1, text)), text);
}

TEST(MidiActionText, FormattedRawTextIsWrittenAsXmlKeepingCommentAndLineBreaks)
{
    const char* source = "90 3C\n// held note\n\t7F";
    auto action = rawAction(1, source);
    const std::string text = exported(*action);
    ASSERT_EQ(text.substr(0, 4), "MID3");
    EXPECT_EQ(text.find('\n'), std::string::npos) << "one line of the project file";
    EXPECT_NE(text.find("// held note"), std::string::npos);

    auto back = imported(1, text);
    EXPECT_STREQ(back->getRawMIDIString().c_str(), source);
    EXPECT_EQ(exported(*back), text);
    EXPECT_EQ(back->getRawMIDI()->getCount(), 3);

    // The same bytes without formatting stay compact.
    EXPECT_EQ(exported(*rawAction(1, "90 3C 7F")), "MID1903C7F");
}

TEST(MidiActionText, BadTextsAreReportedAndLeaveNoPattern)
{
    struct Case {
        const char* text;
        int result;  // -1: the text's length
        const char* message;
        int count;
    };
    const Case cases[] = {
        {"XYZ1903C7F", 0, "ERROR: invalid MIDI message", 0},
        {"MI", 0, "ERROR: invalid MIDI message", 0},
        {"MID1903", -1, "ERROR: invalid MIDI message", 0},
        {"MID1909Z", -1, "ERROR: \"9Z\" is not a valid variable.", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Messages messages;
        int result = 0;
        auto action = imported(1, c.text, &messages, &result);
        EXPECT_EQ(result, c.result < 0 ? static_cast<int>(strlen(c.text)) : c.result);
        ASSERT_EQ(messages.lines.size(), 1u);
        EXPECT_EQ(messages.lines[0], c.message);
        EXPECT_EQ(action->getRawMIDI() ? action->getRawMIDI()->getCount() : 0, c.count);
    }
}

TEST(MidiActionText, AnOddRawTextKeepsTheBytesParsedBefore)
{
    auto action = rawAction(0, "90 3C 7F");
    Messages messages;
    TranslatorLoadParams params(&messages);
    EXPECT_EQ(action->setRawMIDI(VString("90 3"), params), 0);
    EXPECT_EQ(messages.lines, std::vector<std::string>{"ERROR: invalid MIDI message"});
    EXPECT_EQ(action->getRawMIDI()->getCount(), 3);
}

TEST(MidiActionText, MalformedLengthFieldsThrowWrongStringFormat)
{
    for (const char* text : {"MID1MIDD00FFab", "MID1MIDDzz", "MID2MIDA0002" "0003abc" "00FF"}) {
        SCOPED_TRACE(text);
        TTransMidiAction action(0);
        TranslatorLoadParams params;
        try {
            action.importFromString(VString(text), params);
            ADD_FAILURE() << "no exception";
        } catch (const Tr::Exception& e) {
            EXPECT_STREQ(e.what(), "Wrong string format");
        }
    }
}

// ---- MID3: the simple element ----

TEST(MidiActionText, SimpleMessagesSurviveTheirXmlForm)
{
    const TTransMidiAction::SimpleFlag a1 = TTransMidiAction::sfAnyValue1, s1 = TTransMidiAction::sfSetValue1Variable;
    const TTransMidiAction::SimpleFlag a2 = TTransMidiAction::sfAnyValue2, s2 = TTransMidiAction::sfSetValue2Variable;
    const TTransMidiAction::SimpleFlag ac = TTransMidiAction::sfAnyChannel, sc = TTransMidiAction::sfSetChannelVariable;
    struct Case {
        int incoming;
        Simple simple;
    };
    const Case cases[] = {
        {1, {TTransMidiAction::stNoteOn, 0, 60, 100}},
        {0, {TTransMidiAction::stNoteOn, 3, var("pp"), var("ga")}},
        {1, {TTransMidiAction::stNoteOff, 1, 60, 0, 0, 0, a2 | s2, nullptr, nullptr, "qq"}},
        {1, {TTransMidiAction::stControlChange, 0, 0, 0, 0, 0, ac | sc | a1 | s1 | a2 | s2, "oo", "pp", "qq"}},
        // Compared and stored at once: the extended encoding.
        {1, {TTransMidiAction::stControlChange, 2, 7, 100, 0, 0, sc | s1 | s2, "oo", "pp", "qq"}},
        {1, {TTransMidiAction::stPitchBend, 0, -8192, 0, 0, 0, TTransMidiAction::sfPitchBendUnipolar}},
        {0, {TTransMidiAction::stNRPN14, 5, 1000, 0, 1, 2, TTransMidiAction::sfResetAfterSending}},
        {1, {TTransMidiAction::stRPN7, 0, 0, 0, 0, 0x7E, a1 | s1, nullptr, "rr"}},
        {1, {TTransMidiAction::stBankChange, 0, 130, 5}},
        {1, {TTransMidiAction::stHUI, 0, 1}},
        {1, {TTransMidiAction::stHUI, 0, 0, 0, 0, 0, a1 | s1, nullptr, "pp"}},
        {0, {TTransMidiAction::stMPE, 15, 3}},
        {1, {TTransMidiAction::stMPE, 0, 0, 0, 0, 0, ac | sc | a1 | s1, "oo", "pp"}},
        {1, {TTransMidiAction::stMTCQuarterFrame, 0, 3, 5}},
        {1, {TTransMidiAction::stTimingClock}},
        {0, {TTransMidiAction::stSongPosition, 0, 300}},
        {1, {TTransMidiAction::stControlChange14, 4, 7, 1000}},
    };
    for (const Case& c : cases) {
        auto action = simpleAction(c.incoming, c.simple);
        action->setDescription(VString("desc <&> \"quoted\""));
        const std::string text = exported(*action);
        SCOPED_TRACE(text);
        ASSERT_EQ(text.substr(0, 4), "MID3");
        Messages messages;
        auto back = imported(c.incoming, text, &messages);
        EXPECT_TRUE(messages.lines.empty()) << messages.lines[0];
        EXPECT_TRUE(back->equals(*action));
        EXPECT_EQ(back->getSimpleFlags(), action->getSimpleFlags());
        EXPECT_EQ(back->getSimpleParamMSB(), action->getSimpleParamMSB());
        EXPECT_EQ(back->getSimpleParamLSB(), action->getSimpleParamLSB());
        EXPECT_EQ(exported(*back), text);
    }
}

TEST(MidiActionText, SimpleElementUsesThePlainEncodingUnlessAFieldIsComparedAndStored)
{
    struct Case {
        int incoming;
        Simple simple;
        const char* written;
    };
    const Case cases[] = {
        {1, {TTransMidiAction::stNoteOn, 0, 60, 100},
         "MID3<Incoming Action=\"MIDI\"><Description></Description><Simple Type=\"NoteOn\"><Channel num=\"0\"/>"
         "<Value1 num=\"0x3C\"/><Value2 num=\"0x64\"/></Simple></Incoming>"},
        {1, {TTransMidiAction::stNoteOn, 0, 60, 0, 0, 0, 0x31, nullptr, nullptr, "pp"},
         "MID3<Incoming Action=\"MIDI\"><Description></Description><Simple Type=\"NoteOn\"><Channel Type=\"Any\"/>"
         "<Value1 num=\"0x3C\"/><Value2 var=\"pp\" Type=\"SetVar\"/></Simple></Incoming>"},
        {1, {TTransMidiAction::stNoteOn, 0, 60, 100, 0, 0, 0x20, nullptr, nullptr, "pp"},
         "MID3<Incoming Action=\"MIDI\"><Description></Description><Simple Type=\"NoteOn\">"
         "<Channel num=\"0\" Type=\"New Version Required\"/><Value1 num=\"60\" Type=\"New Version Required\"/>"
         "<Value2 num=\"100\" setvar=\"pp\" Type=\"New Version Required\"/></Simple></Incoming>"},
        {0, {TTransMidiAction::stNRPN7, 2, 64, 0, 1, 2, TTransMidiAction::sfResetAfterSending},
         "MID3<Outgoing Action=\"MIDI\"><Description></Description><Simple Type=\"NRPN7\" MSB=\"1\" LSB=\"2\" "
         "ResetAfterSending=\"Y\"><Channel num=\"2\"/><Value1 num=\"0x40\"/></Simple></Outgoing>"},
        {1, {TTransMidiAction::stHUI, 0, 0, 0, 0, 0, 0x0C, nullptr, "pp"},
         "MID3<Incoming Action=\"MIDI\"><Description></Description><Simple Type=\"HUI\"><Value1 setvar=\"pp\"/></Simple>"
         "</Incoming>"},
        {0, {TTransMidiAction::stPitchBend, 0, 100, 0, 0, 0, TTransMidiAction::sfPitchBendUnipolar},
         "MID3<Outgoing Action=\"MIDI\"><Description></Description><Simple Type=\"PitchBend\" Representation=\"unipolar\">"
         "<Channel num=\"0\"/><Value1 num=\"0x64\"/></Simple></Outgoing>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exported(*simpleAction(c.incoming, c.simple)), c.written);
}

TEST(MidiActionText, ReadingASimpleElementReportsWhatItCorrects)
{
    struct Case {
        int incoming;
        const char* simple;  // the Simple element
        std::vector<std::string> messages;
        uint32_t flags;
        int result;  // 1 read, 0 refused
    };
    const Case cases[] = {
        {0, "<Simple Type=\"NoteOn\"><Value1 num=\"60\"/><Value2 num=\"100\"/></Simple>",
         {"INFO: Cannot send to any channel."}, 0, 1},
        {0, "<Simple Type=\"NoteOn\"><Channel num=\"0\"/><Value1 Type=\"SetVar\" var=\"pp\"/><Value2 num=\"1\"/></Simple>",
         {"INFO: Cannot send and set a variable to note.", "INFO: Cannot set variable to value 1 in outgoing action"}, 0,
         1},
        {1, "<Simple Type=\"PitchBend\" Representation=\"bipolar\"><Channel num=\"0\"/><Value1 num=\"0\"/></Simple>",
         {}, 0, 1},
        {1, "<Simple Type=\"PitchBend\" Representation=\"sideways\"><Channel num=\"0\"/><Value1 num=\"0\"/></Simple>",
         {"WARNING: invalid pitch bend representation: 'sideways'"}, 0, 1},
        {1, "<Simple Type=\"PitchBend\" Representation=\"UNIPOLAR\"><Channel num=\"0\"/><Value1 num=\"0\"/></Simple>",
         {}, TTransMidiAction::sfPitchBendUnipolar, 1},
        {1, "<Simple Type=\"Foo\"/>", {"ERROR: Unknown MIDI type: 'Foo' (you should install an update)"}, 0, 0},
        {1, "<Simple Type=\"ProgramChange\"><Channel num=\"0\"/><Value1 Type=\"Strange\"/></Simple>",
         {"WARNING: invalid Value1 type: 'Strange'"}, 0, 1},
        {1, "<Simple Type=\"ProgramChange\"><Channel num=\"0\"/><Value1 Type=\"ByValue\"/></Simple>",
         {"WARNING: invalid Value1 variable."}, 0, 1},
        {1, "<Simple Type=\"ProgramChange\"><Channel num=\"0\"/><Value1 Type=\"SetVar\"/></Simple>",
         {"WARNING: Variable to set to value1 is not specified."}, TTransMidiAction::sfAnyValue1, 1},
        {1, "<Simple Type=\"ProgramChange\"><Channel Type=\"any\"/><Value1 Type=\"setvar\" var=\"pp\"/></Simple>", {},
         0x0D, 1},
        // A missing Type attribute is kind 0: nothing to read, nothing to report.
        {1, "<Simple/>", {}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.simple);
        const std::string root = c.incoming ? "Incoming" : "Outgoing";
        const std::string text = "MID3<" + root + " Action=\"MIDI\">" + c.simple + "</" + root + ">";
        Messages messages;
        int result = -1;
        auto action = imported(c.incoming, text, &messages, &result);
        EXPECT_EQ(messages.lines, c.messages);
        EXPECT_EQ(result, c.result ? static_cast<int>(text.length()) : 0);
        if (c.result) {
            EXPECT_EQ(action->getSimpleFlags(), c.flags);
        }
    }
}

// The XML form of a project's actions is read in one pass when it has the writer's plain shape,
// and by the XML reader otherwise: for every text, plain, odd or broken, both give the same
// action, result and messages.
TEST(MidiActionText, TheOnePassReadingOfTheXmlFormGivesWhatTheXmlReaderGives)
{
    const std::string simpleNote =
        "<Simple Type=\"NoteOn\"><Channel num=\"0\"/><Value1 num=\"0x3C\"/><Value2 var=\"pp\" Type=\"SetVar\"/></Simple>";
    const std::vector<std::string> bodies = {
        // The writer's forms.
        "<Description></Description>" + simpleNote,
        "<Description>Pad 1</Description>" + simpleNote,
        "<Description></Description><Raw>90 3C pp // note</Raw>",
        "<Description></Description><Simple Type=\"NRPN7\" MSB=\"1\" LSB=\"2\" ResetAfterSending=\"Y\">"
        "<Channel num=\"2\"/><Value1 num=\"0x40\"/></Simple>",
        "<Description></Description><Simple Type=\"NoteOn\"><Channel num=\"0\" Type=\"New Version Required\"/>"
        "<Value1 num=\"60\" Type=\"New Version Required\"/><Value2 num=\"100\" setvar=\"pp\" "
        "Type=\"New Version Required\"/></Simple>",
        "<Simple Type=\"PitchBend\" Representation=\"sideways\"><Channel num=\"0\"/><Value1 num=\"0\"/></Simple>",
        "<Simple Type=\"ProgramChange\"><Channel Type=\"any\"/><Value1 Type=\"setvar\" var=\"pp\"/></Simple>",
        "<Simple Type=\"ProgramChange\"><Channel num=\"0\"/><Value1 Type=\"SetVar\"/></Simple>",
        "<Simple Type=\"ProgramChange\"><Channel num=\"0\"/><Value1 Type=\"Strange\"/></Simple>",
        "<Simple Type=\"Foo\"/>",
        "<Simple/>",
        "",
        // Odd values the plain form still takes.
        "<SIMPLE TYPE=\"noteon\"><channel NUM=\"1\"/><Value1 num=\"0x3G\"/><Value1 num=\"5\"/></SIMPLE>",
        "<Simple Type=\"NoteOn\" Type=\"NoteOff\"><Channel num=\"\"/><Value1 var=\"zz9\"/><Value2 num=\" 7\"/></Simple>",
        "<Simple Type=\"NRPN14\" MSB=\"x\" LSB=\"300\" ResetAfterSending=\" t\"><Channel num=\"0x10\"/></Simple>",
        "<Raw>F0 43 <10> F7</Raw>",
        "<Raw>B0 07</Raw><Simple Type=\"NoteOn\"/>",
        // Field types and variables in other cases and lengths (a prefix or an extension of a
        // type name is no type name; only the first two characters name a variable).
        "<Simple Type=\"ControlChange\"><Channel num=\"0\"/><Value1 var=\"q\"/>"
        "<Value2 setvar=\"ppx\" Type=\"nEW vERSION rEQUIRED\"/></Simple>",
        "<Simple Type=\"NoteOn\"><Channel Type=\"ANY\"/><Value1 Type=\"Byvalue\" var=\"\"/>"
        "<Value2 Type=\"setVAR\" var=\"p\"/></Simple>",
        "<Simple Type=\"NoteOn\"><Channel setvar=\"\" num=\"3\"/><Value1 Type=\"Set\"/>"
        "<Value2 Type=\"SetVars\" var=\"pp\"/></Simple>",
        "<Simple Type=\"NoteOff\"><Channel Type=\"Anyone\" setvar=\"q\"/><Value1 setvar=\"qq\" var=\"rr\"/>"
        "<Value2 Type=\"SetVar\" num=\"5\" var=\"\"/></Simple>",
        "<Description>a&gt;b</Description><Raw>90 3C 7F</Raw>",
        // Shapes only the XML reader takes (or refuses).
        "<Description> padded </Description><Raw> 90 3C 7F </Raw>",
        "<Raw>90 3C 7F</Raw>  ",
        " <Raw>90 3C 7F</Raw>",
        "<!-- a comment --><Raw>90 3C 7F</Raw>",
        "<Raw><![CDATA[90 3C 7F]]></Raw>",
        "<Simple Type='NoteOn'><Channel num = \"0\"/></Simple>",
        "<Simple Type=\"NoteOn\"><Channel num=\"0\">text</Channel></Simple>",
        "<Description>a<b/>c</Description><Raw>90 3C 7F</Raw>",
        "<Simple Type=\"NoteOn\"><Channel num=\"0\"/></Simpl>",
        "<Simple Type=\"NoteOn\"><Channel num=\"0\"/>",
        "<Simple Type=\"NoteOn\"><Channel><Deep><Deeper/></Deep></Channel></Simple>",
        "<Ports><Port>Nowhere</Port></Ports><Raw>90 3C 7F</Raw>",
        "<Simple Type=\"NoteOn\"><Channel num=\"0\"/></Simple><",
        "<Simple Type=\"NoteOn",
    };
    std::vector<std::string> texts;
    for (const char* root : {"Incoming", "Outgoing"}) {
        for (const std::string& body : bodies)
            texts.push_back(std::string("MID3<") + root + " Action=\"MIDI\">" + body + "</" + root + ">");
    }
    for (const char* odd : {"MID3<Incoming Action=\"midi\"/>", "MID3<Incoming Action=\"Keystroke\"><Raw>90</Raw></Incoming>",
                            "MID3<Incoming><Raw>90 3C 7F</Raw></Incoming>", "MID3<Incoming Action=\"MIDI\"><Raw>90</Raw></Incoming> trailing",
                            "MID3", "MID3<", "MID3<Incoming Action=\"MIDI\">", "MID3<Incoming Action=\"MIDI\"></Incoming>"})
        texts.push_back(odd);
    for (const std::string& text : texts) {
        for (int incoming = 0; incoming < 2; ++incoming) {
            SCOPED_TRACE(text + (incoming ? " incoming" : " outgoing"));
            Messages plainMessages;
            int plainResult = -1;
            auto plain = imported(incoming, text, &plainMessages, &plainResult);

            TTransMidiAction tree(incoming);
            Messages treeMessages;
            TranslatorLoadParams params(&treeMessages);
            const int treeResult =
                tree.importXmlFromString(VString(text.c_str()), VString("MID3"), VString("MIDI"), params);

            EXPECT_EQ(plainResult, treeResult);
            EXPECT_EQ(plainMessages.lines, treeMessages.lines);
            EXPECT_EQ(exported(*plain), exported(tree));
            EXPECT_EQ(std::string(plain->getDescription().c_str()), tree.getDescription().c_str());
            EXPECT_EQ(plain->getType(), tree.getType());
            EXPECT_EQ(plain->getSimpleFlags(), tree.getSimpleFlags());
            EXPECT_EQ(plain->getSimpleParamMSB(), tree.getSimpleParamMSB());
            EXPECT_EQ(plain->getSimpleParamLSB(), tree.getSimpleParamLSB());
            EXPECT_EQ(plain->getRawMIDI() != nullptr, tree.getRawMIDI() != nullptr);
            EXPECT_TRUE(plain->equals(tree));
        }
    }
}

TEST(MidiActionText, XmlWithAnotherActionNameIsNotRead)
{
    int result = -1;
    auto action = imported(1, "MID3<Incoming Action=\"Keystroke\"><Raw>90 3C 7F</Raw></Incoming>", nullptr, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(action->getRawMIDI(), nullptr);
}

// ---- Data ----

TEST(MidiActionData, FlagsKeepOnlyTheBitsOfTheirDirection)
{
    for (int incoming : {1, 0}) {
        const uint32_t expected = incoming ? 0xFFFFu : 0xFF00u;
        auto action = simpleAction(incoming, {TTransMidiAction::stNoteOn, 0, 60, 100, 0, 0, 0xFFFFFFFFu, "oo", "pp", "qq"});
        EXPECT_EQ(action->getSimpleFlags(), expected) << "made";
        // Rewritten with valid variables, so that the check removes nothing more.
        action->setSimpleMIDI(TTransMidiAction::stNoteOn, 0, 60, 100, 0, 0, 0xFFFFFFFFu, 0, 1, 2);
        EXPECT_EQ(action->getSimpleFlags(), expected) << "rewritten";
    }
}

TEST(MidiActionData, RewritingASimpleMessageDropsTheFieldsTheKindLacks)
{
    auto action = simpleAction(1, {TTransMidiAction::stNRPN7, 3, 60, 100, 9, 8, 0, "oo", "pp", "qq"});
    EXPECT_EQ(action->getSimpleParamMSB(), 9);
    EXPECT_EQ(action->getSimpleValue2().getNumber(), 0) << "a new part takes only the kind's fields";
    EXPECT_EQ(action->getSimpleSetValue2VariableIndex(), Tr::getVariableIndex("qq")) << "indexes are kept as given";

    action->setSimpleMIDI(TTransMidiAction::stProgramChange, 3, 5, 100, 9, 8, 0, 0, 1, 2);
    EXPECT_EQ(action->getSimpleType(), TTransMidiAction::stProgramChange);
    EXPECT_EQ(action->getSimpleValue1().getNumber(), 5);
    EXPECT_EQ(action->getSimpleValue2().getNumber(), 0);
    EXPECT_EQ(action->getSimpleSetValue2VariableIndex(), -1);
    EXPECT_EQ(action->getSimpleParamMSB(), 0);
    EXPECT_EQ(action->getSimpleParamLSB(), 0);

    action->setSimpleMIDI(TTransMidiAction::stMPE, 0, 4, 0, 9, 8, 0, -1, -1, -1);
    EXPECT_EQ(action->getSimpleParamMSB(), 0);
    EXPECT_EQ(action->getSimpleParamLSB(), 6);
}

TEST(MidiActionData, SettingOnePartDeletesTheOther)
{
    auto action = rawAction(1, "90 3C 7F");
    action->setSimpleMIDI(TTransMidiAction::stNoteOn, 0, 60, 100, 0, 0, 0, -1, -1, -1);
    EXPECT_EQ(action->getRawMIDI(), nullptr);
    EXPECT_EQ(action->getType(), 1);
    TranslatorLoadParams silent;
    const uint8_t bytes[] = {0xB0, 0x07, 0x7F};
    action->setRawMIDI(bytes, 3, silent);
    EXPECT_EQ(action->getSimpleMIDI(), nullptr);
    EXPECT_EQ(action->getType(), 0);
    EXPECT_STREQ(action->getRawMIDIString().c_str(), "B0 07 7F");
    action->clear();
    EXPECT_EQ(action->getRawMIDI(), nullptr);
    EXPECT_EQ(exported(*action), "");
}

TEST(MidiActionData, CopiesAndComparison)
{
    Tr::MIDIAlias portA("Cmp A", "", Tr::aliasTypeMidiIn);
    Tr::MIDIAlias portB("Cmp B", "", Tr::aliasTypeMidiIn);
    auto base = simpleAction(1, {TTransMidiAction::stNRPN7, 0, 64, 0, 1, 2});
    base->AddAlias(&portA);
    base->AddAlias(&portB);
    base->setDescription(VString("knob"));

    std::unique_ptr<Tr::TTransAction> copy(base->clone());
    auto* midiCopy = dynamic_cast<TTransMidiAction*>(copy.get());
    ASSERT_NE(midiCopy, nullptr);
    EXPECT_TRUE(midiCopy->equals(*base));

    struct Case {
        const char* name;
        void (*change)(TTransMidiAction&, Tr::MIDIAlias*);
    };
    const Case differences[] = {
        {"description", [](TTransMidiAction& a, Tr::MIDIAlias*) { a.setDescription(VString("Knob")); }},
        {"ports", [](TTransMidiAction& a, Tr::MIDIAlias* p) { a.RemoveAlias(p); }},
        {"parameter", [](TTransMidiAction& a, Tr::MIDIAlias*) {
             a.setSimpleMIDI(TTransMidiAction::stNRPN7, 0, 64, 0, 1, 3, 0, -1, -1, -1);
         }},
        {"value", [](TTransMidiAction& a, Tr::MIDIAlias*) {
             a.setSimpleMIDI(TTransMidiAction::stNRPN7, 0, 65, 0, 1, 2, 0, -1, -1, -1);
         }},
        {"raw", [](TTransMidiAction& a, Tr::MIDIAlias*) {
             TranslatorLoadParams silent;
             a.setRawMIDI(VString("B0 63 01"), silent);
         }},
    };
    for (const Case& c : differences) {
        SCOPED_TRACE(c.name);
        TTransMidiAction other(1);
        other.assign(*base);
        EXPECT_TRUE(other.equals(*base));
        c.change(other, &portB);
        EXPECT_FALSE(other.equals(*base));
    }

    // Ports in another order are the same ports; another direction is another action.
    TTransMidiAction reordered(1);
    reordered.assign(*base);
    reordered.ClearAliasList();
    reordered.AddAlias(&portB);
    reordered.AddAlias(&portA);
    EXPECT_TRUE(reordered.equals(*base));
    TTransMidiAction outgoing(0);
    outgoing.assign(*base);
    EXPECT_FALSE(outgoing.equals(*base));

    // Raw texts compare ignoring case.
    EXPECT_TRUE(rawAction(1, "90 3c 7f")->equals(*rawAction(1, "90 3C 7F")));
    EXPECT_TRUE(TTransMidiAction(1).equals(TTransMidiAction(1)));
}

TEST(MidiActionData, AssigningAnotherKindChangesNothing)
{
    auto action = rawAction(1, "90 3C 7F");
    std::unique_ptr<Tr::TTransAction> none(Tr::CreateTransAction(VString("None"), 1));
    ASSERT_NE(none, nullptr);
    action->assignImpl(*none);
    EXPECT_STREQ(action->getRawMIDIString().c_str(), "90 3C 7F");
}

TEST(MidiActionData, OwnPortsTakeOnlyAliasesOfTheActionsDirection)
{
    Tr::MIDIAlias in("Own In", "", Tr::aliasTypeMidiIn);
    Tr::MIDIAlias out("Own Out", "", Tr::aliasTypeMidiOut);
    TTransMidiAction action(1);
    EXPECT_EQ(action.GetAliasType(), Tr::aliasTypeMidiIn);
    EXPECT_EQ(action.AddAlias(nullptr), 0);
    EXPECT_EQ(action.AddAlias(&out), 0);
    EXPECT_EQ(action.AddAlias(&in), 1);
    EXPECT_EQ(action.AddAlias(&in), 0);
    EXPECT_EQ(action.RemoveAlias(&out), 0);
    Vesk::VStringList names;
    action.GetAliasStringList(names, 0);
    ASSERT_EQ(names.getCount(), 1);
    EXPECT_STREQ(names[0].c_str(), "Own In");
    EXPECT_EQ(action.RemoveAlias(&in), 1);
    EXPECT_EQ(action.RemoveAlias(&in), 0);
    EXPECT_EQ(TTransMidiAction(0).GetAliasType(), Tr::aliasTypeMidiOut);
}

TEST(MidiActionData, EveryMagicMakesTheMidiActionWhichReadsAllThree)
{
    for (const char* text : {"MID1903C7F", "MID2903C7F", "MID3<Incoming Action=\"MIDI\"><Raw>90 3C 7F</Raw></Incoming>"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Tr::getTransActionTypeFromMagic(VString(text)), Tr::ttMidi);
        std::unique_ptr<Tr::TTransAction> action(Tr::CreateTransAction(VString(text), 1));
        auto* midi = dynamic_cast<TTransMidiAction*>(action.get());
        ASSERT_NE(midi, nullptr);
        EXPECT_EQ(midi->getProperties(), 3);
        EXPECT_EQ(midi->getOutgoingContext(), 0);
        TranslatorLoadParams params;
        EXPECT_EQ(midi->importFromString(VString(text), params), static_cast<int>(strlen(text)));
        EXPECT_STREQ(midi->getRawMIDIString().c_str(), "90 3C 7F");
    }
}

TEST(MidiActionData, KindTableNamesAndFields)
{
    struct Case {
        int kind;
        const char* display;
        const char* xml;
        const char* value1;
        const char* value2;
        int channel;
    };
    const Case cases[] = {
        {1, "Note Off", "NoteOff", "note", "velocity", 1},
        {7, "Pitch Bend", "PitchBend", "bend", "", 1},
        {8, "System Exclusive", "SystemExclusive", "", "", 0},
        {9, "MTC Quarter Frame", "MTCQuarterFrame", "message type", "value", 0},
        {19, "Control Change (14-bit)", "ControlChange14", "CC#", "value", 1},
        {20, "Bank Change", "BankChange", "bank#", "program", 1},
        {24, "NRPN Data Decrement", "NRPNDataDec", "", "", 1},
        {29, "HUI", "HUI", "type", "", 0},
        {30, "MPE", "MPE", "zone size", "", 1},
        {0, "", "", "", "", 0},
        {31, "", "", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_STREQ(TTransMidiAction::SimpleType2Text(c.kind).c_str(), c.display);
        EXPECT_STREQ(TTransMidiAction::SimpleType2XML(c.kind).c_str(), c.xml);
        EXPECT_STREQ(TTransMidiAction::SimpleTypeValue1Name(c.kind).c_str(), c.value1);
        EXPECT_STREQ(TTransMidiAction::SimpleTypeValue2Name(c.kind).c_str(), c.value2);
        EXPECT_EQ(TTransMidiAction::SimpleTypeHasChannel(c.kind), c.channel);
        if (c.kind >= 1 && c.kind <= 30) {
            EXPECT_EQ(TTransMidiAction::SimpleTypeFromXML(VString(c.xml)), c.kind);
        }
    }
    EXPECT_EQ(TTransMidiAction::SimpleTypeFromXML(VString("noteon")), TTransMidiAction::stNone) << "case-sensitive";
    // A name given by its length, as the project reader passes an attribute in place.
    EXPECT_EQ(TTransMidiAction::SimpleTypeFromXML("NoteOn\" Channel", 6), TTransMidiAction::stNoteOn);
    EXPECT_EQ(TTransMidiAction::SimpleTypeFromXML("NoteOn", 4), TTransMidiAction::stNone) << "a prefix is no name";
    EXPECT_EQ(TTransMidiAction::SimpleTypeFromXML("Note", 4), TTransMidiAction::stNone);
    EXPECT_EQ(TTransMidiAction::SimpleTypeFromXML("NoteOn", 0), TTransMidiAction::stNone);
    for (int kind = 0; kind <= 31; ++kind) {
        EXPECT_EQ(TTransMidiAction::SimpleTypeIsRPNorNRPN(kind), kind >= 21 && kind <= 28);
        EXPECT_EQ(TTransMidiAction::SimpleTypeIsRPNorNRPN_Abs(kind),
                  kind == 21 || kind == 22 || kind == 25 || kind == 26);
        EXPECT_EQ(TTransMidiAction::SimpleTypeIsRPNorNRPN_Rel(kind),
                  kind == 23 || kind == 24 || kind == 27 || kind == 28);
    }
}
