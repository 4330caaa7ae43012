#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/vxml.h"
#include "input/qxa_keystroke.h"
#include "model/TrParams.h"
#include "system/errormessages.h"
#include "tests/support/keysim_support.h"

using namespace Tr;
using Vesk::VString;

namespace {

// Key names of the scripts: letters, and the modifier keys by name.
int vkOf(const std::string& name)
{
    if (name.size() == 1)
        return name[0];
    static const std::pair<const char*, int> named[] = {
        {"Shift", 16}, {"LShift", 160}, {"RShift", 161}, {"Ctrl", 17}, {"LCtrl", 162}, {"RCtrl", 163}, {"Alt", 18},
    };
    for (const auto& n : named)
        if (name == n.first)
            return n.second;
    ADD_FAILURE() << "unknown key " << name;
    return 0;
}

// A captured key: "+A" press, "-A" release, "*A" auto-repeated press.
TKeyData captured(const std::string& token)
{
    TKeyData key;
    key.virtualKey = static_cast<uint16_t>(vkOf(token.substr(1)));
    key.scanCode = VVirtualKeys::mapVKtoScanCode(key.virtualKey, &key.extended);
    key.down = token[0] != '-';
    key.repeat = token[0] == '*';
    return key;
}

std::vector<std::string> tokens(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string t; in >> t;)
        out.push_back(t);
    return out;
}

// A key sequence from a script of presses and releases ("+Ctrl +A -A -Ctrl"), or of text
// characters ("'A 'b").
void fill(TTransKeyAction& action, const std::string& script)
{
    TKeySequence sequence;
    for (const std::string& t : tokens(script)) {
        if (t[0] == '\'')
            sequence.AddKeyEvent(TKeyEvent::createFromTextChar(static_cast<unsigned char>(t[1])));
        else
            sequence.AddKeyEvent(TKeyEvent::createFromVK(static_cast<uint16_t>(vkOf(t.substr(1))), t[0] == '-'));
    }
    action.SetKeySequence(&sequence);
}

// The match results of a script of captured keys, one digit per key.
std::string run(TTransKeyAction& action, const std::string& script)
{
    std::string results;
    for (const std::string& t : tokens(script)) {
        TIncomingActionParams params;
        ClearIncomingActionParams(params);
        params.type = ttKeystroke;
        params.context = 2;
        params.key = captured(t);
        results += action.matches(params) ? '1' : '0';
    }
    return results;
}

std::string str(const VString& text) { return text.c_str(); }

class KeystrokeAction : public ::testing::Test {
protected:
    void SetUp() override { qxtest::resetAppleKeySim(); }
};

// ---- Text forms ----

TEST_F(KeystrokeAction, WritesTheShortestFormThatHoldsItsSettings)
{
    struct Case {
        const char* what;
        TTransKeyActionType type;
        const char* keys;
        int repeat, delay, speed;
        const char* text;  // the exported text, or its start for "KAM3"
    };
    const Case cases[] = {
        {"physical", tkPhysical, "+A -A", 0, 500, 33, "KAM10000KSQ10002041241"},
        {"key down, default repeat", tkKeyDown, "+A -A", 1, 500, 33, "KAM11100KSQ10001041"},
        {"key down, no repeat", tkKeyDown, "+A", 0, 250, 20, "KAM11000KSQ10001041"},
        {"key down, own repeat", tkKeyDown, "+A", 1, 250, 20, "KAM2111400FAKSQ10001041"},
        {"key down, clamped repeat", tkKeyDown, "+A", 1, 70000, 300, "KAM211FFEA60KSQ10001041"},
        {"key up", tkKeyUp, "+A -A", 0, 500, 33, "KAM12000KSQ10001041"},
        {"text", tkText, "'a", 0, 500, 33, "KAM3<"},
        {"shortcut", tkShortcut, "+Ctrl +A -A -Ctrl", 0, 500, 33, "KAM3<"},
    };
    for (const Case& c : cases) {
        TTransKeyAction action(0);
        action.SetKeyType(c.type);
        fill(action, c.keys);
        action.setRepeat(c.repeat);
        action.setRepeatValues(c.delay, c.speed);
        const std::string text = str(action.exportToString());
        EXPECT_EQ(text.substr(0, strlen(c.text)), c.text) << c.what;
        if (c.text[3] != '3') {
            EXPECT_EQ(text.size(), strlen(c.text)) << c.what;
        }

        // Read back, the action writes the same text again.
        TTransKeyAction copy(0);
        Vesk::ErrorMessageCollector problems;
        TranslatorLoadParams params(&problems);
        EXPECT_EQ(copy.importFromString(VString(text.c_str()), params), static_cast<int>(text.size())) << c.what;
        EXPECT_FALSE(problems.hasErrors()) << c.what << ": " << problems.getText().c_str();
        EXPECT_EQ(copy.GetKeyType(), c.type) << c.what;
        EXPECT_EQ(str(copy.exportToString()), text) << c.what;
    }
}

