// VThread: the thread abstraction of the library. Worker threads of every subsystem derive from
// it (overriding Execute) or run a VThreadRunner on it. It adds a name, a priority level, a
// cooperative termination request, a notification event and a bounded wait for the end.
#pragma once

#include <pthread.h>

#include <cstddef>

#include "base/vstring.h"

namespace Vesk {

// The native handle of a thread, as returned by getCurrentThreadID().
using VThreadID = pthread_t;

// Priority level 0 to 4 (any other value acts as 0): 0 default, 1 high, 2 highest (MIDI and
// serial input), 3 low, 4 lowest (the hotplug watcher).
using VThreadPrio = int;

class VEvent;
class VThread;

// Runs on a plain VThread instead of its Execute.
class VThreadRunner {
public:
    virtual ~VThreadRunner() = default;
    virtual void onThreadRun(VThread* thread) = 0;
};

// Threading contract: Terminate, Notify, isTerminated, isActive, isInThreadMethod and
// isCurrentThread may be called from any thread; the setters and Start from the owner.
// Termination is cooperative: the body polls isTerminated() and waits on getNotifyEvent(), and
// nothing cancels it except the explicit Cancel. Native threads are always detached; waits for
// the end poll and never join, so a stuck body holds its owner up for about 2 s at most.
// Invariant: the object is never freed while one of its bodies still runs on another thread. A
// heap object destroyed while its body runs on past the wait is kept allocated (its members
// are gone) and a debug line says so; owners of stack or member threads must end them first.
// Subclasses whose body uses their own members end the thread in their own destructors
// (Terminate, then Kill) before those members go.
class VThread {
public:
    // startNow non-zero starts at once; subclasses pass 0 and start when they are ready.
    VThread(int startNow, const VString& name);
    VThread(VThreadRunner* runner, int startNow, const VString& name);
    virtual ~VThread();
    VThread(const VThread&) = delete;
    VThread& operator=(const VThread&) = delete;

    // Keeps the storage of an object whose body outlived its destructor (see above); the
    // matching operator new is the global one.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size);

    // 1 on success, 0 when the native thread cannot be created (the object is then terminated
    // and not active). A Start while an earlier body still runs gives the object a second
    // native thread; the earlier body's end then leaves the object's state alone.
    int Start();
    // Requests termination (stamped on the first request) and wakes the body.
    virtual void Terminate();
    virtual void Notify();
    // The thread body; the base body is empty.
    virtual void Execute();

    VEvent& getNotifyEvent();
    int isTerminated() const;
    void resetTerminated();
    int isActive() const;
    int isInThreadMethod() const;
    int isCurrentThread() const;

    // Waits for the body to end; 1 when the thread is not active afterwards. Gives up about
    // 2 s after the termination request (about 100 ms when the request is older than that).
    int waitFor();
    // Terminate and waitFor. 1 when the thread ended (or was not running, or will delete
    // itself); 0 when the wait gave up: the object is then marked not active and the body is
    // left running unattended.
    int Kill();
    // Cancels the native thread at its next cancellation point. Only safe for a body that is
    // blocked in a sleep: cancelled inside an event wait, it leaves the event's mutex held.
    void Cancel();
    // Deletes the object now when no body runs (1), or makes the running body delete it when
    // it returns (0). The caller must not touch the object afterwards.
    int deleteSafely();

    void SetPriority(VThreadPrio level) { m_priority = level; }
    void SetFreeOnTerminate(int freeOnTerminate);
    void setRunner(VThreadRunner* runner) { m_runner = runner; }
    // The name and the requested stack size take effect at the next Start; set them only while
    // the thread is not running.
    void setName(const VString& name) { m_name = name; }
    const VString& getName() const { return m_name; }
    void setStackSize(int size) { m_stackSize = size; }
    // The size applied at the last start: 0 for the platform default, else at least 8192 and a
    // power of two.
    int getStackSize() const { return m_stackSize; }

    static VThreadID getCurrentThreadID();
    static void yield();
    // Names the calling thread for debuggers (truncated to the platform's 15 bytes).
    static void setCurrentThreadDebuggerName(const VString& name);

    // The scheduling priority of a level inside [minimum, maximum]: minimum plus a share of
    // the range (level 0 and unknown levels 1/2, 1: 75/100, 2: 97/100, 3: 1/4, 4: 1/20),
    // computed in 32-bit integers and clamped to the range.
    static int priorityForLevel(VThreadPrio level, int minimum, int maximum);
    // The stack size a thread is created with: 0 (or less) for the platform default, below
    // 8192 becomes 8192, otherwise the next power of two at or above it.
    static int roundStackSize(int size);

    // How long waitFor grants a body after its termination request; 2000 ms by default.
    // Tests shorten it. Any thread may call it.
    static void setEndWaitMs(unsigned int ms);
    static unsigned int getEndWaitMs();

private:
    struct State;
    static void* run(void* arg);
    static void finishBody(State* state);
    int createNativeThread();
    void giveUpWaiting();
    void requestTermination();

    State* m_state;  // shared with the running bodies, which hold references of their own
    VString m_name;
    VThreadPrio m_priority = 0;
    int m_stackSize = 0;
    VThreadRunner* m_runner = nullptr;
};

}  // namespace Vesk
