// TTransKeyAction, the keystroke action (magics "KAM1", "KAM2", "KAM3", and the bare key
// sequences "KSQ1" and "Key "): as an incoming action it matches the keys the global keystroke
// hook captures against its key sequence in one of five ways; as an outgoing action it types
// the sequence, presses or releases one key, or repeats a held key like the keyboard's
// auto-repeat. Also the process-wide switches that keep keystrokes away from the application's
// own window.
#pragma once

#include <atomic>
#include <mutex>

#include "base/vlist.h"
#include "base/vownedlist.h"
#include "base/vstring.h"
#include "input/keysequence.h"
#include "model/TrAction.h"
#include "model/TrVariables.h"
#include "system/vtimer.h"

namespace Tr {

enum TTransKeyActionType : int32_t {
    tkText = 0,       // the characters of the sequence, typed in the current layout
    tkPhysical = 1,   // the key events as they stand
    tkKeyDown = 2,    // press the first key only (optionally auto-repeated)
    tkKeyUp = 3,      // release the first key only
    tkShortcut = 4,   // modifiers plus keys, matched with exactly those modifiers
};

// "Text Key", "Physical Key", "Key Down", "Key Up", "Shortcut"; empty for other values.
Vesk::VString TTransKeyActionType2String(int type);

// The keyboard's repeat defaults, -1 until filled on first use from the key sequence's
// defaults.
extern std::atomic<int> FDefaultKeyRepeatInitialDelay;
extern std::atomic<int> FDefaultKeyRepeatSpeed;
int DefaultKeyRepeatInitialDelay();
int DefaultKeyRepeatSpeed();
void SetupDefaultKeyRepeatValues();
// Whether either value differs from its default.
bool isCustomRepeat(int delay, int speed);

// While the application's own window is active: outgoing keystrokes are suppressed (except
// those for a target window) and incoming keystrokes are not matched, when the respective
// option is on. Written by the front end, read on the event threads.
void SetSuppressKeyOutWhenActive(int suppress);
void SetSuppressKeyInWhenActive(int suppress);
void SetApplicationActiveKeys(int active);
extern std::atomic<int> KeySuppressOutWhenActive;
extern std::atomic<int> KeySuppressInWhenActive;
extern std::atomic<int> FAppIsActive;

// Invariants: the sequence is normalised after every change of sequence or type (Text: no
// redundant modifiers; Key Down and Key Up: only the first key counts); the match state
// (position, pressed keys, held modifiers) is reset by every such change and by assignment.
// Threading: like every action, edited under the project's structure lock held for writing and
// matched under it held for reading, on the one thread that delivers captured keys (the match
// state is that thread's). execute runs on the engine's or the dispatcher's thread, onTimer on
// the timer thread, which reads only the key execute kept for it (never the sequence, which an
// edit may free); m_timerLock guards the creation and the settings of the repeat timer.
class TTransKeyAction : public TTransAction, private Vesk::VTimer::Listener {
public:
    explicit TTransKeyAction(int incoming);
    ~TTransKeyAction() override;

    static TTransAction* CreateProc(int incoming);
    // Registers the global keystroke hook as a project listener (once).
    static void registerGlobalPresetListener();
    // Reads the setting "Current"/"DisplayShortModifiers" (default on: symbols) into the key
    // table's modifier names.
    static void modifierDisplayModeChanged();

    // ---- TTransAction ----
    void assignImpl(TTransAction& other) override;
    TTransAction* cloneImpl() override;
    Vesk::VString getDisplayTextImpl() override;
    Vesk::VString exportToStringImpl() override;
    int importFromStringImpl(const Vesk::VString& text, TranslatorLoadParams& params) override;
    int xmlLoadImpl(const Vesk::VXmlElement& element, TranslatorLoadParams& params) override;
    int xmlSaveImpl(Vesk::VXmlElement& element) override;
    void init() override {}
    int matches(TIncomingActionParams& params) override;
    int execute(_TOutgoingActionParams& params) override;
    TTransType getActionType() override { return ttKeystroke; }
    int getOutgoingContext() override { return 1; }
    int getProperties() override { return 3; }

