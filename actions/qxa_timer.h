// Timers of translators: the timer action (TTransTimerAction, magic "Tim0"), which starts and
// kills named timers as an outgoing action and fires on them as an incoming one, and the timer
// manager behind it (TTTManager, reached through GetTransTimerManager), which runs the timers
// on its "TimerManager" thread and hands each firing to the engine as an incoming timer event.
// The project, the engine, the master and the facade stop, suspend and resume all timers
// through the manager's interface, which the model owns (model/TrTimerManager.h).
#pragma once

#include <atomic>

#include "base/thashstringset.h"
#include "base/vlist.h"
#include "base/vstring.h"
#include "model/TrAction.h"
#include "model/TrParams.h"
#include "model/TrTimerManager.h"
#include "model/TrVariables.h"
#include "system/autodelete.h"
#include "system/vclasses.h"
#include "system/vthread.h"

namespace Tr {

class TTransEngine;
class TTransTimerAction;
class TTTManager;

// One running timer. Its fields are guarded by the manager's lock.
class TTTManagerEntry {
public:
    virtual ~TTTManagerEntry();

    // Takes the action's name and id and reads its three values (variables read now, from
    // locals and globals). Refused (0, timing unchanged): a repetitions variable holding 0 or
    // less, a negative interval, negative repetitions, or endless repetitions with interval 0.
    int Setup(TTransTimerAction& action, const TLocalVariables& locals, const TGlobalVariables& globals);
    // A custom timer: the name's id from the process's manager, the callback, and set().
    int SetupCustom(const Vesk::VString& name, int initialDelayMs, int repeatMs, int repetitions,
                    TTimerCustomCallback* callback);
    // The timing alone: repetitions 0 mean endless; refused (0, nothing changed) for negative
    // repetitions, a negative interval, or endless with interval 0. Accepted: due after the
    // initial delay (a negative one counts as 0) on the timer clock.
    int set(int initialDelayMs, int repeatMs, int repetitions);
    // The catch-up step for the time now: how many times the timer fires. A finite timer fires
    // once for every due time that has passed, up to its repetitions; an endless one fires for
    // its oldest missed due time and skips the other missed ones (once more when a due time
    // falls exactly on now). Due times advance by whole intervals, so late ticks add no drift.
    int work(unsigned int now);
    // Debug text: "\"name\", repetitions=3, delay=1200ms, repeatMs=100ms".
    Vesk::VString toString() const;

    unsigned int nameId = 0;
    unsigned int dueTime = 0;  // on the timer clock; compared by signed difference (wraps)
    int repeatMs = 0;
    int repetitionsLeft = -1;  // -1 endless, 0 finished
    TTimerCustomCallback* callback = nullptr;
    Vesk::VString name;
};

class TTTManager;

// The timer thread: sleeps the first sleep, then ticks its manager every tick sleep while the
// manager wants it running. Whether it goes on is decided under the manager's lock.
class TTimerExecution : public Vesk::VThread {
public:
    explicit TTimerExecution(TTTManager& manager);
    ~TTimerExecution() override;
    void Execute() override;

    std::atomic<int> firstSleepMs{2};
    std::atomic<int> tickSleepMs{2};

private:
    TTTManager& m_manager;
};

// The one implementation; deleted by the shutdown registry.
// Invariants: at most one entry per name id (timers start only through Start and
// StartCustomTimer); at most one body of the timer thread runs at any time, so ticks never
// overlap. The thread runs only while an entry is active: it ends after the first tick that
// finds none, and the next start brings it back.
// Threading: every operation from any thread, the timer thread included (a translator fired by
// a timer may start and stop timers, its own too). One re-entrant lock guards the entry list,
// every entry, the name set and the thread flags. Engine triggers are delivered after the lock
// is left; custom callbacks run under it.
class TTTManager : public TTransTimerManager, public Vesk::AutoDelete {
public:
    TTTManager();
    // Stops the thread and waits for it (about 2 s at most), then frees the entries.
    ~TTTManager() override;

