// HotplugWatcher: tells its listeners that devices of a type arrived or went, so that they
// enumerate again. Bursts of native notifications are gathered by type and passed on from the
// timer thread: once shortly after the last one, once more a few seconds later; types that
// cannot be watched natively are polled instead. Used by the MIDI and serial-port managers.
#pragma once

#include "base/vlist.h"
#include "system/autodelete.h"
#include "system/listener_pass.h"
#include "system/vclasses.h"
#include "system/vthread.h"
#include "system/vtimer.h"

namespace qxplatform {
struct DeviceRunLoop;
struct DeviceNotifyPort;
struct DeviceMatching;
struct MidiNotification;
}  // namespace qxplatform

namespace Tr {

// Threading contract: addListener, removeListener, suspend, resume and the queries run on any
// thread; onHotplugEvent on the notifying threads; listeners are called on the
// "VTimerManager" thread without the watcher's lock. One lock guards the listener list, the
// masks and the suspended flag, so no notified type and no listener call is lost; after
// removeListener returns (outside a listener call) the listener is not called again.
// Invariant: the watched mask is the union of the listeners' masks as of the last add/remove,
// limited to the seven type bits; the polling mask is a subset of it.
class HotplugWatcher : private Vesk::AutoDelete, private Vesk::VTimer::Listener {
public:
    using Type = int;
    enum : int {
        TypeMIDI = 1,
        TypeSerialPort = 2,
        TypeKeyboard = 4,
        TypeMouse = 8,
        TypeJoystick = 16,
        TypeDisplay = 32,
        TypeDarkMode = 64,
        TypeAll = -1,
    };
    static constexpr unsigned TypeBits = 0x7f;

    class Listener {
    public:
        // Does not leave the watcher: listeners call removeListener before they go.
        virtual ~Listener() = default;
        virtual void hotplugOccurred(Type type) = 0;
        virtual void hotplugPolling(Type type) = 0;
        virtual Type hotplugGetTypes() = 0;
    };

    static HotplugWatcher* instance();
    static bool isInstanceAllocated();
    ~HotplugWatcher() override;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    int hasListener(Listener* listener);

    // Devices of the type changed; a negative delay means 200 ms.
    void onHotplugEvent(Type type, int delayMs);
    void switchToPolling(Type type);
    void suspend();
    void resume();
    int isSuspended();
    int isRunning();

    static const char* Type2String(Type type);

    // The delays of the second notification (4000 ms) and of polling (10000 ms) for watchers
    // made afterwards. Tests shorten them.
    static void setRepeatDelayMs(int ms);
    static void setPollingIntervalMs(int ms);

    void onTimer(Vesk::VTimer* timer) override;
    // Returns non-zero when the type is now watched natively, 0 when it must be polled.
    virtual int startWatching(Type type) = 0;
    virtual int stopWatching(Type type) = 0;

protected:
    HotplugWatcher();
    unsigned watchedMask();
    // Stops the timers and waits for a running callback. Callbacks call virtual operations,
    // so the most derived destructor calls this before its object starts coming apart.
    void stopTimers();

private:
    void startPollingLocked();

    Vesk::VList<Listener*> m_listeners;
    unsigned m_watched = 0;
    unsigned m_polling = 0;
    int m_suspended = 0;
    Vesk::VTimer m_notifyTimer;
    unsigned m_pendingOccurred = 0;
    Vesk::VTimer m_pollingTimer;
    unsigned m_pendingRepeat = 0;
    Vesk::VTimer m_repeatTimer;

    Vesk::VLock m_lock;        // the list, the masks and the flag
    Vesk::VLock m_changeLock;  // one add or remove at a time, with its start and stop calls
    Vesk::ListenerPass m_pass;
};

// The watcher on its own "HotplugWatcher" thread, whose run loop receives serial-port
// notifications; MIDI setup changes arrive on the MIDI service's receive thread through the
// thread's MIDI client, appearance changes on the thread that announces them.
// Threading: startWatching and stopWatching run one at a time under the base's add/remove,
// never under the lock that the body's own calls take; the run-loop
// pointer is guarded by its own lock, as stopThread reads it while the body sets it.
class HotplugWatcherApple : public HotplugWatcher, private Vesk::VThread {
public:
    HotplugWatcherApple();
    ~HotplugWatcherApple() override;
    // The thread's allocation, which keeps a body that outlives the object safe.
    using VThread::operator new;
    using VThread::operator delete;

    int startWatching(Type type) override;
    int stopWatching(Type type) override;
    // Stops the run loop and, when the body runs, ends the thread and waits for it.
    void stopThread();

private:
    void Execute() override;
    // Registers added and removed notifications for one matching; 0 when either failed.
    int registerMatching(qxplatform::DeviceNotifyPort* port, qxplatform::DeviceMatching* matching);
    void drainAndKeep(unsigned int iterator);
    // Sets up serial-port notifications; the port when it is in place, else null.
    qxplatform::DeviceNotifyPort* watchSerialPorts(qxplatform::DeviceRunLoop* loop);

    static void serialPortChanged(void* reference, unsigned int iterator);
    static void midiChanged(const qxplatform::MidiNotification* notification, void* reference);
    static void appearanceChanged(void* observer);

    Vesk::VList<unsigned int> m_iterators;  // the body's own
    unsigned int m_midiClient = 0;          // the body's own
    qxplatform::DeviceRunLoop* m_runLoop = nullptr;
    Vesk::VLock m_runLoopLock;
    bool m_observingAppearance = false;
};

}  // namespace Tr
