// VTimer and VTimerManager: millisecond timers of the library. A timer calls its listener once
// after a delay or repeatedly at an interval; all timers of one manager are served one after
// another on the manager's "VTimerManager" thread, which runs only while it has timers.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/vlist.h"
#include "base/vstring.h"
#include "system/autodelete.h"
#include "system/vthread.h"

namespace Vesk {

class VTimerManager;

// Threading contract: start, fireNow, ensureStarted, stop, the setters and the destructor may be
// called from any thread; the listener is called on the manager thread, never with the
// manager's lock held, so it may start, stop and create timers. A callback ends its own timer
// with stop(0) (or lets a one-shot run out); destroying a timer from a callback is survived but
// not meant. Due times live on a 32-bit millisecond clock that wraps after about 49.7 days and
// are compared by signed difference; whether a timer is scheduled is a flag of its own.
class VTimer {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void onTimer(VTimer* timer) = 0;
    };

    // Default manager. An interval of 0 or less becomes 1.
    VTimer(Listener* listener, int intervalMs, int repeating, const VString& name, int autoDelete);
    // On the manager of that name.
    VTimer(const VString& managerName, Listener* listener, int intervalMs, int repeating,
           const VString& name);
    // Stops the timer and takes it out of its manager; waits up to the stop wait (500 ms) for
    // a running callback (from another thread than the manager's).
    ~VTimer();
    VTimer(const VTimer&) = delete;
    VTimer& operator=(const VTimer&) = delete;

    // Schedules the timer after its initial delay; a started timer is scheduled anew, so a
    // burst of starts gives one call after the last. Nothing once the manager was destroyed.
    void start();
    // Like start, but due at once.
    void fireNow();
    // start unless started; a started timer keeps its due time.
    void ensureStarted();
    // Stops the timer; with wait, outside the manager thread, also waits up to the stop wait
    // (500 ms) for a running callback to return.
    void stop(int wait);

    int isStarted() const { return m_started.load(); }
    int isWorking() const { return m_working.load() == 1; }
    // Whether the caller runs on this timer's manager thread; 0 without a manager.
    int isInTimerThread() const;

    void setInitialDelay(int delayMs) { m_initialDelay.store(delayMs); }
    // The interval while the stored delay is negative (the default).
    int getInitialDelay() const;
    void setInterval(int intervalMs);
    int getInterval() const { return m_interval.load(); }
    void setRepeating(int repeating) { m_repeating.store(repeating); }
    int isRepeating() const { return m_repeating.load(); }
    void setAutoDelete(int autoDelete) { m_autoDelete.store(autoDelete); }
    int isAutoDeleting() const { return m_autoDelete.load(); }
    void setCatchUpMissedRepetitions(int catchUp) { m_catchUp.store(catchUp); }
    int isCatchingUpMissedRepetitions() const { return m_catchUp.load(); }
    void setName(const VString& name);
    VString getName() const;
    void setListener(Listener* listener) { m_listener.store(listener); }
    Listener* getListener() const { return m_listener.load(); }

    // Stop every timer of the manager with that name (byte-wise) or listener; the number
    // stopped.
    static int stopAllByName(const VString& name, const VString& managerName = VString());
    static int stopAllByListener(Listener* listener, const VString& managerName = VString());

    // How long stop(1) and the destructor wait for a running callback, measured on the clock:
    // 500 ms by default. Tests lengthen it so that a slow machine never runs out of it.
    static void setStopWaitMs(int ms);
    static int getStopWaitMs();

    // Fires the timer as a pass of its manager would, on the calling thread; the new due time
    // (0 when no longer scheduled). The manager serves timers; nothing else needs this.
    unsigned int work(unsigned int now);

private:
    friend class VTimerManager;

    // Due time and the scheduled flag in one word, so that readers never see half of a change.
    static constexpr uint64_t ScheduledBit = uint64_t(1) << 32;

