#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "input/input_sim.h"
#include "input/input_sim_osx.h"
#include "platform/input_events.h"
#include "platform/input_sources.h"
#include "tests/support/keysim_support.h"
#include "tests/support/recording_master_link.h"

using namespace Tr;
using Vesk::VString;
using qxtest::postedEvents;
using qxtest::RecordingKeySim;
using Strings = std::vector<std::string>;

namespace {

const VString kNoWindow;

class AppleKeySim : public ::testing::Test {
protected:
    void SetUp() override { sim = qxtest::resetAppleKeySim(); }
    void TearDown() override { qxtest::resetAppleKeySim(); }

    bool send(int vk, uint32_t flags, KeySimPriority kind = KSP_VK, const VString& window = VString()) {
        return sim->sendKeyEvent(static_cast<uint16_t>(vk), 0, flags, kind, 0, window, 0);
    }

    AppleKeySimManager* sim = nullptr;
};

// The entry of a character as "<native code> <modifiers>", or "none".
std::string typed(uint32_t character) {
    TextKeyMapEntry* entry = TextKeyManager::instance()->getEntry(character);
    if (!entry->getKeyEvent())
        return "none";
    return std::to_string(entry->getKeyEvent()->getVK()) + " " + std::to_string(entry->getModifiers());
}

}  // namespace

// ---- Held modifiers, per window, through a recording simulator ----

TEST(KeySimManager, ImmediateModifierSendsTrackTheHeldSetPerWindow)
{
    RecordingKeySim sim;
    EXPECT_TRUE(sim.sendKeyEvent(16, 0x2A, 0, KSP_VK, 0, kNoWindow, 0));
    EXPECT_EQ(sim.getHeldModifiers(kNoWindow), 1u);
    EXPECT_TRUE(sim.isShiftDown(kNoWindow));
    EXPECT_TRUE(sim.isModifierDown(VModifier::LShift, kNoWindow));  // any key of the group
    EXPECT_TRUE(sim.sendKeyEvent(163, 0, 0, KSP_VK, 0, VString("Editor"), 0));
    EXPECT_EQ(sim.getHeldModifiers(VString("Editor")), 128u);
    EXPECT_EQ(sim.getHeldModifiers(kNoWindow), 1u);
    EXPECT_TRUE(sim.isCtrlDown(VString("Editor")));
    EXPECT_FALSE(sim.isCtrlDown(kNoWindow));
    EXPECT_FALSE(sim.isShiftDown(VString("Other")));
    EXPECT_TRUE(sim.sendKeyEvent(16, 0x2A, KeySimManager::kFlagRelease, KSP_VK, 0, kNoWindow, 0));
    EXPECT_EQ(sim.getHeldModifiers(kNoWindow), 0u);
    // Text and native events never count as modifier keys; a refused send changes nothing.
    EXPECT_TRUE(sim.sendKeyEvent(56, 0, 0, KSP_NATIVE, 0, kNoWindow, 0));
    sim.accept(false);
    EXPECT_FALSE(sim.sendKeyEvent(18, 0x38, 0, KSP_VK, 0, kNoWindow, 0));
    EXPECT_EQ(sim.getHeldModifiers(kNoWindow), 0u);
    EXPECT_FALSE(sim.isAltDown(kNoWindow));
    EXPECT_FALSE(sim.isWindowsDown(kNoWindow));
    EXPECT_FALSE(sim.isFnDown(kNoWindow));
    EXPECT_FALSE(sim.isHankakuDown(kNoWindow));
}

TEST(KeySimManager, SendModifiersPressesTheGenericKeysInOrderAndSkipsHeldOnes)
{
    RecordingKeySim sim;
    uint32_t sent = 99;
    EXPECT_TRUE(sim.sendModifiers(VModifier::Shift | VModifier::RCtrl | VModifier::LAlt | VModifier::RWindows |
                                      VModifier::Fn,
                                  sent, 0, kNoWindow, 0));
    EXPECT_EQ(sent, 1u | 2u | 4u | 8u | 32u);
    EXPECT_EQ(sim.sent(), (Strings{"16 42 0 1", "17 29 0 1", "18 56 0 1", "91 91 1 1", "147 0 0 1"}));
    // Shift already held: pressing it again sends nothing; releasing it sends the release.
    RecordingKeySim held;
    held.sendKeyEvent(16, 0x2A, 0, KSP_VK, 0, kNoWindow, 0);
    EXPECT_TRUE(held.sendModifiers(VModifier::Shift, sent, 0, kNoWindow, 0));
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(held.sentCount(), 1u);
    EXPECT_TRUE(held.sendModifiers(VModifier::LShift, sent, 1, kNoWindow, 0));
    EXPECT_EQ(sent, 1u);
    EXPECT_EQ(held.sent().back(), "16 42 2 1");
    EXPECT_EQ(held.getHeldModifiers(kNoWindow), 0u);
}

