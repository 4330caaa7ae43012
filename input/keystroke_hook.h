// GlobalKeystrokeHookManager: keeps system-wide keyboard capture running exactly while a known
// project has a translator with an incoming keystroke action, and hands every captured key to
// the engine as an incoming keystroke event, synchronously on the capture's thread. One object
// per process, made by the keystroke action's unit and registered as a project listener when
// the first incoming keystroke action is made.
#pragma once

#include <atomic>
#include <mutex>

#include "base/vlist.h"
#include "input/input_sim.h"
#include "model/TrProject.h"
#include "system/input_capture_mac.h"

namespace Tr {

class TTransEngine;

// Threading contract. Project notifications arrive on the threads that change projects;
// captured keys on the capture's thread, one at a time (the capture serialises its callbacks).
// m_lock guards the known projects, the engine pointer's changes and the wished capture state;
// it is never held while capture is started or stopped or while a key is handed on, so a key
// callback that changes a project (and so decides again, on the capture thread) cannot
// deadlock with a decision on another thread. Decisions apply the latest wish after releasing
// the lock and apply again when a newer wish came meanwhile. A key reads the engine while
// counted as a delivery; forgetting an engine waits until no delivery on another thread still
// uses it, so an engine is never called after its project was closed or destroyed. The
// duplicate-press memory is touched only by deliveries.
class GlobalKeystrokeHookManager : public TProjectRawListener, private MsgCapture_KeyListener {
public:
    GlobalKeystrokeHookManager();
    ~GlobalKeystrokeHookManager() override;

    // The process's hook.
    static GlobalKeystrokeHookManager* instance();

    void OnProjectLoaded(TPresetHandler* project) override;
    void OnProjectClosed(TPresetHandler* project) override;
    void OnProjectPropertyChange(TPresetHandler*) override {}
    void OnProjectPresetListChange(TPresetHandler* project) override;
    void OnPresetActiveChange(TPresetHandler*, TTransList*, int) override {}
    void OnPresetPropertyChange(TPresetHandler*, TTransList*) override {}
    void OnPresetTranslatorListChange(TPresetHandler* project, TTransList* preset) override;
    void OnTranslatorActionChange(TPresetHandler* project, TTransList* preset, TTransMsg* translator) override;
    void OnProjectInstanceDestroyed(TPresetHandler* project) override;

    // Adds a new project to the known ones, then starts capture when a known project has an
    // incoming keystroke action and stops it otherwise.
    void decideToStartStopGlobalHook(TPresetHandler* project);
    void startKeyboardHook();
    void stopKeyboardHook();

    // A captured key (hot path: per key).
    void OnGlobalKey(const TKeyData& key) override;

    bool isCaptureStarted() const { return m_started.load(); }
    TTransEngine* getEngine() const { return m_engine.load(); }
    int getKnownProjectCount();
    bool isFailureReported() const { return m_failureReported.load(); }

private:
    void forgetProject(TPresetHandler* project);
    // Brings capture to the latest wish.
    void applyWish();
    // Waits until no delivery on another thread uses the engine it read.
    void waitForDeliveries();

    std::mutex m_lock;
    Vesk::VList<TPresetHandler*> m_projects;  // under m_lock
    bool m_wanted = false;                    // under m_lock
    unsigned m_wish = 0;                      // under m_lock; grows with every decision
    std::atomic<TTransEngine*> m_engine{nullptr};
    std::atomic<int> m_deliveries{0};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_failureReported{false};
    // Grows when the engine changes or capture starts: a press remembered before is forgotten,
    // since its release may never have been captured.
    std::atomic<unsigned> m_session{0};
    TKeyData m_lastPress;          // deliveries only
    unsigned m_lastPressSession = 0;  // deliveries only
};

}  // namespace Tr
