// QXA_AppActivation: the "Active Application" action. As an incoming action it fires when a
// named application becomes the frontmost one, or stops being it; as an outgoing action it
// brings a named application to the front. Names are the file names of application bundles
// and may hold variable references (%pp%) and the wildcards '*' and '?'.
// QXA_AppActivationTracker runs the system's application-activation capture while incoming
// actions of this kind exist, remembers which application name belongs to which running
// application, and queues one incoming event per activation into the master's engine.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "actions/qxa_action_tracker.h"
#include "base/vstring.h"
#include "base/vstringlist.h"
#include "model/TrAction.h"
#include "model/TrParams.h"
#include "system/input_capture_mac.h"

namespace Tr {

extern const Vesk::VString SWrongAppActivationAction;  // "corrupt app activation action"

// Threading: the map is guarded by its own lock (the capture's thread writes it, the
// dispatcher thread reads and writes it for outgoing actions); the capture-started flag
// belongs to onChange, under the base's lock. Capture reports only update the map and queue
// an event; matching runs on the dispatcher thread. The capture is started and stopped only
// through the capture manager's start and stop, and stop waits for a report in progress, so
// after the tracker stopped (or was destroyed) the capture never calls it again.
class QXA_AppActivationTracker : public QXActionTracker, private MsgCapture_ShellListener {
public:
    QXA_AppActivationTracker();
    // Stops the capture (when the capture manager still exists) and forgets the actions.
    ~QXA_AppActivationTracker() override;

    // The handle of a name: exact entry without options, else the first entry in ascending
    // key order whose key equals the name (both lower-cased with ignoreCase) or, with
    // wildcards, matches it as a pattern. Null for an empty name or no entry.
    void* getHandle(const Vesk::VString& name, int ignoreCase, int wildcards);
    // With a name that has an entry, that entry alone goes; otherwise, with a handle, every
    // entry holding that handle.
    void removeApplicationHandle(const Vesk::VString& name, void* handle);
    // map[name] := handle, for a non-empty name and handle.
    void setApplicationHandle(const Vesk::VString& name, void* handle);
    // Queues an incoming event of type 19 naming the application into the master's engine;
    // nothing without a master.
    void triggerEvent(const Vesk::VString& name);
    int isCaptureStarted() const { return m_captureStarted.load(); }

protected:
    void onChange() override;

private:
    void OnActivateShellWindow(void* handle, Vesk::VString name) override;
    void OnWindowActivated(void* handle, Vesk::VString name) override;
    void OnWindowCreated(void* handle, Vesk::VString name) override;
    void OnWindowDestroyed(void* handle, Vesk::VString name) override;
    void* owner() { return static_cast<MsgCapture_ShellListener*>(this); }
    void stopCapture();

    std::atomic<int> m_captureStarted{0};
    std::mutex m_mapLock;
    std::map<std::string, void*> m_applications;  // under m_mapLock; keys compared byte-wise
};

// The process-wide tracker of incoming application-activation actions.
extern QXA_AppActivationTracker _globalQXA_AppActivationTracker;

// Invariants: the two flags follow the name. An incoming action is listed with the tracker
// from construction to destruction.
// Threading: name and type change only under the project's structure lock held for writing.
// matches runs on the dispatcher thread (the tracker queues every event of this kind); the
// was-active flag is atomic all the same. execute runs on the dispatcher thread without that
// lock, on a private copy of the installed action (TUnlockedRun).
class QXA_AppActivation : public TTransAction {
public:
    enum Type : int { Activated = 0, Deactivated = 1 };

    QXA_AppActivation(int incoming, const Vesk::VString& name, int type);
    ~QXA_AppActivation() override;
    static TTransAction* CreateProc(int incoming);

    void assignImpl(TTransAction& other) override;
    TTransAction* cloneImpl() override;
    Vesk::VString getDisplayTextImpl() override;
    Vesk::VString exportToStringImpl() override;
    int importFromStringImpl(const Vesk::VString& text, TranslatorLoadParams& params) override;
    void init() override {}
    int matches(TIncomingActionParams& params) override;
    int execute(_TOutgoingActionParams& params) override;
    TTransType getActionType() override { return ttActiveApplication; }
    int getOutgoingContext() override { return 3; }
    int getProperties() override { return 3; }

    // The display text with another application name.
    Vesk::VString getDisplayTextWithAppName(const Vesk::VString& name) const;

    const Vesk::VString& getAppName() const { return m_name; }
    void setAppName(const Vesk::VString& name);
    int getType() const { return m_type; }
    void setType(int type) { m_type = type; }
    int hasVariables() const { return m_hasVariables; }
    int hasWildcards() const { return m_hasWildcards; }
    int wasActive() const { return m_wasActive.load(); }

private:
    // The name with its variables expanded into expanded; the warnings of the expansion go to
    // warnings (empty when it went well).
    void expandName(const TLocalVariables& locals, TGlobalTranslateParams* globals, Vesk::VString& expanded,
                    Vesk::VStringList& warnings) const;
    static void expandName(const Vesk::VString& name, int hasVariables, const TLocalVariables& locals,
                           TGlobalTranslateParams* globals, Vesk::VString& expanded, Vesk::VStringList& warnings);

    Vesk::VString m_name;
    int m_type = Activated;
    int m_hasVariables = 0;
    int m_hasWildcards = 0;
    std::atomic<int> m_wasActive{0};
};

// Registers "AcAp" with the action registry; run by the unit's static initialiser.
void RegisterAppActivationActionKind();

}  // namespace Tr