    void init(Listener* listener, int intervalMs, int repeating, const VString& name, int autoDelete);
    bool isScheduled() const { return (m_due.load() & ScheduledBit) != 0; }
    unsigned int dueTime() const { return static_cast<unsigned int>(m_due.load()); }
    void scheduleAt(unsigned int due) { m_due.store(ScheduledBit | due); }
    void unschedule() { m_due.store(0); }
    void schedule(bool immediately);
    bool fire(unsigned int now, VTimerManager* manager);

    std::atomic<Listener*> m_listener{nullptr};
    std::atomic<int> m_initialDelay{-1};
    std::atomic<int> m_interval{1};
    std::atomic<int> m_repeating{0};
    std::atomic<int> m_autoDelete{0};
    std::atomic<int> m_catchUp{1};
    std::atomic<int> m_started{0};
    std::atomic<int> m_registered{0};  // in one of its manager's lists
    std::atomic<int> m_working{0};     // the manager thread is inside this timer's callbacks
    VString m_name;                    // guarded by a lock shared by all timers
    std::atomic<uint64_t> m_due{0};
    const VString m_managerName;       // empty: the default manager
};

// Threading contract: one thread serves each manager's timers. The lock guards both lists and
// the due times and flags of registered timers; the manager thread holds it for its passes and
// lets go only around callbacks, so other threads' starts, stops and destructors never see a
// timer half-served, and a timer destroyed during its own callback is never touched again.
// The thread decides to end under the same lock that a start takes, so no start is lost.
// Managers live in a process-wide registry by name; destroying one (at shutdown) leaves a null
// entry, after which its timers no longer start. A timer's calls reach their manager through a
// use taken under the registry's lock, and the destructor waits for the uses in progress: a
// thread that found the manager never touches it after it was freed.
class VTimerManager : public VThread, private AutoDelete {
public:
    // The manager of that name, created on demand.
    static VTimerManager* instance(const VString& name);
    ~VTimerManager() override;

    // Schedules a timer (start does this).
    void add(VTimer* timer);
    void Execute() override;
    // Wakes the thread; unlike the base's event a wake-up is never lost.
    void Notify() override;
    // One or more passes over the timers; the time to wait before the next.
    int work();
    // Takes a timer out of the working list (with force also while the thread runs; without,
    // only while it does not); an auto-delete timer is deleted.
    void removeImpl2(VTimer* timer, int index, int force);

    // The longest wait between passes: 2000 ms by default. Tests shorten it.
    static void setMaxWaitMs(int ms);
    static int getMaxWaitMs();
    // The timers' clock in milliseconds (the test clock while it is frozen), for callers that
    // measure quiet times against the timers they start.
    static unsigned int currentTime() { return now(); }

    // Test surface: adds offset to the timers' clock, so that tests can reach the wrap of the
    // 32-bit millisecond counter. 0 outside tests.
    static void setClockOffsetForTesting(unsigned int offset);
    // Test surface: stops the timers' clock at now, after which it moves only by
    // advanceClockForTesting (which wakes every manager), so that a test decides what is due
    // however its threads are scheduled; thawClockForTesting returns to the running clock.
    static void freezeClockForTesting(unsigned int now);
    static void advanceClockForTesting(unsigned int ms);
    static void thawClockForTesting();

private:
    friend class VTimer;
    struct Core;
    class Use;

    explicit VTimerManager(const VString& name);
    // The timers' clock: getMilliTime plus the test offset.
    static unsigned int now();

    void schedule(VTimer* timer, bool immediately);
    void absorbPending();
    bool callListener(VTimer* timer, VTimer::Listener* listener);
    void takeOut(VTimer* timer, int index);
    void forget(VTimer* timer);
    template <class Match>
    int stopAll(Match match);
    void waitForWakeUp(int ms);

    // Lists and lock apart from the object: when the thread cannot be stopped they are kept
    // for it rather than freed under it.
    Core* m_core;
    const VString m_name;
    std::atomic<int> m_changed{0};  // the lists need a new pass
};

}  // namespace Vesk
