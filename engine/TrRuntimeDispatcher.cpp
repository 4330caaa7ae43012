// The runtime dispatcher: its pools and queues, queuing from any thread, the thread that runs
// due events, and the way a queued outgoing action finds its translator's preset when it runs.
#include "engine/TrRuntimeDispatcher.h"

#include <cxxabi.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/TrEngine.h"
#include "model/TrUnit.h"
#include "system/exception.h"

namespace Tr {

namespace {

// Outgoing actions that need this context or more change the set-up (presets, ports, routes,
// files, scripts, applications); one of them may load or close a project, which takes the
// structure lock for writing, so they run without holding it for reading.
constexpr int SetupChangingContext = 3;

// Due times are compared by signed difference, so that the order stays right where the
// 32-bit millisecond clock wraps (every 49.7 days).
int compareDue(TRuntimeEvent* a, TRuntimeEvent* b)
{
    const int difference = static_cast<int>(a->dueTime - b->dueTime);
    return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
}

// Frees what the event owns: an incoming event's copies of text and data, an outgoing
// action's reference to its translator (possibly the last one). Never under the lock.
void releasePayload(TRuntimeEvent* event)
{
    if (event->kind == rteIncomingEvent) {
        std::free(const_cast<char*>(event->in.text));
        event->in.text = nullptr;
        if (event->in.length > 0)
            std::free(const_cast<unsigned char*>(event->in.data));
        event->in.data = nullptr;
        event->in.length = 0;
    } else if (event->out.translator) {
        event->out.translator->RemoveRef();
        event->out.translator = nullptr;
    }
}

// Holds the structure lock for reading until released or out of scope (also when an action
// throws).
class ReadHold {
public:
    explicit ReadHold(TPresetHandler* project) : m_lock(&project->getStructureLock()) { m_lock->enterReader(); }
    ~ReadHold() { release(); }
    ReadHold(const ReadHold&) = delete;
    ReadHold& operator=(const ReadHold&) = delete;
    void release()
    {
        if (m_lock)
            m_lock->leaveReader();
        m_lock = nullptr;
    }

private:
    Vesk::VRWLock* m_lock;
};

}  // namespace

// The queues, the pools and what the thread needs besides the VThread itself. Shared by the
// dispatcher object and its thread, freed by whichever lets go last.
struct TRuntimeDispatcherImpl::Core {
    // The timed events, sorted by due time. A member type, not one of this file's private
    // ones: a field of a class with a name outside this file may not have a private type.
    class TimedQueue : public Vesk::VLinkedListSorted<TRuntimeEvent*> {
    public:
        TimedQueue() { m_compare = &compareDue; }
    };

    std::atomic<int> refs{1};
    std::atomic<TGlobalTranslateParams*> params{nullptr};
    std::atomic<Clock> clock{nullptr};
    // Set when the owner stopped waiting for a thread stuck in an action: what the thread
    // still finishes must not reach the engine any more.
    std::atomic<int> abandoned{0};
    // Set once the thread is told to terminate; the thread reads this, not the object, which
    // may be gone while the thread finishes a stuck action.
    std::atomic<int> stop{0};
    std::atomic<int> dropped{0};
    std::atomic<int> idleWaitMs{IdleWaitMs};
    std::atomic<WaitHook> beforeWait{nullptr};
    std::atomic<void*> beforeWaitUser{nullptr};

    Vesk::VLock lock;
    // Under lock.
    TRuntimeEvent immediateEvents[ImmediatePoolSize];
    EventStack immediatePool;
    EventStack timedPool;
    Vesk::VList<TRuntimeEvent*> timedBlocks;  // arrays of TimedBlockSize, owned
    Vesk::VLinkedListQueue<TRuntimeEvent*> immediateQueue;
    TimedQueue timedQueue;
    int overflowing = 0;  // a burst of dropped events has been reported

    // The thread's wake-up: a request flag under the event's own mutex, so that a request
    // made between the thread's look at the queues and its wait is seen by the wait.
    Vesk::VLockedEvent wake;
    int wakeRequested = 0;

    // Whether the thread's body runs (set before its start, cleared when it ends), under
    // endMutex; Finish waits on bodyEnded until it is cleared.
    std::mutex endMutex;
    std::condition_variable bodyEnded;
    bool bodyRunning = false;

    Core() { batchAddEvents(immediateEvents, ImmediatePoolSize, immediatePool); }
    ~Core()
    {
        // Anything still queued (nothing, once the owner drained the queues) lets go of
        // its payload.
        while (TRuntimeEvent* event = immediateQueue.removeFirst())
            releasePayload(event);
        while (TRuntimeEvent* event = timedQueue.removeFirst())
            releasePayload(event);
        for (int i = 0; i < timedBlocks.getCount(); ++i)
            delete[] timedBlocks[i];
    }