    int GetActiveCount() override;
    void RemoveAll() override;
    void SuspendAll() override;
    void ResumeAll() override;
    int StartCustomTimer(Vesk::VString name, int initialDelayMs, int repeatMs, int repetitions,
                         TTimerCustomCallback* callback) override;
    int StopCustomTimer(const Vesk::VString& name) override;
    unsigned int MapNameToID(const Vesk::VString& name, int create) override;

    // Starts or restarts the timer of the action's name with the action's values (variables
    // read now). 1 when the values were accepted; 0 when refused, and then a running timer of
    // that name stops.
    int Start(TTransTimerAction& action, const TLocalVariables& locals, const TGlobalVariables& globals);
    // Removes every timer of the id (or name, which is only looked up); 1 when one was running.
    int Stop(unsigned int id);
    int Stop(const Vesk::VString& name);
    // Starts the thread when a timer is active and it is not running.
    void StartTimer();
    // Tells the thread to end after its current sleep.
    void StopTimer();
    // One tick: fires what is due on the timer clock. The timer thread calls it; so do tests
    // whose manager runs without a thread.
    void OnTimerCallback();

    // The sleep between ticks (and before the first), 2 ms unless set; at least 1.
    void setTickMs(int ms);
    int getTickMs() const;

    // The timers' clock: getMilliTime unless a test has replaced it (process-wide).
    using Clock = unsigned int (*)();
    static unsigned int now();

private:
    friend class TTimerExecution;
    // The body of the timer thread.
    void runThread(TTimerExecution& thread);
    // Advances every active entry to now without firing; the count left active.
    int runDown(unsigned int now);
    // Removes the entries of an id; under the lock.
    int removeEntries(unsigned int id);
    TTTManagerEntry* findEntry(unsigned int id);

    TTimerExecution* m_thread;
    bool m_running = false;    // the thread is wanted (started and not told to end)
    bool m_bodyAlive = false;  // a body runs and has not decided to end
    Vesk::THashStringSet m_names;  // under the mutex of the id counter, not m_lock (MapNameToID)
    Vesk::VLock m_lock;
    Vesk::VList<TTTManagerEntry*> m_entries;  // owned, in order of creation
    std::atomic<int> m_ticks{0};
    std::atomic<int> m_bodies{0};
    std::atomic<int> m_peakBodies{0};
    bool m_manualTicks = false;

public:
    // --- Test surface ---------------------------------------------------------------------
    // Adds an entry as a started timer would, without running it.
    void addEntryForTesting(const Vesk::VString& name, int repetitions);
    // Replaces the timers' clock for every manager (null: getMilliTime again).
    static void setClockForTesting(Clock clock);
    // Without a thread: StartTimer only marks the thread running and the test ticks itself.
    void setManualTicksForTesting(bool manual);
    // Whether the thread is wanted (started and not told to end).
    int isThreadRunning();
    // Ticks completed since construction (every firing of a tick has been delivered).
    int getTickCount() const { return m_ticks.load(); }
    // The most bodies of the timer thread that ever ran at the same time.
    int getPeakThreadCountForTesting() const { return m_peakBodies.load(); }
    int getEntryCountForTesting();
    // The entry of an id as text (toString), empty when there is none.
    Vesk::VString describeForTesting(unsigned int id);
};

// ---- Timer action ----

enum TTransTimerType : int { ttStartTimer = 0, ttKillTimer = 1, ttTimerTrigger = 2 };

// "Corrupt timer configuration.", reported when a text form cannot be read.
extern const Vesk::VString SCorruptTimerConfiguration;

// The action kind "Timer" (type 4, magic "Tim0"). Outgoing it starts a named timer (one-shot,
// counted or endless) or kills it; incoming it fires each time the timer of its name fires.
// Running timers live in the manager and outlive the action that started them.
// Threading: data and text forms change only under the project's structure lock held for
// writing (or before the action is in a project); matches and execute run on event threads
// under that lock held for reading, possibly on two threads at once (the dispatcher and the
// timer thread): they write nothing of the action's but the pending trigger engine, an atomic.
class TTransTimerAction : public TTransAction, public TTimerNamedAction {
public:
    // A start timer with an empty name, initial delay 1000, repeat delay 1000, 10 repetitions.
    explicit TTransTimerAction(int incoming);
    TTransTimerAction(int incoming, const Vesk::VString& name, TTransTimerType type, const TVarOrNumber& initialDelay,
                      const TVarOrNumber& repeatDelay, const TVarOrNumber& repetitions);
    // The three values 0.
    TTransTimerAction(int incoming, const Vesk::VString& name, TTransTimerType type);
    ~TTransTimerAction() override;
    static TTransAction* CreateProc(int incoming);

