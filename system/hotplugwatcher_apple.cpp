// The hotplug watcher's native part: a "HotplugWatcher" thread whose run loop receives
// serial-port arrival and removal and MIDI setup changes, plus the appearance observation.
#include "system/hotplugwatcher.h"

#include "platform/device_notify.h"
#include "platform/midi_service.h"
#include "system/debugout.h"

using namespace Vesk;
using namespace qxplatform;

namespace Tr {

namespace {
constexpr VThreadPrio WatcherPriority = 4;
constexpr int WatcherStackSize = 0x20000;
// How long stopping the thread waits for its body to end before giving up on it.
constexpr unsigned int BodyEndWaitMs = 60000;
}  // namespace

HotplugWatcherApple::HotplugWatcherApple() : VThread(0, "HotplugWatcher") {}

HotplugWatcherApple::~HotplugWatcherApple() {
    stopTimers();
    stopThread();
    if (m_observingAppearance)
        deviceAppearanceUnobserve(this);
}

void HotplugWatcherApple::stopThread() {
    // A thread started but not yet in its body still runs it: ask it to end first (a body that
    // sees the request never enters its run loop), stop a run loop it has published, and wait.
    if (!isActive() && !isInThreadMethod())
        return;
    Terminate();
    {
        VLockHolder hold(m_runLoopLock);
        if (m_runLoop)
            deviceRunLoopStop(m_runLoop);
    }
    // The body uses this object to its very end (it gives its MIDI client back last, which waits
    // for a notification being delivered to it), so it is waited for well past a thread's usual
    // bounded wait that a loaded machine can outlast: a body left running would reach the
    // members that the destructor frees next.
    const unsigned int since = getMilliTime();
    while (isActive() && !isCurrentThread() && getMilliTime() - since < BodyEndWaitMs)
        sleepMillis(1);
    Kill();
}

int HotplugWatcherApple::startWatching(Type type) {
    if (type == TypeDarkMode) {
        if (!m_observingAppearance) {
            deviceAppearanceObserve(this, &HotplugWatcherApple::appearanceChanged);
            m_observingAppearance = true;
        }
        return 1;
    }
    // Keyboards, mice, joysticks and displays start the thread but register nothing.
    if (isActive())
        return 1;
    SetPriority(WatcherPriority);
    setStackSize(WatcherStackSize);
    resetTerminated();
    return Start();
}

int HotplugWatcherApple::stopWatching(Type type) {
    if (watchedMask() == 0)
        stopThread();
    if (type == TypeDarkMode && m_observingAppearance) {
        deviceAppearanceUnobserve(this);
        m_observingAppearance = false;
    }
    return 1;
}

void HotplugWatcherApple::drainAndKeep(unsigned int iterator) {
    // Taking every object re-arms the notification.
    while (DeviceHandle object = deviceIteratorNext(iterator))
        deviceObjectRelease(object);
    if (m_iterators.indexOf(iterator) < 0)
        m_iterators.add(iterator);
}

int HotplugWatcherApple::registerMatching(DeviceNotifyPort* port, DeviceMatching* matching) {
    deviceMatchingRetain(matching);  // each registration consumes one reference
    int ok = 1;
    for (const char* notification : {"IOServiceMatched", "IOServiceTerminate"}) {
        DeviceHandle iterator = 0;
        if (deviceAddMatchingNotification(port, notification, matching,
                                          &HotplugWatcherApple::serialPortChanged, this,
                                          &iterator) != 0) {
            ok = 0;
            continue;
        }
        drainAndKeep(iterator);
    }
    return ok;
}

DeviceNotifyPort* HotplugWatcherApple::watchSerialPorts(DeviceRunLoop* loop) {
    DeviceHandle masterPort = 0;
    const char* failure = nullptr;
    DeviceNotifyPort* port = nullptr;
    if (deviceGetMasterPort(&masterPort) != 0)
        failure = "HotplugWatcher: cannot get master port.";
    else if (!(port = deviceNotifyPortCreate(masterPort)))
        failure = "HotplugWatcher: cannot create IONotificationPort";
    else if (!deviceNotifyPortAttach(port, loop))
        failure = "HotplugWatcher: cannot get IONotificationRunLoopSource";
    DeviceMatching* matching = nullptr;
    if (!failure &&
        !(matching = deviceMatchingForClass("IOSerialBSDClient", "IOSerialBSDClientType",
                                            "IOSerialStream")))
        failure = "HotplugWatcher: cannot get serial device notifications.";
    if (!failure) {
        const int serial = registerMatching(port, matching);
        // The modem-class driver's ports are a bonus; their registration is not looked at.
        if (DeviceMatching* modem = deviceMatchingForName("AppleUSBCDC"))
            registerMatching(port, modem);
        if (!serial) {
            EH_out(EH_ERROR, "HotplugWatcher: cannot register for IOKit serial port notifications.");
            switchToPolling(TypeSerialPort);
        }
        return port;
    }
    EH_out(EH_ERROR, "%s", failure);
    EH_out(EH_ERROR, "HotplugWatcher: cannot register for IOKit serial port notifications.");
    switchToPolling(TypeSerialPort);
    deviceNotifyPortDestroy(port);
    return nullptr;
}

void HotplugWatcherApple::Execute() {
    DeviceRunLoop* loop = deviceRunLoopCurrent();
    deviceRunLoopRetain(loop);
    {
        VLockHolder hold(m_runLoopLock);
        m_runLoop = loop;
    }
    m_iterators.clear(8);

    DeviceNotifyPort* port = watchSerialPorts(loop);

    // Its notifications arrive on the MIDI service's receive thread; onHotplugEvent is safe
    // there, and the body holds no lock of the watcher while it disposes of the client.
    MidiClientRef client = 0;
    if (midiClientCreate("HotplugWatcher::MIDI", &HotplugWatcherApple::midiChanged, this,
                         &client) != 0) {
        EH_out(EH_ERROR, "HotplugWatcher: cannot register for MIDI device notifications.");
        switchToPolling(TypeMIDI);
        if (client)
            midiClientDispose(client);
        client = 0;
    }
    m_midiClient = client;

    if (!isTerminated())
        deviceRunLoopRun(loop);

    for (int i = m_iterators.getCount() - 1; i >= 0; --i)
        deviceObjectRelease(m_iterators[i]);
    m_iterators.clear();
    deviceNotifyPortDestroy(port);
    if (m_midiClient)
        midiClientDispose(m_midiClient);
    m_midiClient = 0;
    {
        VLockHolder hold(m_runLoopLock);
        m_runLoop = nullptr;
    }
    deviceRunLoopRelease(loop);
}

void HotplugWatcherApple::serialPortChanged(void* reference, unsigned int iterator) {
    auto* watcher = static_cast<HotplugWatcherApple*>(reference);
    if (!watcher)
        return;
    watcher->onHotplugEvent(TypeSerialPort, -1);
    watcher->drainAndKeep(iterator);
}

void HotplugWatcherApple::midiChanged(const MidiNotification*, void* reference) {
    // Every kind of setup change counts.
    if (reference)
        static_cast<HotplugWatcherApple*>(reference)->onHotplugEvent(TypeMIDI, -1);
}

void HotplugWatcherApple::appearanceChanged(void* observer) {
    if (observer)
        static_cast<HotplugWatcherApple*>(observer)->onHotplugEvent(TypeDarkMode, -1);
}

}  // namespace Tr