    void release()
    {
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    unsigned int now() const
    {
        Clock c = clock.load(std::memory_order_acquire);
        return c ? c() : Vesk::getMilliTime();
    }

    // Under lock: a free event of the pool (the timed pool grows by a block when empty); null
    // when the immediate pool is exhausted or a block cannot be allocated.
    TRuntimeEvent* takeFree(bool timed)
    {
        if (!timed)
            return immediatePool.removeFirst();
        if (timedPool.getCount() == 0) {
            auto* block = new (std::nothrow) TRuntimeEvent[TimedBlockSize];
            if (!block)
                return nullptr;
            timedBlocks.add(block);
            batchAddEvents(block, TimedBlockSize, timedPool);
        }
        return timedPool.removeFirst();
    }

    // Under lock.
    void giveBack(TRuntimeEvent* event, bool timed) { (timed ? timedPool : immediatePool).add(event); }

    // DoDispatch; source is the dispatcher as the show-events listener sees it.
    int dispatch(int timed, void* source);
    // Runs one event taken off a queue (not cancelled), unless the engine's run switch is off.
    void runEvent(TRuntimeEvent* event, void* source);
    // A queued outgoing action, with its translator's preset as it is now.
    static void runOutgoing(_TOutgoingActionParams& out, unsigned int& bits);
    // The thread's body.
    void run(void* source);

    // Under lock: into the queue of its pool.
    void enqueue(TRuntimeEvent* event, int delay)
    {
        if (delay <= 0) {
            event->dueTime = 0;
            immediateQueue.add(event);
        } else {
            event->dueTime = now() + static_cast<unsigned int>(delay);
            timedQueue.add(event);
        }
    }
};

TRuntimeDispatcher::~TRuntimeDispatcher() = default;

TRuntimeDispatcherImpl::TRuntimeDispatcherImpl()
    : VThread(0, Vesk::VString(SRuntimeDispatcherThreadName)), m_core(new Core)
{
    SetPriority(2);
    setStackSize(0x20000);
    if (!isActive()) {
        m_core->refs.fetch_add(1);  // the thread's reference, dropped when its body ends
        m_core->bodyRunning = true;
        if (!Start()) {
            m_core->bodyRunning = false;
            m_core->refs.fetch_sub(1);
        }
    }
}

TRuntimeDispatcherImpl::~TRuntimeDispatcherImpl()
{
    // Refuse new events first, so that the queues stay empty once drained.
    VThread::Terminate();
    reset();
    if (!Kill()) {
        // The thread is stuck in an action: the pools stay until it ends.
        m_core->abandoned.store(1, std::memory_order_release);
    }
    m_core->release();
}

void TRuntimeDispatcherImpl::Finish()
{
    VThread::Terminate();
    reset();
    if (isCurrentThread())
        return;
    Core& core = *m_core;
    std::unique_lock<std::mutex> hold(core.endMutex);
    core.bodyEnded.wait(hold, [&core] { return !core.bodyRunning; });
}

void TRuntimeDispatcherImpl::batchAddEvents(TRuntimeEvent* events, int count, EventStack& stack)
{
    for (int i = 0; i < count; ++i) {
        events[i] = TRuntimeEvent{};
        stack.add(&events[i]);
    }
}

void TRuntimeDispatcherImpl::setParams(TGlobalTranslateParams* params)
{
    m_core->params.store(params, std::memory_order_release);
}

TGlobalTranslateParams* TRuntimeDispatcherImpl::getParams() const
{
    return m_core->params.load(std::memory_order_acquire);
}

void TRuntimeDispatcherImpl::setClockForTesting(Clock clock)
{
    m_core->clock.store(clock, std::memory_order_release);
}

void TRuntimeDispatcherImpl::setIdleWaitForTesting(int ms)
{
    m_core->idleWaitMs.store(ms > 0 ? ms : IdleWaitMs, std::memory_order_relaxed);
}

void TRuntimeDispatcherImpl::setBeforeWaitHookForTesting(WaitHook hook, void* user)
{
    m_core->beforeWaitUser.store(user, std::memory_order_release);
    m_core->beforeWait.store(hook, std::memory_order_release);
}

int TRuntimeDispatcherImpl::getDroppedCount() const
{
    return m_core->dropped.load(std::memory_order_relaxed);
}

int TRuntimeDispatcherImpl::getImmediateCount()
{
    Vesk::VLockHolder hold(m_core->lock);
    return m_core->immediateQueue.getCount();
}

int TRuntimeDispatcherImpl::getTimedCount()
{
    Vesk::VLockHolder hold(m_core->lock);
    return m_core->timedQueue.getCount();
}

// ---- Queuing ----

// Hot path for delayed and context-bound actions of MIDI events: no allocation for immediate
// events, a short lock, no sleep. A full immediate pool drops the action at once; the caller
// (a MIDI thread) is never held up, and a burst of drops is reported once.
int TRuntimeDispatcherImpl::AddMessage(const _TOutgoingActionParams& out, int delay)
{
    if (isTerminated() || out.translator == nullptr)
        return 0;
    Core& core = *m_core;
    TRuntimeEvent* event;
    bool reportOverflow = false;
    {
        Vesk::VLockHolder hold(core.lock);
        event = core.takeFree(delay > 0);
        if (event == nullptr) {
            core.dropped.fetch_add(1, std::memory_order_relaxed);
            reportOverflow = !core.overflowing;
            core.overflowing = 1;
        } else {
            if (delay <= 0)
                core.overflowing = 0;
            out.translator->AddRef();
            event->kind = rteOutgoingAction;
            event->cancelled = 0;
            event->out = out;
            for (int i = 0; i < LocalVariableCount; ++i)
                event->outLocals[i] = out.locals ? (*out.locals)[i] : 0;
            event->out.locals = &event->outLocals;
            core.enqueue(event, delay);
        }
    }
    if (reportOverflow)
        ErrorMessage(Vesk::VString(delay > 0 ? SOutOfMemory : SQueueFull));
    Notify();
    return event != nullptr;
}

int TRuntimeDispatcherImpl::AddMessage(const TIncomingActionParams& params, int delay)
{
    if (isTerminated())
        return 0;
    Core& core = *m_core;
    const bool timed = delay > 0;
    TRuntimeEvent* event;
    bool reportOverflow = false;
    {
        Vesk::VLockHolder hold(core.lock);
        event = core.takeFree(timed);
        if (event == nullptr) {
            core.dropped.fetch_add(1, std::memory_order_relaxed);
            reportOverflow = !core.overflowing;
            core.overflowing = 1;
        } else if (!timed) {
            core.overflowing = 0;
        }
    }
    if (event == nullptr) {
        if (reportOverflow)
            ErrorMessage(Vesk::VString(timed ? SOutOfMemory : SQueueFull));
        Notify();
        return 0;
    }

    // The copies are made outside the lock: the event belongs to nobody else until queued.
    event->kind = rteIncomingEvent;
    event->cancelled = 0;
    event->in = params;
    bool copied = true;
    if (params.text) {
        event->in.text = strdup(params.text);
        copied = event->in.text != nullptr;
    }
    if (copied && params.data && params.length > 0) {
        auto* data = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(params.length)));
        if (data)
            std::memcpy(data, params.data, static_cast<size_t>(params.length));
        event->in.data = data;
        copied = data != nullptr;
    } else if (!copied) {
        // Nothing of the data was copied: the release must not free the producer's bytes.
        event->in.data = nullptr;
        event->in.length = 0;
    }

