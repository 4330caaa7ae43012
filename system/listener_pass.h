// ListenerPass: lets an owner call its listeners without holding its own lock and still keep
// a removed listener from being called after removeListener has returned.
// Used by the settings store and the hotplug watcher.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace Vesk {

// One notifying thread at a time runs a pass (begin/end); waitForPass, from any other thread,
// returns once no pass is running. Called from inside a pass (a listener removing itself or
// another listener) it returns at once, as waiting there would deadlock.
class ListenerPass {
public:
    void begin() {
        m_mutex.lock();
        m_owner.store(std::this_thread::get_id());
    }
    void end() {
        m_owner.store(std::thread::id());
        m_mutex.unlock();
    }
    void waitForPass() {
        if (m_owner.load() == std::this_thread::get_id())
            return;
        std::lock_guard<std::mutex> hold(m_mutex);
    }

private:
    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
};

}  // namespace Vesk
