// TKeySequence: the ordered key events a keystroke action matches against captured keys or
// types on the computer. It keeps every release paired with its press while keys are recorded,
// stores itself in the "KSQ1" and older "Key " text forms and as XML, renders itself for
// display, and types itself through the key simulator.
#pragma once

#include "base/vownedlist.h"
#include "base/vstring.h"
#include "input/input_sim.h"

namespace Tr {

// Not locked: the engine reads a sequence under the project lock; editors change it through
// its keystroke action.
class TKeySequence {
public:
    TKeySequence() = default;
    TKeySequence(const TKeySequence&) = delete;
    TKeySequence& operator=(const TKeySequence&) = delete;

    static int getKeyboardRepeatDelay() { return 500; }
    static int getKeyboardRepeatSpeed() { return 33; }

    TKeySequence* Clone() const;
    void Assign(const TKeySequence& other);

    // Records a captured key (auto-repeats are ignored).
    void Add(const TKeyData& key);
    // Takes ownership (null is ignored); a release without its press gets the press first.
    void AddKeyEvent(TKeyEvent* event);
    TKeyEvent* getEvent(int index) const { return m_events[index]; }
    // The counted events: 1 with the only-one-key flag whenever more are stored.
    int GetCount() const;
    int getStoredCount() const { return m_events.getCount(); }
    void RemoveLast();
    // Deletes the events and clears the target window.
    void Clear();
    void removeAllExceptFirst();
    TKeyEvent* getLastKeyDown() const;

    int isOnlyOneChar() const { return m_onlyOneKey; }
    void setOnlyOneChar(int flag, int trim);

    uint32_t getModifiers(int generic) const;
    void setModifiers(uint32_t bits);
    void removeRedundantModifiers();
    bool swapWindowsForControlKeys();
    bool isModifierPending() const;
    int indexOfMatchingReleaseEvent(int index, int last) const;
    bool isKeyDownAtIndex(const TKeyEvent& event, int index) const;
    bool hasTextKeyEvents() const;

    bool isInjected() const { return m_targetWindow.isNotEmpty(); }
    const Vesk::VString& getWindowsTargetWindow() const { return m_targetWindow; }
    void setWindowsTargetWindow(const Vesk::VString& name) { m_targetWindow = name; }

    // "KSQ1", the count in four hex digits, three hex digits per event.
    Vesk::VString ExportToString() const;
    // Characters consumed; throws Tr::Exception for a text that is no key sequence.
    int ImportFromString(const Vesk::VString& text);
    // The same for the text from offset on (0 to its length); the characters consumed after it.
    int ImportFromString(const Vesk::VString& text, int offset);
    void ImportFromStringOld(const Vesk::VString& text);
    void xmlSave(Vesk::VXmlElement* parent, const Vesk::VString& name) const;
    bool xmlLoad(const Vesk::VXmlElement* element, Vesk::ErrorMessageCallback* errors);
    bool xmlLoad(const Vesk::VXmlElement* parent, Vesk::ErrorMessageCallback* errors, const Vesk::VString& name);

    Vesk::VString getDisplayText() const;
    Vesk::VString getDisplayTextAsShortcut() const;
    Vesk::VString toString(int current, int plus) const;

    // Types the sequence; true when the simulator accepted every key event.
    bool Execute(int delay);
    bool ExecuteFirstDown(int delay);
    bool ExecuteFirstUp(int delay);

private:
    // Replaces the events by the count events of three hex digits each at digits.
    void importEvents(const char* digits, int count);
    bool executeFirst(int delay, bool release);
    bool sendEvent(const TKeyEvent& event, uint32_t flags, int delay, int32_t value = 0);

    Vesk::VOwnedList<TKeyEvent*> m_events;
    int m_onlyOneKey = 0;
    Vesk::VString m_targetWindow;
};

}  // namespace Tr
