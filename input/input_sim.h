// Keys in Windows terms, shared by the capture, the keystroke actions and the key simulation:
// the captured key record, the table of virtual keys (one row per virtual-key code, plus the
// numeric keypad's Enter), key events, modifier sets, the key simulator with its "KeyQueue"
// thread of delayed key events, and the table that tells how to type a character on the
// current keyboard layout. The platform side (native key codes, posting, layouts) lives in
// input_sim_osx.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/vlinkedlist.h"
#include "base/vlist.h"
#include "base/vmap.h"
#include "base/vstring.h"
#include "system/autodelete.h"
#include "system/keydata.h"
#include "system/vclasses.h"
#include "system/vthread.h"

namespace Vesk {
class ErrorMessageCallback;
class VXmlElement;
}  // namespace Vesk

namespace Tr {

class KeySimManager;
class TextKeyMapEntry;

// One row of the key table. Rows without a key hold their own index as VK, no scan code and
// an empty name.
struct TKeyTableEntry {
    uint16_t virtualKey;
    uint16_t scanCode;  // Windows set-1 scan code, 0 none
    int32_t extended;
    const char* name;  // never null
};
using TKeyTableEntryTag = TKeyTableEntry;

// The key table and its lookups. The table is constant except for the names of the eleven
// modifier rows, which setUseIconsForModifierNames swaps between two sets of constant texts;
// readers on any thread always see one of them (the name pointers are atomic).
class VVirtualKeys {
public:
    enum { kKeyTableRows = 257, kNumpadEnterRow = 256 };

    static int usingIconsForModifiers;

    static bool FixUpCustomVKCode(int vk, uint16_t* outVK, uint16_t* outScan, int32_t* outExt);
    static uint16_t mapVKtoScanCode(int vk, int32_t* outExt);
    static uint16_t mapScanCodeToVK(int scan, int ext);
    static int getKeyTableIndexByWinScanCode(int scan, int ext);
    static bool getKeyTableEntryByWinScanCode(int scan, int ext, const TKeyTableEntry** outRow);
    static bool getKeyTableEntryByWinVK(int vk, const TKeyTableEntry** outRow);
    // The row of the virtual-key code (row 256: the numeric keypad's Enter); null outside
    // 0 to 256.
    static const TKeyTableEntry* getKeyTableEntry(int index);
    static int IsExtendedBitSetForWinVK(int vk);
    // Null when the row has no name or vk is outside the table.
    static const char* GetVKKeyNameText(int vk);
    static const char* GetScanCodeKeyNameText(int scan, int ext);
    // The platform's own name of a key; this platform has none (empty text).
    static Vesk::VString getOSKeyName(int vk, int scan, int ext);
    static void setUseIconsForModifierNames(int flag);
};

// How a key event names its key.
enum KeySimPriority : int32_t {
    KSP_CAPTURED = 0,  // both codes known
    KSP_VK = 1,        // by virtual-key code
    KSP_SCANCODE = 2,  // by scan code (also every custom VK above 255)
    KSP_TEXT = 3,      // a text character
    KSP_NATIVE = 4,    // a native key code of the platform
};

// One press or release inside a key sequence. Owned by its sequence, a text-map entry or
// the caller; not locked (the engine reads it under the project lock).
class TKeyEvent {
public:
    TKeyEvent();
    explicit TKeyEvent(const TKeyData& key);
    TKeyEvent(uint16_t vk, uint16_t scan, int32_t extended, int32_t release, KeySimPriority kind);
    // A text event for one Unicode character.
    explicit TKeyEvent(uint32_t character);
    // The old three-hex-digit form: consumes (removes) the first three characters of text.
    explicit TKeyEvent(Vesk::VString& text);
    // The old form read in place: the event of the (up to) three hex digits at digits.
    static TKeyEvent* createFromHex(const char* digits);

    static TKeyEvent* createFromVK(uint16_t vk, int32_t release);
    static TKeyEvent* createFromScanCode(uint16_t scan, int32_t extended, int32_t release, KeySimPriority kind);
    static TKeyEvent* createFromTextChar(uint32_t character);
    static TKeyEvent* createFromNativeVK(uint16_t code, int32_t release, const Vesk::VString& name);
    // Null when the element does not load.
    static TKeyEvent* createFromXML(const Vesk::VXmlElement* element, Vesk::ErrorMessageCallback* errors);

