// SingletonSlot: where a process-wide singleton made on first use is kept. Asked for again after
// its instance was destroyed (a shutdown-order fault), the slot writes an error line and makes a
// new one, so the fault shows in the log instead of as a crash.
#pragma once

#include <atomic>
#include <mutex>

#include "system/debugout.h"

namespace Vesk {

// Threading: every operation from any thread. Reading the instance takes no lock; making one,
// detaching one and withInstance take the slot's mutex, so an instance is not detached while
// withInstance runs. Define slots at namespace scope: they are constant-initialised.
template <class T>
class SingletonSlot {
public:
    // name: the class as the error line names it.
    constexpr explicit SingletonSlot(const char* name) : m_name(name) {}

    // The instance; made with make() (which returns the new object) when there is none.
    template <class Make>
    T* instance(Make make) {
        if (T* existing = m_instance.load(std::memory_order_acquire))
            return existing;
        std::lock_guard<std::mutex> hold(m_mutex);
        if (T* existing = m_instance.load(std::memory_order_acquire))
            return existing;
        if (m_destroyed.load())
            EH_out(EH_ERROR, "Cannot re-instantiate %s!", m_name);
        T* made = make();
        m_instance.store(made, std::memory_order_release);
        return made;
    }

    T* get() const { return m_instance.load(std::memory_order_acquire); }

    // For constructors that make their object the instance at once.
    void attach(T* object) { m_instance.store(object, std::memory_order_release); }

    // For destructors: forgets the object when it is the instance and marks the slot destroyed.
    void detach(T* object) {
        std::lock_guard<std::mutex> hold(m_mutex);
        T* expected = object;
        if (m_instance.compare_exchange_strong(expected, nullptr))
            m_destroyed.store(true);
    }

    // Calls f with the instance when there is one; never makes it.
    template <class F>
    void withInstance(F f) {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (T* existing = m_instance.load(std::memory_order_acquire))
            f(existing);
    }

private:
    const char* m_name;
    std::mutex m_mutex;
    std::atomic<T*> m_instance{nullptr};
    std::atomic<bool> m_destroyed{false};
};

}  // namespace Vesk
