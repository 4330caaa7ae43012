#include "input/keysequence.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/vxml.h"
#include "system/errormessages.h"
#include "system/exception.h"
#include "tests/support/keysim_support.h"

using namespace Tr;
using Vesk::VString;
using qxtest::postedEvents;
using Strings = std::vector<std::string>;

namespace {

const std::string kDown = "\xE2\x86\x93";
const std::string kUp = "\xE2\x86\x91";

std::string str(const VString& s) { return s.c_str(); }

TKeyEvent* press(int vk) { return TKeyEvent::createFromVK(static_cast<uint16_t>(vk), 0); }
TKeyEvent* release(int vk) { return TKeyEvent::createFromVK(static_cast<uint16_t>(vk), 1); }
TKeyEvent* text(uint32_t ch) { return TKeyEvent::createFromTextChar(ch); }

// The events as their arrow texts, e.g. "A↓ A↑".
std::string events(const TKeySequence& seq) { return str(seq.toString(-1, -1)); }

// A sequence from the "KSQ1" hex codes of its events.
void load(TKeySequence& seq, const std::string& codes) {
    char count[5];
    snprintf(count, sizeof count, "%04X", static_cast<unsigned>(codes.size() / 3));
    seq.ImportFromString(VString(("KSQ1" + std::string(count) + codes).c_str()));
}

struct WordNames {
    WordNames() { VVirtualKeys::setUseIconsForModifierNames(0); }
};

class KeySequenceTyping : public ::testing::Test {
protected:
    void SetUp() override { qxtest::resetAppleKeySim(); }
    void TearDown() override { qxtest::resetAppleKeySim(); }
};

// Collects the warnings of ErrorMessages while it lives.
struct Warnings : Vesk::ErrorMessageCallback {
    Warnings() { Vesk::ErrorMessages::addListener(this); }
    ~Warnings() override { Vesk::ErrorMessages::removeListener(this); }
    void onMessage(Vesk::ErrorMessageType type, const VString& text) override {
        lines.push_back(std::to_string(type) + ":" + text.c_str());
    }
    Strings lines;
};

}  // namespace

TEST(KeySequence, AReleaseWithoutItsPressGetsThePressFirst)
{
    WordNames words;
    TKeySequence seq;
    seq.AddKeyEvent(release(65));
    EXPECT_EQ(events(seq), "A" + kDown + " A" + kUp);
    seq.AddKeyEvent(release(65));  // its latest event is a release again
    EXPECT_EQ(seq.GetCount(), 4);
    seq.AddKeyEvent(press(66));
    seq.AddKeyEvent(release(66));
    EXPECT_EQ(seq.GetCount(), 6);
    seq.AddKeyEvent(nullptr);
    EXPECT_EQ(seq.GetCount(), 6);
    // Captured auto-repeats are not recorded.
    TKeyData repeat;
    repeat.virtualKey = 67;
    repeat.down = 1;
    repeat.repeat = 1;
    seq.Add(repeat);
    EXPECT_EQ(seq.GetCount(), 6);
    repeat.repeat = 0;
    seq.Add(repeat);
    EXPECT_EQ(seq.GetCount(), 7);
}

TEST(KeySequence, TextFormsReadAndWriteTheEvents)
{
    const struct {
        const char* text;
        int consumed;
        const char* exported;
    } cases[] = {
        {"KSQ10000", 8, "KSQ10000"},
        {"KSQ10000tail", 8, "KSQ10000"},
        {"KSQ10002041241", 14, "KSQ10002041241"},
        {"KSQ1000151C", 11, "KSQ1000151C"},
        {"KSQ1000274B125more", 14, "KSQ1000274B125"},
        {"Key 041241", 10, "KSQ10002041241"},
        {"KSQ10002041G41", 14, "KSQ10002041400"},  // a code that is no hex number names no key
    };
    for (const auto& c : cases) {
        TKeySequence seq;
        EXPECT_EQ(seq.ImportFromString(VString(c.text)), c.consumed) << c.text;
        EXPECT_EQ(str(seq.ExportToString()), c.exported) << c.text;
        // Read in place behind the header of a keystroke action, as from a copy of the rest.
        TKeySequence behind;
        EXPECT_EQ(behind.ImportFromString(VString((std::string("KSQ20002") + c.text).c_str()), 8), c.consumed) << c.text;
        EXPECT_EQ(str(behind.ExportToString()), c.exported) << c.text;
    }
}

TEST(KeySequence, TextsThatAreNoKeySequenceThrow)
{
    for (const char* bad : {"KSQ10003041", "KSQ1", "KSQ2000", "MID1", "", "KSQ1FFFF041"}) {
        TKeySequence seq;
        try {
            seq.ImportFromString(VString(bad));
            ADD_FAILURE() << bad;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "The string is not a valid key sequence") << bad;
        }
        try {
            seq.ImportFromString(VString((std::string("KSQ1") + bad).c_str()), 4);
            ADD_FAILURE() << bad << " at an offset";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "The string is not a valid key sequence") << bad;
        }
    }
}