    // Normalises codes, kind and display text (kinds 0 to 2).
    void init();
    TKeyEvent* Clone() const;

    bool xmlLoad(const Vesk::VXmlElement* element, Vesk::ErrorMessageCallback* errors);
    void xmlSave(Vesk::VXmlElement* parent) const;

    // Whether this event names the captured key.
    bool KeyEquals(const TKeyData& key) const;
    // Whether both name the same key, judged by this event's kind.
    bool Equals(const TKeyEvent& other) const;

    // For a text event: makes sure the entry that types its character is looked up; true when
    // the current layout has a key for it.
    bool requireMappedText();
    TextKeyMapEntry* getMappedText() const { return m_mapped; }
    uint32_t getTextChar() const;
    uint32_t getTextRequiredModifiers();

    Vesk::VString GetDisplayText() const;
    uint16_t GetScanCode() const { return m_scan; }
    uint16_t getVK() const { return m_vk; }
    int32_t isExtended() const { return m_extended; }
    int32_t isRelease() const { return m_release; }
    void setRelease(int32_t release) { m_release = release ? 1 : 0; }
    bool isText() const { return m_kind == KSP_TEXT; }
    // The three-hex-digit form (bits 0-7 code, 8 extended, 9 release, 10 scan code).
    Vesk::VString EncodeToHex() const;
    uint32_t encodeToInt() const;
    Vesk::VString toString(int mode) const;
    KeySimPriority getKeyPriority() const { return m_kind; }
    void setKeyPriority(KeySimPriority kind) { m_kind = kind; }

    bool isShift() const;
    bool isCtrl() const;
    bool isAlt() const;
    bool isWindows() const;
    bool isFn() const;
    bool isModifier() const;
    bool swapWindowsForControlKeys();

private:
    struct HexDigits {};
    TKeyEvent(HexDigits, const char* digits);
    void decodeHex(uint32_t value);

    uint16_t m_vk = 0;  // the native key code for kind 4
    uint16_t m_scan = 0;
    int32_t m_extended = 0;
    int32_t m_release = 0;
    KeySimPriority m_kind = KSP_VK;
    Vesk::VString m_text;
    TextKeyMapEntry* m_mapped = nullptr;  // not owned
};

// Modifier sets: bits of generic, right and left keys.
class VModifier {
public:
    enum Modifier : uint32_t {
        Shift = 1, Ctrl = 2, Alt = 4, Windows = 8, Hankaku = 16, Fn = 32,
        RShift = 64, RCtrl = 128, RAlt = 256, RWindows = 512,
        LShift = 1024, LCtrl = 2048, LAlt = 4096, LWindows = 8192,
    };
    static constexpr uint32_t kShiftGroup = 0x441;
    static constexpr uint32_t kCtrlGroup = 0x882;
    static constexpr uint32_t kAltGroup = 0x1104;
    static constexpr uint32_t kWindowsGroup = 0x2208;

    static uint32_t vkToModifier(int vk);
    static int modifierToVK(uint32_t bit);
    static Vesk::VString modifierToString(uint32_t bit);
    static Vesk::VString modifiersToString(uint32_t bits);
    static Vesk::VString modifiersToShortcut(uint32_t bits);
    // Whether two sets are equivalent: a generic key matches its left and right keys.
    static bool match(uint32_t a, uint32_t b);
};

// One delayed key event, owned by the queue while queued.
struct KeyQueueEvent {
    uint16_t vk = 0;
    uint16_t scan = 0;
    uint32_t flags = 0;
    KeySimPriority kind = KSP_CAPTURED;
    int32_t value = 0;
    Vesk::VString window;
    KeyQueueEvent* next = nullptr;
    uint32_t dueTime = 0;  // milliseconds of the queue's clock
};

// The delayed key events in order of due time, sent on the "KeyQueue" thread, which starts
// with the first delayed event and ends itself after 20 idle rounds.
// Threading: every operation from any thread; m_lock guards the list, the count, the last
// scheduled time and the starting of the thread; events are sent outside it.
class KeyQueue : private Vesk::VThread {
public:
    KeyQueue();
    ~KeyQueue() override;

