#include "platform/event_loop.h"

namespace qxplatform {

void EventLoopQueue::post(const LoopEvent& event) {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_events.push_back(event);
    }
    m_cond.notify_one();
}

bool EventLoopQueue::receive(LoopEvent& event) {
    std::unique_lock<std::mutex> hold(m_mutex);
    m_cond.wait(hold, [this] { return m_quit || !m_events.empty(); });
    if (m_quit) {
        m_quit = false;
        return false;
    }
    event = m_events.front();
    m_events.pop_front();
    return true;
}

void EventLoopQueue::quit() {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_quit = true;
    }
    m_cond.notify_one();
}

}  // namespace qxplatform
