// KeyActionKeyListener: records keys typed on the real keyboard into one keystroke action while
// the keystroke editor has key capture switched on. It receives the global key capture and edits
// the watched action key by key, then tells the front end (a record of type 2, first integer 0,
// in the facade's event queue) and the project's listeners. One listener per process at most,
// held in keyActionKeyListener; the editor's natives start and stop it through startCapture and
// stopCapture.
#pragma once

#include <cstdint>
#include <mutex>

#include "input/input_sim.h"
#include "model/TrAction.h"
#include "system/input_capture_mac.h"

namespace Tr {

class TPresetHandler;
class TTransKeyAction;
class TTransList;
class TTransMsg;

// Threading contract. startCapture and stopCapture run on the front end's threads and are
// serialised by one lock of the unit; OnGlobalKey runs on the capture's thread, which holds the
// capture's lock around it; onActionDestroyed runs on whichever thread deletes the action, often
// under the project's structure lock. Lock order: the project's structure lock, then m_lock;
// the capture is never started or stopped while m_lock or a structure lock is held, and the
// destroy notice only forgets the action: a notice that stopped the capture would wait, under
// the structure lock, for a key that itself waits for that lock.
// m_lock guards the watched action, the translator, preset and project it was found in, and the
// modifiers-cleared flag. A key edits the action only under the project's structure lock held
// for writing, and only while the action is still the one in that translator of a preset of that
// project: a closing project deletes its actions after releasing the lock.
// A project must outlive a recording into one of its actions (stopCapture before it is
// destroyed); closing it is fine.
class KeyActionKeyListener : public MsgCapture_KeyListener, public TTransAction::Listener {
public:
    KeyActionKeyListener() = default;
    // Leaves the watched action and always stops the capture for itself.
    ~KeyActionKeyListener() override;
    KeyActionKeyListener(const KeyActionKeyListener&) = delete;
    KeyActionKeyListener& operator=(const KeyActionKeyListener&) = delete;

    // Starts recording into action (null: nothing): makes the process's listener on first use,
    // moves it from the action it watched to this one, clears the modifiers-cleared flag and
    // starts keyboard capture for it.
    static void startCapture(TTransKeyAction* action);
    // Stops recording into action: when the listener watches it, it leaves it and stops its
    // capture; a listener that then watches nothing is deleted, unless an action it left may
    // still list it: that one is kept (not in keyActionKeyListener) and made the listener again
    // by the next start.
    static void stopCapture(TTransKeyAction* action);
    // Stops any recording and deletes the listener, waiting for a key being recorded: the
    // master's close calls it before the engine and its projects go. Takes no lock of the
    // caller's; must not be called under a structure lock.
    static void stopAll();

    // On the capture's thread: one captured key (hot path: per key while recording).
    void OnGlobalKey(const TKeyData& key) override;
    // The watched action is forgotten; recording keeps its capture until stopCapture.
    void onActionDestroyed(TTransAction* action) override;

    TTransKeyAction* getWatchedAction() const;
    // Whether an action it left may still list it (see leave): such a listener is never deleted.
    bool isListedByAnAction() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_listedByAnAction;
    }

private:
    void watch(TTransKeyAction* action);
    void leave();
    // Under m_lock and the project's structure lock: whether the watched action is still in its
    // translator, preset and project (always for an action that belongs to no project).
    bool watchedIsInPlace() const;
    // Steps of one key on the action; false when the key is ignored.
    bool recordKey(TTransKeyAction& action, const TKeyData& key);

    mutable std::mutex m_lock;
    TTransKeyAction* m_action = nullptr;  // not owned
    TTransMsg* m_translator = nullptr;    // where m_action was when recording began
    TTransList* m_preset = nullptr;
    TPresetHandler* m_project = nullptr;
    int m_incoming = 0;
    uint32_t m_modifiersCleared = 0;  // Shortcut: the old modifiers went at the first modifier key
    // Set when it left an action without leaving its listener list: that action had left its
    // place and may be freed by another thread meanwhile, so its list could not be touched. It
    // still lists this listener and tells it (too late to matter) when it goes.
    bool m_listedByAnAction = false;
};

// The process's listener; null when no recording runs. Changed only by startCapture and
// stopCapture.
extern KeyActionKeyListener* keyActionKeyListener;

}  // namespace Tr
