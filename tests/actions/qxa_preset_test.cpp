// The preset action: its text form with the refusals of corrupt texts, its display texts, the
// matching of the engine's preset events, and switching presets through the engine from MIDI
// input on the dispatcher thread.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "actions/qxa_preset.h"
#include "model/TrPreset.h"
#include "system/exception.h"
#include "system/hotplugwatcher.h"
#include "tests/actions/engine_action_fixture.h"
#include "tests/actions/midi_action_test_util.h"

using namespace qxtest;
using Tr::QXA_Preset;
using Vesk::VString;

namespace {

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

std::unique_ptr<QXA_Preset> presetAction(int incoming, QXA_Preset::Type type, const char* name = "",
                                         Tr::TVarOrNumber number = 0)
{
    return std::make_unique<QXA_Preset>(incoming, type, VString(name), number);
}

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// ---- Text form ----

TEST(PresetActionText, ReadsEachTypeAndWritesItBack)
{
    struct Case {
        const char* text;
        int consumed;
        QXA_Preset::Type type;
        const char* name;
        Tr::TVarOrNumber number;
        const char* written;
    };
    const Case cases[] = {
        {"Pres020005Drums", 15, QXA_Preset::ptOnlyNamed, "Drums", 0, "Pres020005Drums"},
        {"pres040006 Bass ", 16, QXA_Preset::ptActivateNamed, "Bass", 0, "Pres040004Bass"},
        {"Pres05ga", 8, QXA_Preset::ptActivateNumbered, "", var("ga"), "Pres05ga"},
        {"Pres05ga and more", 8, QXA_Preset::ptActivateNumbered, "", var("ga"), "Pres05ga"},
        {"Pres037", 7, QXA_Preset::ptOnlyNumbered, "", 7, "Pres037"},
        {"Pres07-2", 8, QXA_Preset::ptDeactivateNumbered, "", -2, "Pres07-2"},
        {"Pres030x1F", 10, QXA_Preset::ptOnlyNumbered, "", 31, "Pres0331"},
        {"Pres000000", 10, QXA_Preset::ptNext, "", 0, "Pres000000"},
        {"Pres010000", 10, QXA_Preset::ptPrevious, "", 0, "Pres010000"},
        {"Pres060004Keys", 14, QXA_Preset::ptDeactivateNamed, "Keys", 0, "Pres060004Keys"},
        {"Pres080000", 10, QXA_Preset::ptThisPresetOn, "", 0, "Pres080000"},
        {"Pres090000", 10, QXA_Preset::ptThisPresetOff, "", 0, "Pres090000"},
        // A type field that is not hexadecimal reads as 0.
        {"PresXY0000", 10, QXA_Preset::ptNext, "", 0, "Pres000000"},
    };
    for (const Case& c : cases) {
        auto action = presetAction(0, QXA_Preset::ptThisPresetOff);
        Messages messages;
        Tr::TranslatorLoadParams params(&messages);
        EXPECT_EQ(action->importFromString(VString(c.text), params), c.consumed) << c.text;
        EXPECT_TRUE(messages.lines.empty()) << c.text;
        EXPECT_EQ(action->getType(), c.type) << c.text;
        EXPECT_STREQ(action->getName().c_str(), c.name) << c.text;
        if (QXA_Preset::isNumberedType(c.type)) {
            EXPECT_TRUE(action->getNumber().equals(c.number)) << c.text;
        }
        EXPECT_STREQ(action->exportToString().c_str(), c.written) << c.text;
    }
}

TEST(PresetActionText, RefusesCorruptTextsAndKeepsItsData)
{
    const char* const corrupt[] = {
        "Pres0A0005Drums",  // type 10
        "PresFF0000",       // type 255
        "Pres00",           // nothing after the type
        "Pres05",           // numbered without a number
        "Pres05!",          // nothing readable as a number
        "Prez020005Drums",  // another magic
        "",
    };
    for (const char* text : corrupt) {
        auto action = presetAction(0, QXA_Preset::ptActivateNamed, "Keep");
        Messages messages;
        Tr::TranslatorLoadParams params(&messages);
        EXPECT_EQ(action->importFromString(VString(text), params), 0) << text;
        ASSERT_EQ(messages.lines.size(), 1u) << text;
        EXPECT_TRUE(endsWith(messages.lines[0], "corrupt preset action")) << messages.lines[0];
        EXPECT_EQ(action->getType(), QXA_Preset::ptActivateNamed) << text;
        EXPECT_STREQ(action->getName().c_str(), "Keep") << text;
    }
}

TEST(PresetActionText, AShortNameFieldThrowsWrongStringFormat)
{
    auto action = presetAction(0, QXA_Preset::ptNext);
    Tr::TranslatorLoadParams params;
    try {
        action->importFromString(VString("Pres020009Dru"), params);
        FAIL() << "no exception";
    } catch (const Tr::Exception& e) {
        EXPECT_STREQ(e.what(), "Wrong string format");
    }
}

TEST(PresetActionText, RegistersUnderItsMagicAsBothDirections)
{
    for (int incoming : {0, 1}) {
        std::unique_ptr<Tr::TTransAction> action(Tr::CreateTransAction(VString("Pres"), incoming));
        ASSERT_NE(action, nullptr);
        auto* preset = dynamic_cast<QXA_Preset*>(action.get());
        ASSERT_NE(preset, nullptr);
        EXPECT_EQ(preset->getDirection(), incoming);
        EXPECT_EQ(preset->getType(), QXA_Preset::ptThisPresetOff);
        EXPECT_EQ(preset->getActionType(), Tr::ttPreset);
        EXPECT_EQ(preset->getOutgoingContext(), 3);
        EXPECT_EQ(preset->getProperties(), 3);
    }
}

TEST(PresetActionText, ClonesAndAssignsTypeNameAndNumber)
{
    auto original = presetAction(1, QXA_Preset::ptActivateNumbered, "", var("gb"));
    std::unique_ptr<Tr::TTransAction> copy(original->clone());
    auto* preset = dynamic_cast<QXA_Preset*>(copy.get());
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(preset->getDirection(), 1);
    EXPECT_STREQ(preset->exportToString().c_str(), "Pres05gb");

    auto target = presetAction(1, QXA_Preset::ptNext);
    target->assign(*presetAction(1, QXA_Preset::ptDeactivateNamed, "Pads"));
    EXPECT_STREQ(target->exportToString().c_str(), "Pres060004Pads");
}

// ---- Display texts ----

TEST(PresetActionDisplay, ShowsEachTypeInBothDirections)
{
    struct Case {
        QXA_Preset::Type type;
        const char* name;
        Tr::TVarOrNumber number;
        const char* outgoing;
        const char* incoming;
    };
    const Case cases[] = {
        {QXA_Preset::ptNext, "", 0, "activate only next preset", "activate only next preset"},
        {QXA_Preset::ptPrevious, "", 0, "activate only previous preset", "activate only previous preset"},
        {QXA_Preset::ptOnlyNamed, "Drums", 0, "activate only preset \"Drums\"", "activate only preset \"Drums\""},
        {QXA_Preset::ptOnlyNumbered, "", 3, "activate only preset number 3", "activate only preset number 3"},
        {QXA_Preset::ptActivateNamed, "A \"B\"", 0, "activate preset \"A \"B\"\"", "activate preset \"A \"B\"\""},
        {QXA_Preset::ptActivateNumbered, "", var("ga"), "activate preset number ga", "activate preset number ga"},
        {QXA_Preset::ptDeactivateNamed, "Keys", 0, "deactivate preset \"Keys\"", "deactivate preset \"Keys\""},
        {QXA_Preset::ptDeactivateNumbered, "", -1, "deactivate preset number -1", "deactivate preset number -1"},
        {QXA_Preset::ptThisPresetOn, "", 0, "activate this preset", "on activation of this preset"},
        {QXA_Preset::ptThisPresetOff, "", 0, "deactivate this preset", "on deactivation this preset"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(presetAction(0, c.type, c.name, c.number)->getDisplayText().c_str(), c.outgoing) << c.type;
        EXPECT_STREQ(presetAction(1, c.type, c.name, c.number)->getDisplayText().c_str(), c.incoming) << c.type;
    }
}

// ---- Matching the engine's preset events ----

TEST(PresetActionMatching, MatchesActivationsByNameNumberOrOwnPreset)
{
    Tr::TGlobalTranslateParams globals;
    Tr::storeGlobal(globals.globals[Tr::getVariableIndex("ga") - Tr::LocalVariableCount], 2);
    struct Case {
        const char* what;
        QXA_Preset::Type type;
        const char* name;
        Tr::TVarOrNumber number;
        int activated;      // the event's flag
        int eventIndex;     // the switched preset
        const char* eventName;
        int presetIndex;    // the preset whose translators are tried
        int matches;
    };
    const Case cases[] = {
        {"named activation", QXA_Preset::ptActivateNamed, "Drums", 0, 1, 1, "Drums", 0, 1},
        {"names compare with letter case", QXA_Preset::ptActivateNamed, "Drums", 0, 1, 1, "drums", 0, 0},
        {"named activation is not a deactivation", QXA_Preset::ptActivateNamed, "Drums", 0, 0, 1, "Drums", 0, 0},
        {"named deactivation", QXA_Preset::ptDeactivateNamed, "Drums", 0, 0, 1, "Drums", 0, 1},
        {"numbered by variable", QXA_Preset::ptActivateNumbered, "", var("ga"), 1, 2, "Bass", 0, 1},
        {"numbered by variable, another index", QXA_Preset::ptActivateNumbered, "", var("ga"), 1, 1, "Bass", 0, 0},
        {"numbered deactivation", QXA_Preset::ptDeactivateNumbered, "", 1, 0, 1, "X", 0, 1},
        {"numbered deactivation is not an activation", QXA_Preset::ptDeactivateNumbered, "", 1, 1, 1, "X", 0, 0},
        {"own preset on", QXA_Preset::ptThisPresetOn, "", 0, 1, 3, "Keys", 3, 1},
        {"another preset on", QXA_Preset::ptThisPresetOn, "", 0, 1, 2, "Bass", 3, 0},
        {"own preset off", QXA_Preset::ptThisPresetOff, "", 0, 0, 3, "Keys", 3, 1},
        {"own preset off is not on", QXA_Preset::ptThisPresetOff, "", 0, 1, 3, "Keys", 3, 0},
        {"next never matches", QXA_Preset::ptNext, "", 0, 1, 0, "", 0, 0},
        {"previous never matches", QXA_Preset::ptPrevious, "", 0, 1, 0, "", 0, 0},
        {"only named never matches", QXA_Preset::ptOnlyNamed, "Drums", 0, 1, 1, "Drums", 0, 0},
        {"only numbered never matches", QXA_Preset::ptOnlyNumbered, "", 1, 1, 1, "Drums", 0, 0},
    };
    for (const Case& c : cases) {
        auto action = presetAction(1, c.type, c.name, c.number);
        Tr::TIncomingActionParams event;
        Tr::ClearIncomingActionParams(event);
        event.key.invalidate();
        event.type = Tr::ttPreset;
        event.globalParams = &globals;
        event.value1 = c.activated;
        event.value2 = c.eventIndex;
        event.text = c.eventName;
        event.presetIndex = c.presetIndex;
        EXPECT_EQ(action->matches(event), c.matches) << c.what;
    }
}

TEST(PresetActionMatching, LogsItsTextWithTheOwnPresetsName)
{
    Tr::TGlobalTranslateParams globals;
    ActionLog log;
    globals.logListener.store(&log);
    globals.logIncoming.store(1);
    Tr::TTransList keys(1);
    ASSERT_TRUE(keys.Rename(VString("Keys")));

    Tr::TIncomingActionParams event;
    Tr::ClearIncomingActionParams(event);
    event.key.invalidate();
    event.type = Tr::ttPreset;
    event.globalParams = &globals;
    event.value1 = 1;
    event.value2 = 0;
    event.text = "Keys";
    event.preset = &keys;
    EXPECT_EQ(presetAction(1, QXA_Preset::ptThisPresetOn)->matches(event), 1);
    EXPECT_EQ(presetAction(1, QXA_Preset::ptActivateNamed, "Keys")->matches(event), 1);
    EXPECT_EQ(presetAction(1, QXA_Preset::ptActivateNamed, "Other")->matches(event), 0);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"IN on activation of this preset (Keys)",
                                                     "IN activate preset \"Keys\""}));
}

