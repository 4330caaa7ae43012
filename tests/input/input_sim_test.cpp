#include "input/input_sim.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/vxml.h"
#include "system/errormessages.h"

using namespace Tr;
using Vesk::VString;

namespace {

const std::string kDown = "\xE2\x86\x93";
const std::string kUp = "\xE2\x86\x91";

std::string str(const VString& s) { return s.c_str(); }

// Modifier names in words for the test, back to the table's names afterwards is not possible
// (the table keeps the last choice), so every test that reads them sets the mode it needs.
struct WordNames {
    WordNames() { VVirtualKeys::setUseIconsForModifierNames(0); }
};

}  // namespace

TEST(KeySimQueue, ClearingDropsEveryWaitingKeyEvent)
{
    Tr::KeySimManager* keys = Tr::KeySimManager::instance();
    ASSERT_NE(keys, nullptr);
    EXPECT_TRUE(Tr::KeySimManager::isInstanceAllocated());
    EXPECT_EQ(Tr::KeySimManager::instance(), keys);
    keys->clearQueue();
    keys->queueForTesting(65, 60000);
    keys->queueForTesting(66, 120000);
    EXPECT_EQ(keys->getQueue().getCount(), 2);
    keys->clearQueue();
    EXPECT_EQ(keys->getQueue().getCount(), 0);
    keys->clearQueue();
    EXPECT_EQ(keys->getQueue().getCount(), 0);
}

TEST(KeyTable, RowsHoldTheirScanCodesFlagsAndNames)
{
    const struct {
        int vk;
        int scan, ext;
        const char* name;
    } rows[] = {
        {3, 0, 0, "Cancel"},     {13, 0x1C, 0, "Return"},    {33, 0x49, 1, "Page Up"},  {65, 0x1E, 0, "A"},
        {111, 0x35, 1, "Num /"}, {135, 0x87, 0, "F24"},      {144, 0x45, 1, "Num Lock"}, {147, 0, 0, "Fn"},
        {183, 0x21, 1, "Start App 2"}, {192, 0x29, 0, "`"},  {220, 0x2B, 0, "\\"},      {222, 0x28, 0, "'"},
        {226, 0x56, 0, "<"},     {249, 0x5D, 0, "Erase EOF"}, {254, 0, 0, "Clear"},    {256, 0x1C, 1, "Num Enter"},
    };
    for (const auto& row : rows) {
        int32_t ext = -1;
        EXPECT_EQ(VVirtualKeys::mapVKtoScanCode(row.vk, &ext), row.scan) << row.vk;
        EXPECT_EQ(ext, row.ext) << row.vk;
        EXPECT_EQ(VVirtualKeys::IsExtendedBitSetForWinVK(row.vk), row.ext) << row.vk;
        EXPECT_STREQ(VVirtualKeys::GetVKKeyNameText(row.vk), row.name) << row.vk;
    }
    // Row 238 has a scan code but no name; row 256 holds VK 13.
    EXPECT_EQ(VVirtualKeys::mapVKtoScanCode(238, nullptr), 0x5A);
    EXPECT_EQ(VVirtualKeys::GetVKKeyNameText(238), nullptr);
    EXPECT_EQ(VVirtualKeys::getKeyTableEntry(256)->virtualKey, 13);
    EXPECT_EQ(VVirtualKeys::getKeyTableEntry(7)->virtualKey, 7);
    EXPECT_EQ(VVirtualKeys::getKeyTableEntry(257), nullptr);
    EXPECT_EQ(VVirtualKeys::GetVKKeyNameText(257), nullptr);
    EXPECT_EQ(VVirtualKeys::mapVKtoScanCode(257, nullptr), 0);
}

