#include "system/vtimer.h"

#include <condition_variable>
#include <mutex>

#include "system/debugout.h"
#include "system/vclasses.h"

namespace Vesk {

// A name's entry in the managers' registry (outside the unnamed namespace: VTimerManager::Use
// holds one).
struct VTimerManagerEntry {
    VString name;
    VTimerManager* manager = nullptr;  // null once the manager has been destroyed
    int users = 0;  // calls between looking the manager up and being done with it
};
using ManagerEntry = VTimerManagerEntry;

namespace {

constexpr int MaxCatchUpLateness = 1000;

std::atomic<int> g_stopWaitMs{500};
std::atomic<int> g_maxWaitMs{2000};
std::atomic<unsigned int> g_clockOffset{0};
// A frozen clock (tests only) reads g_frozenNow instead of the running clock.
std::atomic<bool> g_clockFrozen{false};
std::atomic<unsigned int> g_frozenNow{0};

// Waits, sleeping 1 ms at a time, while busy() holds and the stop wait has not run out on the
// clock (counting sleeps instead would stretch the wait on a loaded machine); true when busy()
// no longer holds.
template <class Busy>
bool waitWhile(Busy busy) {
    const unsigned long long limit =
        static_cast<unsigned long long>(g_stopWaitMs.load()) * 1000000ULL;
    const unsigned long long start = getHighResolutionTime();
    while (busy()) {
        if (getHighResolutionTime() - start >= limit)
            return false;
        sleepMillis(1);
    }
    return true;
}

// Names are read by stopAllByName on any thread while their owners may rename the timers.
std::mutex& nameLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// Managers by name. Locked, since the first starts may come from several threads at once.
// Never destroyed: timers of static objects may still look their manager up during exit.
struct Registry {
    std::mutex mutex;
    std::condition_variable idle;  // a manager's users went down to none
    VList<ManagerEntry*> entries;  // entries stay for the life of the process

    ManagerEntry* find(const VString& name) const {
        for (int i = 0; i < entries.getCount(); ++i)
            if (entries[i]->name == name)
                return entries[i];
        return nullptr;
    }
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// Whether a is later than b on the wrapping clock.
bool isAfter(unsigned int a, unsigned int b) { return static_cast<int>(a - b) > 0; }

unsigned int earlier(unsigned int a, unsigned int b) { return isAfter(a, b) ? b : a; }

}  // namespace

// A call's use of the manager of a name: the manager found (or, with create, made) under the
// registry's lock stays alive until the use ends, since its destruction waits for the uses in
// progress. Without it a thread that had just found the manager (a MIDI thread starting a
// hot-plug timer, say) would lock the lists of a manager that the shutdown deletes meanwhile.
class VTimerManager::Use {
public:
    Use(const VString& name, bool create) {
        Registry& r = registry();
        std::lock_guard<std::mutex> hold(r.mutex);
        m_entry = r.find(name);
        m_gone = m_entry && !m_entry->manager;
        if (create && !m_entry) {
            m_entry = new ManagerEntry;
            m_entry->name = name;
            r.entries.add(m_entry);
        }
        if (create && !m_gone && !m_entry->manager)
            m_entry->manager = new VTimerManager(name);
        m_manager = m_entry ? m_entry->manager : nullptr;
        if (m_manager)
            ++m_entry->users;
    }
    ~Use() {
        if (!m_manager)
            return;
        Registry& r = registry();
        std::lock_guard<std::mutex> hold(r.mutex);
        if (--m_entry->users == 0)
            r.idle.notify_all();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    // Null when no manager of that name exists (or was made).
    VTimerManager* manager() const { return m_manager; }
    // The manager of that name was destroyed: its timers no longer start.
    bool gone() const { return m_gone; }

private:
    ManagerEntry* m_entry = nullptr;
    VTimerManager* m_manager = nullptr;
    bool m_gone = false;
};

struct VTimerManager::Core {
    VLock lock;
    // Under lock:
    VList<VTimer*> pending;   // started since the last pass
    VList<VTimer*> working;   // served; during a scan a destroyed timer's entry becomes null
    VTimer* current = nullptr;      // the timer whose listener is being called
    bool currentGone = false;       // it was destroyed meanwhile: never touch it again
    bool scanning = false;          // entries must not move
    bool threadRunning = false;     // a thread serves the lists and has not decided to end

