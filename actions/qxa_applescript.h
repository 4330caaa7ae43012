// AppleScript support: AppleScriptManager holds the one compiled script of the project and calls
// its handlers with integer arguments; AppleScriptAction (kind "ApSc", outgoing only) calls one
// handler; the process-wide AppleScriptCollector joins two support handlers, the project's
// global AppleScript and one handler per AppleScript action into that one script and has it
// compiled again a second after the last change. The translator loader, the engine's
// dispatcher and the front end's natives use them; the script component itself is the
// platform's (platform/script_component.h).
// The unit is split by concern: qxa_applescript_manager.cpp (compiling and calling handlers),
// qxa_applescript.cpp (the action, the collector and registration).
#pragma once

#include <atomic>
#include <mutex>

#include "base/vlist.h"
#include "base/vstring.h"
#include "model/TrAction.h"
#include "model/TrParams.h"
#include "system/vclasses.h"
#include "system/vtimer.h"

namespace qxplatform {
struct ScriptObject;
struct ScriptError;
}  // namespace qxplatform

namespace Tr {

// A prepared handler call: the handler name (lower case) and its argument list, filled before
// and emptied after each run. Addressed to the current process, not to a compiled script, so it
// stays valid when the script is compiled anew. Made by createEvent, freed by releaseEvent.
struct AppleScriptEventData;
using AppleScriptEvent = AppleScriptEventData*;

// One compiled script and the calls of its handlers. Failures never throw: compile and run-time
// errors come back as one line of text each.
// Threading: none of its own. Replacing the script (setScript) and running a handler
// (executeEvent) must not overlap: the collector serialises them with its script lock. A
// prepared event is run by one thread at a time (its action's lock).
class AppleScriptManager {
public:
    AppleScriptManager() = default;
    virtual ~AppleScriptManager();
    AppleScriptManager(const AppleScriptManager&) = delete;
    AppleScriptManager& operator=(const AppleScriptManager&) = delete;

    // Drops the current script and compiles the source. Empty on success, else "AppleScript "
    // followed by "error <number>: <message>". A script that failed to compile stays in place:
    // its handler calls then fail.
    Vesk::VString setScript(const Vesk::VString& source);
    // The call of one handler (name sent in lower case); null when it cannot be made.
    AppleScriptEvent createEvent(const Vesk::VString& handlerName);
    // Frees the event; nothing for null.
    void releaseEvent(AppleScriptEvent event);
    // Runs the handler with the arguments; empty on success, else "script not set.",
    // "no parameter list (internal error)." or "<handler>(<arguments>): error <n>: <message>".
    Vesk::VString executeEvent(AppleScriptEvent event, const Vesk::VList<int>& arguments);

private:
    qxplatform::ScriptObject* m_script = nullptr;
    bool m_targetMade = false;  // the current-process address of the events
};

// "error <number>: <message>" of a platform error.
Vesk::VString AppleScriptManager_extractError(const qxplatform::ScriptError& error);

// Invariants: the parameter variables hold the index (0 to 729) of each name of the parameter
// text, in order, and the argument values have the same length. The prepared event belongs to
// the current script name and parameters: every change of script, name or parameters releases
// it, and the next run prepares a new one.
// Threading: m_lock (re-entrant) guards every field and the prepared event; the setters run on
// the front end's threads, execute on the dispatcher thread (and the front end's test run), the
// collector's rebuild on the timer thread. Lock order: the project's structure lock, the
// collector's list lock, an action's lock, the collector's script lock. execute therefore
// rebuilds a changed script before it takes its own lock, and works out a new handler name
// (which reads the translator's position) before it, too.
class AppleScriptAction : public TTransAction {
public:
    // Refresh timer interval: edits in a row are compiled once, a second after the last.
    static constexpr int RefreshDelayMs = 1000;

    AppleScriptAction(int incoming, const Vesk::VString& script);
    ~AppleScriptAction() override;
    static TTransAction* CreateProc(int incoming);