    // ---- Editing ----
    void clear();
    void SetKeySequence(const TKeySequence* sequence);
    const TKeySequence& GetKeySequence() const { return m_sequence; }
    TTransKeyActionType GetKeyType() const { return m_type; }
    void SetKeyType(TTransKeyActionType type);
    void addKeyEvent(TKeyEvent* event);
    void addKeyData(const TKeyData& key);
    void removeLast();
    void removeRedundantModifiers();
    void beforeKeySequenceChanged() { resetMatch(); }
    void afterKeySequenceChanged() { normalise(); }
    void fixupKeySequence();
    Vesk::VString getWindowsTargetWindow() const { return m_sequence.getWindowsTargetWindow(); }
    void setWindowsTargetWindow(const Vesk::VString& name) { m_sequence.setWindowsTargetWindow(name); }
    bool isInjected() const { return m_sequence.isInjected(); }
    void setShortcutModifiers(uint32_t bits);
    uint32_t getShortcutModifiers(int generic) const { return m_sequence.getModifiers(generic); }
    Vesk::VString getKeySequenceDisplayText() const;
    // "KeyRepeatTimer:" and the first key's code; shared by every action for the same key.
    Vesk::VString getKeyRepeatTimerName() const;

    int isRepeat() const { return m_repeat; }
    void setRepeat(int repeat) { m_repeat = repeat ? 1 : 0; }
    int getRepeatDelay() const { return m_repeatDelay; }
    int getRepeatSpeed() const { return m_repeatSpeed; }
    void setRepeatValues(int delayMs, int speed);
    const TVarOrNumber& getSlowness() const { return m_slowness; }
    void setSlowness(const TVarOrNumber& slowness) { m_slowness = slowness; }
    int isSwapWinForCtrl() const { return m_swap; }
    void setSwapWinForCtrl(int swap) { m_swap = swap ? 1 : 0; }

    // ---- Matching state (tests and logging) ----
    int getMatchPosition() const { return m_matchPos; }
    uint32_t getHeldModifiers() const { return m_heldModifiers; }

    // The twelve modifier keys as presses (VK 16, 160, 161, 17, 162, 163, 18, 164, 165, 91,
    // 92, 147): the entries of a captured modifier key outside the sequence.
    static const Vesk::VOwnedList<TKeyEvent*>& modifierKeyEvents();

private:
    void onTimer(Vesk::VTimer* timer) override;

    void resetMatch();
    void normalise();
    bool suppressedOut() const;
    // The repeat timer's name is that of the first key: stops every timer of it.
    void stopRepeatTimers();

    int matchesText(const TKeyData& key);
    int tryTextFrom(int start, const TKeyData& key);
    int matchesPhysical(const TKeyData& key);
    int classifyIncomingKeyDown(const TKeyData& key, int& index) const;
    // 1 when the press was handled as part of the sequence (match or partial), 0 when it does
    // not fit from the current position, -1 when it ends the decision without a match.
    int handleKeyDown(const TKeyData& key, int& matched);
    int completionCheck();
    int pressedIndexOf(const TKeyEvent* event) const;

    TKeySequence m_sequence;
    TTransKeyActionType m_type = tkText;
    int m_repeat = 0;
    int m_repeatDelay = 0;
    int m_repeatSpeed = 0;
    TVarOrNumber m_slowness;
    int m_swap = 0;

    std::mutex m_timerLock;
    Vesk::VTimer* m_repeatTimer = nullptr;  // owned; guarded by m_timerLock

    // The key a Key Down pressed, as its repeat types it. The timer thread holds no structure
    // lock, so it must not read the sequence, which the editor may replace (freeing its keys)
    // meanwhile. Written by execute, read by onTimer, both under m_repeatKeyLock (not
    // m_timerLock: the destructor holds that while it waits for a callback in progress).
    struct RepeatKey {
        uint16_t vk = 0;
        uint16_t scan = 0;
        uint32_t flags = 0;
        KeySimPriority kind = KSP_VK;
        Vesk::VString window;
        int slow = 0;
        bool injected = false;
    };
    std::mutex m_repeatKeyLock;
    RepeatKey m_repeatKey;  // guarded by m_repeatKeyLock

    Vesk::VList<const TKeyEvent*> m_pressed;  // not owned
    int m_matchPos = 0;
    uint32_t m_heldModifiers = 0;
};

void RegisterKeystrokeActionKind();

}  // namespace Tr
