// The timer manager: its entries and their catch-up arithmetic, the "TimerManager" thread and
// its tick, the delivery of firings to the engine, and how the process-wide instance is made.
#include "actions/qxa_timer.h"

#include <atomic>
#include <mutex>

#include "engine/TrEngine.h"

using Vesk::VLockHolder;
using Vesk::VString;

namespace Tr {

namespace {

// The id counter of THashStringSet is process-wide and unguarded: every set of names maps
// under this one mutex, so two managers (tests make their own) never hand out one id twice.
std::mutex timerNameIdMutex;

std::atomic<TTTManager::Clock> timerTestClock{nullptr};

constexpr const char* STimerThreadName = "TimerManager";
constexpr int TimerThreadStackSize = 80000;
constexpr int TimerThreadPriority = 1;

// The firings of one tick waiting for delivery live in an array on the timer thread's stack,
// so a tick never allocates. A tick that fills it leaves the remaining entries for the next
// tick, which catches them up.
constexpr int FiredBatchSize = 128;

struct FiredTimer {
    unsigned int id;
    int fires;
    TTimerCustomCallback* callback;  // null: the firings go to the engine
};

// Whether due has come at now, across the wrap of the 32-bit clock.
inline bool timerIsDue(unsigned int now, unsigned int due)
{
    return static_cast<int>(now - due) >= 0;
}

}  // namespace

// ---- Interface ----

// The rest of the interface is the model's (model/TrTimerManager.cpp); this part needs the
// engine's queue.
int TTransTimerManager::triggerTimer(const VString& name)
{
    EngineUse use(*this);
    TTransEngine* engine = use.engine();
    if (engine == nullptr)
        return 0;
    TIncomingActionParams params;
    ClearIncomingActionParams(params);
    params.key.invalidate();
    params.type = ttTimer;
    params.context = 0;
    params.value1 = static_cast<int>(MapNameToID(name, 1));
    engine->HandleIncomingActionAsync(params, 0);
    return 0;
}

// ---- Entry ----

TTTManagerEntry::~TTTManagerEntry() = default;

int TTTManagerEntry::Setup(TTransTimerAction& action, const TLocalVariables& locals,
                           const TGlobalVariables& globals)
{
    callback = nullptr;
    nameId = action.GetNameID();
    name = action.GetName();
    const int initial = GetVariableOrNumber(action.GetInitialDelay(), locals, globals);
    const int repeat = GetVariableOrNumber(action.GetRepeatDelay(), locals, globals);
    const int repetitions = GetVariableOrNumber(action.GetRepetitions(), locals, globals);
    // A count taken from a variable that holds 0 or less is a count gone wrong, not a wish
    // for an endless timer.
    if (repetitions <= 0 && action.GetRepetitions().isVar())
        return 0;
    return set(initial, repeat, repetitions);
}

int TTTManagerEntry::SetupCustom(const VString& timerName, int initialDelayMs, int repeat, int repetitions,
                                 TTimerCustomCallback* customCallback)
{
    nameId = GetTransTimerManager()->MapNameToID(timerName, 1);
    name = timerName;
    callback = customCallback;
    return set(initialDelayMs, repeat, repetitions);
}

int TTTManagerEntry::set(int initialDelayMs, int repeat, int repetitions)
{
    if (repeat < 0 || repetitions < 0)
        return 0;
    // An endless timer without an interval would fire without end in one tick.
    if (repeat == 0 && repetitions == 0)
        return 0;
    repeatMs = repeat;
    repetitionsLeft = repetitions == 0 ? -1 : repetitions;
    dueTime = TTTManager::now() + static_cast<unsigned int>(initialDelayMs < 0 ? 0 : initialDelayMs);
    return 1;
}

// Hot path: once per active entry per tick, under the manager's lock.
int TTTManagerEntry::work(unsigned int now)
{
    int fires = 0;
    while (repetitionsLeft != 0 && timerIsDue(now, dueTime)) {
        dueTime += static_cast<unsigned int>(repeatMs);
        ++fires;
        if (repetitionsLeft > 0) {
            --repetitionsLeft;
        } else {
            // Endless: the missed periods are skipped (the interval is above 0 here).
            while (!timerIsDue(dueTime, now))
                dueTime += static_cast<unsigned int>(repeatMs);
        }
    }
    return fires;
}

VString TTTManagerEntry::toString() const
{
    VString text = VString::format("\"%s\", repetitions=%d, delay=%ums", name.c_str(), repetitionsLeft, dueTime);
    if (repetitionsLeft != 1)
        text += VString::format(", repeatMs=%dms", repeatMs);
    return text;
}

// ---- Thread ----

TTimerExecution::TTimerExecution(TTTManager& manager) : VThread(0, VString(STimerThreadName)), m_manager(manager)
{
    SetPriority(TimerThreadPriority);
    setStackSize(TimerThreadStackSize);
}

TTimerExecution::~TTimerExecution()
{
    Kill();
}

void TTimerExecution::Execute()
{
    setCurrentThreadDebuggerName(getName());
    m_manager.runThread(*this);
}

// ---- Manager ----

TTTManager::TTTManager() : m_thread(new TTimerExecution(*this)) {}

TTTManager::~TTTManager()
{
    TransTimerManagerSlot::forget(this);
    RemoveAll();
    // The body leaves after its current sleep; it touches the manager until then.
    m_thread->Kill();
    delete m_thread;
    m_thread = nullptr;
    Vesk::sleepMillis(5);
    for (int i = 0; i < m_entries.getCount(); ++i)
        delete m_entries[i];
    m_entries.clear();
}

unsigned int TTTManager::now()
{
    const Clock clock = timerTestClock.load(std::memory_order_acquire);
    return clock ? clock() : Vesk::getMilliTime();
}

void TTTManager::setClockForTesting(Clock clock)
{
    timerTestClock.store(clock, std::memory_order_release);
}

void TTTManager::setTickMs(int ms)
{
    if (ms < 1)
        ms = 1;
    m_thread->firstSleepMs.store(ms);
    m_thread->tickSleepMs.store(ms);
}

int TTTManager::getTickMs() const
{
    return m_thread->tickSleepMs.load();
}

unsigned int TTTManager::MapNameToID(const VString& name, int create)
{
    // The names are kept under the mutex of the id counter alone (every mapping of every
    // manager takes it): not under the manager's lock, which a tick holds while it fires, so
    // a project load mapping thousands of names never waits for the timer thread.
    std::lock_guard<std::mutex> ids(timerNameIdMutex);
    return m_names.getID(name, create);
}

TTTManagerEntry* TTTManager::findEntry(unsigned int id)
{
    for (int i = 0; i < m_entries.getCount(); ++i) {
        if (m_entries[i]->nameId == id)
            return m_entries[i];
    }
    return nullptr;
}

int TTTManager::Start(TTransTimerAction& action, const TLocalVariables& locals, const TGlobalVariables& globals)
{
    VLockHolder hold(m_lock);
    int accepted;
    if (TTTManagerEntry* entry = findEntry(action.GetNameID())) {
        accepted = entry->Setup(action, locals, globals);
        // Refused values stop the timer that ran under the name.
        if (!accepted)
            removeEntries(entry->nameId);
    } else {
        auto* fresh = new TTTManagerEntry();
        accepted = fresh->Setup(action, locals, globals);
        if (accepted)
            m_entries.add(fresh);
        else
            delete fresh;
    }
    StartTimer();
    return accepted;
}

int TTTManager::StartCustomTimer(VString name, int initialDelayMs, int repeatMs, int repetitions,
                                 TTimerCustomCallback* callback)
{
    VLockHolder hold(m_lock);
    const unsigned int id = MapNameToID(name, 1);
    TTTManagerEntry* entry = findEntry(id);
    const bool fresh = entry == nullptr;
    if (fresh)
        entry = new TTTManagerEntry();
    entry->nameId = id;
    entry->name = name;
    entry->callback = callback;
    const int accepted = entry->set(initialDelayMs, repeatMs, repetitions);
    if (fresh && accepted)
        m_entries.add(entry);
    else if (fresh)
        delete entry;
    else if (!accepted)
        removeEntries(id);
    StartTimer();
    return accepted;
}

int TTTManager::StopCustomTimer(const VString& name)
{
    return Stop(name);
}

int TTTManager::removeEntries(unsigned int id)
{
    int removed = 0;
    for (int i = m_entries.getCount() - 1; i >= 0; --i) {
        if (m_entries[i]->nameId == id) {
            delete m_entries[i];
            m_entries.remove(i, 1);
            removed = 1;
        }
    }
    return removed;
}

int TTTManager::Stop(unsigned int id)
{
    if (id == 0)
        return 0;
    VLockHolder hold(m_lock);
    return removeEntries(id);
}

int TTTManager::Stop(const VString& name)
{
    VLockHolder hold(m_lock);
    const unsigned int id = MapNameToID(name, 0);
    return id ? removeEntries(id) : 0;
}

int TTTManager::GetActiveCount()
{
    VLockHolder hold(m_lock);
    int active = 0;
    for (int i = m_entries.getCount() - 1; i >= 0; --i) {
        if (m_entries[i]->repetitionsLeft != 0) {
            ++active;
        } else {
            delete m_entries[i];
            m_entries.remove(i, 1);
        }
    }
    return active;
}

void TTTManager::RemoveAll()
{
    VLockHolder hold(m_lock);
    StopTimer();
    for (int i = 0; i < m_entries.getCount(); ++i)
        delete m_entries[i];
    m_entries.clear();
}

void TTTManager::SuspendAll()
{
    VLockHolder hold(m_lock);
    m_suspended.store(1, std::memory_order_release);
    StopTimer();
}

void TTTManager::ResumeAll()
{
    VLockHolder hold(m_lock);
    // With the thread stopped nothing ran down while suspended: what came due meanwhile is
    // dropped here, or the first tick would fire all of it late, in one burst.
    if (m_suspended.load(std::memory_order_acquire))
        runDown(now());
    m_suspended.store(0, std::memory_order_release);
    StartTimer();
}

int TTTManager::runDown(unsigned int time)
{
    int active = 0;
    for (int i = 0; i < m_entries.getCount(); ++i) {
        TTTManagerEntry* entry = m_entries[i];
        if (entry->repetitionsLeft == 0)
            continue;
        entry->work(time);
        if (entry->repetitionsLeft != 0)
            ++active;
    }
    return active;
}

void TTTManager::StartTimer()
{
    VLockHolder hold(m_lock);
    if (m_running || GetActiveCount() <= 0)
        return;
    m_running = true;
    if (m_manualTicks || m_bodyAlive)
        return;  // a body that has not decided to end yet simply carries on
    // The previous body has decided to end and no longer touches the manager (nor takes its
    // lock); it is only leaving. Starting the thread object again before it has gone would give
    // it a second native thread, and two bodies could tick at once.
    while (m_thread->isActive())
        Vesk::sleepMillis(1);
    m_bodyAlive = true;
    if (!m_thread->Start()) {
        m_bodyAlive = false;
        m_running = false;
    }
}

void TTTManager::StopTimer()
{
    VLockHolder hold(m_lock);
    if (!m_running)
        return;
    m_running = false;
    // Cuts the sleep short, so the body leaves promptly.
    m_thread->Notify();
}

void TTTManager::runThread(TTimerExecution& thread)
{
    const int bodies = m_bodies.fetch_add(1) + 1;
    int peak = m_peakBodies.load();
    while (bodies > peak && !m_peakBodies.compare_exchange_weak(peak, bodies)) {
    }
    thread.getNotifyEvent().WaitMs(thread.firstSleepMs.load());
    for (;;) {
        {
            VLockHolder hold(m_lock);
            // Decided under the lock that StartTimer takes, so no start is lost: a start that
            // came first finds this body alive and lets it carry on; one that comes later
            // finds it gone and starts a new one.
            if (!m_running) {
                m_bodyAlive = false;
                break;
            }
        }
        OnTimerCallback();
        thread.getNotifyEvent().WaitMs(thread.tickSleepMs.load());
    }
    m_bodies.fetch_sub(1);
}

// Hot path: every tick of the timer thread. No heap allocation; the lock is left before the
// engine is called.
void TTTManager::OnTimerCallback()
{
    FiredTimer fired[FiredBatchSize];
    int firedCount = 0;
    int engineFirings = 0;
    const int suspended = m_suspended.load(std::memory_order_acquire);
    {
        VLockHolder hold(m_lock);
        const unsigned int time = now();
        int active = 0;
        // Nothing is called out during this walk, so the list cannot change under it.
        const int count = m_entries.getCount();
        for (int i = 0; i < count; ++i) {
            TTTManagerEntry* entry = m_entries[i];
            if (entry->repetitionsLeft == 0)
                continue;
            // No room for this entry's firings: it stays due and the next tick takes it.
            if (!suspended && firedCount == FiredBatchSize) {
                ++active;
                continue;
            }
            const int fires = entry->work(time);
            if (fires > 0 && !suspended) {
                fired[firedCount].id = entry->nameId;
                fired[firedCount].fires = fires;
                fired[firedCount].callback = entry->callback;
                ++firedCount;
                if (entry->callback == nullptr)
                    ++engineFirings;
            }
            if (entry->repetitionsLeft != 0)
                ++active;
        }
        // Before anything is called: a callback or a translator that starts a timer then
        // finds the thread stopped and keeps it running.
        if (active == 0)
            StopTimer();

        // Custom callbacks under the lock, after the walk, so that they may start and stop
        // timers. A timer stopped by an earlier callback of this tick fires no more.
        for (int i = 0; i < firedCount; ++i) {
            TTimerCustomCallback* callback = fired[i].callback;
            if (callback == nullptr)
                continue;
            for (int f = 0; f < fired[i].fires; ++f) {
                TTTManagerEntry* entry = findEntry(fired[i].id);
                if (entry == nullptr || entry->callback != callback)
                    break;
                const VString name = entry->name;  // the callback may delete the entry
                callback->onCustomTimer(name);
            }
        }
    }

    if (engineFirings > 0) {
        EngineUse use(*this);
        if (TTransEngine* engine = use.engine()) {
            TIncomingActionParams params;
            for (int i = 0; i < firedCount; ++i) {
                if (fired[i].callback)
                    continue;
                for (int f = 0; f < fired[i].fires; ++f) {
                    // A fresh record for every call: rules and actions of one firing write the
                    // record's locals, which must not reach the next firing.
                    ClearIncomingActionParams(params);
                    params.key.invalidate();
                    params.type = ttTimer;
                    params.context = 1;
                    params.value1 = static_cast<int>(fired[i].id);
                    engine->HandleIncomingAction(params);
                }
            }
        }
    }
    m_ticks.fetch_add(1);
}

// ---- Test surface ----

void TTTManager::addEntryForTesting(const VString& name, int repetitions)
{
    VLockHolder hold(m_lock);
    auto* entry = new TTTManagerEntry();
    entry->name = name;
    entry->nameId = MapNameToID(name, 1);
    entry->repetitionsLeft = repetitions == 0 ? -1 : repetitions;
    entry->repeatMs = 1000;
    entry->dueTime = now() + 1000;
    m_entries.add(entry);
}

void TTTManager::setManualTicksForTesting(bool manual)
{
    VLockHolder hold(m_lock);
    m_manualTicks = manual;
}

int TTTManager::isThreadRunning()
{
    VLockHolder hold(m_lock);
    return m_running ? 1 : 0;
}

int TTTManager::getEntryCountForTesting()
{
    VLockHolder hold(m_lock);
    return m_entries.getCount();
}

VString TTTManager::describeForTesting(unsigned int id)
{
    VLockHolder hold(m_lock);
    TTTManagerEntry* entry = findEntry(id);
    return entry ? entry->toString() : VString();
}

// ---- Instance ----

namespace {
// GetTransTimerManager makes this implementation; registered while the library loads.
struct TimerManager_Initializer {
    TimerManager_Initializer()
    {
        TransTimerManagerSlot::registerMaker([]() -> TTransTimerManager* { return new TTTManager(); });
    }
} timerManagerInitializer;
}  // namespace

}  // namespace Tr
