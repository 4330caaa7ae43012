// The key simulator's macOS side: the table from virtual-key codes to macOS key codes,
// character codes and device flags (the capture uses it the other way round), posting key
// events to the HID system with simulated modifiers held across events by an event tap, the
// letter rows adapted to the current keyboard layout, and the character-to-key table built from
// the layout's Unicode key-layout data.
#pragma once

#include <atomic>
#include <mutex>

#include "engine/QXMaster.h"
#include "input/input_sim.h"
#include "system/vtimer.h"

namespace Tr {

// Device flags of the rows (and of the HID system's modifier flags).
constexpr unsigned kDeviceFlagFunctionKey = 0x800000;
constexpr unsigned kDeviceFlagNumericKeypad = 0x200000;
constexpr unsigned kDeviceFlagHelp = 0x400000;

// Threading contract: every operation from any thread. The letter rows are patched under
// m_patchLock by the first lookup after a layout change (the caller blocks until done); the key
// codes are atomic, so lookups on other threads see either layout's code. m_simLock guards the
// held flags, the accessibility check and the event tap; it is never held while a timer is
// started or stopped (timer callbacks run under the timer manager's lock and take it). The tap's
// callback reads the held flags atomically.
class AppleKeySimManager : public KeySimManager,
                           private QXMasterListener,
                           private Vesk::VTimer::Listener {
public:
    // The singleton as this class, created on first use.
    static AppleKeySimManager* ainstance();
    ~AppleKeySimManager() override;

    static bool isNumKeypad(int macKeyCode);
    static bool isFKey(int macKeyCode);
    static bool isArrowKey(int macKeyCode);

    // The first row with that key code whose device flags include all the given ones; -1
    // when none.
    int getKeyTableIndexByMacKeyCode(unsigned macKeyCode, unsigned requiredFlags);
    // The first row with that character code and device flags 0; -1 when none or for 0.
    int getKeyTableIndexByMacCharCode(unsigned short charCode);
    // The row of vk (1 to 256 except 255), else of the scan code; writes its character and key
    // code and ors its device flags into ioFlags. True when the row has a key code.
    bool GetMacCharCode(int vk, int scan, int ext, unsigned short* outChar, int* outKeyCode, unsigned* ioFlags);
    // The macOS key code of a key in Windows terms; -1 when it has none.
    int mapWindowsKeyToMacKeyCode(int vk, int scan, int ext);

    // Adapts the letter rows to the current layout unless done already (force: anyway).
    void patchKeyMapTable(int force);
    void patchKeyMapTableOnMainThread();
    static void startKeyboardLayoutNotifications();
    static void onKeyboardLayoutChanged();

    // Changes the held flags by mask (released with flags bit 1); the bits that changed.
    unsigned keysim_change_modifiers(unsigned mask, int keyCode, uint32_t flags);
    void startEventTap();
    void stopEventTap();
    void stopEventTapAsync();
    bool isEventTapStarted();
    static unsigned eventTapCallBack(void* user, int type, unsigned flags);
    unsigned getHeldFlags() const { return m_heldFlags.load(); }

    void onTimer(Vesk::VTimer* timer) override;
    void QXMaster_projectClosed() override;

protected:
    bool sendKeyEventImpl(uint16_t vk, uint16_t scan, uint32_t flags, KeySimPriority kind, int32_t value,
                          const Vesk::VString& window) override;

private:
    AppleKeySimManager();
    int rowOf(int vk, int scan, int ext);
    void checkAccessibility();
    // With m_simLock held: stores the held flags and posts a flags-changed event.
    void setHeldFlagsLocked(unsigned flags);
    void stopEventTapLocked();
    unsigned modifierMask(uint16_t vk, KeySimPriority kind) const;

    struct Row {
        std::atomic<int> macKeyCode;  // -1: the row has no key
        unsigned short macCharCode;
        unsigned deviceFlags;
    };
    Row m_rows[VVirtualKeys::kKeyTableRows];

    std::mutex m_patchLock;
    std::atomic<int> m_patched{0};
    std::recursive_mutex m_simLock;
    std::atomic<unsigned> m_heldFlags{0};
    int m_accessibilityChecked = 0;  // guarded by m_simLock
    bool m_listening = false;        // added to the master's listeners; guarded by m_simLock
    bool m_hidOpen = false;          // guarded by m_simLock
    int m_tap = 0;                   // guarded by m_simLock
    Vesk::VTimer m_stopTimer;
};

// Fills the character-to-key table from the current layout's Unicode key-layout data.
// Threading: the table is built under the base's lock.
class AppleTextKeyManager : public TextKeyManager {
public:
    static AppleTextKeyManager* ainstance();
    ~AppleTextKeyManager() override;

    // Builds the table unless built already (force: anyway).
    void createTable(int force);
    void addKeyIfNotExists(uint32_t character, int keyCode, uint32_t modifierState);
    void clearBuilt() { m_built.store(0); }

protected:
    void createEntry(uint32_t character, TextKeyMapEntry* entry) override;

private:
    AppleTextKeyManager();
    std::atomic<int> m_built{0};
};

// Gives the global capture (system/input_capture_mac.h) its conversion of macOS keys, which
// looks in the rows above; run by this unit's static initialiser.
void RegisterMacKeyConversion();

}  // namespace Tr