    {
        Vesk::VLockHolder hold(core.lock);
        if (copied)
            core.enqueue(event, delay);
    }
    if (!copied) {
        releasePayload(event);
        Vesk::VLockHolder hold(core.lock);
        core.giveBack(event, timed);
    }
    if (!copied)
        ErrorMessage(Vesk::VString(SOutOfMemory));
    Notify();
    return copied ? 1 : 0;
}

// ---- Running ----

int TRuntimeDispatcherImpl::DoDispatch(int timed)
{
    return m_core->dispatch(timed, static_cast<TRuntimeDispatcher*>(this));
}

int TRuntimeDispatcherImpl::Core::dispatch(int timed, void* source)
{
    Core& core = *this;
    TRuntimeEvent* event;
    int cancelled;
    {
        Vesk::VLockHolder hold(core.lock);
        if (!timed) {
            event = core.immediateQueue.removeFirst();
            if (event == nullptr)
                return -1;
        } else {
            event = core.timedQueue.getFirst();
            if (event == nullptr)
                return -1;
            // A cancelled event leaves at once, whatever its due time.
            if (!event->cancelled) {
                const int wait = static_cast<int>(event->dueTime - core.now());
                if (wait > 0)
                    return wait;
            }
            core.timedQueue.removeFirst();
        }
        cancelled = event->cancelled;
    }

    if (!cancelled)
        runEvent(event, source);
    releasePayload(event);
    Vesk::VLockHolder hold(core.lock);
    core.giveBack(event, timed != 0);
    return 0;
}

