// Helpers for tests of threaded code besides eventually(): elapsed time on the high-resolution
// clock, a one-way gate between threads with a generous bounded wait, the waits granted to
// ending threads and to a starting message-queue thread, and what the kernel says a thread of
// this process is doing (to start a race only once a thread is blocked in a call).
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>

#include "tests/support/eventually.h"
#include "system/vclasses.h"
#include "system/vmsgqueue_mac.h"
#include "system/vthread.h"

namespace qxtest {

// Milliseconds on the high-resolution clock since start (a getHighResolutionTime() value).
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
    bool wait(unsigned int limitMs = BoundMs) {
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

// Sets the wait VThread grants a body to end (Kill, waitFor, close(1) of the socket classes)
// for one test.
class ScopedEndWait {
public:
    explicit ScopedEndWait(unsigned int ms) : m_saved(Vesk::VThread::getEndWaitMs()) {
        Vesk::VThread::setEndWaitMs(ms);
    }
    ~ScopedEndWait() { Vesk::VThread::setEndWaitMs(m_saved); }
    ScopedEndWait(const ScopedEndWait&) = delete;
    ScopedEndWait& operator=(const ScopedEndWait&) = delete;

private:
    unsigned int m_saved;
};

// Sets how long AllocateHwnd waits for the message-queue thread to come up, for one test or
// fixture. Tests that need the thread give it the generous bound: on a loaded machine it may
// take longer than the product's limit to be scheduled, which is no fault.
class ScopedMsgQueueStartWait {
public:
    explicit ScopedMsgQueueStartWait(unsigned int ms = BoundMs)
        : m_saved(Vesk::VMsgQueueThread::getStartWaitMs()) {
        Vesk::VMsgQueueThread::setStartWaitMs(ms);
    }
    ~ScopedMsgQueueStartWait() { Vesk::VMsgQueueThread::setStartWaitMs(m_saved); }
    ScopedMsgQueueStartWait(const ScopedMsgQueueStartWait&) = delete;
    ScopedMsgQueueStartWait& operator=(const ScopedMsgQueueStartWait&) = delete;

private:
    unsigned int m_saved;
};

// The kernel's id of the calling thread, for the queries below.
inline pid_t currentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The scheduler state of a thread of this process ('S' while it sleeps in a system call, '?'
// when it cannot be read, for instance once the thread has ended).
inline char threadState(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// Whether a thread of this process sleeps inside the system call of that number (SYS_...).
inline bool sleepsInSyscall(pid_t tid, long number) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long current = -1;
    if (!(in >> current))  // "running", or the thread is gone
        return false;
    return current == number && threadState(tid) == 'S';
}

// Whether the thread has ended (its kernel task is gone).
inline bool threadGone(pid_t tid) { return threadState(tid) == '?'; }

}  // namespace qxtest
