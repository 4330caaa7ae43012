// Helpers for tests of threaded code besides eventually(): elapsed time on the high-resolution
// clock and a one-way gate between threads with a generous bounded wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tests/support/eventually.h"
#include "system/vclasses.h"

namespace qxtest {

// Milliseconds on the high-resolution clock since start.
inline long long msSince(unsigned long long start) {
    return static_cast<long long>((Vesk::getHighResolutionTime() - start) / 1000000ULL);
}

// Closed until open() is called; then every wait returns at once.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_open = true;
        m_cond.notify_all();
    }
    // True when the gate opened within limitMs.
    bool wait(unsigned int limitMs = 10000) {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_cond.wait_for(hold, std::chrono::milliseconds(limitMs), [this] { return m_open; });
    }
    bool isOpen() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_open;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_open = false;
};

}  // namespace qxtest