void TRuntimeDispatcherImpl::Core::runEvent(TRuntimeEvent* event, void* source)
{
    Core& core = *this;
    TGlobalTranslateParams* params = core.params.load(std::memory_order_acquire);
    TTransEngine* engine = params ? params->getEngine() : nullptr;
    if (engine && !engine->isEnabled())
        return;

    if (event->kind == rteIncomingEvent) {
        // The engine handles the exceptions of an event's walk itself.
        if (engine == nullptr)
            return;
        unsigned int bits = 0;
        engine->HandleIncomingAction(event->in, bits);
        if (!core.abandoned.load(std::memory_order_acquire))
            params->fireShowEvents(engine, bits);
        return;
    }

    unsigned int bits = 0;
    try {
        runOutgoing(event->out, bits);
    } catch (const Exception& e) {
        ErrorMessage(Vesk::VString(e.what()));
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        ErrorMessage(Vesk::VString(SUnknownOutgoingException));
    }
    TGlobalTranslateParams* showParams = params ? params : event->out.globalParams;
    if (showParams && !core.abandoned.load(std::memory_order_acquire))
        showParams->fireShowEvents(source, bits);
}

// The action runs with its translator's preset as it is now, not as it was when the action
// was queued: the owner link is read under the structure lock, where no preset can be deleted
// and no translator moved. An action whose translator or preset left the project meanwhile
// (deleted, or the project closed) does nothing.
void TRuntimeDispatcherImpl::Core::runOutgoing(_TOutgoingActionParams& out, unsigned int& bits)
{
    TTransMsg* translator = out.translator;
    if (translator == nullptr)
        return;
    TPresetHandler* project = out.globalParams ? out.globalParams->getProject() : nullptr;
    if (project == nullptr) {
        // A translator outside any project: nobody edits it under a structure lock.
        translator->doTrigger(out, bits);
        return;
    }

    ReadHold hold(project);
    TTransList* owner = translator->getOwner();
    TTransAction* action = translator->GetOutAction();
    if (owner == nullptr || action == nullptr || !translator->IsActive())
        return;
    // A preset taken out of the project may live on for a while (pinned by a preset switch),
    // with its translators still pointing at it: it counts as deleted all the same. It is looked
    // up by address before it is touched: such a preset is freed by its last unpin, outside
    // this lock, so only one still listed is sure to stay alive while the lock is held.
    const int presetIndex = project->indexOf(owner);
    if (presetIndex < 0)
        return;
    out.preset = owner;
    out.presetIndex = presetIndex;
    out.translatorIndex = owner->indexOf(translator);
    if (action->getOutgoingContext() < SetupChangingContext) {
        // Like an inline action: under the lock, so that nobody changes the translator while
        // its action runs.
        translator->doTrigger(out, bits);
        return;
    }
    // May load or close a project (structure lock for writing) on this thread: run without the
    // lock, with the preset pinned so that it outlives the run even when it is deleted, and on
    // a copy of the action taken now, so that an editor changing the installed action in place
    // meanwhile never meets the run. The event's reference keeps the translator, which the
    // copy names as owner, until after the copy has gone.
    TPresetPin pin(owner);
    const TTransType type = action->getActionType();
    TUnlockedRun run(*action);
    hold.release();
    if (run.execute(out))
        bits |= TransType2EventShows(type, 0);
}

void TRuntimeDispatcherImpl::Notify()
{
    Core& core = *m_core;
    core.wake.Enter();
    // Terminate sets the flag, then notifies: the thread learns both under the event's mutex.
    if (isTerminated())
        core.stop.store(1, std::memory_order_release);
    core.wakeRequested = 1;
    core.wake.Notify();
    core.wake.Leave();
    VThread::Notify();
}

void TRuntimeDispatcherImpl::Execute()
{
    m_core->run(static_cast<TRuntimeDispatcher*>(this));
}

// The thread: immediate events first, then the due timed ones, then a wait until the first
// timed event is due (IdleWaitMs when none) or until something is queued. Uses only the shared
// block, never the dispatcher object; lets go of the block when it ends.
void TRuntimeDispatcherImpl::Core::run(void* source)
{
    auto stopping = [this] { return stop.load(std::memory_order_acquire) != 0; };
    while (!stopping()) {
        while (!stopping() && dispatch(0, source) == 0) {
        }
        int wait = idleWaitMs.load(std::memory_order_relaxed);
        int result = -1;
        while (!stopping() && (result = dispatch(1, source)) == 0) {
        }
        if (stopping())
            break;
        if (result > 0)
            wait = result;

        if (WaitHook hook = beforeWait.load(std::memory_order_acquire))
            hook(beforeWaitUser.load(std::memory_order_acquire));
        wake.Enter();
        const unsigned long long start = Vesk::getHighResolutionTime();
        while (!wakeRequested && !stopping()) {
            const long long left =
                wait - static_cast<long long>((Vesk::getHighResolutionTime() - start) / 1000000ULL);
            if (left <= 0)
                break;
            wake.WaitMs(static_cast<int>(left));
        }
        wakeRequested = 0;
        wake.Leave();
    }
    {
        std::lock_guard<std::mutex> hold(endMutex);
        bodyRunning = false;
    }
    bodyEnded.notify_all();
    release();
}