TEST(KeySequence, OnlyOneKeyKeepsTheFirstEvent)
{
    TKeySequence seq;
    seq.AddKeyEvent(press(65));
    seq.AddKeyEvent(release(65));
    seq.setOnlyOneChar(1, 0);
    EXPECT_EQ(seq.GetCount(), 1);
    EXPECT_EQ(seq.getStoredCount(), 2);
    EXPECT_EQ(str(seq.ExportToString()), "KSQ10001041");
    // Recording with the flag: a release is dropped, anything else replaces the content.
    seq.AddKeyEvent(release(66));
    EXPECT_EQ(str(seq.ExportToString()), "KSQ10001041");
    seq.AddKeyEvent(press(67));
    EXPECT_EQ(seq.getStoredCount(), 1);
    EXPECT_EQ(str(seq.ExportToString()), "KSQ10001043");
    // Clearing the flag on a lone press appends its release.
    seq.setOnlyOneChar(0, 0);
    EXPECT_EQ(str(seq.ExportToString()), "KSQ10002043243");
    // Setting it with trim keeps the first event, as a press.
    TKeySequence trimmed;
    load(trimmed, "241041");
    trimmed.setOnlyOneChar(1, 1);
    EXPECT_EQ(trimmed.getStoredCount(), 1);
    EXPECT_EQ(str(trimmed.ExportToString()), "KSQ10001041");
    trimmed.RemoveLast();
    EXPECT_EQ(trimmed.getStoredCount(), 0);
}

TEST(KeySequence, RemoveLastTakesThePressWithItsRelease)
{
    TKeySequence seq;
    load(seq, "010041241210");  // Shift, A, A up, Shift up
    seq.RemoveLast();          // the last press is A: A and its release go
    EXPECT_EQ(str(seq.ExportToString()), "KSQ10002010210");
    seq.AddKeyEvent(text('x'));
    seq.RemoveLast();
    EXPECT_EQ(str(seq.ExportToString()), "KSQ10002010210");
    TKeySequence releases;
    load(releases, "241242");
    releases.RemoveLast();
    EXPECT_EQ(releases.GetCount(), 2);  // only releases: unchanged
    EXPECT_EQ(releases.getLastKeyDown(), nullptr);
}

TEST(KeySequence, SetModifiersNestsTheKeysAroundTheSequence)
{
    WordNames words;
    TKeySequence seq;
    load(seq, "011041241211");  // Ctrl, A, A up, Ctrl up: modifiers are replaced
    seq.setModifiers(VModifier::Shift | VModifier::Ctrl);
    EXPECT_EQ(str(seq.ExportToString()), "KSQ10006010011041241211210");
    EXPECT_EQ(str(seq.getDisplayText()), "shift(control(A))");
    EXPECT_EQ(str(seq.getDisplayTextAsShortcut()), "shift+control+A");
    EXPECT_EQ(seq.getModifiers(1), 3u);
    seq.setModifiers(VModifier::RShift);
    EXPECT_EQ(str(seq.ExportToString()), "KSQ10004" "0A1" "041" "241" "2A1");
    EXPECT_EQ(seq.getModifiers(0), static_cast<uint32_t>(VModifier::RShift));
    EXPECT_EQ(seq.getModifiers(1), static_cast<uint32_t>(VModifier::Shift));
}