    // Takes ownership; starts or wakes the thread.
    void addMessage(KeyQueueEvent* event);
    // Drops the waiting events and ends the thread (the owner's destructor calls it before
    // the simulator the thread sends through is gone).
    void stop();
    // Deletes every queued event; the last scheduled time becomes now.
    void reset();
    int getCount();
    uint32_t getLastScheduled();
    // The queue's clock: getMilliTime, or the test clock while it is frozen.
    uint32_t now() const;
    bool isThreadRunning() const { return isActive() && !isTerminated(); }

    // Sends the first event when it is due: 0 when one was sent, else the milliseconds until
    // the first due time, -1 for an empty queue.
    int dispatch();

    // --- Test surface -------------------------------------------------------------------
    // Stops the queue's clock at now; it then moves only by advanceClockForTesting, which
    // wakes the thread.
    void freezeClockForTesting(uint32_t now);
    void advanceClockForTesting(uint32_t ms);
    void thawClockForTesting();
    // How long one idle round waits (1000 ms by default).
    void setIdleRoundMsForTesting(int ms);
    // How many times the thread was started.
    int threadStartsForTesting();

private:
    friend class KeySimManager;
    void Execute() override;
    static int compareDue(KeyQueueEvent* a, KeyQueueEvent* b);

    struct SortedEvents : Vesk::VLinkedListSorted<KeyQueueEvent*> {
        SortedEvents() { m_compare = &KeyQueue::compareDue; }
    };

    KeySimManager* m_owner = nullptr;  // sends the due events
    Vesk::VLock m_lock;
    SortedEvents m_events;
    uint32_t m_lastScheduled = 0;
    std::atomic<int> m_frozen{0};
    std::atomic<uint32_t> m_frozenNow{0};
    std::atomic<int> m_idleRoundMs{1000};
    std::atomic<int> m_threadStarts{0};
};

// The one place through which the system types keys; the platform implementation sends them.
// Threading: every operation from any thread. m_heldLock guards the held-modifier sets, the
// per-window map and the held keys; it is never held while a key is sent.
class KeySimManager : public Vesk::AutoDelete {
public:
    // Key-send flags.
    static constexpr uint32_t kFlagExtended = 1;
    static constexpr uint32_t kFlagRelease = 2;
    static constexpr uint32_t kFlagHold = 4;

    // The singleton, creating the platform implementation on first use.
    static KeySimManager* instance();
    static int isInstanceAllocated();
    // The singleton when one exists, without creating it.
    static KeySimManager* currentInstance();
    ~KeySimManager() override;

    // Sends now (delay 0) or queues the event delay milliseconds after the last scheduled
    // one; true when it was accepted or queued.
    bool sendKeyEvent(uint16_t vk, uint16_t scan, uint32_t flags, KeySimPriority kind, int32_t value,
                      const Vesk::VString& window, int delay);
    // Presses or releases the generic keys of the modifier groups in bits; sent receives the
    // generic bits of the keys actually sent.
    bool sendModifiers(uint32_t bits, uint32_t& sent, int release, const Vesk::VString& window, int delay);

    bool isModifierDown(uint32_t bit, const Vesk::VString& window);
    bool isShiftDown(const Vesk::VString& window);
    bool isCtrlDown(const Vesk::VString& window);
    bool isAltDown(const Vesk::VString& window);
    bool isWindowsDown(const Vesk::VString& window);
    bool isHankakuDown(const Vesk::VString& window);
    bool isFnDown(const Vesk::VString& window);
    // The held-modifier set of a window (the global one for an empty name).
    uint32_t getHeldModifiers(const Vesk::VString& window);

    // Drops every delayed key event still waiting; events already sent stay sent.
    void clearQueue();
    // Drops the waiting events, then releases every key sent as held (hold flag) and every
    // modifier key still down, globally and per window. Called when translation is switched
    // off and on panic, so that no key stays stuck down in other applications. False when a
    // release was refused; the records are cleared in any case, since nothing else would
    // ever release them.
    bool releaseAllHeld();

    KeyQueue& getQueue() { return m_queue; }

protected:
    KeySimManager();
    // The platform's send; true when the platform accepted the event.
    virtual bool sendKeyEventImpl(uint16_t vk, uint16_t scan, uint32_t flags, KeySimPriority kind,
                                  int32_t value, const Vesk::VString& window) = 0;
    // Registers the object as the singleton. The platform's factory calls it once the whole
    // object is built, not a constructor: registered from here, the half-built object would be
    // found by other threads (currentInstance, the queue's thread sending through the platform's
    // send, which does not exist yet while this base part is built).
    void registerInstance();
    // Unregisters the singleton and ends the queue's thread: the platform destructor calls it
    // first, while its send still works.
    void shutDownSimulation();

private:
    struct HeldKey {
        uint16_t vk;
        uint16_t scan;
        uint32_t flags;
        KeySimPriority kind;
        Vesk::VString window;
    };
    void noteSent(uint16_t vk, uint16_t scan, uint32_t flags, KeySimPriority kind, const Vesk::VString& window);