TEST_F(KeystrokeAction, TheXmlFormCarriesTypeSlownessSwapAndRepeat)
{
    TTransKeyAction action(0);
    action.SetKeyType(tkKeyDown);
    fill(action, "+Ctrl");
    action.setRepeat(1);
    action.setRepeatValues(100, 10);
    action.setSlowness(TVarOrNumber(40));
    action.setSwapWinForCtrl(1);
    const std::string text = str(action.exportToString());
    ASSERT_EQ(text.substr(0, 4), "KAM3");
    for (const char* part : {"Action=\"KeyStrokes\"", "SwapWinForCtrl", "<Type>DownOnly</Type>", "SlownessMs",
                             "<Repeat>", "Delay", "Speed", "VK=\"91\""})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;

    TTransKeyAction copy(0);
    TranslatorLoadParams params;
    ASSERT_EQ(copy.importFromString(VString(text.c_str()), params), static_cast<int>(text.size()));
    EXPECT_EQ(copy.GetKeyType(), tkKeyDown);
    EXPECT_EQ(copy.isRepeat(), 1);
    EXPECT_EQ(copy.getRepeatDelay(), 100);
    EXPECT_EQ(copy.getRepeatSpeed(), 10);
    EXPECT_TRUE(copy.getSlowness().equalsNumber(40));
    EXPECT_EQ(copy.isSwapWinForCtrl(), 1);
    // Stored with Command for Ctrl, read back as Ctrl.
    ASSERT_EQ(copy.GetKeySequence().GetCount(), 1);
    EXPECT_EQ(copy.GetKeySequence().getEvent(0)->getVK(), 17);
    EXPECT_EQ(str(copy.exportToString()), text);
}

TEST_F(KeystrokeAction, ReportsTextsItCannotReadWithTheirMessages)
{
    struct Case {
        const char* text;
        int consumed;  // -1: the whole text
        const char* message;  // empty: none
        int type;      // after a successful read
    };
    const Case cases[] = {
        {"KAM2110001F4KSQ10001041", 0, "Illegal key repeat values", -1},
        {"KAM13000KSQ10001041", 0, "Undefined type of Key Action", -1},
        {"KAM1Z000KSQ10001041", 0, "Undefined type of Key Action", -1},
        {"KAM10G00KSQ10001041", 0, "Undefined type of Key Action", -1},
        {"KAM2111G00FAKSQ10001041", 0, "Undefined type of Key Action", -1},
        {"KSQ10002041241", -1, "", tkPhysical},
        {"Key 041241", -1, "", tkPhysical},
        {"KAM3<Outgoing Action=\"KeyStrokes\"><Type>Bogus</Type></Outgoing>", 0,
         "Keystroke type note supported: 'Bogus'", -1},
        {"KAM3<Outgoing Action=\"KeyStrokes\"><Type>Sequence</Type><Keys><Key VK=\"65\"/></Keys></Outgoing>", -1, "",
         tkPhysical},
        {"KAM3<Outgoing Action=\"KeyStrokes\"><Type>Physical</Type><Keys><Key VK=\"65\"/>"
         "<WindowsTargetWindow>Mail</WindowsTargetWindow></Keys></Outgoing>",
         -1, "injecting keystrokes is not supported on this OS.", tkPhysical},
        {"KAM3<Outgoing Action=\"KeyStrokes\"><Type>DownOnly</Type><Repeat><Delay num=\"-5\"/><Speed var=\"ha\"/>"
         "</Repeat><Keys><Key VK=\"65\"/></Keys></Outgoing>",
         -1, "Keystroke delay out of bounds: -5.\nWARNING: Variable for keystroke speed is not supported.", tkKeyDown},
        {"KAM3<Outgoing Action=\"KeyStrokes\"><Type>DownOnly</Type><Repeat><Delay var=\"ha\"/><Speed num=\"0\"/>"
         "</Repeat><Keys><Key VK=\"65\"/></Keys></Outgoing>",
         -1, "Variable for keystroke delay is not supported.\nWARNING: Keystroke speed out of bounds: 0.", tkKeyDown},
    };
    for (const Case& c : cases) {
        TTransKeyAction action(0);
        Vesk::ErrorMessageCollector problems;
        TranslatorLoadParams params(&problems);
        const VString text(c.text);
        const int expected = c.consumed < 0 ? text.length() : c.consumed;
        EXPECT_EQ(action.importFromString(text, params), expected) << c.text;
        const std::string messages = problems.getText().c_str();
        if (*c.message)
            EXPECT_NE(messages.find(c.message), std::string::npos) << c.text << " gave: " << messages;
        else
            EXPECT_EQ(messages, "") << c.text;
        if (c.type >= 0) {
            EXPECT_EQ(action.GetKeyType(), c.type) << c.text;
        }
    }
}

