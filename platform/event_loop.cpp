#include "platform/event_loop.h"

#include <atomic>

namespace qxplatform {

namespace {

std::atomic<bool> g_handlerInstallFails{false};

struct InstallHook {
    std::mutex mutex;
    std::function<void()> hook;
};
InstallHook& installHook() {
    static InstallHook* hook = new InstallHook;
    return *hook;
}

}  // namespace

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

bool EventLoopQueue::installHandler(LoopHandler handler) {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> hold(installHook().mutex);
        hook = installHook().hook;
    }
    if (hook)
        hook();
    if (g_handlerInstallFails.load())
        return false;
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_handler && m_handler != handler)
        return false;
    m_handler = handler;
    return true;
}

void EventLoopQueue::removeHandler(LoopHandler handler) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_handler == handler)
        m_handler = nullptr;
}

bool EventLoopQueue::dispatchNext() {
    LoopEvent event;
    if (!receive(event))
        return false;
    LoopHandler handler;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        handler = m_handler;
    }
    if (handler)
        handler(*this, event);
    return true;
}

std::shared_ptr<EventLoopQueue> currentThreadEventQueue() {
    thread_local std::shared_ptr<EventLoopQueue> queue = std::make_shared<EventLoopQueue>();
    return queue;
}

void runCurrentEventLoop() {
    auto queue = currentThreadEventQueue();
    while (queue->dispatchNext()) {
    }
}

void setHandlerInstallFailsForTesting(bool fails) { g_handlerInstallFails.store(fails); }

void setHandlerInstallHookForTesting(std::function<void()> hook) {
    std::lock_guard<std::mutex> hold(installHook().mutex);
    installHook().hook = std::move(hook);
}

}  // namespace qxplatform
