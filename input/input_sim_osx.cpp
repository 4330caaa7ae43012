#include "input/input_sim_osx.h"

#include <string>
#include <vector>

#include "platform/input_events.h"
#include "platform/input_sources.h"
#include "system/Utils.h"
#include "system/input_capture_mac.h"
#include "system/masterlink.h"

namespace Tr {

using Vesk::VString;

namespace {

constexpr unsigned kFn = kDeviceFlagFunctionKey;
constexpr unsigned kPad = kDeviceFlagNumericKeypad;

struct MacKey {
    int index;  // virtual-key code, 256 the keypad's Enter
    int macKeyCode;
    unsigned short charCode;
    unsigned deviceFlags;
};

// The rows with a macOS key code; the letter rows hold the U.S. layout until patched.
constexpr MacKey kMacKeys[] = {
    {8, 51, 0x0008, 0}, {9, 48, 0x0009, 0}, {12, 71, 0xF739, kFn}, {13, 36, 0x000D, 0},
    {16, 56, 0, 0}, {17, 59, 0, 0}, {18, 58, 0, 0}, {20, 57, 0, 0}, {21, 104, 0, 0},
    {27, 53, 0x001B, 0}, {32, 49, 0x0020, 0}, {33, 116, 0xF72C, kFn}, {34, 121, 0xF72D, kFn},
    {35, 119, 0xF72B, kFn}, {36, 115, 0xF729, kFn}, {37, 123, 0xF702, kFn | kPad},
    {38, 126, 0xF700, kFn | kPad}, {39, 124, 0xF703, kFn | kPad}, {40, 125, 0xF701, kFn | kPad},
    {45, 83, 0, 0}, {46, 117, 0xF728, kFn}, {47, 114, 0xF746, kFn | kDeviceFlagHelp},
    {48, 29, '0', 0}, {49, 18, '1', 0}, {50, 19, '2', 0}, {51, 20, '3', 0}, {52, 21, '4', 0},
    {53, 23, '5', 0}, {54, 22, '6', 0}, {55, 26, '7', 0}, {56, 28, '8', 0}, {57, 25, '9', 0},
    {65, 0, 'a', 0}, {66, 11, 'b', 0}, {67, 8, 'c', 0}, {68, 2, 'd', 0}, {69, 14, 'e', 0},
    {70, 3, 'f', 0}, {71, 5, 'g', 0}, {72, 4, 'h', 0}, {73, 34, 'i', 0}, {74, 38, 'j', 0},
    {75, 40, 'k', 0}, {76, 37, 'l', 0}, {77, 46, 'm', 0}, {78, 45, 'n', 0}, {79, 31, 'o', 0},
    {80, 35, 'p', 0}, {81, 12, 'q', 0}, {82, 15, 'r', 0}, {83, 1, 's', 0}, {84, 17, 't', 0},
    {85, 32, 'u', 0}, {86, 9, 'v', 0}, {87, 13, 'w', 0}, {88, 7, 'x', 0}, {89, 16, 'y', 0},
    {90, 6, 'z', 0}, {91, 55, 0, 0}, {92, 55, 0, 0},
    {96, 82, '0', kPad}, {97, 83, '1', kPad}, {98, 84, '2', kPad}, {99, 85, '3', kPad},
    {100, 86, '4', kPad}, {101, 87, '5', kPad}, {102, 88, '6', kPad}, {103, 89, '7', kPad},
    {104, 91, '8', kPad}, {105, 92, '9', kPad}, {106, 67, '*', kPad}, {107, 69, '+', kPad},
    {109, 78, '-', kPad}, {110, 65, '.', kPad}, {111, 75, '/', kPad},
    {112, 122, 0x10, 0}, {113, 120, 0x10, 0}, {114, 99, 0x10, 0}, {115, 118, 0x10, 0},
    {116, 96, 0x10, 0}, {117, 97, 0x10, 0}, {118, 98, 0x10, 0}, {119, 100, 0x10, 0},
    {120, 101, 0x10, 0}, {121, 109, 0x10, 0}, {122, 103, 0x10, 0}, {123, 111, 0x10, 0},
    {124, 105, 0x10, 0}, {125, 107, 0x10, 0}, {126, 113, 0x10, 0}, {127, 106, 0x10, 0},
    {128, 64, 0x10, 0}, {129, 79, 0x10, 0}, {130, 80, 0x10, 0},
    {146, 81, '=', kPad}, {147, 63, 0, 0},
    {160, 56, 0, 0}, {161, 60, 0, 0}, {162, 59, 0, 0}, {163, 62, 0, 0}, {164, 58, 0, 0}, {165, 61, 0, 0},
    {173, 74, 0, 0}, {174, 73, 0, 0}, {175, 72, 0, 0},
    {186, 41, ';', 0}, {187, 24, '=', 0}, {188, 43, ',', 0}, {189, 27, '-', 0}, {190, 47, '.', 0},
    {191, 44, '/', 0}, {192, 50, '`', 0}, {219, 33, '[', 0}, {220, 42, '\\', 0}, {221, 30, ']', 0},
    {222, 39, '\'', 0}, {226, 42, '\\', 0}, {256, 76, 0x0003, kPad},
};

// The U.S. key code of each letter row (A to Z), from which every patch starts.
int usLetterKeyCode(int letter) {
    for (const auto& key : kMacKeys) {
        if (key.index == 'A' + letter)
            return key.macKeyCode;
    }
    return -1;
}

bool inCodeList(int code, const int* codes, int count) {
    for (int i = 0; i < count; ++i) {
        if (codes[i] == code)
            return true;
    }
    return false;
}

constexpr unsigned kNotCoalesced = 0x100;
constexpr unsigned long long kEventTapMask = 0xFC01CFE;

std::mutex g_appleKeySimMutex;
AppleKeySimManager* g_appleKeySim = nullptr;  // guarded by g_appleKeySimMutex
std::mutex g_layoutObserverMutex;
int g_layoutObserver = 0;  // guarded by g_layoutObserverMutex
std::mutex g_appleTextKeysMutex;
AppleTextKeyManager* g_appleTextKeys = nullptr;  // guarded by g_appleTextKeysMutex

VString productName() { return VString("Vesk Zintra"); }

}  // namespace

// ---- Singletons ----------------------------------------------------------------------------

KeySimManager* KeySimManager::instance() {
    if (KeySimManager* manager = currentInstance())
        return manager;
    return AppleKeySimManager::ainstance();
}

AppleKeySimManager* AppleKeySimManager::ainstance() {
    std::lock_guard<std::mutex> hold(g_appleKeySimMutex);
    if (!g_appleKeySim) {
        g_appleKeySim = new AppleKeySimManager();
        // Only now, fully built: another thread may take the singleton as soon as it is set.
        g_appleKeySim->registerInstance();
    }
    return g_appleKeySim;
}

AppleKeySimManager::AppleKeySimManager() : m_stopTimer(this, 5000, 0, VString("StopEventTapTimer"), 0) {
    for (auto& row : m_rows) {
        row.macKeyCode.store(-1, std::memory_order_relaxed);
        row.macCharCode = 0;
        row.deviceFlags = 0;
    }
    for (const auto& key : kMacKeys) {
        Row& row = m_rows[key.index];
        row.macKeyCode.store(key.macKeyCode, std::memory_order_relaxed);
        row.macCharCode = key.charCode;
        row.deviceFlags = key.deviceFlags;
    }
}

AppleKeySimManager::~AppleKeySimManager() {
    // The queue's thread sends through this object: it ends before anything else goes.
    shutDownSimulation();
    {
        std::lock_guard<std::mutex> hold(g_appleKeySimMutex);
        if (g_appleKeySim == this)
            g_appleKeySim = nullptr;
    }
    {
        std::lock_guard<std::mutex> hold(g_layoutObserverMutex);
        if (g_layoutObserver) {
            qxplatform::removeKeyboardLayoutObserver(g_layoutObserver);
            g_layoutObserver = 0;
        }
    }
    TQXMaster::RemoveListener(this);
    m_stopTimer.stop(1);
    std::lock_guard<std::recursive_mutex> hold(m_simLock);
    stopEventTapLocked();
}

// ---- Key-code sets -------------------------------------------------------------------------

bool AppleKeySimManager::isNumKeypad(int macKeyCode) {
    static const int codes[] = {65, 67, 69, 71, 75, 76, 78, 81, 82, 83, 84, 85, 86, 87, 88, 89, 91, 92};
    return inCodeList(macKeyCode, codes, sizeof codes / sizeof codes[0]);
}

bool AppleKeySimManager::isFKey(int macKeyCode) {
    static const int codes[] = {64, 79, 80, 90, 96, 97, 98, 99, 100, 101, 103, 105,
                                106, 107, 109, 111, 113, 118, 120, 122};
    return inCodeList(macKeyCode, codes, sizeof codes / sizeof codes[0]);
}

bool AppleKeySimManager::isArrowKey(int macKeyCode) { return macKeyCode >= 123 && macKeyCode <= 126; }

// ---- Table lookups and layout patching -----------------------------------------------------

int AppleKeySimManager::getKeyTableIndexByMacKeyCode(unsigned macKeyCode, unsigned requiredFlags) {
    patchKeyMapTable(0);
    for (int i = 0; i < VVirtualKeys::kKeyTableRows; ++i) {
        const int code = m_rows[i].macKeyCode.load(std::memory_order_relaxed);
        if (code >= 0 && static_cast<unsigned>(code) == macKeyCode &&
            (m_rows[i].deviceFlags & requiredFlags) == requiredFlags)
            return i;
    }
    return -1;
}

int AppleKeySimManager::getKeyTableIndexByMacCharCode(unsigned short charCode) {
    if (charCode == 0)
        return -1;
    patchKeyMapTable(0);
    for (int i = 0; i < VVirtualKeys::kKeyTableRows; ++i) {
        if (m_rows[i].macCharCode == charCode && m_rows[i].deviceFlags == 0)
            return i;
    }
    return -1;
}

int AppleKeySimManager::rowOf(int vk, int scan, int ext) {
    if (vk >= 1 && vk <= VVirtualKeys::kNumpadEnterRow && vk != 255)
        return vk;
    if (scan == 0)
        return -1;
    return VVirtualKeys::getKeyTableIndexByWinScanCode(scan, ext);
}

bool AppleKeySimManager::GetMacCharCode(int vk, int scan, int ext, unsigned short* outChar, int* outKeyCode,
                                        unsigned* ioFlags) {
    patchKeyMapTable(0);
    const int row = rowOf(vk, scan, ext);
    if (row < 0)
        return false;
    const int code = m_rows[row].macKeyCode.load(std::memory_order_relaxed);
    if (outChar)
        *outChar = m_rows[row].macCharCode;
    if (outKeyCode)
        *outKeyCode = code;
    if (ioFlags)
        *ioFlags |= m_rows[row].deviceFlags;
    return code >= 0;
}

int AppleKeySimManager::mapWindowsKeyToMacKeyCode(int vk, int scan, int ext) {
    int code = -1;
    return GetMacCharCode(vk, scan, ext, nullptr, &code, nullptr) ? code : -1;
}

void AppleKeySimManager::patchKeyMapTable(int force) {
    if (m_patched.load() && !force)
        return;
    // Stands for the hop to the main thread: the caller waits until the rows are patched.
    std::lock_guard<std::mutex> hold(m_patchLock);
    if (m_patched.load() && !force)
        return;
    patchKeyMapTableOnMainThread();
}

void AppleKeySimManager::patchKeyMapTableOnMainThread() {
    // Set before the layout is read: a layout change meanwhile clears it again, so the next
    // lookup patches anew rather than keep rows of the old layout.
    m_patched.store(1);
    const std::vector<unsigned char> data = qxplatform::currentKeyboardLayoutData();
    if (!data.empty()) {
        const unsigned keyboardType = qxplatform::currentKeyboardType();
        int codes[26];
        for (int letter = 0; letter < 26; ++letter)
            codes[letter] = usLetterKeyCode(letter);
        bool readable = true;
        for (unsigned keyCode = 0; keyCode <= 49 && readable; ++keyCode) {
            std::u16string text;
            readable = qxplatform::keyboardLayoutTranslate(data, keyCode, 0, keyboardType, 5, text);
            if (readable && text.size() == 1 && text[0] >= u'a' && text[0] <= u'z')
                codes[text[0] - u'a'] = static_cast<int>(keyCode);
        }
        if (readable) {
            for (int letter = 0; letter < 26; ++letter)
                m_rows['A' + letter].macKeyCode.store(codes[letter], std::memory_order_relaxed);
        }
    }
    startKeyboardLayoutNotifications();
}

void AppleKeySimManager::startKeyboardLayoutNotifications() {
    std::lock_guard<std::mutex> hold(g_layoutObserverMutex);
    if (!g_layoutObserver)
        g_layoutObserver = qxplatform::addKeyboardLayoutObserver(&AppleKeySimManager::onKeyboardLayoutChanged);
}

void AppleKeySimManager::onKeyboardLayoutChanged() {
    ainstance()->m_patched.store(0);
    AppleTextKeyManager* textKeys = AppleTextKeyManager::ainstance();
    textKeys->clearBuilt();
    textKeys->invalidate();
}

// ---- The capture's key conversion -----------------------------------------------------------
// The global capture (system/input_capture_mac.h) reports keys in Windows terms; turning a
// macOS key into one needs these rows, so the capture runs this conversion, registered here.

namespace {

// The NumLock bit of the capture's modifier flags: the keypad's rows are looked up with it.
constexpr unsigned kNumLockModifier = 0x10000;

// Hot path: every captured key.
void fillKeyDataFromMacKeyTables(TKeyData& keyData, unsigned macKeyCode, unsigned charCode, unsigned modifiers) {
    AppleKeySimManager* keys = AppleKeySimManager::ainstance();
    const int code = static_cast<int>(macKeyCode);
    int row = -1;
    bool useCharacter = charCode != 0;
    if (AppleKeySimManager::isNumKeypad(code) || AppleKeySimManager::isArrowKey(code) ||
        (charCode == 16 && AppleKeySimManager::isFKey(code))) {
        row = keys->getKeyTableIndexByMacKeyCode(
            macKeyCode, (modifiers & kNumLockModifier) ? kDeviceFlagNumericKeypad : 0);
    }
    if (row < 0 && useCharacter) {
        if ((charCode >= '0' && charCode <= '9') || (charCode >= 'A' && charCode <= 'Z')) {
            keyData.virtualKey = static_cast<uint16_t>(charCode);
            keyData.scanCode = 0;
            return;
        }
        if (charCode >= 'a' && charCode <= 'z') {
            keyData.virtualKey = static_cast<uint16_t>(charCode - 32);
            keyData.scanCode = 0;
            return;
        }
    }
    if (row < 0) {
        row = keys->getKeyTableIndexByMacKeyCode(macKeyCode, modifiers & kDeviceFlagNumericKeypad);
        if (row < 0)
            row = keys->getKeyTableIndexByMacCharCode(static_cast<unsigned short>(charCode));
        if (row < 0) {
            keyData.virtualKey = 0;
            keyData.scanCode = static_cast<uint16_t>(macKeyCode);
            return;
        }
    }
    const TKeyTableEntry* entry = VVirtualKeys::getKeyTableEntry(row);
    keyData.virtualKey = static_cast<uint16_t>(row);
    keyData.scanCode = entry->virtualKey != 0 ? 0 : entry->scanCode;
    keyData.extended = entry->extended;
}

struct MacKeyConversion_Initializer {
    MacKeyConversion_Initializer() { RegisterMacKeyConversion(); }
} macKeyConversionInitializer;

}  // namespace

void RegisterMacKeyConversion() { setMacKeyConversion(&fillKeyDataFromMacKeyTables); }

// ---- Posting -------------------------------------------------------------------------------

void AppleKeySimManager::checkAccessibility() {
    if (m_accessibilityChecked || !Vesk::isHighSierra())
        return;
    if (!isAssistiveDeviceAccessEnabled()) {
        const VString name = productName();
        MasterAccess::showMessage(
            VString::format("ERROR -- Outgoing Keystroke action\n"
                            "You will need to allow \"%s\" to control your computer by selecting it in:\n"
                            "     System Preferences -> Security & Privacy -> Privacy tab -> Accessibility.\n"
                            "If you cannot find \"%s\" there, make sure it's installed in the Applications folder.",
                            name.c_str(), name.c_str()),
            2);
        m_listening = true;
        TQXMaster::AddListener(this);
    }
    m_accessibilityChecked = 1;
}

unsigned AppleKeySimManager::modifierMask(uint16_t vk, KeySimPriority kind) const {
    if (kind == KSP_NATIVE) {
        static const unsigned masks[] = {0x100008, 0x20002, 0x10000, 0x80020, 0x40001,
                                         0x20004, 0x80040, 0x42000, 0x800000};
        return vk >= 55 && vk <= 63 ? masks[vk - 55] : 0;
    }
    switch (vk) {
    case 16: case 160: return 0x20002;
    case 161: return 0x20004;
    case 17: case 162: return 0x40001;
    case 163: return 0x42000;
    case 18: case 164: return 0x80020;
    case 165: return 0x80040;
    case 91: return 0x100008;
    case 92: return 0x100010;
    case 20: return 0x10000;
    case 147: return 0x800000;
    default: return 0;
    }
}

void AppleKeySimManager::setHeldFlagsLocked(unsigned flags) {
    m_heldFlags.store(flags);
    qxplatform::hidPostEvent(qxplatform::kHIDFlagsChanged, 0, flags | kNotCoalesced,
                             qxplatform::kHIDSetGlobalModifierFlags);
}

bool AppleKeySimManager::sendKeyEventImpl(uint16_t vk, uint16_t scan, uint32_t flags, KeySimPriority kind, int32_t,
                                          const VString& window) {
    // Hot path: per simulated key.
    if (kind == KSP_TEXT || window.isNotEmpty())
        return false;
    const bool release = (flags & kFlagRelease) != 0;
    int keyCode = -1;
    unsigned deviceFlags = 0;
    if (kind == KSP_NATIVE)
        keyCode = vk;
    else
        GetMacCharCode(vk, scan, flags & kFlagExtended, nullptr, &keyCode, &deviceFlags);
    {
        std::lock_guard<std::recursive_mutex> hold(m_simLock);
        checkAccessibility();
    }
    if (const unsigned mask = modifierMask(vk, kind)) {
        keysim_change_modifiers(mask, 0, flags);
        return true;
    }
    bool startTimer = false;
    bool result = false;
    {
        std::lock_guard<std::recursive_mutex> hold(m_simLock);
        if (keyCode < 0)
            return false;
        unsigned added = 0;
        if (deviceFlags & (kDeviceFlagNumericKeypad | kDeviceFlagHelp)) {
            const unsigned held = m_heldFlags.load();
            added = deviceFlags & (kDeviceFlagFunctionKey | kDeviceFlagNumericKeypad | kDeviceFlagHelp) & ~held;
            if (added)
                setHeldFlagsLocked(held | added);
        }
        if (!m_hidOpen)
            m_hidOpen = qxplatform::hidOpenConnection();
        result = qxplatform::hidPostEvent(release ? qxplatform::kHIDKeyUp : qxplatform::kHIDKeyDown,
                                          static_cast<unsigned>(keyCode), kNotCoalesced, 0);
        if (added)
            setHeldFlagsLocked(m_heldFlags.load() & ~added);
        startTimer = added && m_tap && m_heldFlags.load() == 0;
    }
    if (startTimer)
        m_stopTimer.start();
    return result;
}

unsigned AppleKeySimManager::keysim_change_modifiers(unsigned mask, int, uint32_t flags) {
    bool startTimer = false;
    unsigned changed;
    {
        std::lock_guard<std::recursive_mutex> hold(m_simLock);
        const unsigned old = m_heldFlags.load();
        const unsigned now = (flags & kFlagRelease) ? (old & ~mask) : (old | mask);
        changed = old ^ now;
        if (!changed)
            return 0;
        setHeldFlagsLocked(now);
        if ((flags & kFlagHold) && !(flags & kFlagRelease) && !m_tap && now != 0)
            startEventTap();
        startTimer = m_tap && now == 0;
    }
    if (startTimer)
        m_stopTimer.start();
    return changed;
}

// ---- Event tap -----------------------------------------------------------------------------

unsigned AppleKeySimManager::eventTapCallBack(void* user, int, unsigned flags) {
    const unsigned held = static_cast<AppleKeySimManager*>(user)->m_heldFlags.load();
    return held ? (flags | held | kNotCoalesced) : flags;
}

void AppleKeySimManager::startEventTap() {
    std::lock_guard<std::recursive_mutex> hold(m_simLock);
    if (m_tap)
        return;
    m_tap = qxplatform::createEventTap(kEventTapMask, &AppleKeySimManager::eventTapCallBack, this);
    if (m_tap && !m_listening) {
        // Closing the project removes the tap.
        m_listening = true;
        TQXMaster::AddListener(this);
    }
}

void AppleKeySimManager::stopEventTapLocked() {
    if (m_tap) {
        qxplatform::removeEventTap(m_tap);
        m_tap = 0;
    }
}

void AppleKeySimManager::stopEventTap() {
    m_stopTimer.stop(0);
    std::lock_guard<std::recursive_mutex> hold(m_simLock);
    stopEventTapLocked();
}

void AppleKeySimManager::stopEventTapAsync() {
    if (isEventTapStarted())
        m_stopTimer.start();
}

bool AppleKeySimManager::isEventTapStarted() {
    std::lock_guard<std::recursive_mutex> hold(m_simLock);
    return m_tap != 0;
}

void AppleKeySimManager::onTimer(Vesk::VTimer* timer) {
    if (timer != &m_stopTimer)
        return;
    m_stopTimer.stop(0);
    std::lock_guard<std::recursive_mutex> hold(m_simLock);
    stopEventTapLocked();
}

void AppleKeySimManager::QXMaster_projectClosed() {
    m_stopTimer.stop(0);
    std::lock_guard<std::recursive_mutex> hold(m_simLock);
    stopEventTapLocked();
    m_accessibilityChecked = 0;
}

// ---- Character-to-key table ------------------------------------------------------------------

namespace {

// Bounds-checked little-endian reads of Unicode key-layout data; false past its end.
struct UchrReader {
    const std::vector<unsigned char>& data;
    bool u16(size_t at, unsigned& out) const {
        if (at > data.size() || data.size() - at < 2)
            return false;
        out = data[at] | (data[at + 1] << 8);
        return true;
    }
    bool u32(size_t at, unsigned& out) const {
        if (at > data.size() || data.size() - at < 4)
            return false;
        out = data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) | (static_cast<unsigned>(data[at + 3]) << 24);
        return true;
    }
    bool formatAt(size_t at, unsigned wanted) const {
        unsigned format = 0;
        return u16(at, format) && format == wanted;
    }
};

// Modifier-state bits of the layout data.
constexpr unsigned kUchrCommand = 0x01, kUchrShift = 0x02, kUchrCapsLock = 0x04, kUchrOption = 0x08,
                   kUchrControl = 0x10, kUchrRightShift = 0x20, kUchrRightOption = 0x40, kUchrRightControl = 0x80;

}  // namespace