TEST_F(KeystrokeAction, RepeatValuesOutOfRangeInXmlKeepTheDefaults)
{
    TTransKeyAction action(0);
    TranslatorLoadParams params;
    const VString text("KAM3<Outgoing Action=\"KeyStrokes\"><Type>DownOnly</Type><Repeat><Delay num=\"-5\"/>"
                       "<Speed num=\"0\"/></Repeat><Keys><Key VK=\"65\"/></Keys></Outgoing>");
    ASSERT_EQ(action.importFromString(text, params), text.length());
    EXPECT_EQ(action.isRepeat(), 1);
    EXPECT_EQ(action.getRepeatDelay(), DefaultKeyRepeatInitialDelay());
    EXPECT_EQ(action.getRepeatSpeed(), DefaultKeyRepeatSpeed());
}

TEST_F(KeystrokeAction, DisplayTextsNameTypeKeysAndOutgoingNotes)
{
    struct Case {
        int incoming;
        TTransKeyActionType type;
        const char* keys;
        int repeat, delay, speed, slowness;
        const char* text;
    };
    const Case cases[] = {
        {0, tkPhysical, "+A -A +B -B", 0, 500, 33, 0, "Keystrokes: A B"},
        {0, tkKeyUp, "+A", 0, 500, 33, 0, "Key up: A"},
        {0, tkKeyDown, "+A", 0, 500, 33, 0, "Key down: A"},
        {0, tkKeyDown, "+A", 1, 500, 33, 0, "Key down: A [repeat active]"},
        {0, tkKeyDown, "+A", 1, 250, 20, 0, "Key down: A [repeat delay 250ms, speed 20 c/s]"},
        {0, tkText, "'h 'i", 0, 500, 33, 25, "Text: hi (slow:25 ms)"},
        {1, tkText, "'h 'i", 0, 500, 33, 25, "Text: hi"},
    };
    for (const Case& c : cases) {
        TTransKeyAction action(c.incoming);
        action.SetKeyType(c.type);
        fill(action, c.keys);
        action.setRepeat(c.repeat);
        action.setRepeatValues(c.delay, c.speed);
        action.setSlowness(TVarOrNumber(c.slowness));
        EXPECT_EQ(str(action.getDisplayText()), c.text);
    }
}

TEST_F(KeystrokeAction, RepeatTimerNameFollowsTheFirstKey)
{
    TTransKeyAction action(0);
    EXPECT_EQ(str(action.getKeyRepeatTimerName()), "");
    action.SetKeyType(tkKeyDown);
    fill(action, "+A");
    EXPECT_EQ(str(action.getKeyRepeatTimerName()), "KeyRepeatTimer:4100");
    fill(action, "+RCtrl");  // extended
    EXPECT_EQ(str(action.getKeyRepeatTimerName()), "KeyRepeatTimer:A301");
}

TEST_F(KeystrokeAction, LeavingTheTextTypeDropsTheTextKeys)
{
    TTransKeyAction action(1);
    fill(action, "'a 'b");
    ASSERT_EQ(action.GetKeySequence().GetCount(), 2);
    action.SetKeyType(tkText);  // unchanged: nothing happens
    EXPECT_EQ(action.GetKeySequence().GetCount(), 2);
    action.SetKeyType(tkPhysical);
    EXPECT_EQ(action.GetKeySequence().GetCount(), 0);
}

// ---- Matching ----