// ---- Through the engine ----

namespace {

// A project whose first preset is always active and holds the switching translators; the
// others switch. Keys and Pads each fire on their own activation.
ActionProject switchingProject()
{
    return ActionProject()
        .preset("[always active]")
        .translator(rawMidi("90 3C 7F"), "Pres02" + encoded("Bass"))
        .translator(rawMidi("90 3D 7F"), "Pres02" + encoded("Nope"))
        .translator(rawMidi("90 3E 7F"), "Pres05ga")
        .translator(rawMidi("90 3F 7F"), "Pres057")
        .translator(rawMidi("90 40 7F"), "Pres08" + encoded(""))
        .translator(rawMidi("90 41 7F"), "Pres04" + encoded("drums"))
        .translator(rawMidi("90 42 7F"), "Pres04" + encoded("Keys"))
        .translator(rawMidi("90 43 7F"), "Pres051")
        .translator(rawMidi("90 44 7F"), "Pres06" + encoded("Pads"))
        .translator(rawMidi("90 45 7F"), "Pres04" + encoded("Bass"))
        .translator(rawMidi("90 46 7F"), "Pres000000")
        .translator(rawMidi("90 47 7F"), "Pres03gb")
        .translator("Pres04" + encoded("Drums"), rawMidi("B0 04 7F"))
        .preset("Drums", false)
        .preset("Bass", false)
        .preset("Keys", false)
        .translator("Pres080000", rawMidi("B0 08 7F"))
        .preset("drums", false)
        .preset("Pads", true)
        .translator("Pres080000", rawMidi("B0 09 7F"));
}

class PresetActionThreads : public EngineActionFixture {};

}  // namespace