    // Wake-ups are remembered until the thread takes them, under the event's own mutex.
    VLockedEvent wake;
    bool wakeRequested = false;
};

// ---------------------------------------------------------------------------------------------
// VTimer

VTimer::VTimer(Listener* listener, int intervalMs, int repeating, const VString& name, int autoDelete) {
    init(listener, intervalMs, repeating, name, autoDelete);
}

VTimer::VTimer(const VString& managerName, Listener* listener, int intervalMs, int repeating,
               const VString& name)
    : m_managerName(managerName) {
    init(listener, intervalMs, repeating, name, 0);
}

void VTimer::init(Listener* listener, int intervalMs, int repeating, const VString& name, int autoDelete) {
    m_listener.store(listener);
    setInterval(intervalMs);
    m_repeating.store(repeating);
    m_autoDelete.store(autoDelete);
    m_name = name;
}

VTimer::~VTimer() {
    m_started.exchange(0);
    m_autoDelete.exchange(0);
    const VTimerManager::Use use(m_managerName, false);
    if (VTimerManager* manager = use.manager())
        manager->forget(this);
}

void VTimer::schedule(bool immediately) {
    // A destroyed manager (the shutdown) starts nothing any more.
    const VTimerManager::Use use(m_managerName, true);
    if (VTimerManager* manager = use.manager())
        manager->schedule(this, immediately);
}

void VTimer::start() { schedule(false); }

void VTimer::fireNow() { schedule(true); }

void VTimer::ensureStarted() {
    if (!m_started.load())
        start();
}

void VTimer::stop(int wait) {
    const VTimerManager::Use use(m_managerName, false);
    VTimerManager* manager = use.manager();
    if (!manager)
        return;
    m_started.exchange(0);
    if (!wait || manager->isCurrentThread())
        return;
    waitWhile([this] { return m_working.load() == 1; });
}

void VTimer::setStopWaitMs(int ms) { g_stopWaitMs.store(ms); }

int VTimer::getStopWaitMs() { return g_stopWaitMs.load(); }

int VTimer::isInTimerThread() const {
    const VTimerManager::Use use(m_managerName, false);
    return use.manager() ? use.manager()->isCurrentThread() : 0;
}

int VTimer::getInitialDelay() const {
    const int delay = m_initialDelay.load();
    return delay < 0 ? m_interval.load() : delay;
}

void VTimer::setInterval(int intervalMs) { m_interval.store(intervalMs > 0 ? intervalMs : 1); }

void VTimer::setName(const VString& name) {
    std::lock_guard<std::mutex> hold(nameLock());
    m_name = name;
}

VString VTimer::getName() const {
    std::lock_guard<std::mutex> hold(nameLock());
    return m_name;
}

int VTimer::stopAllByName(const VString& name, const VString& managerName) {
    const VTimerManager::Use use(managerName, false);
    VTimerManager* manager = use.manager();
    if (!manager)
        return 0;
    // The name lock is taken inside the manager's lock, never around it.
    return manager->stopAll([&](const VTimer* t) {
        std::lock_guard<std::mutex> hold(nameLock());
        return t->m_name == name;
    });
}

int VTimer::stopAllByListener(Listener* listener, const VString& managerName) {
    const VTimerManager::Use use(managerName, false);
    VTimerManager* manager = use.manager();
    if (!manager)
        return 0;
    return manager->stopAll([&](const VTimer* t) { return t->m_listener.load() == listener; });
}

unsigned int VTimer::work(unsigned int now) {
    fire(now, nullptr);
    return isScheduled() ? dueTime() : 0;
}

// Hot path: runs per timer tick. With a manager, its lock is held except around the listener
// calls; returns false when the timer was destroyed during one of them, and then nothing of the
// timer may be touched any more.
bool VTimer::fire(unsigned int now, VTimerManager* manager) {
    // Lateness beyond a second is not caught up: the timer is rescheduled from now.
    if (static_cast<int>(now - dueTime()) > MaxCatchUpLateness)
        scheduleAt(now);
    m_working.exchange(1);
    Listener* listener = m_listener.load();
    unsigned int cursor = now;
    for (;;) {
        const unsigned int taken = dueTime();
        unschedule();
        if (listener) {
            if (manager) {
                if (!manager->callListener(this, listener))
                    return false;
            } else {
                listener->onTimer(this);
            }
            // Without catch-up the remaining rounds only advance the due time.
            if (!m_catchUp.load())
                listener = nullptr;
        }
        if ((!m_repeating.load() && !isScheduled()) || !m_started.load()) {
            unschedule();
            m_started.exchange(0);
            break;
        }
        // Unless the callback rescheduled it, the timer keeps its phase.
        if (!isScheduled())
            scheduleAt(taken + static_cast<unsigned int>(m_interval.load()));
        if (isAfter(dueTime(), now))
            break;
        // A missed period: call again while the calls keep up with the clock.
        cursor += static_cast<unsigned int>(m_interval.load());
        if (!isAfter(cursor, VTimerManager::now()))
            break;
    }
    m_working.exchange(0);
    return true;
}

// ---------------------------------------------------------------------------------------------
// VTimerManager

VTimerManager::VTimerManager(const VString& name)
    : VThread(0, "VTimerManager"), m_core(new Core), m_name(name) {}

VTimerManager* VTimerManager::instance(const VString& name) {
    Registry& r = registry();
    std::unique_lock<std::mutex> hold(r.mutex);
    ManagerEntry* entry = r.find(name);
    if (entry && !entry->manager) {
        // The manager of that name was destroyed; give its leaving a moment.
        hold.unlock();
        sleepMillis(1);
        hold.lock();
    }
    if (!entry) {
        entry = new ManagerEntry;
        entry->name = name;
        r.entries.add(entry);
    }
    if (!entry->manager)
        entry->manager = new VTimerManager(name);
    return entry->manager;
}

VTimerManager::~VTimerManager() {
    {
        // No call finds this manager any more; those that found it are done before it goes.
        Registry& r = registry();
        std::unique_lock<std::mutex> hold(r.mutex);
        ManagerEntry* entry = r.find(m_name);
        if (entry && entry->manager == this) {
            entry->manager = nullptr;
            r.idle.wait(hold, [entry] { return entry->users == 0; });
        }
    }
    Core& c = *m_core;
    Terminate();
    c.lock.Enter();
    bool stoppedAny = false;
    for (VList<VTimer*>* list : {&c.working, &c.pending})
        for (int i = list->getCount() - 1; i >= 0; --i)
            if (VTimer* t = (*list)[i])
                stoppedAny |= t->m_started.exchange(0) != 0;
    c.lock.Leave();
    if (stoppedAny) {
        m_changed.exchange(1);
        Notify();
    }
    if (!Kill()) {
        // The thread still runs on the lists: they stay with it (the base says so in a line).
        return;
    }
    c.lock.Enter();
    for (int i = c.working.getCount() - 1; i >= 0; --i)
        if (VTimer* t = c.working[i])
            removeImpl2(t, i, 1);
    for (int i = c.pending.getCount() - 1; i >= 0; --i)
        removeImpl2(c.pending[i], -1, 1);
    c.lock.Leave();
    delete m_core;
}

// Hot path: read per pass and per caught-up period.
unsigned int VTimerManager::now() {
    if (g_clockFrozen.load(std::memory_order_acquire))
        return g_frozenNow.load();
    return getMilliTime() + g_clockOffset.load(std::memory_order_relaxed);
}

void VTimerManager::setMaxWaitMs(int ms) { g_maxWaitMs.store(ms); }

int VTimerManager::getMaxWaitMs() { return g_maxWaitMs.load(); }

void VTimerManager::setClockOffsetForTesting(unsigned int offset) { g_clockOffset.store(offset); }

void VTimerManager::freezeClockForTesting(unsigned int now) {
    g_frozenNow.store(now);
    g_clockFrozen.store(true, std::memory_order_release);
}

void VTimerManager::advanceClockForTesting(unsigned int ms) {
    g_frozenNow.fetch_add(ms);
    // Every manager takes a pass at the new time, rather than when its wait runs out.
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    for (int i = 0; i < r.entries.getCount(); ++i)
        if (VTimerManager* manager = r.entries[i]->manager)
            manager->Notify();
}

void VTimerManager::thawClockForTesting() { g_clockFrozen.store(false, std::memory_order_release); }

void VTimerManager::add(VTimer* timer) { schedule(timer, false); }

void VTimerManager::schedule(VTimer* timer, bool immediately) {
    Core& c = *m_core;
    c.lock.Enter();
    timer->m_started.exchange(1);
    const unsigned int t = now();
    timer->scheduleAt(immediately ? t : t + static_cast<unsigned int>(timer->getInitialDelay()));
    timer->m_registered.exchange(1);
    if (c.pending.indexOf(timer) < 0)
        c.pending.add(timer);
    m_changed.exchange(1);
    bool startFailed = false;
    if (c.threadRunning) {
        Notify();
    } else {
        // The previous thread decided to end under this lock and only has to leave; waiting
        // for it means two threads never serve one manager.
        while (isActive())
            VThread::yield();
        c.threadRunning = Start() != 0;
        startFailed = !c.threadRunning;
    }
    c.lock.Leave();
    // Outside the lock: the line also reaches the error listeners, which may start timers.
    if (startFailed)
        EH_out(EH_ERROR, "VTimerManager '%s': cannot start its thread.", m_name.c_str());
}

void VTimerManager::Notify() {
    Core& c = *m_core;
    c.wake.Enter();
    c.wakeRequested = true;
    c.wake.Notify();
    c.wake.Leave();
}

void VTimerManager::waitForWakeUp(int ms) {
    Core& c = *m_core;
    const unsigned long long deadline = getHighResolutionTime() + static_cast<unsigned long long>(ms) * 1000000ULL;
    c.wake.Enter();
    while (!c.wakeRequested) {
        const unsigned long long t = getHighResolutionTime();
        if (t >= deadline)
            break;
        // Rounded up, so that the thread never wakes just before a due time.
        c.wake.WaitMs(static_cast<int>((deadline - t + 999999ULL) / 1000000ULL));
    }
    c.wakeRequested = false;
    c.wake.Leave();
}

void VTimerManager::Execute() {
    m_changed.exchange(1);
    while (!isTerminated()) {
        const int wait = work();
        if (isTerminated())
            break;
        if (wait > 0)
            waitForWakeUp(wait);
    }
}

// With the lock held, on the manager thread.
void VTimerManager::absorbPending() {
    Core& c = *m_core;
    for (int i = 0; i < c.pending.getCount(); ++i)
        if (c.working.indexOf(c.pending[i]) < 0)
            c.working.add(c.pending[i]);
    c.pending.clear();
    for (int i = c.working.getCount() - 1; i >= 0; --i) {
        VTimer* t = c.working[i];
        if (!t)
            c.working.remove(i, 1);
        else if (!t->m_started.load())
            removeImpl2(t, i, 1);
    }
}

// Hot path: one wake-up of the manager thread.
int VTimerManager::work() {
    Core& c = *m_core;
    const int maxWait = g_maxWaitMs.load();
    unsigned int t = now();
    unsigned int next = t + static_cast<unsigned int>(maxWait);
    c.lock.Enter();
    for (;;) {
        if (m_changed.exchange(0)) {
            absorbPending();
            if (isTerminated())
                break;
        }
        t = now();
        next = t + static_cast<unsigned int>(maxWait);
        c.scanning = true;
        for (int i = c.working.getCount() - 1; i >= 0; --i) {
            VTimer* timer = c.working[i];
            if (!timer || !timer->m_started.load() || !timer->isScheduled())
                continue;
            if (isAfter(timer->dueTime(), t)) {
                next = earlier(next, timer->dueTime());
                continue;
            }
            if (timer->fire(t, this) && timer->isScheduled())
                next = earlier(next, timer->dueTime());
        }
        c.scanning = false;
        if (!m_changed.load())
            break;
    }
    // Decided under the lock that add takes: a start either lands before and is served, or
    // finds the thread gone and starts a new one.
    if (c.working.getCount() == 0 && c.pending.getCount() == 0 && !m_changed.load()) {
        c.threadRunning = false;
        Terminate();
    }
    c.lock.Leave();
    const int wait = static_cast<int>(next - t);
    return wait < maxWait ? wait : maxWait;
}

// Called by a pass with the lock held; lets go of it around the call.
bool VTimerManager::callListener(VTimer* timer, VTimer::Listener* listener) {
    Core& c = *m_core;
    c.current = timer;
    c.currentGone = false;
    c.lock.Leave();
    listener->onTimer(timer);
    c.lock.Enter();
    c.current = nullptr;
    return !c.currentGone;
}

// With the lock held. During a scan the entry is only nulled, so that no index moves under
// the scan; the next pass removes it.
void VTimerManager::takeOut(VTimer* timer, int index) {
    Core& c = *m_core;
    if (index < 0 || index >= c.working.getCount() || c.working[index] != timer)
        index = c.working.indexOf(timer);
    if (index >= 0) {
        if (c.scanning) {
            c.working[index] = nullptr;
            m_changed.exchange(1);
        } else {
            c.working.remove(index, 1);
        }
    }
    c.pending.remove(timer);
}

void VTimerManager::removeImpl2(VTimer* timer, int index, int force) {
    if (!force && isActive())
        return;
    Core& c = *m_core;
    c.lock.Enter();
    timer->m_registered.exchange(0);
    takeOut(timer, index);
    const int autoDelete = timer->m_autoDelete.load();
    c.lock.Leave();
    if (autoDelete)
        delete timer;
}

// The destructor's part: waits for the thread to drop the timer, and takes it out in any case.
void VTimerManager::forget(VTimer* timer) {
    Core& c = *m_core;
    if (timer->m_registered.load() && isActive() && !isCurrentThread()) {
        m_changed.exchange(1);
        Notify();
        if (!waitWhile([timer] { return timer->m_registered.load() != 0; }))
            EH_out(EH_ERROR, "VTimer '%s': time out trying to stop.", timer->getName().c_str());
    }
    c.lock.Enter();
    timer->m_registered.exchange(0);
    if (c.current == timer)
        c.currentGone = true;
    takeOut(timer, -1);
    c.lock.Leave();
}

template <class Match>
int VTimerManager::stopAll(Match match) {
    Core& c = *m_core;
    int stopped = 0;
    c.lock.Enter();
    // Timers started since the last pass count as well: they are started and will be served.
    for (int i = c.working.getCount() - 1; i >= 0; --i) {
        VTimer* t = c.working[i];
        if (t && match(t) && t->m_started.exchange(0)) {
            ++stopped;
            removeImpl2(t, i, 0);
        }
    }
    for (int i = c.pending.getCount() - 1; i >= 0; --i) {
        VTimer* t = c.pending[i];
        if (match(t) && t->m_started.exchange(0)) {
            ++stopped;
            removeImpl2(t, -1, 0);
        }
    }
    if (stopped > 0) {
        m_changed.exchange(1);
        Notify();
    }
    c.lock.Leave();
    return stopped;
}

}  // namespace Vesk