TEST(KeySimManager, SendModifiersReportsFailures)
{
    RecordingKeySim sim;
    sim.accept(false);
    uint32_t sent = 0;
    EXPECT_FALSE(sim.sendModifiers(VModifier::Shift | VModifier::Ctrl, sent, 0, kNoWindow, 0));
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(sim.sentCount(), 2u);  // both attempted
    EXPECT_FALSE(sim.sendModifiers(VModifier::Fn | VModifier::Shift, sent, 0, kNoWindow, 0));
}

TEST(KeySimManager, ReleaseAllHeldReleasesHeldKeysAndEveryModifierEverywhere)
{
    RecordingKeySim sim;
    sim.sendKeyEvent(16, 0x2A, 0, KSP_VK, 0, kNoWindow, 0);
    sim.sendKeyEvent(163, 0x1D, KeySimManager::kFlagExtended | KeySimManager::kFlagHold, KSP_VK, 0, kNoWindow, 0);
    sim.sendKeyEvent(65, 0x1E, KeySimManager::kFlagHold, KSP_VK, 0, kNoWindow, 0);
    sim.sendKeyEvent(18, 0x38, 0, KSP_VK, 0, VString("W"), 0);
    // A held key released on its own is no longer held.
    sim.sendKeyEvent(66, 0x30, KeySimManager::kFlagHold, KSP_VK, 0, kNoWindow, 0);
    sim.sendKeyEvent(66, 0x30, KeySimManager::kFlagHold | KeySimManager::kFlagRelease, KSP_VK, 0, kNoWindow, 0);
    sim.queueForTesting(67, 60000);
    const size_t before = sim.sentCount();

    EXPECT_TRUE(sim.releaseAllHeld());
    const Strings all = sim.sent();
    EXPECT_EQ(Strings(all.begin() + before, all.end()),
              (Strings{"65 30 2 1", "163 29 3 1", "16 42 2 1", "18 56 2 1 W"}));
    EXPECT_EQ(sim.getHeldModifiers(kNoWindow), 0u);
    EXPECT_EQ(sim.getHeldModifiers(VString("W")), 0u);
    EXPECT_EQ(sim.getQueue().getCount(), 0);  // nothing presses a key again afterwards
    // Nothing is left to release.
    EXPECT_TRUE(sim.releaseAllHeld());
    EXPECT_EQ(sim.sentCount(), all.size());
}

TEST(KeySimManager, ReleaseAllHeldReportsARefusedReleaseAndForgetsTheKey)
{
    RecordingKeySim sim;
    sim.sendKeyEvent(16, 0x2A, 0, KSP_VK, 0, kNoWindow, 0);
    sim.accept(false);
    EXPECT_FALSE(sim.releaseAllHeld());
    EXPECT_EQ(sim.getHeldModifiers(kNoWindow), 0u);
}

// ---- Character-to-key table ----

TEST(TextKeyManager, PrintableAsciiIsHeldInlineAndOtherCharactersInTheMap)
{
    TextKeyManager* keys = TextKeyManager::instance();
    TextKeyMapEntry* a = keys->get('A');
    EXPECT_EQ(keys->get('A'), a);
    EXPECT_EQ(a->getCharacter(), static_cast<uint32_t>('A'));
    TextKeyMapEntry* euro = keys->get(0x20AC);
    EXPECT_EQ(keys->get(0x20AC), euro);
    EXPECT_EQ(euro->getCharacter(), 0x20ACu);
    EXPECT_NE(keys->get(0x20AD), euro);
}

TEST(TextKeyMapEntry, KnowsTheModifierGroupsItNeeds)
{
    TextKeyMapEntry entry;
    entry.set('A', VModifier::Shift | TextKeyMapEntry::kLookedUp, TKeyEvent::createFromNativeVK(0, 0, VString("A")));
    EXPECT_TRUE(entry.isLookedUp());
    EXPECT_EQ(entry.getModifiers(), 1u);
    for (int vk : {16, 160, 161})
        EXPECT_TRUE(entry.hasModifier(TKeyEvent(static_cast<uint16_t>(vk), 0, 0, 0, KSP_VK))) << vk;
    for (int vk : {17, 18, 91, 147, 65})
        EXPECT_FALSE(entry.hasModifier(TKeyEvent(static_cast<uint16_t>(vk), 0, 0, 0, KSP_VK))) << vk;
    TKeyData shift;
    shift.virtualKey = 161;
    EXPECT_TRUE(entry.hasModifier(shift));
    VVirtualKeys::setUseIconsForModifierNames(0);
    EXPECT_EQ(std::string(entry.toString().c_str()), "KeyMapEntry: shift 'A' [KeyEvent: 'A' nativeVK=0 Press]");
    entry.invalidate();
    EXPECT_EQ(entry.getKeyEvent(), nullptr);
    EXPECT_FALSE(entry.isLookedUp());
    EXPECT_EQ(std::string(entry.toString().c_str()), "KeyMapEntry: (no modifiers) 'A'");
}