    // ---- TTransAction ----
    // Copies script, script name, description and parameter text of another AppleScript
    // action; nothing for another kind.
    void assignImpl(TTransAction& other) override;
    TTransAction* cloneImpl() override;
    Vesk::VString getDisplayTextImpl() override;
    // An outgoing action joins (once) or leaves the collector's list; the script is rebuilt.
    void addedToTranslator() override;
    void removedFromTranslator() override;
    Vesk::VString exportToStringImpl() override;
    int importFromStringImpl(const Vesk::VString& text, TranslatorLoadParams& params) override;
    int xmlLoadImpl(const Vesk::VXmlElement& element, TranslatorLoadParams& params) override;
    int xmlSaveImpl(Vesk::VXmlElement& element) override;
    void init() override {}
    // Calls the handler with the current values of the parameter variables; 1 on success.
    int execute(_TOutgoingActionParams& params) override;
    TTransType getActionType() override { return ttAppleScript; }
    // Always on the dispatcher thread: a script may take long and may call back into the engine.
    int getOutgoingContext() override { return 3; }
    int getProperties() override { return 2; }

    // ---- Fields ----
    Vesk::VString getScript() const;
    Vesk::VString getScriptName() const;
    Vesk::VString getParams() const;
    Vesk::VString getDescription() const;
    // The parameter variables' indexes, in order.
    int getParamVariableCount() const;
    int getParamVariable(int index) const;
    // Stores the body with CR LF and lone CR turned into LF; the script is rebuilt.
    void setScript(const Vesk::VString& text);
    // Stores the name trimmed (also an invalid one) and returns what is wrong with it: empty,
    // "cannot start a function name with a number" or "invalid character in function name".
    Vesk::VString setScriptName(const Vesk::VString& name);
    // Stores the comma-separated variable names trimmed and returns the problems ("No variable
    // name given." once, "'<name>' is not a valid variable." per bad name), joined; with any
    // problem the parameters are dropped.
    Vesk::VString setParams(const Vesk::VString& text);
    void setDescription(const Vesk::VString& text);
    // The handler name in the collected script: the script name; else "Action_<preset>_<translator>"
    // in a preset listed in its project, "Action_ID_<translator id>" in a translator without a
    // preset; else empty (no translator, or a preset that has left its project or never was in
    // one). Takes the project's structure lock for reading.
    Vesk::VString getFunctionName() const;
    // Frees the prepared handler call, if any.
    void releaseEvent();
    // Whether a handler call is prepared (tests).
    bool hasPreparedEvent() const;

    // ---- The collected script ----
    // Marks the collected script changed and arms the refresh timer. The project calls it when
    // its global AppleScript text changes.
    static void refreshScripts();
    // Whether the collected script changed since it was last built.
    static bool isScriptChanged();
    // Refresh requests made so far (each arms the refresh timer anew).
    static int getRefreshRequestCount();

private:
    friend class AppleScriptCollector;

    // The handler text of the collected script ("on name(params)\n...end name\n\n"), empty
    // when the action has no handler name in project (null: none), whose structure lock the
    // caller holds for reading.
    Vesk::VString collectHandler(TPresetHandler* project) const;
    // getFunctionName with positions read in project (structure lock held for reading) and
    // this action's lock held. A translator's preset is looked up by address in project
    // before it is touched: a preset outside it may be freed by another thread meanwhile.
    Vesk::VString functionNameLocked(TPresetHandler* project) const;
    void releaseEventLocked();
    // Releases the event, then marks the script changed and arms the timer.
    void changedLocked();