TextKeyManager* TextKeyManager::instance() {
    if (TextKeyManager* manager = currentInstance())
        return manager;
    return AppleTextKeyManager::ainstance();
}

AppleTextKeyManager* AppleTextKeyManager::ainstance() {
    std::lock_guard<std::mutex> hold(g_appleTextKeysMutex);
    if (!g_appleTextKeys) {
        g_appleTextKeys = new AppleTextKeyManager();
        g_appleTextKeys->registerInstance();
    }
    return g_appleTextKeys;
}

AppleTextKeyManager::AppleTextKeyManager() = default;

AppleTextKeyManager::~AppleTextKeyManager() {
    std::lock_guard<std::mutex> hold(g_appleTextKeysMutex);
    if (g_appleTextKeys == this)
        g_appleTextKeys = nullptr;
}

void AppleTextKeyManager::createEntry(uint32_t, TextKeyMapEntry*) { createTable(0); }

void AppleTextKeyManager::addKeyIfNotExists(uint32_t character, int keyCode, uint32_t modifierState) {
    Vesk::VLockHolder hold(m_lock);
    TextKeyMapEntry* entry = get(character);
    const TKeyEvent* existing = entry->getKeyEvent();
    if (existing) {
        // A keypad key gives way to a main key: typing "1" should not depend on Num Lock.
        const bool onKeypad =
            existing->getKeyPriority() == KSP_NATIVE && AppleKeySimManager::isNumKeypad(existing->getVK());
        if (!onKeypad || AppleKeySimManager::isNumKeypad(keyCode))
            return;
    }
    const unsigned combination = modifierState >> 16;
    uint32_t word = TextKeyMapEntry::kLookedUp;
    if (combination & kUchrShift)
        word |= VModifier::Shift;
    if (combination & kUchrOption)
        word |= VModifier::Alt;
    if (combination & (kUchrControl | kUchrRightControl))
        word |= VModifier::Ctrl;
    const unsigned units[2] = {character, 0};
    set(entry, character, word,
        TKeyEvent::createFromNativeVK(static_cast<uint16_t>(keyCode), 0, VString(units, 1)));
}