    Vesk::VLock m_heldLock;
    uint32_t m_heldModifiers = 0;
    Vesk::VMap<Vesk::VString, uint32_t> m_windowModifiers;
    Vesk::VList<HeldKey*> m_heldKeys;
    std::atomic<int> m_heldKeyCount{0};  // m_heldKeys' count, read without the lock
    KeyQueue m_queue;

public:
    // --- Test surface -------------------------------------------------------------------
    // Queues an event due after delayMs, as a delayed send would, without starting the
    // queue's thread.
    void queueForTesting(uint16_t vk, int delayMs);
};

// How to type one character on the current layout.
class TextKeyMapEntry {
public:
    static constexpr uint32_t kLookedUp = 0x40000;

    TextKeyMapEntry() = default;
    ~TextKeyMapEntry();
    TextKeyMapEntry(const TextKeyMapEntry&) = delete;
    TextKeyMapEntry& operator=(const TextKeyMapEntry&) = delete;

    void set(uint32_t character, uint32_t modifierWord, TKeyEvent* keyEvent);
    void invalidate();
    bool hasModifier(const TKeyEvent& key) const;
    bool hasModifier(const TKeyData& key) const;
    Vesk::VString toString() const;

    uint32_t getModifiers() const { return m_word.load(std::memory_order_acquire) & 0xFFFF; }
    bool isLookedUp() const { return (m_word.load(std::memory_order_acquire) & kLookedUp) != 0; }
    uint32_t getCharacter() const { return m_character.load(std::memory_order_relaxed); }
    // Null when the layout has no key for the character, or while the table is rebuilt.
    TKeyEvent* getKeyEvent() const { return m_key.load(std::memory_order_acquire); }

private:
    friend class TextKeyManager;
    friend class TKeyEvent;
    // Atomic: a layout change replaces them while other threads may be typing. A replaced key
    // event is not deleted but retired until shutdown, since a typing thread may still hold it.
    std::atomic<uint32_t> m_word{0};  // modifiers (low 16 bits) and the looked-up flag
    std::atomic<uint32_t> m_character{0};
    std::atomic<TKeyEvent*> m_key{nullptr};  // owned
};

// Which key and modifiers type a character on the current layout. Printable ASCII is held
// inline, so typing ordinary text needs no lookup or allocation; other characters live in a
// map. Threading: m_lock guards the map and the lookups; entries are never deleted before
// shutdown, so a pointer to one stays valid; the key events a layout change replaces are kept
// until shutdown too, so a thread typing meanwhile uses the old layout's key or the new one's.
class TextKeyManager : public Vesk::AutoDelete {
public:
    static TextKeyManager* instance();
    static int isInstanceAllocated();
    static TextKeyManager* currentInstance();
    ~TextKeyManager() override;

    // Never null.
    TextKeyMapEntry* get(uint32_t character);
    // get, and asks the platform once for a character without a key.
    TextKeyMapEntry* getEntry(uint32_t character);
    static void set(TextKeyMapEntry* entry, uint32_t character, uint32_t modifierWord, TKeyEvent* keyEvent);
    // Drops every key event and modifier set; called when the keyboard layout changes.
    void invalidate();

    // --- Test surface -------------------------------------------------------------------
    // Frees the key events that layout changes replaced; only while no thread types.
    static void freeRetiredKeyEventsForTesting();

protected:
    TextKeyManager();
    // As KeySimManager::registerInstance: called by the platform's factory on the whole object.
    void registerInstance();
    // Asks the platform to fill entries (it may fill the whole table at once).
    virtual void createEntry(uint32_t character, TextKeyMapEntry* entry) = 0;

    Vesk::VLock m_lock;

private:
    friend class TKeyEvent;
    TextKeyMapEntry* getEntryLocked(uint32_t character);

    TextKeyMapEntry m_ascii[96];
    Vesk::VMap<uint32_t, TextKeyMapEntry*> m_others;
};

}  // namespace Tr
