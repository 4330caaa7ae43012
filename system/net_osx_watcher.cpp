// The network interface watcher: periodic readings of the interface addresses on the timer
// thread, compared with the previous reading.
#include "system/net_osx_watcher.h"

#include <atomic>

#include "system/singleton.h"

namespace Vesk {

namespace {

SingletonSlot<VNetWatcher> g_netWatcherSlot("VNetWatcher");
std::atomic<int> checkIntervalMs{8000};
std::atomic<VNetWatcher::AddressReader> addressReader{nullptr};

bool containsEqual(const VList<VNetAddress*>& list, const VNetAddress& address) {
    for (int i = 0; i < list.getCount(); ++i)
        if (list[i]->equals(address))
            return true;
    return false;
}

}  // namespace

VNetWatcher* VNetWatcher::instance() {
    return g_netWatcherSlot.instance([] { return new VNetWatcher; });
}

int VNetWatcher::IsInstanceAllocated() { return g_netWatcherSlot.get() != nullptr; }

VNetWatcher::VNetWatcher() = default;

VNetWatcher::~VNetWatcher() {
    // A check may be running on the timer thread: deleting the timer stops it and waits for
    // that check before the lists go.
    m_timer.reset();
    g_netWatcherSlot.detach(this);
}

void VNetWatcher::setCheckIntervalMs(int ms) { checkIntervalMs.store(ms); }
int VNetWatcher::getCheckIntervalMs() { return checkIntervalMs.load(); }
void VNetWatcher::setAddressReaderForTesting(AddressReader reader) { addressReader.store(reader); }

void VNetWatcher::readAddresses(VOwnedList<VNetAddress*>& list) const {
    const AddressReader reader = addressReader.load();
    if (reader)
        reader(list, 1, m_ipv6.load(), 0);
    else
        VNetAddress::getLocalAddresses(list, 1, m_ipv6.load(), 0);
}

void VNetWatcher::addListener(Listener* listener) {
    VLockHolder hold(m_lock);
    if (m_listeners.indexOf(listener) < 0)
        m_listeners.add(listener);
    if (m_listeners.getCount() != 1)
        return;
    if (m_timer)
        m_timer->stop(0);
    readAddresses(m_addresses);
    if (!m_timer)
        m_timer.reset(new VTimer(this, checkIntervalMs.load(), 1, "VNetWatcher", 0));
    m_timer->setInterval(checkIntervalMs.load());
    m_timer->start();
}

void VNetWatcher::removeListener(Listener* listener) {
    VLockHolder hold(m_lock);
    const int index = m_listeners.indexOf(listener);
    if (index >= 0)
        m_listeners.remove(index, 1);
    if (m_listeners.getCount() == 0 && m_timer)
        m_timer->stop(0);
}

int VNetWatcher::isRunning() {
    VLockHolder hold(m_lock);
    return !m_suspended.load() && m_listeners.getCount() > 0;
}

int VNetWatcher::isWatching() const {
    // The timer is made and replaced under the lock by the registering threads only.
    VLockHolder hold(m_lock);
    return m_timer && m_timer->isStarted();
}

void VNetWatcher::onTimer(VTimer*) {
    VLockHolder hold(m_lock);
    if (m_suspended.load())
        return;
    VOwnedList<VNetAddress*> fresh;
    readAddresses(fresh);
    bool same = fresh.getCount() == m_addresses.getCount();
    for (int i = 0; same && i < fresh.getCount(); ++i)
        same = fresh[i]->equals(*m_addresses[i]);
    if (same)
        return;
    VList<VNetAddress*> added;
    VList<VNetAddress*> removed(m_addresses);
    for (int i = 0; i < fresh.getCount(); ++i) {
        if (!containsEqual(m_addresses, *fresh[i]))
            added.add(fresh[i]);
        for (int j = 0; j < removed.getCount(); ++j) {
            if (fresh[i]->equals(*removed[j])) {
                removed.remove(j, 1);
                break;
            }
        }
    }
    // Listeners may add or remove listeners from their calls: walk a copy, skipping those
    // removed meanwhile.
    VList<Listener*> listeners(m_listeners);
    for (int i = 0; i < listeners.getCount(); ++i)
        if (m_listeners.indexOf(listeners[i]) >= 0)
            listeners[i]->onNetWatcherChanged(added, removed);
    // The stored list deletes its old addresses and takes over the fresh ones.
    m_addresses.clear();
    for (int i = 0; i < fresh.getCount(); ++i)
        m_addresses.add(fresh[i]);
    fresh.VList<VNetAddress*>::clear();
}

}  // namespace Vesk