TEST_F(PresetActionThreads, SwitchesPresetsFromMidiInputAndReportsWhatItDid)
{
    struct Case {
        const char* what;
        const char* message;
        bool outgoingLog;
        const char* flags;  // [always active], Drums, Bass, Keys, drums, Pads
        std::vector<std::string> lines;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"only the named preset, and the always-active one", "90 3C 7F", true, "101000",
         {"OUT activate only preset \"Bass\" (2)"}, {}},
        {"a missing name is logged even with outgoing logging off", "90 3D 7F", false, "100001",
         {"OUT ERROR: cannot find preset named 'Nope'"}, {}},
        {"a variable number shows its value", "90 3E 7F", true, "101001", {"OUT activate preset number ga (2)"}, {}},
        {"a number out of range changes nothing", "90 3F 7F", true, "100001",
         {"OUT ERROR: cannot find preset number 7"}, {}},
        {"a named preset whose name differs in case from a trigger's", "90 41 7F", true, "100011",
         {"OUT activate preset \"drums\" (4)"}, {}},
        {"a preset's own activation fires its trigger, another's does not", "90 42 7F", true, "100101",
         {"OUT activate preset \"Keys\" (3)"}, {"B0 08 7F"}},
        {"a literal number shows no index", "90 43 7F", true, "110001", {"OUT activate preset number 1"},
         {"B0 04 7F"}},
        {"deactivating by name", "90 44 7F", true, "100000", {"OUT deactivate preset \"Pads\" (5)"}, {}},
        {"activating another preset leaves an active one's own trigger quiet", "90 45 7F", true, "101001",
         {"OUT activate preset \"Bass\" (2)"}, {}},
        {"next switches to the first switchable preset after the active one", "90 46 7F", true, "110000",
         {"OUT activate only next preset"}, {"B0 04 7F"}},
        // -1 would ask the project to switch every preset off.
        {"only a number below 0 changes nothing", "90 47 7F", true, "100001",
         {"OUT ERROR: cannot find preset number -1"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(switchingProject());
        Tr::storeGlobal(params()->globals[Tr::getVariableIndex("ga") - Tr::LocalVariableCount], 2);
        Tr::storeGlobal(params()->globals[Tr::getVariableIndex("gb") - Tr::LocalVariableCount], -1);
        ASSERT_EQ(activeFlags(), "100001");
        pair.received.clear();
        setLogging(false, c.outgoingLog);
        push(c.message);
        flush();
        EXPECT_EQ(activeFlags(), c.flags);
        for (const std::string& line : c.lines)
            EXPECT_TRUE(log.has(line)) << line;
        EXPECT_EQ(sent(), c.sent);
    }
}

TEST_F(PresetActionThreads, OutgoingThisPresetChangesAndLogsNothing)
{
    load(switchingProject());
    pair.received.clear();
    setLogging(true, true);
    push("90 40 7F");
    flush();
    EXPECT_EQ(activeFlags(), "100001");
    for (const std::string& line : log.lines())
        EXPECT_NE(line.compare(0, 4, "OUT "), 0) << line;
    EXPECT_TRUE(sent().empty());
}
