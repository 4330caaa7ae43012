// The message-queue thread: Windows-style message windows for code that wants its messages on
// one dedicated thread. A listener allocates a window (the handle is the listener itself);
// messages posted to it arrive on "VMsgQueue Thread". The thread starts with the first window
// and ends with the last. The global input capture installs its monitors from here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/vstring.h"
#include "system/vthread.h"

namespace qxplatform {
class EventLoopQueue;
}

namespace Vesk {

// Receives the messages of its window, always on the message-queue thread, one at a time and
// in posting order. Destroy the window before the listener goes: messages already posted are
// still delivered to the handle.
class TWndMessageListener {
public:
    virtual ~TWndMessageListener() = default;
    virtual void OnMessageQueueCreated(void* handle);
    virtual void OnWindowMessage(void* handle, unsigned message, unsigned long long parameter1,
                                 unsigned long long parameter2, int& result) = 0;
};

// The thread behind the message windows. Created, started and deleted only by AllocateHwnd and
// DestroyHwnd under their process-wide lock; isInRunLoop and getRunLoop from any thread.
class VMsgQueueThread : public VThread {
public:
    VMsgQueueThread();
    ~VMsgQueueThread() override;

    void Notify() override;
    void Execute() override;

    bool isInRunLoop() const;
    // The thread's event queue; null until the body has installed its handler and after it
    // has left its loop.
    std::shared_ptr<qxplatform::EventLoopQueue> getRunLoop() const;
    // Waits until the body runs its loop or has given up setting it up, at most timeout;
    // whether it runs its loop. Woken by the body itself: a start is not held up by polling.
    bool waitUntilInRunLoop(std::chrono::milliseconds timeout) const;

    // How long AllocateHwnd waits for a new thread to come up; 2500 ms by default. Tests on a
    // loaded machine lengthen it, where a start may take longer without anything being wrong.
    // Any thread.
    static void setStartWaitMs(unsigned ms);
    static unsigned getStartWaitMs();

private:
    mutable std::mutex m_queueMutex;
    mutable std::condition_variable m_queueChanged;
    std::shared_ptr<qxplatform::EventLoopQueue> m_queue;  // under m_queueMutex
    bool m_setUpDone = false;                              // under m_queueMutex: loop set up or given up
};

// The handle of the new window (the listener), or null when the thread does not come up within
// the start wait (VMsgQueueThread::setStartWaitMs, 2.5 s by default). The name is not used on
// this platform. Any thread.
void* AllocateHwnd(TWndMessageListener* listener);
void* AllocateHwnd(TWndMessageListener* listener, const VString& name);
// Removes the first entry of the handle; the last window ends the thread (after the current
// message when called from inside one). Unknown and null handles change nothing. Any thread.
void DestroyHwnd(void* handle);
// Queues a message for the window; false for a null handle and when no message-queue thread
// runs (the message would otherwise vanish unreported). Any thread.
bool VMsgQueue_Post(void* handle, unsigned message, unsigned long long parameter1,
                    unsigned long long parameter2);

// For a thread that runs its own event loop: installs (or removes) the message handler on the
// calling thread's event queue, so message-queue events that reach it are delivered there.
bool VMsgQueue_runLoopStarted();
void VMsgQueue_runLoopStopped();

}  // namespace Vesk