    // ---- TTransAction ----
    // Copies name, values and type of another timer action (a running timer runs on).
    void assignImpl(TTransAction& other) override;
    TTransAction* cloneImpl() override;
    Vesk::VString getDisplayTextImpl() override;
    Vesk::VString exportToStringImpl() override;
    // Reads the start, kill and trigger forms and the older fixed form; the characters
    // consumed, or 0 after reporting "Corrupt timer configuration." (the action unchanged).
    // A malformed encoded name throws Tr::Exception "Wrong string format".
    int importFromStringImpl(const Vesk::VString& text, TranslatorLoadParams& params) override;
    void init() override;
    // A timer event of the name's id.
    int matches(TIncomingActionParams& params) override;
    // Starts or kills the timer. 1 on success; 0 for a trigger, a start whose values the
    // manager refuses, or a direct trigger the dispatcher could not take.
    int execute(_TOutgoingActionParams& params) override;
    TTransType getActionType() override { return ttTimer; }
    int getOutgoingContext() override { return 1; }
    int getProperties() override { return 3; }

    // Stops the timer of the name and cancels a direct trigger still queued.
    void Stop();
    // The editor's test run outside the engine (globals all 0); as execute's result.
    int ExecuteTest(_TOutgoingActionParams& params);
    // Stops the timer first; the direction is not changed.
    void Set(int incoming, const Vesk::VString& name, TTransTimerType type, const TVarOrNumber& initialDelay,
             const TVarOrNumber& repeatDelay, const TVarOrNumber& repetitions);
    // Trims the name and gives it its id.
    void SetName(const Vesk::VString& name);
    int TriggersOn(unsigned int id) const { return id == m_nameId; }

    const Vesk::VString& GetName() const override { return m_name; }
    unsigned int GetNameID() const { return m_nameId; }
    TTransTimerType GetType() const { return m_type; }
    void SetType(TTransTimerType type) { m_type = type; }
    const TVarOrNumber& GetInitialDelay() const { return m_initialDelay; }
    const TVarOrNumber& GetRepeatDelay() const { return m_repeatDelay; }
    const TVarOrNumber& GetRepetitions() const { return m_repetitions; }
    void SetInitialDelay(const TVarOrNumber& value) { m_initialDelay = value; }
    void SetRepeatDelay(const TVarOrNumber& value) { m_repeatDelay = value; }
    void SetRepetitions(const TVarOrNumber& value) { m_repetitions = value; }

private:
    // Starts through the manager; the manager's answer.
    int startInManager(const TLocalVariables& locals, const TGlobalVariables& globals);

    Vesk::VString m_name;
    unsigned int m_nameId = 0;
    TVarOrNumber m_initialDelay;
    TVarOrNumber m_repeatDelay;
    TVarOrNumber m_repetitions;
    TTransTimerType m_type = ttStartTimer;
    // The id of the engine of the last direct trigger still possibly queued (0: none); not
    // copied. An id, not the engine: that engine may have gone when the action stops.
    std::atomic<unsigned long long> m_pendingTriggerEngine{0};
};

// The trigger ("TimT") and kill ("TimK") texts of a name.
Vesk::VString GetTimerTriggerExportString(const Vesk::VString& name);
Vesk::VString GetTimerKillerExportString(const Vesk::VString& name);

// Registers "Tim0" with the action registry; run by the unit's static initialiser.
void RegisterTimerActionKind();

}  // namespace Tr