TEST(KeyTable, ScanCodesMapToTheFirstRowInVirtualKeyOrder)
{
    const struct {
        int scan, ext, vk;
    } cases[] = {
        {0x2A, 0, 16},  // not 160
        {0x1D, 0, 17},  {0x1D, 1, 163}, {0x38, 0, 18}, {0x38, 1, 165},
        {0x52, 0, 96},  {0x52, 1, 45},  {0x1C, 1, 13},  // row 256 holds VK 13
        {0x1E, 0, 65},  {0x1E, 1, 0},   {0, 0, 0},      {256, 0, 0}, {0x5A, 0, 238},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VVirtualKeys::mapScanCodeToVK(c.scan, c.ext), c.vk) << c.scan << " " << c.ext;
    EXPECT_EQ(VVirtualKeys::getKeyTableIndexByWinScanCode(0x1C, 1), 256);
    EXPECT_EQ(VVirtualKeys::getKeyTableIndexByWinScanCode(0x99, 0), -1);
    const TKeyTableEntry* row = nullptr;
    EXPECT_TRUE(VVirtualKeys::getKeyTableEntryByWinScanCode(0x4B, 1, &row));
    EXPECT_EQ(row->virtualKey, 37);
    EXPECT_FALSE(VVirtualKeys::getKeyTableEntryByWinVK(300, &row));
    EXPECT_STREQ(VVirtualKeys::GetScanCodeKeyNameText(0x4B, 1), "Left");
    EXPECT_STREQ(VVirtualKeys::GetScanCodeKeyNameText(0x4B, 0), "Num 4");
    EXPECT_EQ(VVirtualKeys::GetScanCodeKeyNameText(0x5A, 0), nullptr);

    uint16_t vk = 0, scan = 0;
    int32_t ext = 0;
    EXPECT_TRUE(VVirtualKeys::FixUpCustomVKCode(256, &vk, &scan, &ext));
    EXPECT_EQ(vk, 13);
    EXPECT_EQ(scan, 0x1C);
    EXPECT_EQ(ext, 1);
    EXPECT_FALSE(VVirtualKeys::FixUpCustomVKCode(13, &vk, nullptr, nullptr));
}

TEST(KeyTable, ModifierNamesSwitchBetweenSymbolsAndWords)
{
    VVirtualKeys::setUseIconsForModifierNames(1);
    EXPECT_EQ(VVirtualKeys::usingIconsForModifiers, 1);
    EXPECT_STREQ(VVirtualKeys::GetVKKeyNameText(16), "\xE2\x87\xA7");
    EXPECT_STREQ(VVirtualKeys::GetVKKeyNameText(163), "R\xE2\x8C\x83");
    EXPECT_STREQ(VVirtualKeys::GetVKKeyNameText(92), "R\xE2\x8C\x98");
    EXPECT_EQ(str(VModifier::modifiersToShortcut(3)), "\xE2\x87\xA7\xE2\x8C\x83");
    VVirtualKeys::setUseIconsForModifierNames(0);
    EXPECT_STREQ(VVirtualKeys::GetVKKeyNameText(16), "shift");
    EXPECT_STREQ(VVirtualKeys::GetVKKeyNameText(164), "left option");
    EXPECT_STREQ(VVirtualKeys::GetVKKeyNameText(91), "command");
    EXPECT_EQ(str(VModifier::modifiersToShortcut(3)), "shift+control");
    // Rows outside the eleven keep their names.
    EXPECT_STREQ(VVirtualKeys::GetVKKeyNameText(147), "Fn");
}