TEST_F(AppleKeySim, USLayoutTypesCharactersWithTheirKeysAndModifiers)
{
    const struct {
        uint32_t character;
        const char* key;
    } cases[] = {
        {'a', "0 0"},      {'A', "0 1"},       {'!', "18 1"},     {'1', "18 0"},  // main row, not keypad 83
        {'*', "28 1"},     {' ', "49 0"},      {'~', "50 1"},     {'=', "24 0"},
        {0xE5, "0 4"},     {0xC5, "0 5"},      {0x20AC, "19 5"},  {0xA9, "5 4"},  // Option layers
        {0xB4, "none"},    {0xC9, "none"},     {0x0D, "none"},   // dead key, absent, control
    };
    for (const auto& c : cases)
        EXPECT_EQ(typed(c.character), c.key) << c.character;
}

TEST_F(AppleKeySim, FrenchLayoutTypesCharactersWithItsOwnKeys)
{
    ASSERT_TRUE(qxplatform::loadKeyboardLayoutForTesting(qxtest::layoutPath("french.uchr")));
    const struct {
        uint32_t character;
        const char* key;
    } cases[] = {
        {'a', "12 0"},  {'q', "0 0"},   {'A', "12 1"},  {'&', "18 0"},  {'1', "18 1"},    {0xE9, "19 0"},
        {'M', "41 1"},  {'{', "23 4"},  {'[', "23 5"},  {'@', "10 0"},  {'<', "50 0"},    {'.', "43 1"},
        {'^', "none"},  {0xC9, "none"},  // a dead key; capital e-acute only through caps lock
    };
    for (const auto& c : cases)
        EXPECT_EQ(typed(c.character), c.key) << c.character;
    // Back to the U.S. layout: the entries follow at the next lookup.
    qxplatform::resetKeyboardLayoutDataForTesting();
    EXPECT_EQ(typed('a'), "0 0");
    EXPECT_EQ(typed(0xE9), "none");
}

TEST_F(AppleKeySim, LetterKeysFollowTheLayout)
{
    EXPECT_TRUE(send(65, 0));
    EXPECT_TRUE(send(81, 0));
    ASSERT_TRUE(qxplatform::loadKeyboardLayoutForTesting(qxtest::layoutPath("french.uchr")));
    EXPECT_TRUE(send(65, 0));
    EXPECT_TRUE(send(81, 0));
    EXPECT_TRUE(send(87, 0));
    EXPECT_TRUE(send(77, 0));
    // The capture maps the other way with the same rows.
    EXPECT_EQ(sim->getKeyTableIndexByMacKeyCode(12, 0), 65);
    qxplatform::resetKeyboardLayoutDataForTesting();
    EXPECT_TRUE(send(65, 0));
    EXPECT_TRUE(send(81, 0));
    EXPECT_EQ(postedEvents(), (Strings{"down 0", "down 12", "down 12", "down 0", "down 6", "down 41", "down 0",
                                       "down 12"}));
}

TEST_F(AppleKeySim, MalformedLayoutDataGivesNoKeysAndKeepsTheLetterRows)
{
    const std::vector<unsigned char> us = qxplatform::currentKeyboardLayoutData();
    std::vector<std::vector<unsigned char>> broken = {
        {},                                            // a layout without Unicode data
        std::vector<unsigned char>(us.begin(), us.begin() + 30),  // cut inside the header
        std::vector<unsigned char>(us.begin(), us.begin() + 300),  // cut inside the tables
    };
    std::vector<unsigned char> wrongFormat = us;
    wrongFormat[0] = 0x03;
    broken.push_back(wrongFormat);
    std::vector<unsigned char> hugeOffsets = us;
    for (int i = 20; i < 28; ++i)
        hugeOffsets[i] = 0xFF;  // offsets of the modifier list and the table index near 4 GiB
    broken.push_back(hugeOffsets);
    for (size_t i = 0; i < broken.size(); ++i) {
        qxplatform::setKeyboardLayoutDataForTesting(broken[i]);
        EXPECT_EQ(typed('a'), "none") << i;
        qxplatform::clearHIDPostedEventsForTesting();
        EXPECT_TRUE(send(65, 0)) << i;
        EXPECT_EQ(postedEvents(), Strings{"down 0"}) << i;
    }
}