// ---- Emptying, cancelling, visiting ----

TRuntimeEvent* TRuntimeDispatcherImpl::Remove(int release, int timed)
{
    TRuntimeEvent* event;
    {
        Vesk::VLockHolder hold(m_core->lock);
        event = timed ? m_core->timedQueue.removeFirst() : m_core->immediateQueue.removeFirst();
    }
    if (event && release)
        releasePayload(event);
    return event;
}

void TRuntimeDispatcherImpl::reset()
{
    Core& core = *m_core;
    // Taken out under the lock, released outside it (a translator may go with its last
    // reference), then given back.
    EventStack timed;
    EventStack immediate;
    {
        Vesk::VLockHolder hold(core.lock);
        while (TRuntimeEvent* event = core.timedQueue.removeFirst())
            timed.add(event);
        while (TRuntimeEvent* event = core.immediateQueue.removeFirst())
            immediate.add(event);
    }
    for (TRuntimeEvent* event = timed.getFirst(); event; event = event->next)
        releasePayload(event);
    for (TRuntimeEvent* event = immediate.getFirst(); event; event = event->next)
        releasePayload(event);
    Vesk::VLockHolder hold(core.lock);
    while (TRuntimeEvent* event = timed.removeFirst())
        core.giveBack(event, true);
    while (TRuntimeEvent* event = immediate.removeFirst())
        core.giveBack(event, false);
}

int TRuntimeDispatcherImpl::RemoveAllIncoming(TTransType type, int key)
{
    Core& core = *m_core;
    int marked = 0;
    Vesk::VLockHolder hold(core.lock);
    for (TRuntimeEvent* first : {core.immediateQueue.getFirst(), core.timedQueue.getFirst()}) {
        for (TRuntimeEvent* event = first; event; event = event->next) {
            if (event->kind == rteIncomingEvent && !event->cancelled && event->in.type == type &&
                event->in.value1 == key) {
                event->cancelled = 1;
                ++marked;
            }
        }
    }
    return marked;
}

namespace {

// Which events a visit shows: all (kind -1), those of one kind, or of one kind and type.
bool visible(const TRuntimeEvent* event, int kind, int type)
{
    if (event->cancelled)
        return false;
    if (kind < 0)
        return true;
    if (event->kind != kind)
        return false;
    if (type < 0)
        return true;
    if (kind == rteIncomingEvent)
        return event->in.type == type;
    return event->out.translator && event->out.translator->GetTransOutType() == type;
}

}  // namespace

void TRuntimeDispatcherImpl::iterate(RuntimerDispatcherIterator* it, void* user)
{
    visitImmediate(it, -1, -1, user);
}

void TRuntimeDispatcherImpl::iterate(RuntimerDispatcherIterator* it, TRuntimeEventType kind, void* user)
{
    visitImmediate(it, kind, -1, user);
}

void TRuntimeDispatcherImpl::iterate(RuntimerDispatcherIterator* it, TRuntimeEventType kind, TTransType type,
                                     void* user)
{
    // Any kind other than incoming selects outgoing actions.
    visitImmediate(it, kind == rteIncomingEvent ? rteIncomingEvent : rteOutgoingAction, type, user);
}

void TRuntimeDispatcherImpl::visitImmediate(RuntimerDispatcherIterator* it, int kind, int type, void* user)
{
    if (it == nullptr)
        return;
    Vesk::VLockHolder hold(m_core->lock);
    for (TRuntimeEvent* event = m_core->immediateQueue.getFirst(); event; event = event->next) {
        if (visible(event, kind, type) && !it->visit(event, user))
            return;
    }
}

int TRuntimeDispatcherImpl::GetUtilizationPercent()
{
    return getImmediateCount() / 4;
}

Vesk::VLock& TRuntimeDispatcherImpl::GetLock()
{
    return m_core->lock;
}

int TRuntimeDispatcherImpl::isInRuntimeDispatcherThread()
{
    return isCurrentThread();
}

}  // namespace Tr