    Vesk::VString m_script;
    Vesk::VString m_scriptName;
    Vesk::VString m_description;
    Vesk::VString m_paramText;
    Vesk::VList<int> m_paramVariables;
    Vesk::VList<int> m_arguments;
    mutable Vesk::VLock m_lock;
    AppleScriptEvent m_event = nullptr;
    // Counts the releases of the prepared event: execute prepares a call for a name worked
    // out outside the lock only when no change came in between.
    unsigned m_eventGeneration = 0;
};

// Builds and compiles the one script of all AppleScript actions.
// Threading: m_listLock (re-entrant) guards the action list and serialises rebuilds; a rebuild
// holds it while it reads each listed action under that action's own lock (the setters change
// the fields on other threads), so an action that leaves the list (before it is destroyed)
// waits until the rebuild no longer reads it. m_scriptLock guards the manager and its compiled
// script: compiling and running a handler never overlap. The dirty and hold flags are atomic.
// A rebuild reads the global script of the master's project under that project's structure
// lock for reading, and names handlers by positions in that project only: a preset not listed
// there (one deleted but still pinned by a running action) adds no handler. m_masterMutex
// keeps the master from deleting its engine meanwhile.
class AppleScriptCollector : private Vesk::VTimer::Listener {
public:
    static constexpr const char* TimerName = "AppleScriptActionRefreshTimer";
    static constexpr const char* ApplicationNamePlaceholder = "__APPLICATION_NAME__";

    AppleScriptCollector();
    ~AppleScriptCollector() override;
    AppleScriptCollector(const AppleScriptCollector&) = delete;
    AppleScriptCollector& operator=(const AppleScriptCollector&) = delete;

    // The manager, made on first need. Use it under the script lock only.
    AppleScriptManager* getManager();
    // Rebuilds and compiles the script when it is marked changed; compile errors go to the
    // master's ShowMessage as errors.
    void refreshImpl();
    // Marks the script changed and, unless held, restarts the one-shot refresh timer.
    void markChanged();
    bool isChanged() const { return m_dirty.load() != 0; }
    bool isHeld() const { return m_hold.load() != 0; }
    void setHold(int hold) { m_hold.store(hold); }

    void addAction(AppleScriptAction* action);
    void removeAction(AppleScriptAction* action);

    // Prepares the call of a handler.
    AppleScriptEvent createEvent(const Vesk::VString& handlerName);
    // Runs a prepared handler call under the script lock.
    Vesk::VString executeEvent(AppleScriptEvent event, const Vesk::VList<int>& arguments);
    // Frees a prepared handler call.
    void releaseEvent(AppleScriptEvent event);

    // ---- Test surface ----
    int getActionCountForTesting() const;
    // The text given to the manager by the last rebuild.
    Vesk::VString getCollectedScriptForTesting() const;
    int getRefreshRequestCountForTesting() const { return m_refreshRequests.load(); }
    int getRebuildCountForTesting() const { return m_rebuilds.load(); }
    // Stops a pending refresh (waiting for one under way), so that a test leaves no timer
    // behind that fires while the program ends.
    void stopRefreshTimerForTesting() { m_timer.stop(1); }

    // The master's closing: no rebuild reads its project from now until it has closed.
    void masterClosing();
    void masterClosed();

private:
    void onTimer(Vesk::VTimer* timer) override;
    // The project of the master's engine, or null; called with m_masterMutex held.
    TPresetHandler* masterProject();

    std::atomic<AppleScriptManager*> m_manager{nullptr};  // written under m_scriptLock
    Vesk::VList<AppleScriptAction*> m_actions;             // under m_listLock; not owned
    Vesk::VTimer m_timer;
    mutable Vesk::VLock m_listLock;
    mutable Vesk::VLock m_scriptLock;
    std::mutex m_masterMutex;
    bool m_masterClosing = false;  // under m_masterMutex
    std::atomic<int> m_dirty{1};
    std::atomic<int> m_hold{0};
    std::atomic<int> m_refreshRequests{0};
    std::atomic<int> m_rebuilds{0};
    Vesk::VString m_lastScript;  // under m_listLock
};

// The one collector, built while the library loads and never destroyed: the dispatcher and the
// timer thread may still use it while the process ends.
extern AppleScriptCollector& appleScriptCollector;

// Registers "ApSc" with the action registry; run by the unit's static initialiser.
void RegisterAppleScriptActionKind();

}  // namespace Tr
