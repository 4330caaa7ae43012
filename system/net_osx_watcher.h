// VNetWatcher: the process-wide watcher of the host's interface addresses. While listeners are
// registered it reads the addresses periodically on the timer thread and tells the listeners
// which came and which went; the TCP server registers so that it can listen anew.
#pragma once

#include "base/vlist.h"
#include "base/vownedlist.h"
#include "system/autodelete.h"
#include "system/net_osx.h"
#include "system/vclasses.h"
#include "system/vtimer.h"

#include <atomic>
#include <memory>

namespace Vesk {

// Threading: addListener, removeListener and the setters run on any thread; the checks and the
// listener calls run on the "VTimerManager" thread. One re-entrant lock guards the listener
// list and the stored addresses and is held through a whole check, listener calls included, so
// a listener may add or remove listeners from its call. Listeners are called in registration
// order; the address objects they are handed belong to the watcher and live only for the call.
class VNetWatcher : private AutoDelete, private VTimer::Listener {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void onNetWatcherChanged(const VList<VNetAddress*>& added,
                                         const VList<VNetAddress*>& removed) = 0;
    };

    // Where the watcher reads the interface addresses (VNetAddress::getLocalAddresses by
    // default).
    using AddressReader = void (*)(VOwnedList<VNetAddress*>& list, int includeIP4,
                                   int includeIP6, int includeLoopback);

    static VNetWatcher* instance();
    static int IsInstanceAllocated();

    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    void suspend() { m_suspended.store(1); }
    void resume() { m_suspended.store(0); }
    int isSuspended() const { return m_suspended.load(); }
    int isRunning();
    void setIPv6(int on) { m_ipv6.store(on ? 1 : 0); }
    int isIPv6() const { return m_ipv6.load(); }

    // The period of the checks, 8000 ms by default; takes effect when watching next starts.
    // Tests shorten it.
    static void setCheckIntervalMs(int ms);
    static int getCheckIntervalMs();
    // Test surface: replaces the reader of the interface addresses; null restores the
    // platform's.
    static void setAddressReaderForTesting(AddressReader reader);

    // Whether the periodic check is scheduled.
    int isWatching() const;

private:
    VNetWatcher();
    ~VNetWatcher() override;
    void onTimer(VTimer* timer) override;
    void readAddresses(VOwnedList<VNetAddress*>& list) const;

    VOwnedList<VNetAddress*> m_addresses;
    VList<Listener*> m_listeners;
    std::atomic<int> m_suspended{0};
    std::atomic<int> m_ipv6{0};
    mutable VLock m_lock;
    // Owned rather than left to the timer manager, so that the destructor can stop it and wait
    // for a running check before the members it uses go. Declared last: it goes first.
    std::unique_ptr<VTimer> m_timer;
};

}  // namespace Vesk