TEST(KeySequence, DisplayTextsShowNestingAndSequence)
{
    WordNames words;
    const struct {
        const char* codes;
        const char* display;
        const char* shortcut;
    } cases[] = {
        {"041241042242", "A B", "A B"},
        {"010041241210", "shift(A)", "shift+A"},
        {"010041241042242210", "shift(A B)", "shift+(A B)"},
        {"010011", "shift(control)", "shift+control"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        TKeySequence seq;
        load(seq, c.codes);
        EXPECT_EQ(str(seq.getDisplayText()), c.display) << c.codes;
        EXPECT_EQ(str(seq.getDisplayTextAsShortcut()), c.shortcut) << c.codes;
    }
    TKeySequence textSeq;
    for (uint32_t ch : {0x61u, 0x62u, 0x63u})
        textSeq.AddKeyEvent(text(ch));
    textSeq.AddKeyEvent(press(13));
    textSeq.AddKeyEvent(release(13));
    EXPECT_EQ(str(textSeq.getDisplayText()), "abc Return");
    EXPECT_EQ(str(textSeq.getDisplayTextAsShortcut()), "a b c Return");
    EXPECT_EQ(str(textSeq.toString(1, 3)), "a" + kDown + " *b" + kDown + " c" + kDown + " +Return" + kDown +
                                               " Return" + kUp);
}

TEST(KeySequence, FindsPressesReleasesAndPendingModifiers)
{
    TKeySequence seq;
    load(seq, "010041241");  // Shift down, A, A up: Shift is pending
    EXPECT_TRUE(seq.isModifierPending());
    EXPECT_EQ(seq.indexOfMatchingReleaseEvent(1, -1), 2);
    EXPECT_EQ(seq.indexOfMatchingReleaseEvent(1, 1), -1);
    EXPECT_EQ(seq.indexOfMatchingReleaseEvent(0, -1), -1);
    EXPECT_EQ(seq.indexOfMatchingReleaseEvent(2, -1), -3);
    EXPECT_EQ(seq.indexOfMatchingReleaseEvent(3, -1), -2);
    EXPECT_EQ(seq.indexOfMatchingReleaseEvent(-1, -1), -2);
    std::unique_ptr<TKeyEvent> a(press(65));
    EXPECT_TRUE(seq.isKeyDownAtIndex(*a, 1));
    EXPECT_FALSE(seq.isKeyDownAtIndex(*a, 2));
    EXPECT_FALSE(seq.isKeyDownAtIndex(*a, 0));
    EXPECT_FALSE(seq.isKeyDownAtIndex(*a, 99));
    seq.AddKeyEvent(release(16));
    EXPECT_FALSE(seq.isModifierPending());
    EXPECT_FALSE(seq.hasTextKeyEvents());
    seq.AddKeyEvent(text('z'));
    EXPECT_TRUE(seq.hasTextKeyEvents());
    EXPECT_EQ(seq.getLastKeyDown()->getTextChar(), static_cast<uint32_t>('z'));
}

TEST(KeySequence, RemoveRedundantModifiersDropsEmptyAndNeedlessModifiers)
{
    // The U.S. layout types "A" with Shift and "a" without.
    qxtest::resetAppleKeySim();
    auto build = [](std::initializer_list<TKeyEvent*> list) {
        auto seq = std::make_unique<TKeySequence>();
        for (TKeyEvent* e : list)
            seq->AddKeyEvent(e);
        return seq;
    };
    WordNames words;
    const char* shiftA = "shift(A)";
    auto s1 = build({press(16), release(16), press(65), release(65)});
    s1->removeRedundantModifiers();
    EXPECT_EQ(str(s1->ExportToString()), "KSQ10002041241");
    auto s2 = build({press(16), press(65), release(65), release(16)});
    s2->removeRedundantModifiers();
    EXPECT_EQ(str(s2->getDisplayText()), shiftA);
    auto s3 = build({press(16), text('A'), release(16)});
    s3->removeRedundantModifiers();
    EXPECT_EQ(s3->GetCount(), 1);
    EXPECT_EQ(str(s3->getDisplayText()), "A");
    auto s4 = build({press(17), text('A'), release(17)});
    s4->removeRedundantModifiers();
    EXPECT_EQ(s4->GetCount(), 3);
    auto s5 = build({press(16), press(17), text('A'), release(17), release(16)});
    s5->removeRedundantModifiers();
    EXPECT_EQ(str(s5->getDisplayText()), "control(A)");
    EXPECT_EQ(s5->GetCount(), 3);  // Ctrl down, A, Ctrl up
}

TEST(KeySequence, XmlFormKeepsEventsAndTargetWindow)
{
    TKeySequence seq;
    load(seq, "010041241210");
    seq.AddKeyEvent(text(0x20AC));
    seq.setWindowsTargetWindow(VString("Editor"));
    Vesk::VXmlElement root(VString("Action"));
    seq.xmlSave(&root, VString("Keys"));
    ASSERT_NE(root.getChildByName("Keys"), nullptr);
    EXPECT_EQ(root.getChildByName("Keys")->getNumChildElements(), 6);

    TKeySequence back;
    Vesk::ErrorMessageCollector errors;
    ASSERT_TRUE(back.xmlLoad(&root, &errors, VString("Keys")));
    EXPECT_FALSE(errors.hasErrors());
    EXPECT_EQ(str(back.ExportToString()), str(seq.ExportToString()));
    EXPECT_EQ(str(back.getDisplayText()), str(seq.getDisplayText()));
    EXPECT_EQ(str(back.getWindowsTargetWindow()), "Editor");
    EXPECT_TRUE(back.isInjected());
    EXPECT_FALSE(back.xmlLoad(&root, &errors, VString("Missing")));

    // Bad keys are skipped with their messages; other children are ignored; names any case.
    Vesk::XmlDocument doc;
    doc.setInputText(VString("<Keys><key VK=\"65\"/><Key VK=\"300\"/><Other/><KEY Scan=\"48\"/></Keys>"));
    std::unique_ptr<Vesk::VXmlElement> element(doc.getDocumentElement());
    ASSERT_NE(element, nullptr);
    ASSERT_TRUE(back.xmlLoad(element.get(), &errors));
    EXPECT_EQ(str(back.ExportToString()), "KSQ10002041430");
    EXPECT_EQ(str(errors.getText()), "ERROR: Virtual Key Code out of bounds: 300.\n");
    EXPECT_FALSE(back.isInjected());
}

TEST(KeySequence, CloneAndAssignCopyEverything)
{
    TKeySequence seq;
    load(seq, "010041241210");
    seq.setWindowsTargetWindow(VString("W"));
    seq.setOnlyOneChar(1, 0);
    std::unique_ptr<TKeySequence> copy(seq.Clone());
    EXPECT_EQ(copy->getStoredCount(), 4);
    EXPECT_EQ(copy->isOnlyOneChar(), 1);
    EXPECT_EQ(str(copy->getWindowsTargetWindow()), "W");
    EXPECT_EQ(str(copy->ExportToString()), str(seq.ExportToString()));
    seq.Clear();
    EXPECT_EQ(seq.getStoredCount(), 0);
    EXPECT_FALSE(seq.isInjected());
    EXPECT_EQ(copy->getStoredCount(), 4);
}

TEST_F(KeySequenceTyping, ExecutesKeysAndReleasesWhatIsLeftDown)
{
    TKeySequence seq;
    load(seq, "011041241");  // Ctrl down, A, A up: no Ctrl release
    EXPECT_TRUE(seq.Execute(0));
    EXPECT_EQ(postedEvents(), (Strings{"flags 40101", "down 0", "up 0", "flags 100"}));
    EXPECT_EQ(KeySimManager::instance()->getHeldModifiers(VString()), 0u);
}

TEST_F(KeySequenceTyping, TypesTextWithTheModifiersItsLayoutNeeds)
{
    TKeySequence seq;
    for (uint32_t ch : {0x61u, 0x41u, 0x21u, 0x20ACu})
        seq.AddKeyEvent(text(ch));
    EXPECT_TRUE(seq.Execute(0));
    EXPECT_EQ(postedEvents(), (Strings{"down 0", "up 0",                                          // a
                                       "flags 20102", "down 0", "up 0", "flags 100",              // A
                                       "flags 20102", "down 18", "up 18", "flags 100",            // !
                                       "flags 20102", "flags a0122", "down 19", "up 19", "flags 80120",
                                       "flags 100"}));                                            // euro
}

TEST_F(KeySequenceTyping, TextTypedWithAModifierAlreadyHeldLeavesItHeld)
{
    ASSERT_TRUE(KeySimManager::instance()->sendKeyEvent(16, 0x2A, 0, KSP_VK, 0, VString(), 0));
    TKeySequence seq;
    seq.AddKeyEvent(text('A'));
    EXPECT_TRUE(seq.Execute(0));
    EXPECT_EQ(postedEvents(), (Strings{"flags 20102", "down 0", "up 0"}));
    EXPECT_TRUE(KeySimManager::instance()->isShiftDown(VString()));
}

TEST_F(KeySequenceTyping, ACharacterTheLayoutLacksIsReportedAndSkipped)
{
    Warnings warnings;
    TKeySequence seq;
    seq.AddKeyEvent(text(0x4E2D));
    seq.AddKeyEvent(text('b'));
    EXPECT_FALSE(seq.Execute(0));
    EXPECT_EQ(warnings.lines, Strings{"1:current keyboard does not have a key for emulation of: '\xE4\xB8\xAD'"});
    EXPECT_EQ(postedEvents(), (Strings{"down 11", "up 11"}));
}

TEST_F(KeySequenceTyping, RefusedKeysMakeTheResultFalseButTheRestIsTyped)
{
    TKeySequence seq;
    load(seq, "4FF041241");  // a scan code without a key, then A
    EXPECT_FALSE(seq.Execute(0));
    EXPECT_EQ(postedEvents(), (Strings{"down 0", "up 0"}));
    TKeySequence injected;
    load(injected, "041241");
    injected.setWindowsTargetWindow(VString("Target"));
    EXPECT_FALSE(injected.Execute(0));
    EXPECT_TRUE(TKeySequence().Execute(0));
}

TEST_F(KeySequenceTyping, FirstDownAndUpHoldTheFirstKey)
{
    TKeySequence seq;
    load(seq, "010041241210");
    EXPECT_TRUE(seq.ExecuteFirstDown(0));
    EXPECT_TRUE(AppleKeySimManager::ainstance()->isEventTapStarted());  // a held modifier
    EXPECT_TRUE(seq.ExecuteFirstUp(0));
    EXPECT_EQ(postedEvents(), (Strings{"flags 20102", "flags 100"}));
    EXPECT_FALSE(TKeySequence().ExecuteFirstDown(0));
}