TEST(KeyData, ClassifiesModifierKeys)
{
    const struct {
        int vk;
        bool shift, ctrl, alt, windows, fn;
    } cases[] = {
        {16, 1, 0, 0, 0, 0}, {161, 1, 0, 0, 0, 0}, {162, 0, 1, 0, 0, 0}, {165, 0, 0, 1, 0, 0},
        {92, 0, 0, 0, 1, 0}, {147, 0, 0, 0, 0, 1}, {65, 0, 0, 0, 0, 0},  {20, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        TKeyData key;
        key.virtualKey = static_cast<uint16_t>(c.vk);
        EXPECT_EQ(key.isShift(), c.shift) << c.vk;
        EXPECT_EQ(key.isCtrl(), c.ctrl) << c.vk;
        EXPECT_EQ(key.isAlt(), c.alt) << c.vk;
        EXPECT_EQ(key.isWindows(), c.windows) << c.vk;
        EXPECT_EQ(key.isFn(), c.fn) << c.vk;
        EXPECT_EQ(key.isModifier(), c.shift || c.ctrl || c.alt || c.windows || c.fn) << c.vk;
    }
}

TEST(KeyData, ComparesCodesAndFlagsButNotTheCharacter)
{
    TKeyData a;
    a.virtualKey = 65;
    a.scanCode = 0x1E;
    a.down = 1;
    a.setUniChar(static_cast<uint32_t>('a'));
    TKeyData b = a;
    b.setUniChar(static_cast<uint16_t>('A'));
    EXPECT_TRUE(a.equals(b));
    b.repeat = 1;
    EXPECT_FALSE(a.equals(b));
    b = a;
    b.extended = 1;
    EXPECT_FALSE(a.equals(b));
    b.invalidate();
    EXPECT_EQ(b.virtualKey, 0xFFFF);
    EXPECT_EQ(b.getUniChar(), 0u);
    EXPECT_EQ(b.scanCode, 0x1E);

    TKeyData enter;
    enter.virtualKey = 256;
    EXPECT_TRUE(enter.fixUpCustomVKCode());
    EXPECT_EQ(enter.scanCode, 0x1C);
    EXPECT_EQ(enter.extended, 1);
    EXPECT_FALSE(a.fixUpCustomVKCode());
}

TEST(KeyData, TextFormsNameTheKey)
{
    WordNames words;
    const struct {
        int vk, scan, ext, down, repeat;
        std::string display, debug;
    } cases[] = {
        {65, 0x1E, 0, 1, 0, "A" + kDown, "KeyData: 'A' VK=65  Scan=30 press"},
        {7, 0, 0, 0, 0, "VK7" + kUp, "KeyData: '' VK=7  Scan=0 release"},
        {0, 0x4B, 1, 1, 1, "Left" + kDown, "KeyData: '' VK=0  Scan=75 (repeat)X press"},
        {255, 0x77, 1, 0, 0, "Scan119X" + kUp, "KeyData: '' VK=255  Scan=119X release"},
    };
    for (const auto& c : cases) {
        TKeyData key;
        key.virtualKey = static_cast<uint16_t>(c.vk);
        key.scanCode = static_cast<uint16_t>(c.scan);
        key.extended = c.ext;
        key.down = c.down;
        key.repeat = c.repeat;
        EXPECT_EQ(str(key.toString(1)), c.display);
        EXPECT_EQ(str(key.toString(0)), c.debug);
    }
}

TEST(KeyEvent, CapturedKeysBecomeEventsOfTheRightKind)
{
    TKeyData key;
    key.virtualKey = 0;
    key.scanCode = 0x1E;
    key.down = 1;
    TKeyEvent byScan(key);
    EXPECT_EQ(byScan.getKeyPriority(), KSP_SCANCODE);
    EXPECT_EQ(byScan.getVK(), 65);
    EXPECT_EQ(str(byScan.GetDisplayText()), "A");
    EXPECT_FALSE(byScan.isRelease());

    key.virtualKey = 66;
    key.scanCode = 0x30;
    key.down = 0;
    TKeyEvent captured(key);
    EXPECT_EQ(captured.getKeyPriority(), KSP_CAPTURED);
    EXPECT_TRUE(captured.isRelease());
    EXPECT_EQ(str(captured.toString(1)), "B" + kUp);
}

TEST(KeyEvent, InitNormalisesCodesKindAndDisplayText)
{
    WordNames words;
    const struct {
        int vk, scan, ext, kind;
        int wantVK, wantScan, wantExt, wantKind;
        const char* display;
    } cases[] = {
        {13, 0x1C, 1, KSP_VK, 256, 0x1C, 1, KSP_SCANCODE, "Num Enter"},   // keypad Enter by its codes
        {256, 0, 0, KSP_VK, 256, 0x1C, 1, KSP_SCANCODE, "Num Enter"},     // custom code fixed up
        {37, 0, 0, KSP_VK, 37, 0x4B, 1, KSP_VK, "Left"},                  // codes from the table
        {255, 0x4B, 1, KSP_SCANCODE, 37, 0x4B, 1, KSP_SCANCODE, "Left"},  // VK 255 means none
        {0, 0x99, 0, KSP_SCANCODE, 0, 0x99, 0, KSP_SCANCODE, "[scan 153]"},
        {7, 0, 0, KSP_VK, 7, 0, 0, KSP_VK, "[VK 7]"},
        {238, 0, 0, KSP_VK, 238, 0x5A, 0, KSP_VK, "[VK 238]"},  // a scan code without a name
        {257, 0, 0, KSP_VK, 0, 0, 0, KSP_VK, "[scan 0]"},       // past the table: no key
        {260, 0x1E, 0, KSP_VK, 65, 0x1E, 0, KSP_VK, "A"},       // past the table: the scan code's key
    };
    for (const auto& c : cases) {
        TKeyEvent e(static_cast<uint16_t>(c.vk), static_cast<uint16_t>(c.scan), c.ext, 0,
                    static_cast<KeySimPriority>(c.kind));
        EXPECT_EQ(e.getVK(), c.wantVK) << c.vk;
        EXPECT_EQ(e.GetScanCode(), c.wantScan) << c.vk;
        EXPECT_EQ(e.isExtended(), c.wantExt) << c.vk;
        EXPECT_EQ(e.getKeyPriority(), c.wantKind) << c.vk;
        EXPECT_EQ(str(e.GetDisplayText()), c.display) << c.vk;
    }
}

TEST(KeyEvent, HexFormRoundTrips)
{
    const struct {
        int vk, scan, ext, release, kind;
        const char* hex;
    } cases[] = {
        {65, 0, 0, 0, KSP_VK, "041"},   {65, 0, 0, 1, KSP_VK, "241"},     {13, 0x1C, 1, 0, KSP_VK, "51C"},
        {37, 0, 0, 0, KSP_VK, "125"},   {0, 0x4B, 1, 1, KSP_SCANCODE, "74B"}, {0, 0x99, 0, 0, KSP_SCANCODE, "499"},
    };
    for (const auto& c : cases) {
        TKeyEvent e(static_cast<uint16_t>(c.vk), static_cast<uint16_t>(c.scan), c.ext, c.release,
                    static_cast<KeySimPriority>(c.kind));
        EXPECT_EQ(str(e.EncodeToHex()), c.hex);
        VString text = VString(c.hex) + "rest";
        TKeyEvent back(text);
        EXPECT_EQ(str(text), "rest");
        EXPECT_TRUE(back.Equals(e)) << c.hex;
        EXPECT_EQ(back.isRelease(), c.release) << c.hex;
        EXPECT_EQ(str(back.EncodeToHex()), c.hex);
    }
    // Lower-case digits read; a character that is no digit gives no key; a blank ends early.
    VString lower("51c");
    EXPECT_EQ(TKeyEvent(lower).getVK(), 256);
    VString bad("0G1");
    TKeyEvent none(bad);
    EXPECT_EQ(none.getVK(), 0);
    EXPECT_EQ(none.GetScanCode(), 0);
    VString shortText("41 ");
    EXPECT_EQ(TKeyEvent(shortText).getVK(), 0x41);
}

TEST(KeyEvent, XmlFormRoundTripsAndRefusesKeysOutsideTheTable)
{
    const struct {
        const char* xml;
        const char* error;  // null: loads
    } cases[] = {
        {"<Key VK=\"65\"/>", nullptr},
        {"<Key Release=\"Y\" Ext=\"Y\" Scan=\"75\"/>", nullptr},
        {"<Key Char=\"a\"/>", nullptr},
        {"<Key Unicode=\"8364\"/>", nullptr},
        {"<Key VK=\"257\"/>", "ERROR: Virtual Key Code out of bounds: 257.\n"},
        {"<Key VK=\"260\"/>", "ERROR: Virtual Key Code out of bounds: 260.\n"},
        {"<Key VK=\"300\"/>", "ERROR: Virtual Key Code out of bounds: 300.\n"},
        {"<Key VK=\"-1\"/>", "ERROR: Virtual Key Code out of bounds: -1.\n"},
        {"<Key Scan=\"256\"/>", "ERROR: Key scan code out of bounds: 256.\n"},
        {"<Key Release=\"Y\"/>",
         "ERROR: Corrupt key action: either scan code or virtual key code must be specified.\n"},
    };
    for (const auto& c : cases) {
        Vesk::XmlDocument doc;
        doc.setInputText(VString(c.xml));
        std::unique_ptr<Vesk::VXmlElement> element(doc.getDocumentElement());
        ASSERT_NE(element, nullptr) << c.xml;
        Vesk::ErrorMessageCollector errors;
        std::unique_ptr<TKeyEvent> event(TKeyEvent::createFromXML(element.get(), &errors));
        if (c.error) {
            EXPECT_EQ(event, nullptr) << c.xml;
            EXPECT_EQ(str(errors.getText()), c.error);
            continue;
        }
        ASSERT_NE(event, nullptr) << c.xml;
        EXPECT_FALSE(errors.hasErrors());
        Vesk::VXmlElement parent(VString("P"));
        event->xmlSave(&parent);
        ASSERT_EQ(parent.getNumChildElements(), 1);
        Vesk::VXmlElement* saved = parent.getChildElement(0);
        EXPECT_TRUE(saved->isEquivalentTo(element.get(), true)) << c.xml;
    }
}

TEST(KeyEvent, XmlSavesNothingForEventsWithoutAKey)
{
    Vesk::VXmlElement parent(VString("P"));
    TKeyEvent none(static_cast<uint16_t>(0), 0, 0, 0, KSP_VK);
    none.xmlSave(&parent);
    std::unique_ptr<TKeyEvent> native(TKeyEvent::createFromNativeVK(12, 0, VString("q")));
    native->xmlSave(&parent);
    TKeyEvent emptyText;
    emptyText.setKeyPriority(KSP_TEXT);
    emptyText.xmlSave(&parent);
    EXPECT_EQ(parent.getNumChildElements(), 0);
}

TEST(KeyEvent, MatchesCapturedKeys)
{
    auto captured = [](int vk, int scan, int ext) {
        TKeyData key;
        key.virtualKey = static_cast<uint16_t>(vk);
        key.scanCode = static_cast<uint16_t>(scan);
        key.extended = ext;
        key.down = 1;
        return key;
    };
    const struct {
        int vk, scan, ext, kind;
        int capVK, capScan, capExt;
        bool match;
    } cases[] = {
        {160, 0, 0, KSP_VK, 160, 0, 0, true},  {160, 0, 0, KSP_VK, 16, 0, 0, true},
        {160, 0, 0, KSP_VK, 161, 0, 0, false}, {16, 0, 0, KSP_VK, 161, 0, 0, false},
        {17, 0, 0, KSP_VK, 162, 0, 0, true},   {164, 0, 0, KSP_VK, 18, 0, 0, true},
        {65, 0, 0, KSP_VK, 65, 0, 0, true},    {65, 0, 0, KSP_VK, 66, 0x1E, 0, false},
        {256, 0, 0, KSP_VK, 13, 0x1C, 1, true}, {256, 0, 0, KSP_VK, 13, 0x1C, 0, false},
        {0, 0x99, 0, KSP_SCANCODE, 0, 0x99, 0, true},
        // An event naming no key matches nothing, not even keys captured without a scan code.
        {0, 0, 0, KSP_VK, 65, 0, 0, false},    {300, 0, 0, KSP_VK, 65, 0, 0, false},
    };
    for (const auto& c : cases) {
        TKeyEvent e(static_cast<uint16_t>(c.vk), static_cast<uint16_t>(c.scan), c.ext, 0,
                    static_cast<KeySimPriority>(c.kind));
        EXPECT_EQ(e.KeyEquals(captured(c.capVK, c.capScan, c.capExt)), c.match) << c.vk << " vs " << c.capVK;
    }
}

TEST(KeyEvent, NativeCodesMatchCapturedKeysThroughThePlatformTable)
{
    // Native code 0 is the A key of a U.S. keyboard; the captured A arrives as VK 65.
    std::unique_ptr<TKeyEvent> nativeA(TKeyEvent::createFromNativeVK(0, 0, VString("a")));
    TKeyData a;
    a.virtualKey = 65;
    a.down = 1;
    EXPECT_TRUE(nativeA->KeyEquals(a));
    // Compared without the table, native code 65 (the keypad's decimal point) would be an A.
    std::unique_ptr<TKeyEvent> native65(TKeyEvent::createFromNativeVK(65, 0, VString()));
    EXPECT_FALSE(native65->KeyEquals(a));
    TKeyData decimal;
    decimal.virtualKey = 110;
    decimal.down = 1;
    EXPECT_TRUE(native65->KeyEquals(decimal));
    // A text event matches the key that types its character.
    TKeyEvent textA(static_cast<uint32_t>('a'));
    EXPECT_TRUE(textA.KeyEquals(a));
    TKeyData b;
    b.virtualKey = 66;
    EXPECT_FALSE(textA.KeyEquals(b));
}

TEST(KeyEvent, EqualityFollowsTheKindOfTheEventAsked)
{
    TKeyEvent a1(65, 0, 0, 0, KSP_VK);
    TKeyEvent a2(65, 0, 0, 1, KSP_VK);
    TKeyEvent scanA(0, 0x1E, 0, 0, KSP_SCANCODE);
    TKeyEvent textA(static_cast<uint32_t>('a'));
    TKeyEvent textA2(static_cast<uint32_t>('a'));
    TKeyEvent textB(static_cast<uint32_t>('b'));
    EXPECT_TRUE(a1.Equals(a2));
    EXPECT_TRUE(a1.Equals(scanA));  // VK 65 against the scan code's VK
    EXPECT_TRUE(textA.Equals(textA2));
    EXPECT_FALSE(textA.Equals(textB));
    TKeyEvent enter(256, 0, 0, 0, KSP_VK);
    TKeyEvent ret(13, 0, 0, 0, KSP_VK);
    EXPECT_FALSE(enter.Equals(ret));  // 0x1C extended against 0x1C
}

TEST(KeyEvent, DebugTextsByKind)
{
    WordNames words;
    TKeyEvent left(37, 0, 0, 1, KSP_VK);
    EXPECT_EQ(str(left.toString(0)), "KeyEvent: 'Left' VK=37  Scan=75  UseScanCode=0  Extended  Release");
    std::unique_ptr<TKeyEvent> native(TKeyEvent::createFromNativeVK(12, 0, VString("q")));
    EXPECT_EQ(str(native->toString(0)), "KeyEvent: 'q' nativeVK=12 Press");
    std::unique_ptr<TKeyEvent> unnamed(TKeyEvent::createFromNativeVK(12, 1, VString()));
    EXPECT_EQ(str(unnamed->toString(0)), "KeyEvent: nativeVK=12 Release");
    TKeyEvent euro(static_cast<uint32_t>(0x20AC));
    EXPECT_EQ(str(euro.toString(0)), "KeyEvent: unicode=8364");
    TKeyEvent x(static_cast<uint32_t>('x'));
    EXPECT_EQ(str(x.toString(0)), "KeyEvent: char='x'");
    EXPECT_EQ(str(x.toString(1)), "x" + kDown);
}

TEST(KeyEvent, SwapsWindowsAndControlKeys)
{
    const struct {
        int vk, want;
        bool changed;
    } cases[] = {{17, 91, true}, {162, 91, true}, {91, 17, true}, {92, 163, true}, {163, 92, true}, {65, 65, false}};
    for (const auto& c : cases) {
        TKeyEvent e(static_cast<uint16_t>(c.vk), 0, 0, 0, KSP_VK);
        EXPECT_EQ(e.swapWindowsForControlKeys(), c.changed) << c.vk;
        EXPECT_EQ(e.getVK(), c.want) << c.vk;
        int32_t ext = 0;
        EXPECT_EQ(e.GetScanCode(), VVirtualKeys::mapVKtoScanCode(c.want, &ext)) << c.vk;
    }
}

TEST(Modifier, MapsBitsAndKeys)
{
    const struct {
        int vk;
        uint32_t bit;
    } pairs[] = {{16, 1}, {17, 2}, {18, 4}, {91, 8}, {147, 32}, {161, 64}, {163, 128},
                 {165, 256}, {92, 512}, {160, 1024}, {162, 2048}, {164, 4096}};
    for (const auto& p : pairs) {
        EXPECT_EQ(VModifier::vkToModifier(p.vk), p.bit);
        EXPECT_EQ(VModifier::modifierToVK(p.bit), p.vk);
    }
    EXPECT_EQ(VModifier::modifierToVK(8192), 91);
    EXPECT_EQ(VModifier::modifierToVK(16), 0);
    EXPECT_EQ(VModifier::modifierToVK(3), 0);
    EXPECT_EQ(VModifier::vkToModifier(65), 0u);
}

TEST(Modifier, TextsListTheSetInBitOrder)
{
    WordNames words;
    EXPECT_EQ(str(VModifier::modifiersToString(0)), "(no modifiers)");
    EXPECT_EQ(str(VModifier::modifiersToString(1 | 8 | 1024)), "shift command left shift");
    EXPECT_EQ(str(VModifier::modifierToString(8192)), "command");
    EXPECT_EQ(str(VModifier::modifierToString(0)), "");
    EXPECT_EQ(str(VModifier::modifiersToShortcut(2 | 4)), "control+option");
}

TEST(Modifier, MatchTreatsGenericKeysAsEitherSide)
{
    const struct {
        uint32_t a, b;
        bool match;
    } cases[] = {
        {1, 1024, true},   {64, 1024, false}, {1 | 64, 1024, true}, {8, 512, true},  {8192, 0, true},
        {2, 128, true},    {128, 2048, false}, {4, 4096 | 256, true}, {1, 2, false},   {0, 0, true},
        {1 | 2, 1024 | 2048, true}, {1024 | 2, 64 | 2, false}, {32, 32, true}, {32, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VModifier::match(c.a, c.b), c.match) << c.a << " " << c.b;
        EXPECT_EQ(VModifier::match(c.b, c.a), c.match) << c.b << " " << c.a;
    }
}
