#include "system/vmsgqueue_mac.h"

#include <atomic>

#include "base/vlist.h"
#include "platform/event_loop.h"
#include "system/vclasses.h"

namespace Vesk {

namespace {

enum : unsigned { kWindowAllocated = 1, kWindowMessage = 2, kLeaveLoop = 3 };

// Guards the thread's creation and deletion and the window list; held while the thread starts.
VLock& processLock() {
    static VLock* lock = new VLock;
    return *lock;
}
VMsgQueueThread* g_thread = nullptr;
std::atomic<unsigned> g_startWaitMs{2500};
VList<void*>& windows() {
    static VList<void*>* list = new VList<void*>;
    return *list;
}

// The queue posters reach. Kept apart from the process lock so that posting never waits for a
// thread start or a thread end in progress. Never destroyed: a message-queue thread may still
// be ending while the process exits.
struct PostTarget {
    std::mutex mutex;
    std::shared_ptr<qxplatform::EventLoopQueue> queue;
};
PostTarget& postTarget() {
    static PostTarget* target = new PostTarget;
    return *target;
}

std::shared_ptr<qxplatform::EventLoopQueue> postQueue() {
    std::lock_guard<std::mutex> hold(postTarget().mutex);
    return postTarget().queue;
}

bool postEvent(unsigned kind, void* handle, unsigned message, unsigned long long parameter1,
               unsigned long long parameter2) {
    auto queue = postQueue();
    if (!queue)
        return false;
    qxplatform::LoopEvent event;
    event.kind = kind;
    event.handle = handle;
    event.message = message;
    event.parameter1 = parameter1;
    event.parameter2 = parameter2;
    queue->post(event);
    return true;
}

void dispatch(qxplatform::EventLoopQueue& queue, const qxplatform::LoopEvent& event) {
    auto* listener = static_cast<TWndMessageListener*>(event.handle);
    switch (event.kind) {
    case kLeaveLoop:
        queue.quit();
        break;
    case kWindowMessage:
        if (listener) {
            int result = 0;
            listener->OnWindowMessage(event.handle, event.message, event.parameter1,
                                      event.parameter2, result);
        }
        break;
    case kWindowAllocated:
        if (listener)
            listener->OnMessageQueueCreated(event.handle);
        break;
    default:
        break;
    }
}

}  // namespace

void TWndMessageListener::OnMessageQueueCreated(void*) {}

VMsgQueueThread::VMsgQueueThread() : VThread(0, "VMsgQueue Thread") { SetPriority(0); }

VMsgQueueThread::~VMsgQueueThread() = default;

void VMsgQueueThread::Notify() {
    VThread::Notify();
    if (auto queue = getRunLoop()) {
        qxplatform::LoopEvent event;
        event.kind = kLeaveLoop;
        queue->post(event);
    }
}

void VMsgQueueThread::Execute() {
    setCurrentThreadDebuggerName("VMsgQueue Thread");
    auto queue = qxplatform::currentThreadEventQueue();
    if (!queue->installHandler(dispatch)) {
        // Without its handler the loop would drop every message unseen: the thread does not
        // come up (it never publishes its queue), and AllocateHwnd reports that to its caller.
        Terminate();
        {
            std::lock_guard<std::mutex> hold(m_queueMutex);
            m_setUpDone = true;
        }
        m_queueChanged.notify_all();
        return;
    }
    // Posters reach the queue once the starter has seen it (AllocateHwnd): a body that comes
    // this far only after its starter gave up must not take the posts of the thread started next.
    {
        std::lock_guard<std::mutex> hold(m_queueMutex);
        m_queue = queue;
        m_setUpDone = true;
    }
    m_queueChanged.notify_all();
    while (!isTerminated() && queue->dispatchNext()) {
    }
    queue->removeHandler(dispatch);
    {
        std::lock_guard<std::mutex> hold(postTarget().mutex);
        // A successor thread may already have installed its own queue.
        if (postTarget().queue == queue)
            postTarget().queue.reset();
    }
    {
        std::lock_guard<std::mutex> hold(m_queueMutex);
        m_queue.reset();
    }
    Terminate();
}

bool VMsgQueueThread::isInRunLoop() const { return getRunLoop() != nullptr; }

bool VMsgQueueThread::waitUntilInRunLoop(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> hold(m_queueMutex);
    m_queueChanged.wait_for(hold, timeout, [this] { return m_setUpDone; });
    return m_queue != nullptr;
}

std::shared_ptr<qxplatform::EventLoopQueue> VMsgQueueThread::getRunLoop() const {
    std::lock_guard<std::mutex> hold(m_queueMutex);
    return m_queue;
}

void VMsgQueueThread::setStartWaitMs(unsigned ms) { g_startWaitMs.store(ms); }

unsigned VMsgQueueThread::getStartWaitMs() { return g_startWaitMs.load(); }

void* AllocateHwnd(TWndMessageListener* listener, const VString&) { return AllocateHwnd(listener); }

void* AllocateHwnd(TWndMessageListener* listener) {
    VLockHolder hold(processLock());
    if (g_thread && g_thread->isTerminated()) {
        g_thread->deleteSafely();
        g_thread = nullptr;
    }
    if (!g_thread) {
        auto* thread = new VMsgQueueThread;
        if (!thread->Start()) {
            delete thread;
            return nullptr;
        }
        // A body that could not set up its loop says so at once: no use waiting for it.
        if (!thread->waitUntilInRunLoop(std::chrono::milliseconds(g_startWaitMs.load()))) {
            // Freed when its body ends, or now when it has ended already (a body that could
            // not set up its loop); nobody waits for it.
            thread->Terminate();
            thread->deleteSafely();
            return nullptr;
        }
        g_thread = thread;
        std::lock_guard<std::mutex> holdTarget(postTarget().mutex);
        postTarget().queue = thread->getRunLoop();
    }
    void* handle = static_cast<void*>(listener);
    windows().add(handle);
    postEvent(kWindowAllocated, handle, 0, 0, 0);
    return handle;
}

void DestroyHwnd(void* handle) {
    if (!handle)
        return;
    VLockHolder hold(processLock());
    if (!windows().remove(handle) || !g_thread)
        return;
    if (!g_thread->isActive() || g_thread->isTerminated() || windows().getCount() > 0)
        return;
    VMsgQueueThread* thread = g_thread;
    g_thread = nullptr;
    thread->SetFreeOnTerminate(0);
    if (thread->isCurrentThread()) {
        // Inside a message: the loop ends after it returns, and the object goes with it.
        thread->SetFreeOnTerminate(1);
        thread->Terminate();
        return;
    }
    // Waits for the body (bounded); a body held up longer by a listener still owns the object,
    // which it deletes when it leaves its loop: it touches its members until then.
    thread->Terminate();
    thread->waitFor();
    thread->deleteSafely();
}

bool VMsgQueue_Post(void* handle, unsigned message, unsigned long long parameter1,
                    unsigned long long parameter2) {
    if (!handle)
        return false;
    return postEvent(kWindowMessage, handle, message, parameter1, parameter2);
}

bool VMsgQueue_runLoopStarted() {
    return qxplatform::currentThreadEventQueue()->installHandler(dispatch);
}

void VMsgQueue_runLoopStopped() { qxplatform::currentThreadEventQueue()->removeHandler(dispatch); }

}  // namespace Vesk