TEST_F(AppleKeySim, KeypadArrowAndHelpKeysCarryTheirDeviceFlagsForOneKey)
{
    EXPECT_TRUE(send(37, 0));
    EXPECT_TRUE(send(96, KeySimManager::kFlagRelease));
    EXPECT_TRUE(send(47, 0));
    EXPECT_TRUE(send(256, 0));
    EXPECT_EQ(postedEvents(), (Strings{"flags a00100", "down 123", "flags 100", "flags 200100", "up 82", "flags 100",
                                       "flags c00100", "down 114", "flags 100", "flags 200100", "down 76",
                                       "flags 100"}));
    EXPECT_EQ(sim->getHeldFlags(), 0u);
}

TEST_F(AppleKeySim, ModifierKeysChangeTheHeldFlags)
{
    EXPECT_TRUE(send(16, 0));
    EXPECT_TRUE(send(163, 0));
    EXPECT_EQ(sim->getHeldFlags(), 0x20002u | 0x42000u);
    EXPECT_TRUE(send(37, 0));  // the keypad flags join the held ones for this key only
    EXPECT_TRUE(send(163, KeySimManager::kFlagRelease));
    EXPECT_TRUE(send(60, 0, KSP_NATIVE));  // right Shift by its native code
    EXPECT_TRUE(send(16, KeySimManager::kFlagRelease));
    EXPECT_TRUE(send(16, KeySimManager::kFlagRelease));  // unchanged: nothing posted
    EXPECT_EQ(postedEvents(), (Strings{"flags 20102", "flags 62102", "flags a62102", "down 123", "flags 62102",
                                       "flags 20102", "flags 20106", "flags 104"}));
    EXPECT_EQ(sim->getHeldFlags(), 0x4u);
}

TEST_F(AppleKeySim, TextEventsWindowSendsAndKeysWithoutACodeAreRefused)
{
    EXPECT_FALSE(send('a', 0, KSP_TEXT));
    EXPECT_FALSE(send(65, 0, KSP_VK, VString("Target")));
    EXPECT_FALSE(send(3, 0));  // Cancel: no macOS key
    EXPECT_TRUE(postedEvents().empty());
    qxplatform::setHIDPostAcceptedForTesting(false);
    EXPECT_FALSE(send(65, 0));
    EXPECT_EQ(postedEvents(), Strings{"down 0"});
}

TEST_F(AppleKeySim, WarnsOncePerProjectRunWhenNotAllowedToControlTheComputer)
{
    qxtest::RecordingMasterLink master;
    qxplatform::setAccessibilityTrustedForTesting(false);
    sim->QXMaster_projectClosed();  // a new project run
    EXPECT_TRUE(send(65, 0));
    EXPECT_TRUE(send(65, KeySimManager::kFlagRelease));
    const std::string message =
        "2:ERROR -- Outgoing Keystroke action\n"
        "You will need to allow \"Vesk Zintra\" to control your computer by selecting it in:\n"
        "     System Preferences -> Security & Privacy -> Privacy tab -> Accessibility.\n"
        "If you cannot find \"Vesk Zintra\" there, make sure it's installed in the Applications folder.";
    EXPECT_EQ(master.messages(), Strings{message});
    EXPECT_EQ(postedEvents(), (Strings{"down 0", "up 0"}));  // still posted
    sim->QXMaster_projectClosed();
    EXPECT_TRUE(send(65, 0));
    EXPECT_EQ(master.messages().size(), 2u);
    qxplatform::setAccessibilityTrustedForTesting(true);
    sim->QXMaster_projectClosed();
    EXPECT_TRUE(send(65, 0));
    EXPECT_EQ(master.messages().size(), 2u);
}

TEST_F(AppleKeySim, ReleaseAllHeldLetsGoOfSimulatedModifiers)
{
    EXPECT_TRUE(send(16, KeySimManager::kFlagHold));
    EXPECT_TRUE(send(91, KeySimManager::kFlagHold | KeySimManager::kFlagExtended));
    EXPECT_TRUE(sim->isEventTapStarted());
    EXPECT_TRUE(sim->releaseAllHeld());
    EXPECT_EQ(sim->getHeldFlags(), 0u);
    EXPECT_EQ(sim->getHeldModifiers(kNoWindow), 0u);
    EXPECT_EQ(postedEvents(), (Strings{"flags 20102", "flags 12010a", "flags 20102", "flags 100"}));
}
