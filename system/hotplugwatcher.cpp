// The platform-independent part of the hotplug watcher: listeners, type masks and the three
// timers that pass notifications on.
#include "system/hotplugwatcher.h"

#include <atomic>

#include "system/debugout.h"
#include "system/singleton.h"

using namespace Vesk;

namespace Tr {

namespace {

constexpr int NotifyDelayMs = 200;
std::atomic<int> s_repeatDelayMs{4000};
std::atomic<int> s_pollingIntervalMs{10000};

Vesk::SingletonSlot<HotplugWatcher> g_watcherSlot("HotplugWatcherApple");

// The type bits in the order listeners hear of them.
constexpr unsigned TypeOrder[] = {1, 2, 4, 8, 16, 32, 64};

}  // namespace

HotplugWatcher::HotplugWatcher()
    : m_notifyTimer(this, NotifyDelayMs, 0, "HotplugWatcher_Notify", 0),
      m_pollingTimer(this, s_pollingIntervalMs.load(), 1, "HotplugWatcher_Polling", 0),
      m_repeatTimer(this, 1000, 0, "HotplugWatcher_Repeat", 0) {
    m_notifyTimer.setInitialDelay(NotifyDelayMs);
    m_repeatTimer.setInitialDelay(s_repeatDelayMs.load());
}

HotplugWatcher::~HotplugWatcher() {
    g_watcherSlot.detach(this);
    stopTimers();
    VLockHolder hold(m_lock);
    m_listeners.clear();
}

HotplugWatcher* HotplugWatcher::instance() {
    // Published only once the derived part is built, so no thread sees a half-made watcher.
    return g_watcherSlot.instance([] { return new HotplugWatcherApple(); });
}

void HotplugWatcher::stopTimers() {
    m_notifyTimer.stop(1);
    m_pollingTimer.stop(1);
    m_repeatTimer.stop(1);
}

bool HotplugWatcher::isInstanceAllocated() { return g_watcherSlot.get() != nullptr; }

void HotplugWatcher::setRepeatDelayMs(int ms) { s_repeatDelayMs.store(ms); }
void HotplugWatcher::setPollingIntervalMs(int ms) { s_pollingIntervalMs.store(ms); }

unsigned HotplugWatcher::watchedMask() {
    VLockHolder hold(m_lock);
    return m_watched;
}

void HotplugWatcher::startPollingLocked() {
    if (m_polling != 0)
        m_pollingTimer.start();
}

void HotplugWatcher::addListener(Listener* listener) {
    if (!listener)
        return;
    VLockHolder change(m_changeLock);
    unsigned toStart = 0;
    {
        VLockHolder hold(m_lock);
        if (m_listeners.indexOf(listener) < 0)
            m_listeners.add(listener);
        toStart = static_cast<unsigned>(listener->hotplugGetTypes()) & TypeBits & ~m_watched;
        m_watched |= toStart;
    }
    // Not under m_lock: starting and stopping the thread must not block the body's calls.
    unsigned failed = 0;
    for (unsigned bit : TypeOrder) {
        if ((toStart & bit) && !startWatching(static_cast<Type>(bit)))
            failed |= bit;
    }
    VLockHolder hold(m_lock);
    m_polling |= failed;
    startPollingLocked();
}

void HotplugWatcher::removeListener(Listener* listener) {
    if (!listener)
        return;
    {
        VLockHolder change(m_changeLock);
        unsigned gone = 0;
        unsigned toStop = 0;
        {
            VLockHolder hold(m_lock);
            m_listeners.remove(listener);
            unsigned watched = 0;
            for (int i = 0; i < m_listeners.getCount(); ++i)
                watched |= static_cast<unsigned>(m_listeners[i]->hotplugGetTypes());
            watched &= TypeBits;
            gone = m_watched & ~watched;
            m_watched = watched;
            // A polled type was never watched natively: it only leaves the polling mask.
            toStop = gone & ~m_polling;
            m_polling &= ~gone;
            if (m_listeners.getCount() == 0 || m_polling == 0)
                m_pollingTimer.stop(0);
        }
        for (unsigned bit : TypeOrder) {
            if (toStop & bit)
                stopWatching(static_cast<Type>(bit));
        }
    }
    // A listener call running on the timer thread may still hold it.
    m_pass.waitForPass();
}

int HotplugWatcher::hasListener(Listener* listener) {
    VLockHolder hold(m_lock);
    return listener && m_listeners.indexOf(listener) >= 0;
}

void HotplugWatcher::onHotplugEvent(Type type, int delayMs) {
    VLockHolder hold(m_lock);
    if (m_suspended)
        return;
    m_pendingOccurred |= static_cast<unsigned>(type);
    m_notifyTimer.setInitialDelay(delayMs < 0 ? NotifyDelayMs : delayMs);
    m_notifyTimer.start();  // a restart moves the due time: one call after a burst
    m_pendingRepeat |= static_cast<unsigned>(type);
    m_repeatTimer.setInitialDelay(s_repeatDelayMs.load());
    m_repeatTimer.start();
}

void HotplugWatcher::switchToPolling(Type type) {
    if (type == 0)
        return;
    VLockHolder hold(m_lock);
    m_polling |= static_cast<unsigned>(type) & TypeBits;
    m_pollingTimer.start();
}

void HotplugWatcher::suspend() {
    VLockHolder hold(m_lock);
    m_suspended = 1;
    m_pollingTimer.stop(0);
    m_pendingOccurred = 0;
    m_notifyTimer.stop(0);
    m_pendingRepeat = 0;
    m_repeatTimer.stop(0);
}

void HotplugWatcher::resume() {
    VLockHolder hold(m_lock);
    m_suspended = 0;
    startPollingLocked();
}

int HotplugWatcher::isSuspended() {
    VLockHolder hold(m_lock);
    return m_suspended;
}

int HotplugWatcher::isRunning() {
    VLockHolder hold(m_lock);
    return !m_suspended && m_listeners.getCount() > 0;
}

const char* HotplugWatcher::Type2String(Type type) {
    switch (type) {
    case TypeMIDI: return "MIDI";
    case TypeSerialPort: return "SerialPort";
    case TypeKeyboard: return "QWERTY Keyboard";
    case TypeMouse: return "Mouse";
    case TypeJoystick: return "Joystick";
    case TypeDisplay: return "Display";
    case TypeDarkMode: return "Dark Mode";
    case TypeAll:
    case 127: return "All";
    default: return "unknown";
    }
}

void HotplugWatcher::onTimer(VTimer* timer) {
    m_pass.begin();
    unsigned types = 0;
    bool occurred = false;
    VList<Listener*> snapshot;
    {
        VLockHolder hold(m_lock);
        if (!m_suspended) {
            if (timer == &m_notifyTimer) {
                types = m_pendingOccurred;
                m_pendingOccurred = 0;
                occurred = true;
            } else if (timer == &m_repeatTimer) {
                types = m_pendingRepeat;
                m_pendingRepeat = 0;
            } else if (timer == &m_pollingTimer) {
                types = m_polling;
            }
        }
        if (types != 0) {
            for (int i = m_listeners.getCount() - 1; i >= 0; --i)
                snapshot.add(m_listeners[i]);
        }
    }
    // Last registered first, without the lock: a listener may add or remove listeners.
    for (int i = 0; i < snapshot.getCount(); ++i) {
        Listener* listener = snapshot[i];
        auto call = [listener, occurred](Type type) {
            if (occurred)
                listener->hotplugOccurred(type);
            else
                listener->hotplugPolling(type);
        };
        const unsigned wanted = static_cast<unsigned>(listener->hotplugGetTypes());
        if (types == 0xffffffffu) {
            if (wanted & TypeBits)
                call(TypeAll);
            continue;
        }
        const unsigned both = wanted & types & TypeBits;
        if (both == TypeBits) {
            call(TypeAll);
            continue;
        }
        for (unsigned bit : TypeOrder) {
            if (both & bit)
                call(static_cast<Type>(bit));
        }
    }
    m_pass.end();
}

}  // namespace Tr
