// Stand-in for the platform's per-thread event loop (the Carbon event queue on macOS): a
// queue of small user events with a blocking receive and a quit request, built on a mutex
// and a condition variable. The message-queue thread runs one of these.
#pragma once

#include <condition_variable>
#include <deque>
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

// Threading contract: post and quit from any thread; receive from the loop's own thread only.
// Events are received in posting order. A quit request makes the next receive fail once,
// whether it is already waiting or not.
class EventLoopQueue {
public:
    void post(const LoopEvent& event);
    // Waits without time limit; false when the loop was told to quit.
    bool receive(LoopEvent& event);
    void quit();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<LoopEvent> m_events;
    bool m_quit = false;
};

}  // namespace qxplatform