TEST_F(KeystrokeAction, MatchesScriptsOfCapturedKeysByType)
{
    struct Case {
        TTransKeyActionType type;
        const char* keys;
        const char* script;
        const char* results;
    };
    const Case cases[] = {
        // One key: its press matches; another key does not.
        {tkPhysical, "+A -A", "+A -A +B -B +A", "10001"},
        {tkPhysical, "+A -A", "+A +A", "11"},
        // A chord: A while Ctrl is held (generic Ctrl matches the left key too).
        {tkPhysical, "+Ctrl +A -A -Ctrl", "+Ctrl +A", "01"},
        {tkPhysical, "+Ctrl +A -A -Ctrl", "+LCtrl +A", "01"},
        {tkPhysical, "+Ctrl +A -A -Ctrl", "+A", "0"},
        {tkPhysical, "+Ctrl +A -A -Ctrl", "+Ctrl -Ctrl +A", "000"},
        // An unrelated key held meanwhile does not matter to the Physical type...
        {tkPhysical, "+Ctrl +A -A -Ctrl", "+Ctrl +Shift +A", "001"},
        // ... but an extra modifier spoils a shortcut.
        {tkShortcut, "+Ctrl +A -A -Ctrl", "+Ctrl +A", "01"},
        {tkShortcut, "+Ctrl +A -A -Ctrl", "+Ctrl +Shift +A", "000"},
        {tkShortcut, "+Ctrl +A -A -Ctrl", "+Ctrl +Shift +A -Shift -A +A", "000001"},
        // Two keys one after the other.
        {tkPhysical, "+A -A +B -B", "+A -A +B", "001"},
        {tkPhysical, "+A -A +B -B", "+A +B", "00"},
        {tkPhysical, "+A -A +B -B", "+B +A -A +B", "0001"},
        // Key Down and Key Up: a press or a release of the first key, never an auto-repeat.
        {tkKeyDown, "+A", "+A *A -A +B", "1000"},
        {tkKeyUp, "+A", "+A *A -A -B", "0010"},
        // Text: the characters in order, with the modifiers their layout needs held.
        {tkText, "'a 'b", "+A +B", "01"},
        {tkText, "'a 'b", "+A +A +B", "001"},
        {tkText, "'a 'b", "+A +C +B +A +B", "00001"},
        {tkText, "'A", "+A +LShift +A -A -LShift +A", "001000"},
        {tkText, "'a", "+LShift +A", "00"},
    };
    for (const Case& c : cases) {
        TTransKeyAction action(1);
        action.SetKeyType(c.type);
        fill(action, c.keys);
        EXPECT_EQ(run(action, c.script), c.results) << TTransKeyActionType2String(c.type).c_str() << " " << c.keys
                                                    << " with " << c.script;
    }
}

TEST_F(KeystrokeAction, AMissedKeyLeavesThePositionAtTheStart)
{
    TTransKeyAction action(1);
    action.SetKeyType(tkPhysical);
    fill(action, "+A -A +B -B");
    EXPECT_EQ(run(action, "+A -A"), "00");
    EXPECT_EQ(action.getMatchPosition(), 2);
    EXPECT_EQ(run(action, "+C"), "0");
    EXPECT_EQ(action.getMatchPosition(), 0);
}

TEST_F(KeystrokeAction, IncomingKeysAreNotMatchedWhileTheOwnWindowIsActiveAndSuppressed)
{
    TTransKeyAction action(1);
    action.SetKeyType(tkKeyDown);
    fill(action, "+A");
    SetSuppressKeyInWhenActive(1);
    SetApplicationActiveKeys(1);
    EXPECT_EQ(run(action, "+A"), "0");
    SetApplicationActiveKeys(0);
    EXPECT_EQ(run(action, "+A"), "1");
    SetSuppressKeyInWhenActive(0);
}

// ---- Typing ----

TEST_F(KeystrokeAction, OutgoingTypesKeysThroughTheSimulator)
{
    struct Case {
        TTransKeyActionType type;
        const char* keys;
        std::vector<std::string> posted;
    };
    const Case cases[] = {
        {tkPhysical, "+Ctrl +B -B -Ctrl", {"flags 40101", "down 11", "up 11", "flags 100"}},
        {tkKeyUp, "+B", {"up 11"}},
        {tkText, "'B", {"flags 20102", "down 11", "up 11", "flags 100"}},
    };
    for (const Case& c : cases) {
        qxtest::resetAppleKeySim();
        TTransKeyAction action(0);
        action.SetKeyType(c.type);
        fill(action, c.keys);
        _TOutgoingActionParams params{};
        EXPECT_EQ(action.execute(params), 1) << c.keys;
        EXPECT_EQ(qxtest::postedEvents(), c.posted) << c.keys;
    }
    qxtest::resetAppleKeySim();
}

TEST_F(KeystrokeAction, OutgoingKeysAreSuppressedWhileTheOwnWindowIsActive)
{
    TTransKeyAction action(0);
    action.SetKeyType(tkPhysical);
    fill(action, "+B -B");
    SetSuppressKeyOutWhenActive(1);
    SetApplicationActiveKeys(1);
    _TOutgoingActionParams params{};
    EXPECT_EQ(action.execute(params), 0);
    EXPECT_TRUE(qxtest::postedEvents().empty());
    SetSuppressKeyOutWhenActive(0);
    SetApplicationActiveKeys(0);
    EXPECT_EQ(action.execute(params), 1);
    EXPECT_EQ(qxtest::postedEvents().size(), 2u);
}

TEST_F(KeystrokeAction, IsRegisteredUnderItsFiveMagics)
{
    for (const char* magic : {"KAM1", "KAM2", "KAM3", "KSQ1", "Key "}) {
        std::unique_ptr<TTransAction> action(CreateTransAction(VString(magic), 0));
        ASSERT_NE(action, nullptr) << magic;
        EXPECT_NE(dynamic_cast<TTransKeyAction*>(action.get()), nullptr) << magic;
        EXPECT_EQ(action->getProperties(), 3);
        EXPECT_EQ(action->getOutgoingContext(), 1);
    }
}

}  // namespace
