// Stand-in for the platform's per-thread event loop (the Carbon event queue and its event
// dispatcher on macOS): a queue of small user events with a blocking receive and a quit
// request, built on a mutex and a condition variable, and one installable handler that the
// loop hands each received event to.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace qxplatform {

// One user event: its kind and the parameters a poster attached.
struct LoopEvent {
    unsigned kind = 0;
    void* handle = nullptr;
    unsigned message = 0;
    unsigned long long parameter1 = 0;
    unsigned long long parameter2 = 0;
};

class EventLoopQueue;
using LoopHandler = void (*)(EventLoopQueue& queue, const LoopEvent& event);

// Threading contract: post, quit and the handler calls from any thread; receive and
// dispatchNext from the loop's own thread only. Events are received in posting order. A quit
// request makes the next receive fail once, whether it is already waiting or not.
class EventLoopQueue {
public:
    void post(const LoopEvent& event);
    // Waits without time limit; false when the loop was told to quit.
    bool receive(LoopEvent& event);
    void quit();

    // Installs the handler events are dispatched to (null removes it); false when another
    // handler is installed already.
    bool installHandler(LoopHandler handler);
    void removeHandler(LoopHandler handler);
    // Receives one event and passes it to the installed handler (dropped when there is none);
    // false when the loop was told to quit.
    bool dispatchNext();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<LoopEvent> m_events;
    bool m_quit = false;
    LoopHandler m_handler = nullptr;
};

// The calling thread's event queue, made on first use. Posters may keep it beyond the thread.
std::shared_ptr<EventLoopQueue> currentThreadEventQueue();
// Runs the calling thread's loop until it is told to quit.
void runCurrentEventLoop();

// --- Test surface -----------------------------------------------------------------------
// From now on no handler can be installed (default false), as when the system refuses an
// event handler: a thread whose loop needs one (the message-queue thread that the global input
// capture starts on) does not come up.
void setHandlerInstallFailsForTesting(bool fails);
// Runs at the start of every handler install from now on (an empty one: none), on the
// installing thread: a test holds a thread's set-up there, as a slow system would.
void setHandlerInstallHookForTesting(std::function<void()> hook);

}  // namespace qxplatform
