#include "input/input_sim.h"

#include <atomic>
#include <cstring>

#include "base/vxml.h"
#include "input/input_sim_osx.h"
#include "system/errormessages.h"

namespace Tr {

using Vesk::VString;

namespace {

struct KeyRow {
    int index;
    uint16_t scanCode;
    int32_t extended;
    const char* name;
};

// The keys with a scan code or a name, by virtual-key code; every other row is empty.
constexpr KeyRow kKeyRows[] = {
    {3, 0, 0, "Cancel"}, {8, 0x0E, 0, "Backspace"}, {9, 0x0F, 0, "Tab"}, {12, 0, 0, "clear"},
    {13, 0x1C, 0, "Return"}, {16, 0x2A, 0, "Shift"}, {17, 0x1D, 0, "Ctrl"}, {18, 0x38, 0, "Option"},
    {19, 0x45, 0, "Pause"}, {20, 0x3A, 0, "Caps Lock"}, {21, 0, 0, "Kana"}, {23, 0, 0, "Junja"},
    {24, 0, 0, "Final"}, {25, 0, 0, "Kanji"}, {27, 0x01, 0, "Esc"}, {28, 0, 0, "Convert"},
    {29, 0, 0, "Non Convert"}, {30, 0, 0, "Accept"}, {31, 0, 0, "Mode Change"}, {32, 0x39, 0, "Space"},
    {33, 0x49, 1, "Page Up"}, {34, 0x51, 1, "Page Down"}, {35, 0x4F, 1, "End"}, {36, 0x47, 1, "Home"},
    {37, 0x4B, 1, "Left"}, {38, 0x48, 1, "Up"}, {39, 0x4D, 1, "Right"}, {40, 0x50, 1, "Down"},
    {41, 0, 0, "Select"}, {42, 0, 0, "Print"}, {43, 0, 0, "Execute"}, {44, 0x37, 1, "Snapshot"},
    {45, 0x52, 1, "Insert"}, {46, 0x53, 1, "Delete"}, {47, 0, 0, "Help"},
    {48, 0x0B, 0, "0"}, {49, 0x02, 0, "1"}, {50, 0x03, 0, "2"}, {51, 0x04, 0, "3"}, {52, 0x05, 0, "4"},
    {53, 0x06, 0, "5"}, {54, 0x07, 0, "6"}, {55, 0x08, 0, "7"}, {56, 0x09, 0, "8"}, {57, 0x0A, 0, "9"},
    {65, 0x1E, 0, "A"}, {66, 0x30, 0, "B"}, {67, 0x2E, 0, "C"}, {68, 0x20, 0, "D"}, {69, 0x12, 0, "E"},
    {70, 0x21, 0, "F"}, {71, 0x22, 0, "G"}, {72, 0x23, 0, "H"}, {73, 0x17, 0, "I"}, {74, 0x24, 0, "J"},
    {75, 0x25, 0, "K"}, {76, 0x26, 0, "L"}, {77, 0x32, 0, "M"}, {78, 0x31, 0, "N"}, {79, 0x18, 0, "O"},
    {80, 0x19, 0, "P"}, {81, 0x10, 0, "Q"}, {82, 0x13, 0, "R"}, {83, 0x1F, 0, "S"}, {84, 0x14, 0, "T"},
    {85, 0x16, 0, "U"}, {86, 0x2F, 0, "V"}, {87, 0x11, 0, "W"}, {88, 0x2D, 0, "X"}, {89, 0x15, 0, "Y"},
    {90, 0x2C, 0, "Z"}, {91, 0x5B, 1, "Command"}, {92, 0x5C, 1, "Right Command"}, {93, 0x5D, 1, "Apps"},
    {94, 0x5E, 1, "Power"}, {95, 0x5F, 1, "Sleep"},
    {96, 0x52, 0, "Num 0"}, {97, 0x4F, 0, "Num 1"}, {98, 0x50, 0, "Num 2"}, {99, 0x51, 0, "Num 3"},
    {100, 0x4B, 0, "Num 4"}, {101, 0x4C, 0, "Num 5"}, {102, 0x4D, 0, "Num 6"}, {103, 0x47, 0, "Num 7"},
    {104, 0x48, 0, "Num 8"}, {105, 0x49, 0, "Num 9"}, {106, 0x37, 0, "Num *"}, {107, 0x4E, 0, "Num +"},
    {108, 0, 0, "Separator"}, {109, 0x4A, 0, "Num -"}, {110, 0x53, 0, "Num ."}, {111, 0x35, 1, "Num /"},
    {112, 0x3B, 0, "F1"}, {113, 0x3C, 0, "F2"}, {114, 0x3D, 0, "F3"}, {115, 0x3E, 0, "F4"},
    {116, 0x3F, 0, "F5"}, {117, 0x40, 0, "F6"}, {118, 0x41, 0, "F7"}, {119, 0x42, 0, "F8"},
    {120, 0x43, 0, "F9"}, {121, 0x44, 0, "F10"}, {122, 0x57, 0, "F11"}, {123, 0x58, 0, "F12"},
    {124, 0x7C, 0, "F13"}, {125, 0x7D, 0, "F14"}, {126, 0x7E, 0, "F15"}, {127, 0x7F, 0, "F16"},
    {128, 0x80, 0, "F17"}, {129, 0x81, 0, "F18"}, {130, 0x82, 0, "F19"}, {131, 0x83, 0, "F20"},
    {132, 0x84, 0, "F21"}, {133, 0x85, 0, "F22"}, {134, 0x86, 0, "F23"}, {135, 0x87, 0, "F24"},
    {144, 0x45, 1, "Num Lock"}, {145, 0x46, 0, "Scroll Lock"}, {146, 0, 0, "Num ="}, {147, 0, 0, "Fn"},
    {160, 0x2A, 0, "Left Shift"}, {161, 0x36, 0, "Right Shift"}, {162, 0x1D, 0, "Left Ctrl"},
    {163, 0x1D, 1, "Right Ctrl"}, {164, 0x38, 0, "Left Option"}, {165, 0x38, 1, "Right Option"},
    {166, 0x6A, 1, "Browser Back"}, {167, 0x69, 1, "Browser Forward"}, {168, 0x67, 1, "Browser Refresh"},
    {169, 0x68, 1, "Browser Stop"}, {170, 0x65, 1, "Search"}, {171, 0x66, 1, "Browser Favorites"},
    {172, 0x32, 1, "Browser Home"}, {173, 0x20, 1, "Mute"}, {174, 0x2E, 1, "Volume -"},
    {175, 0x30, 1, "Volume +"}, {176, 0x19, 1, "Next Track"}, {177, 0x10, 1, "Prev Track"},
    {178, 0x24, 1, "Stop"}, {179, 0x22, 1, "Play/Pause"}, {180, 0x6C, 1, "Start Mail"},
    {181, 0x6D, 1, "Start Media"}, {182, 0x6B, 1, "Start App 1"}, {183, 0x21, 1, "Start App 2"},
    {186, 0x27, 0, ";"}, {187, 0x0D, 0, "="}, {188, 0x33, 0, ","}, {189, 0x0C, 0, "-"}, {190, 0x34, 0, "."},
    {191, 0x35, 0, "/"}, {192, 0x29, 0, "`"}, {219, 0x1A, 0, "["}, {220, 0x2B, 0, "\\"}, {221, 0x1B, 0, "]"},
    {222, 0x28, 0, "'"}, {225, 0, 0, "AX"}, {226, 0x56, 0, "<"}, {238, 0x5A, 0, ""}, {246, 0, 0, "Attn"},
    {247, 0, 0, "CrSel"}, {248, 0, 0, "ExSel"}, {249, 0x5D, 0, "Erase EOF"}, {250, 0, 0, "Play"},
    {251, 0, 0, "Zoom"}, {253, 0, 0, "PA1"}, {254, 0, 0, "Clear"},
};

// The modifier rows whose names setUseIconsForModifierNames rewrites, with both name sets.
struct ModifierName {
    int vk;
    const char* icon;
    const char* word;
};
constexpr ModifierName kModifierNames[] = {
    {16, "\xE2\x87\xA7", "shift"},          {160, "L\xE2\x87\xA7", "left shift"},
    {161, "R\xE2\x87\xA7", "right shift"},  {17, "\xE2\x8C\x83", "control"},
    {162, "L\xE2\x8C\x83", "left control"}, {163, "R\xE2\x8C\x83", "right control"},
    {18, "\xE2\x8C\xA5", "option"},         {164, "L\xE2\x8C\xA5", "left option"},
    {165, "R\xE2\x8C\xA5", "right option"}, {91, "\xE2\x8C\x98", "command"},
    {92, "R\xE2\x8C\x98", "right command"},
};

// The table; names are atomic pointers to constant texts, so that switching the modifier
// names on the front end's thread never tears a read on another thread.
struct KeyTable {
    TKeyTableEntry rows[VVirtualKeys::kKeyTableRows];
    std::atomic<const char*> names[VVirtualKeys::kKeyTableRows];
    KeyTable() {
        for (int i = 0; i < VVirtualKeys::kKeyTableRows; ++i) {
            rows[i] = {static_cast<uint16_t>(i), 0, 0, ""};
            names[i].store("", std::memory_order_relaxed);
        }
        for (const auto& key : kKeyRows) {
            rows[key.index] = {static_cast<uint16_t>(key.index), key.scanCode, key.extended, key.name};
            names[key.index].store(key.name, std::memory_order_relaxed);
        }
        rows[VVirtualKeys::kNumpadEnterRow] = {13, 0x1C, 1, "Num Enter"};
        names[VVirtualKeys::kNumpadEnterRow].store("Num Enter", std::memory_order_relaxed);
    }
};

KeyTable& keyTable() {
    static KeyTable table;
    return table;
}

const char* rowName(int vk) {
    return keyTable().names[vk].load(std::memory_order_relaxed);
}

bool isShiftVK(int vk) { return vk == 16 || vk == 160 || vk == 161; }
bool isCtrlVK(int vk) { return vk == 17 || vk == 162 || vk == 163; }
bool isAltVK(int vk) { return vk == 18 || vk == 164 || vk == 165; }
bool isWindowsVK(int vk) { return vk == 91 || vk == 92; }
bool isFnVK(int vk) { return vk == 147; }
bool isModifierVK(int vk) {
    return isShiftVK(vk) || isCtrlVK(vk) || isAltVK(vk) || isWindowsVK(vk) || isFnVK(vk);
}

const char* kArrowDown = "\xE2\x86\x93";
const char* kArrowUp = "\xE2\x86\x91";

VString textOfChar(uint32_t character) {
    const unsigned int units[2] = {character, 0};
    return VString(units, 1);
}

// Value of up to three hex digits at text: a character that is not a hex digit makes the whole
// value 0, a blank or control character ends the number early.
uint32_t parseThreeHex(const char* text) {
    uint32_t value = 0;
    for (int i = 0; i < 3 && text[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= ' ')
            break;
        const int digit = VString::parseHexChar(static_cast<char>(c));
        if (digit < 0)
            return 0;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
}

}  // namespace

// ---- Key table ------------------------------------------------------------------------------

int VVirtualKeys::usingIconsForModifiers = 0;

const TKeyTableEntry* VVirtualKeys::getKeyTableEntry(int index) {
    if (index < 0 || index >= kKeyTableRows)
        return nullptr;
    return &keyTable().rows[index];
}

bool VVirtualKeys::FixUpCustomVKCode(int vk, uint16_t* outVK, uint16_t* outScan, int32_t* outExt) {
    if (vk != kNumpadEnterRow)
        return false;
    if (outVK)
        *outVK = 13;
    if (outScan)
        *outScan = 0x1C;
    if (outExt)
        *outExt = 1;
    return true;
}

uint16_t VVirtualKeys::mapVKtoScanCode(int vk, int32_t* outExt) {
    const TKeyTableEntry* row = getKeyTableEntry(vk);
    if (!row) {
        if (outExt)
            *outExt = 0;
        return 0;
    }
    if (outExt)
        *outExt = row->extended;
    return row->scanCode;
}

int VVirtualKeys::getKeyTableIndexByWinScanCode(int scan, int ext) {
    if (scan <= 0 || scan > 255)
        return -1;
    const int32_t wanted = ext ? 1 : 0;
    const KeyTable& table = keyTable();
    for (int i = 0; i < kKeyTableRows; ++i) {
        if (table.rows[i].scanCode == scan && table.rows[i].extended == wanted)
            return i;
    }
    return -1;
}

uint16_t VVirtualKeys::mapScanCodeToVK(int scan, int ext) {
    const int index = getKeyTableIndexByWinScanCode(scan, ext);
    return index < 0 ? 0 : keyTable().rows[index].virtualKey;
}

bool VVirtualKeys::getKeyTableEntryByWinScanCode(int scan, int ext, const TKeyTableEntry** outRow) {
    const int index = getKeyTableIndexByWinScanCode(scan, ext);
    if (index < 0)
        return false;
    if (outRow)
        *outRow = &keyTable().rows[index];
    return true;
}

bool VVirtualKeys::getKeyTableEntryByWinVK(int vk, const TKeyTableEntry** outRow) {
    const TKeyTableEntry* row = getKeyTableEntry(vk);
    if (!row)
        return false;
    if (outRow)
        *outRow = row;
    return true;
}

int VVirtualKeys::IsExtendedBitSetForWinVK(int vk) {
    const TKeyTableEntry* row = getKeyTableEntry(vk);
    return row ? row->extended : 0;
}

const char* VVirtualKeys::GetVKKeyNameText(int vk) {
    if (vk < 0 || vk >= kKeyTableRows)
        return nullptr;
    const char* name = rowName(vk);
    return *name ? name : nullptr;
}

const char* VVirtualKeys::GetScanCodeKeyNameText(int scan, int ext) {
    const int index = getKeyTableIndexByWinScanCode(scan, ext);
    return index < 0 ? nullptr : GetVKKeyNameText(index);
}

VString VVirtualKeys::getOSKeyName(int, int, int) { return VString(); }

void VVirtualKeys::setUseIconsForModifierNames(int flag) {
    usingIconsForModifiers = flag;
    KeyTable& table = keyTable();
    for (const auto& m : kModifierNames)
        table.names[m.vk].store(flag ? m.icon : m.word, std::memory_order_relaxed);
}

// ---- Captured key record -------------------------------------------------------------------

bool TKeyData::fixUpCustomVKCode() {
    if (virtualKey != VVirtualKeys::kNumpadEnterRow)
        return false;
    scanCode = 0x1C;
    extended = 1;
    return true;
}

bool TKeyData::isShift() const { return isShiftVK(virtualKey); }
bool TKeyData::isCtrl() const { return isCtrlVK(virtualKey); }
bool TKeyData::isAlt() const { return isAltVK(virtualKey); }
bool TKeyData::isWindows() const { return isWindowsVK(virtualKey); }
bool TKeyData::isFn() const { return isFnVK(virtualKey); }
bool TKeyData::isModifier() const { return isModifierVK(virtualKey); }

bool TKeyData::equals(const TKeyData& other) const {
    return virtualKey == other.virtualKey && extended == other.extended && repeat == other.repeat &&
           down == other.down && scanCode == other.scanCode;
}

VString TKeyData::toString(int mode) const {
    const char* name = VVirtualKeys::GetVKKeyNameText(virtualKey);
    if (mode == 0) {
        return VString::format("KeyData: '%s' VK=%d  Scan=%d%s%s %s", name ? name : "", virtualKey, scanCode,
                               repeat ? " (repeat)" : "", extended ? "X" : "", down ? "press" : "release");
    }
    VString text = VVirtualKeys::getOSKeyName(virtualKey, scanCode, extended);
    if (text.isEmpty() && name)
        text = name;
    if (text.isEmpty() && virtualKey != 0 && virtualKey != 255)
        text = VString::format("VK%d", virtualKey);
    if (text.isEmpty()) {
        const char* scanName = VVirtualKeys::GetScanCodeKeyNameText(scanCode, extended);
        text = scanName ? VString(scanName) : VString::format("Scan%d%s", scanCode, extended ? "X" : "");
    }
    text += down ? kArrowDown : kArrowUp;
    return text;
}

// ---- Key events ----------------------------------------------------------------------------

TKeyEvent::TKeyEvent() { init(); }

TKeyEvent::TKeyEvent(const TKeyData& key)
    : m_vk(key.virtualKey), m_scan(key.scanCode), m_extended(key.extended ? 1 : 0), m_release(key.down ? 0 : 1) {
    m_kind = (m_vk == 0 || m_vk == 255) && m_scan != 0 ? KSP_SCANCODE : KSP_CAPTURED;
    init();
}

TKeyEvent::TKeyEvent(uint16_t vk, uint16_t scan, int32_t extended, int32_t release, KeySimPriority kind)
    : m_vk(vk), m_scan(scan), m_extended(extended ? 1 : 0), m_release(release ? 1 : 0), m_kind(kind) {
    init();
}

TKeyEvent::TKeyEvent(uint32_t character) : m_kind(KSP_TEXT), m_text(textOfChar(character)) {}

TKeyEvent::TKeyEvent(VString& text) {
    decodeHex(parseThreeHex(text.c_str()));
    text = text.length() > 3 ? text.substr(3) : VString();
}

TKeyEvent::TKeyEvent(HexDigits, const char* digits) {
    decodeHex(parseThreeHex(digits));
}

TKeyEvent* TKeyEvent::createFromHex(const char* digits) {
    return new TKeyEvent(HexDigits(), digits);
}

void TKeyEvent::decodeHex(uint32_t value) {
    m_extended = (value & 0x100) ? 1 : 0;
    m_release = (value & 0x200) ? 1 : 0;
    if (value & 0x400) {
        m_kind = KSP_SCANCODE;
        m_scan = static_cast<uint16_t>(value & 0xFF);
        m_vk = 255;
    } else {
        m_kind = KSP_VK;
        m_vk = static_cast<uint16_t>(value & 0xFF);
        m_scan = 0;
    }
    init();
}

TKeyEvent* TKeyEvent::createFromVK(uint16_t vk, int32_t release) { return new TKeyEvent(vk, 0, 0, release, KSP_VK); }

TKeyEvent* TKeyEvent::createFromScanCode(uint16_t scan, int32_t extended, int32_t release, KeySimPriority kind) {
    return new TKeyEvent(0, scan, extended, release, kind);
}

TKeyEvent* TKeyEvent::createFromTextChar(uint32_t character) { return new TKeyEvent(character); }

TKeyEvent* TKeyEvent::createFromNativeVK(uint16_t code, int32_t release, const VString& name) {
    auto* event = new TKeyEvent(code, 0, 0, release, KSP_NATIVE);
    event->m_text = name;
    return event;
}

TKeyEvent* TKeyEvent::createFromXML(const Vesk::VXmlElement* element, Vesk::ErrorMessageCallback* errors) {
    auto* event = new TKeyEvent();
    if (event->xmlLoad(element, errors))
        return event;
    delete event;
    return nullptr;
}

void TKeyEvent::init() {
    if (m_kind == KSP_TEXT || m_kind == KSP_NATIVE)
        return;
    if (m_vk == VVirtualKeys::kNumpadEnterRow) {
        m_scan = 0x1C;
        m_extended = 1;
    }
    // The table ends at 256: a code past it names no key (with a scan code, the scan code's).
    if (m_vk > VVirtualKeys::kNumpadEnterRow)
        m_vk = 0;
    if (m_scan != 0) {
        if (m_vk == 255)
            m_vk = 0;
    } else if (m_vk <= VVirtualKeys::kNumpadEnterRow) {
        const TKeyTableEntry* row = VVirtualKeys::getKeyTableEntry(m_vk);
        m_extended = row->extended;
        m_scan = row->scanCode;
        if (m_vk == 255)
            m_vk = 0;
    }
    if (m_vk == 0)
        m_vk = (m_scan >= 1 && m_scan <= 255) ? VVirtualKeys::mapScanCodeToVK(m_scan, m_extended) : 0;
    if (m_vk > 255) {
        m_kind = KSP_SCANCODE;
    } else if (m_extended == 1 && m_scan == 0x1C && m_vk == 13) {
        m_vk = VVirtualKeys::kNumpadEnterRow;
        m_kind = KSP_SCANCODE;
    }
    m_text = VString();
    const char* ownName = VVirtualKeys::GetVKKeyNameText(m_vk);
    if ((m_kind == KSP_SCANCODE && m_scan != 0) || (!ownName && m_scan != 0)) {
        if (const char* scanName = VVirtualKeys::GetScanCodeKeyNameText(m_scan, m_extended))
            m_text = scanName;
    }
    const VString osName = VVirtualKeys::getOSKeyName(m_vk, m_scan, m_extended);
    if (osName.isNotEmpty() && !(ownName && std::strlen(ownName) > 1))
        m_text = osName;
}

TKeyEvent* TKeyEvent::Clone() const {
    if (m_kind == KSP_TEXT)
        return new TKeyEvent(getTextChar());
    auto* copy = new TKeyEvent(m_vk, m_scan, m_extended, m_release, m_kind);
    if (m_kind == KSP_NATIVE)
        copy->m_text = m_text;
    return copy;
}

bool TKeyEvent::xmlLoad(const Vesk::VXmlElement* element, Vesk::ErrorMessageCallback* errors) {
    if (!element)
        return false;
    const VString text = element->getStringAttribute("Char");
    if (text.isNotEmpty()) {
        m_kind = KSP_TEXT;
        m_text = text;
        m_mapped = nullptr;
        return true;
    }
    const int unicode = element->getIntAttribute("Unicode", 0);
    if (unicode != 0) {
        m_kind = KSP_TEXT;
        m_text = textOfChar(static_cast<uint32_t>(unicode));
        m_mapped = nullptr;
        return true;
    }
    const int release = element->getBoolAttribute("Release", 0);
    const int extended = element->getBoolAttribute("Ext", 0);
    const int scan = element->getIntAttribute("Scan", 0);
    const int vk = element->getIntAttribute("VK", 0);
    // Negative numbers are as far out of bounds as large ones: refused, never wrapped into the
    // 16-bit fields.
    if (scan < 0 || scan >= 256) {
        if (errors)
            errors->errors("Key scan code out of bounds: %d.", scan);
        return false;
    }
    // The table ends at 256 (the keypad's Enter): codes past it name no key.
    if (vk < 0 || vk > VVirtualKeys::kNumpadEnterRow) {
        if (errors)
            errors->errors("Virtual Key Code out of bounds: %d.", vk);
        return false;
    }
    if (scan == 0 && vk == 0) {
        if (errors)
            errors->error("Corrupt key action: either scan code or virtual key code must be specified.");
        return false;
    }
    m_vk = static_cast<uint16_t>(vk);
    m_scan = static_cast<uint16_t>(scan);
    m_extended = extended ? 1 : 0;
    m_release = release ? 1 : 0;
    m_kind = scan != 0 ? KSP_SCANCODE : KSP_VK;
    m_mapped = nullptr;
    init();
    return true;
}

void TKeyEvent::xmlSave(Vesk::VXmlElement* parent) const {
    if (!parent || m_kind == KSP_NATIVE)
        return;
    if (m_kind == KSP_TEXT) {
        if (m_text.isEmpty())
            return;
        auto* key = new Vesk::VXmlElement(VString("Key"));
        const uint32_t ch = getTextChar();
        if (ch >= 32 && ch <= 127)
            key->setAttribute("Char", m_text);
        else
            key->setAttribute("Unicode", static_cast<int>(ch));
        parent->addChildElement(key);
        return;
    }
    if (m_vk == 0 && m_scan == 0)
        return;
    auto* key = new Vesk::VXmlElement(VString("Key"));
    if (m_release)
        key->setBoolAttribute("Release", 1);
    if (m_extended)
        key->setBoolAttribute("Ext", 1);
    if (m_kind == KSP_SCANCODE)
        key->setAttribute("Scan", static_cast<int>(m_scan));
    else
        key->setAttribute("VK", static_cast<int>(m_vk));
    parent->addChildElement(key);
}

bool TKeyEvent::KeyEquals(const TKeyData& key) const {
    if (m_kind == KSP_NATIVE || m_kind == KSP_TEXT) {
        // Native codes and the keys of text characters are in the platform's terms, the
        // captured key in Windows terms: the captured key goes through the platform's table
        // first, or an A would match whatever key has the native code 65.
        int code = -1;
        if (m_kind == KSP_NATIVE) {
            code = m_vk;
        } else {
            if (!const_cast<TKeyEvent*>(this)->requireMappedText())
                return false;
            const TKeyEvent* mapped = m_mapped->getKeyEvent();
            if (!mapped)
                return false;  // the layout changed just now
            code = mapped->m_vk;
        }
        const int captured = AppleKeySimManager::ainstance()->mapWindowsKeyToMacKeyCode(key.virtualKey, key.scanCode,
                                                                                     key.extended);
        return captured >= 0 && captured == code;
    }
    if (m_vk >= 1 && m_vk <= 254) {
        const int other = key.virtualKey;
        if (m_vk == other)
            return true;
        return (m_vk == 16 && other == 160) || (m_vk == 160 && other == 16) || (m_vk == 17 && other == 162) ||
               (m_vk == 162 && other == 17) || (m_vk == 18 && other == 164) || (m_vk == 164 && other == 18);
    }
    // An event without either code names no key; compared by scan code it would match every
    // captured key that comes without one.
    if (m_scan == 0)
        return false;
    return m_scan == key.scanCode && m_extended == (key.extended ? 1 : 0);
}

bool TKeyEvent::Equals(const TKeyEvent& other) const {
    if (m_kind == KSP_TEXT)
        return m_text.equals(other.m_text);
    if (m_kind == KSP_NATIVE || (m_vk >= 1 && m_vk <= 254))
        return m_vk == other.m_vk;
    return m_scan == other.m_scan && m_extended == other.m_extended;
}

bool TKeyEvent::requireMappedText() {
    if (m_kind != KSP_TEXT || m_text.isEmpty())
        return false;
    TextKeyManager* manager = TextKeyManager::instance();
    Vesk::VLockHolder hold(manager->m_lock);
    if (!m_mapped || (!m_mapped->isLookedUp() && !m_mapped->getKeyEvent()))
        m_mapped = manager->getEntryLocked(getTextChar());
    return m_mapped->getKeyEvent() != nullptr;
}

uint32_t TKeyEvent::getTextChar() const {
    if (m_kind != KSP_TEXT || m_text.isEmpty())
        return 0;
    return m_text.uniCharAt(0);
}

uint32_t TKeyEvent::getTextRequiredModifiers() {
    return requireMappedText() ? m_mapped->getModifiers() : 0;
}

VString TKeyEvent::GetDisplayText() const {
    if (m_text.isNotEmpty())
        return m_text;
    if (const char* name = VVirtualKeys::GetVKKeyNameText(m_vk))
        return VString(name);
    if (m_vk >= 1 && m_vk <= 254 && m_kind != KSP_SCANCODE)
        return VString::format("[VK %d%s]", m_vk, m_extended ? "X" : "");
    return VString::format("[scan %d%s]", m_scan, m_extended ? "X" : "");
}

uint32_t TKeyEvent::encodeToInt() const {
    uint32_t value = 0;
    if (m_vk == 0 || m_vk >= 255 || m_kind == KSP_SCANCODE)
        value = 0x400 | (m_scan & 0xFF);
    else
        value = m_vk & 0xFF;
    if (m_extended)
        value |= 0x100;
    if (m_release)
        value |= 0x200;
    return value;
}

VString TKeyEvent::EncodeToHex() const {
    static const char digits[] = "0123456789ABCDEF";
    const uint32_t value = encodeToInt();
    char text[4] = {digits[(value >> 8) & 0xF], digits[(value >> 4) & 0xF], digits[value & 0xF], 0};
    return VString(text);
}

VString TKeyEvent::toString(int mode) const {
    if (mode != 0) {
        VString text = GetDisplayText();
        text += m_release ? kArrowUp : kArrowDown;
        return text;
    }
    const char* action = m_release ? "Release" : "Press";
    switch (m_kind) {
    case KSP_NATIVE:
        if (m_text.isNotEmpty())
            return VString::format("KeyEvent: '%s' nativeVK=%d %s", m_text.c_str(), m_vk, action);
        return VString::format("KeyEvent: nativeVK=%d %s", m_vk, action);
    case KSP_TEXT: {
        const uint32_t ch = getTextChar();
        VString mapped;
        if (m_mapped)
            mapped = VString::format(" (mapped:%s)", m_mapped->toString().c_str());
        if (ch >= 32 && ch <= 511)
            return VString::format("KeyEvent: char='%s'%s", m_text.c_str(), mapped.c_str());
        return VString::format("KeyEvent: unicode=%u%s", ch, mapped.c_str());
    }
    default:
        return VString::format("KeyEvent: '%s' VK=%d  Scan=%d  UseScanCode=%d%s  %s", GetDisplayText().c_str(), m_vk,
                               m_scan, m_kind == KSP_SCANCODE ? 1 : 0, m_extended ? "  Extended" : "", action);
    }
}

bool TKeyEvent::isShift() const { return isShiftVK(m_vk); }
bool TKeyEvent::isCtrl() const { return isCtrlVK(m_vk); }
bool TKeyEvent::isAlt() const { return isAltVK(m_vk); }
bool TKeyEvent::isWindows() const { return isWindowsVK(m_vk); }
bool TKeyEvent::isFn() const { return isFnVK(m_vk); }
bool TKeyEvent::isModifier() const { return m_kind != KSP_TEXT && isModifierVK(m_vk); }

bool TKeyEvent::swapWindowsForControlKeys() {
    uint16_t vk = m_vk;
    switch (m_vk) {
    case 17:
    case 162: vk = 91; break;
    case 91: vk = 17; break;
    case 92: vk = 163; break;
    case 163: vk = 92; break;
    default: return false;
    }
    m_vk = vk;
    m_scan = 0;
    init();
    return true;
}

// ---- Modifiers -----------------------------------------------------------------------------

uint32_t VModifier::vkToModifier(int vk) {
    switch (vk) {
    case 16: return Shift;
    case 17: return Ctrl;
    case 18: return Alt;
    case 91: return Windows;
    case 92: return RWindows;
    case 147: return Fn;
    case 160: return LShift;
    case 161: return RShift;
    case 162: return LCtrl;
    case 163: return RCtrl;
    case 164: return LAlt;
    case 165: return RAlt;
    default: return 0;
    }
}

int VModifier::modifierToVK(uint32_t bit) {
    switch (bit) {
    case Shift: return 16;
    case Ctrl: return 17;
    case Alt: return 18;
    case Windows: return 91;
    case Fn: return 147;
    case RShift: return 161;
    case RCtrl: return 163;
    case RAlt: return 165;
    case RWindows: return 92;
    case LShift: return 160;
    case LCtrl: return 162;
    case LAlt: return 164;
    case LWindows: return 91;
    default: return 0;
    }
}

VString VModifier::modifierToString(uint32_t bit) {
    const int vk = modifierToVK(bit);
    if (vk == 0)
        return VString();
    const char* name = VVirtualKeys::GetVKKeyNameText(vk);
    return name ? VString(name) : VString();
}

VString VModifier::modifiersToString(uint32_t bits) {
    if (bits == 0)
        return VString("(no modifiers)");
    VString text;
    for (uint32_t bit = 1; bit <= LWindows; bit <<= 1) {
        if (bits & bit) {
            text += modifierToString(bit);
            text += ' ';
        }
    }
    return text.trim();
}

VString VModifier::modifiersToShortcut(uint32_t bits) {
    VString text;
    for (uint32_t bit = 1; bit <= LWindows; bit <<= 1) {
        if (!(bits & bit))
            continue;
        if (text.isNotEmpty() && !VVirtualKeys::usingIconsForModifiers)
            text += '+';
        text += modifierToString(bit);
    }
    return text;
}

bool VModifier::match(uint32_t a, uint32_t b) {
    a &= 0x1FFF;
    b &= 0x1FFF;
    const struct {
        uint32_t generic, group;
    } groups[] = {{Shift, 0x441}, {Ctrl, 0x882}, {Alt, 0x1104}, {Windows, 0x208}};
    for (const auto& g : groups) {
        if ((a | b) & g.generic) {
            if (a & g.group)
                a = (a & ~g.group) | g.generic;
            if (b & g.group)
                b = (b & ~g.group) | g.generic;
        }
    }
    return a == b;
}

}  // namespace Tr