void AppleTextKeyManager::createTable(int force) {
    Vesk::VLockHolder hold(m_lock);
    if (m_built.load() && !force)
        return;
    m_built.store(1);
    const std::vector<unsigned char> data = qxplatform::currentKeyboardLayoutData();
    const unsigned keyboardType = qxplatform::currentKeyboardType();
    const UchrReader r{data};
    unsigned version = 0, typeCount = 0;
    if (r.formatAt(0, 0x1002) && r.u16(2, version) && (version >> 8) == 1 && r.u32(8, typeCount) && typeCount > 0) {
        size_t entry = 12;
        for (unsigned i = 0; i < typeCount; ++i) {
            unsigned first = 0, last = 0;
            const size_t at = 12 + static_cast<size_t>(i) * 28;
            if (!r.u32(at, first) || !r.u32(at + 4, last))
                break;
            if (keyboardType >= first && keyboardType <= last) {
                entry = at;
                break;
            }
        }
        unsigned mods32 = 0, index32 = 0, states32 = 0, sequences32 = 0;
        // Offsets in 64 bits: offsets near 4 GiB in malformed data must not wrap to small ones.
        if (r.u32(entry + 8, mods32) && r.u32(entry + 12, index32) && r.u32(entry + 16, states32) &&
            r.u32(entry + 24, sequences32)) {
            const size_t mods = mods32, index = index32, states = states32, sequences = sequences32;
            unsigned modifierCount = 0, tableSize = 0, tableCount = 0, stateCount = 0, sequenceCount = 0;
            bool ok = r.formatAt(mods, 0x3001) && r.u32(mods + 4, modifierCount) && r.formatAt(index, 0x4001) &&
                      r.u16(index + 2, tableSize) && r.u32(index + 4, tableCount);
            if (ok && states)
                ok = r.formatAt(states, 0x5001) && r.u16(states + 2, stateCount);
            if (ok && sequences)
                ok = r.formatAt(sequences, 0x7001) && r.u16(sequences + 2, sequenceCount);
            if (ok && mods + 8 + static_cast<size_t>(modifierCount) > data.size())
                ok = false;
            // Every table has its offset in the index: a count the data cannot hold is malformed
            // (and would cost a walk of billions of tables).
            if (ok && index + 8 + static_cast<size_t>(tableCount) * 4 > data.size())
                ok = false;
            for (unsigned table = 0; ok && table < tableCount; ++table) {
                // The simplest modifier combination that selects this table, ignoring those that
                // need command or the right-hand keys, which the simulator does not press.
                unsigned combination = 0;
                bool found = false;
                for (unsigned m = 0; m < modifierCount && m < 256; ++m) {
                    if (m & (kUchrCommand | kUchrRightShift | kUchrRightOption))
                        continue;
                    if (data[mods + 8 + m] == table) {
                        combination = m;
                        found = true;
                        break;
                    }
                }
                // Caps lock cannot be pressed as a modifier and only toggles: a character only
                // it reaches is left out, so that it is reported as untypeable rather than typed
                // wrong.
                if (!found || (combination & kUchrCapsLock))
                    continue;
                unsigned tableOffset = 0;
                if (!r.u32(index + 8 + static_cast<size_t>(table) * 4, tableOffset))
                    break;
                for (unsigned keyCode = 0; keyCode < tableSize; ++keyCode) {
                    unsigned output = 0;
                    if (!r.u16(static_cast<size_t>(tableOffset) + static_cast<size_t>(keyCode) * 2, output))
                        break;
                    if (output >= 0x4000 && output <= 0x7FFF) {
                        const unsigned record = output & 0x3FFF;
                        unsigned recordOffset = 0, nextState = 1;
                        if (!states || record >= stateCount ||
                            !r.u32(states + 4 + static_cast<size_t>(record) * 4, recordOffset) ||
                            !r.u16(recordOffset, output) || !r.u16(static_cast<size_t>(recordOffset) + 2, nextState) ||
                            nextState != 0)
                            continue;  // a dead key, or a broken reference
                    } else if (output >= 0x8000 && output <= 0xBFFF && sequences && (output & 0x3FFF) < sequenceCount) {
                        continue;  // several characters
                    }
                    if (output >= 0x20 && output <= 0xFFFD)
                        addKeyIfNotExists(output, static_cast<int>(keyCode), combination << 16);
                }
            }
        }
    }
    AppleKeySimManager::ainstance();
    AppleKeySimManager::startKeyboardLayoutNotifications();
}

}  // namespace Tr
