#include "system/vthread.h"

#include <limits.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstring>
#include <new>
#include <vector>

#include "system/debugout.h"
#include "system/vclasses.h"

namespace Vesk {

// What the object and its running bodies share. It lives apart from the object so that a body
// that outlives the object's destructor still finds its flags, lock and event, and it is freed
// by whichever of them lets go last.
struct VThread::State {
    std::atomic<int> refs{1};
    std::atomic<int> freeOnTerminate{0};
    std::atomic<int> terminated{0};
    std::atomic<int> active{0};
    std::atomic<int> inBody{0};
    std::atomic<unsigned int> terminateStamp{0};
    std::atomic<VThreadID> handle{VThreadID()};  // VThreadID() while none
    VEvent event;
    // Serialises Start against the end-of-body bookkeeping; also guards the fields below.
    VLock startLock;
    VThread* object = nullptr;          // null once the object has been destroyed
    VThreadRunner* runner = nullptr;    // as of the last Start
    int bodies = 0;                     // native threads started and not through their end

    void release() {
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
};

namespace {

std::atomic<unsigned int> g_endWaitMs{2000};

// The state whose body runs on this thread, so that a destructor can tell its own body apart.
thread_local const void* t_runningState = nullptr;

// Storage of destroyed objects whose bodies were still running. `pending` holds the addresses
// of such objects until operator delete comes for their storage; `kept` holds that storage for
// good, reachable, so leak checkers do not report it. Never destroyed: threads may end after
// static destruction has begun.
struct KeptStorage {
    std::mutex mutex;
    std::vector<const void*> pending;
    std::vector<const void*> kept;
    std::atomic<int> pendingCount{0};
};

KeptStorage& keptStorage() {
    static KeptStorage* storage = new KeptStorage;
    return *storage;
}

void keepStorageOf(const void* object) {
    KeptStorage& k = keptStorage();
    std::lock_guard<std::mutex> hold(k.mutex);
    k.pending.push_back(object);
    k.pendingCount.fetch_add(1);
}

// True when [p, p + size) holds an object marked by keepStorageOf; its storage is then kept.
bool claimKeptStorage(void* p, std::size_t size) {
    KeptStorage& k = keptStorage();
    if (k.pendingCount.load() == 0)
        return false;
    std::lock_guard<std::mutex> hold(k.mutex);
    const char* begin = static_cast<const char*>(p);
    const auto found = std::find_if(k.pending.begin(), k.pending.end(), [&](const void* o) {
        const char* c = static_cast<const char*>(o);
        return c >= begin && c < begin + size;
    });
    if (found == k.pending.end())
        return false;
    k.pending.erase(found);
    k.pendingCount.fetch_sub(1);
    k.kept.push_back(p);
    return true;
}

constexpr int MinStackSize = 8192;

}  // namespace

VThread::VThread(int startNow, const VString& name) : VThread(nullptr, startNow, name) {}

VThread::VThread(VThreadRunner* runner, int startNow, const VString& name)
    : m_state(new State), m_name(name), m_runner(runner) {
    m_state->object = this;
    if (startNow)
        Start();
}

VThread::~VThread() {
    State* s = m_state;
    // Only the base's Terminate and Notify are left at this point.
    requestTermination();
    s->event.Notify();
    if (s->active.load() && !isCurrentThread()) {
        if (!s->freeOnTerminate.load() && !waitFor())
            giveUpWaiting();
    }
    s->startLock.Enter();
    const int otherBodies = s->bodies - (t_runningState == s ? 1 : 0);
    s->object = nullptr;
    if (s->bodies > 0) {
        // No body's end may mark or delete the object any more.
        s->handle.store(VThreadID());
        s->active.exchange(0);
        s->freeOnTerminate.exchange(0);
    }
    s->startLock.Leave();
    if (otherBodies > 0) {
        // Freeing the storage now would pull it from under the running body.
        keepStorageOf(this);
        EH_out(EH_ERROR, "VThread '%s' destroyed while its body still runs; its storage is kept.",
               m_name.c_str());
    }
    s->release();
}

void* VThread::operator new(std::size_t size) { return ::operator new(size); }

void VThread::operator delete(void* p, std::size_t size) {
    if (!claimKeptStorage(p, size))
        ::operator delete(p);
}

int VThread::Start() {
    State* s = m_state;
    s->startLock.Enter();
    // The in-body count is left alone: an earlier body that is still leaving would drive a
    // reset count below zero.
    s->active.exchange(1);
    s->terminated.exchange(0);
    s->runner = m_runner;
    const int started = createNativeThread();
    if (!started) {
        s->active.exchange(0);
        s->terminated.exchange(1);
        s->handle.store(VThreadID());
    }
    s->startLock.Leave();
    return started;
}

// Called with the start lock held.
int VThread::createNativeThread() {
    State* s = m_state;
    for (int attempt = 0; attempt < 2; ++attempt) {
        pthread_attr_t attr;
        const bool haveAttr = pthread_attr_init(&attr) == 0;
        sched_param param{};
        const bool useAttr = haveAttr && pthread_attr_getschedparam(&attr, &param) == 0;
        if (useAttr) {
            // Always the time-sharing policy: a real-time policy would let a busy body starve
            // the rest of the system.
            param.sched_priority = priorityForLevel(m_priority, sched_get_priority_min(SCHED_OTHER),
                                                    sched_get_priority_max(SCHED_OTHER));
            pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
            pthread_attr_setschedparam(&attr, &param);
            if (m_stackSize > 0) {
                m_stackSize = roundStackSize(m_stackSize);
                // The platform's minimum may lie above our smallest size.
                pthread_attr_setstacksize(
                    &attr, std::max<std::size_t>(m_stackSize, static_cast<std::size_t>(PTHREAD_STACK_MIN)));
            }
        }
        s->refs.fetch_add(1);  // the body's reference
        pthread_t handle;
        const int rc = pthread_create(&handle, useAttr ? &attr : nullptr, &VThread::run, s);
        if (haveAttr)
            pthread_attr_destroy(&attr);
        if (rc != 0) {
            s->refs.fetch_sub(1);
            continue;
        }
        // The body waits for the start lock before it begins, so the handle stays valid here.
        if (useAttr)
            pthread_setschedparam(handle, SCHED_OTHER, &param);
        ++s->bodies;
        s->handle.store(handle);
        pthread_detach(handle);
        return 1;
    }
    return 0;
}

void* VThread::run(void* arg) {
    State* s = static_cast<State*>(arg);
    t_runningState = s;
    // Start holds the lock until the handle is stored: isCurrentThread works from the start.
    s->startLock.Enter();
    VThread* self = s->object;
    VThreadRunner* runner = s->runner;
    s->startLock.Leave();

    s->inBody.fetch_add(1);
    // Runs on a normal return and when Cancel unwinds the body.
    struct BodyEnd {
        State* state;
        ~BodyEnd() { finishBody(state); }
    } end{s};
    if (self) {  // null when the object was destroyed before its body could begin
        if (runner)
            runner->onThreadRun(self);
        else
            self->Execute();
    }
    return nullptr;
}

void VThread::finishBody(State* s) {
    s->inBody.fetch_sub(1);
    VThread* selfToDelete = nullptr;
    s->startLock.Enter();
    // After a restart the stored handle belongs to the newer body, which owns the state.
    if (pthread_equal(s->handle.load(), pthread_self())) {
        s->terminated.exchange(1);
        s->handle.store(VThreadID());
        s->active.exchange(0);
        if (s->freeOnTerminate.load())
            selfToDelete = s->object;
    }
    --s->bodies;
    s->startLock.Leave();
    t_runningState = nullptr;
    delete selfToDelete;
    s->release();
}

void VThread::requestTermination() {
    if (m_state->terminated.exchange(1) == 0)
        m_state->terminateStamp.store(getMilliTime());
}

void VThread::Terminate() {
    requestTermination();
    Notify();
}

void VThread::Notify() { m_state->event.Notify(); }

void VThread::Execute() {}

VEvent& VThread::getNotifyEvent() { return m_state->event; }

int VThread::isTerminated() const { return m_state->terminated.load(); }

void VThread::resetTerminated() { m_state->terminated.exchange(0); }

int VThread::isActive() const { return m_state->active.load(); }

int VThread::isInThreadMethod() const { return m_state->inBody.load() > 0; }

int VThread::isCurrentThread() const {
    const VThreadID handle = m_state->handle.load();
    return handle != VThreadID() && pthread_equal(handle, pthread_self());
}

int VThread::waitFor() {
    State* s = m_state;
    if (!s->active.load() || isCurrentThread())
        return 1;
    const unsigned int limit = getEndWaitMs();
    unsigned int base = s->terminateStamp.load();
    const unsigned int now = getMilliTime();
    // A stale or missing request leaves a twentieth of the wait (100 ms of 2000).
    if (now - base > limit)
        base = now - (limit - limit / 20);
    // One clock read per 21 sleeps.
    int sleeps = 0;
    while (s->active.load()) {
        if (sleeps == 20) {
            if (getMilliTime() - base > limit)
                break;
            sleeps = 0;
        }
        sleepMillis(1);
        ++sleeps;
    }
    return !s->active.load();
}

void VThread::giveUpWaiting() {
    State* s = m_state;
    s->startLock.Enter();
    s->active.exchange(0);
    s->handle.store(VThreadID());
    s->startLock.Leave();
    sleepMillis(5);
}

int VThread::Kill() {
    if (!m_state->active.load())
        return 1;
    if (isCurrentThread()) {
        Terminate();
        return 1;
    }
    const int freeOnTerminate = m_state->freeOnTerminate.load();
    Terminate();
    if (freeOnTerminate || waitFor())
        return 1;
    giveUpWaiting();
    return 0;
}

void VThread::Cancel() {
    State* s = m_state;
    s->startLock.Enter();
    const int wasActive = s->active.load();
    const VThreadID handle = s->handle.load();
    // A stored handle means the body has not passed its end, so the native thread still exists.
    if (wasActive && handle != VThreadID())
        pthread_cancel(handle);
    s->startLock.Leave();
    if (!wasActive)
        return;
    sleepMillis(10);
    s->active.exchange(0);
}

int VThread::deleteSafely() {
    State* s = m_state;
    s->startLock.Enter();
    // Decided under the lock, so the body cannot end between the test and the flag.
    if (s->active.load()) {
        s->freeOnTerminate.exchange(1);
        s->startLock.Leave();
        return 0;
    }
    s->startLock.Leave();
    delete this;
    return 1;
}

void VThread::SetFreeOnTerminate(int freeOnTerminate) {
    m_state->freeOnTerminate.exchange(freeOnTerminate);
}

VThreadID VThread::getCurrentThreadID() { return pthread_self(); }

void VThread::yield() { sched_yield(); }

void VThread::setCurrentThreadDebuggerName(const VString& name) {
    // The platform refuses names above 15 bytes.
    char shortName[16] = {};
    strncpy(shortName, name.c_str(), sizeof shortName - 1);
    pthread_setname_np(pthread_self(), shortName);
}

int VThread::priorityForLevel(VThreadPrio level, int minimum, int maximum) {
    const long long range = static_cast<long long>(maximum) - minimum;
    long long share;
    switch (level) {
    case 1: share = range * 75 / 100; break;
    case 2: share = range * 97 / 100; break;
    case 3: share = range / 4; break;
    case 4: share = range / 20; break;
    default: share = range / 2; break;
    }
    if (share < 0)
        return minimum;
    return static_cast<int>(std::min<long long>(minimum + share, maximum));
}

int VThread::roundStackSize(int size) {
    if (size <= 0)
        return 0;
    if (size <= MinStackSize)
        return MinStackSize;
    // No larger power of two fits the field; such a size is used as given.
    if (size > 0x40000000)
        return size;
    int rounded = MinStackSize;
    while (rounded < size)
        rounded <<= 1;
    return rounded;
}

void VThread::setEndWaitMs(unsigned int ms) { g_endWaitMs.store(ms); }

unsigned int VThread::getEndWaitMs() { return g_endWaitMs.load(); }

}  // namespace Vesk
