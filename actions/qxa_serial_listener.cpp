// The serial-port action data listener: which real ports the incoming serial-port actions use,
// attaching to exactly those, and handing their chunks to the engine.
#include "actions/qxa_serial.h"

#include "engine/TrEngine.h"
#include "engine/TrEngineTeardown.h"
#include "model/TrParams.h"

using Vesk::VString;

namespace Tr {

namespace {

// Deliveries the calling thread is inside: forgetEngine from inside one (an engine torn down
// by an action on the reader thread) must not wait for itself.
thread_local int spaDeliveryDepth = 0;

}  // namespace

SerialPortActionDataListener& serialPortActionDataListener = *new SerialPortActionDataListener();

namespace {

// An engine that goes tells the listener to forget it (forgetEngine). Never freed, as the
// listener: engines may go while static objects are torn down.
class SerialEngineTeardown : public TEngineTeardownListener {
public:
    SerialEngineTeardown() { EngineTeardown::addListener(this); }
    void onEngineGone(TTransEngine* engine) override { serialPortActionDataListener.forgetEngine(engine); }
};
[[maybe_unused]] SerialEngineTeardown& serialEngineTeardown = *new SerialEngineTeardown();

}  // namespace

SerialPortActionDataListener::SerialPortActionDataListener()
    : m_timer(this, RefreshIntervalMs, 0, VString("SerialPortActionRefreshTimer"), 0)
{
}

SerialPortActionDataListener::~SerialPortActionDataListener() = default;

void SerialPortActionDataListener::restartRefreshTimer()
{
    m_timer.start();
}

// Under m_listLock.
DeviceManager* SerialPortActionDataListener::serialManagerLocked(bool create)
{
    if (m_serialManager == nullptr && (create || DeviceTypes::isInstanceAllocated()))
        m_serialManager = DeviceTypes::instance()->getDeviceManager(SerialPortTypeCode);
    return m_serialManager;
}

// ---- The action list ----

void SerialPortActionDataListener::onActionCreated(SerialPortAction* action)
{
    if (action == nullptr || !action->isIncoming())
        return;
    DeviceTypes::instance();
    // Registration happens outside m_listLock: the manager's removeListener waits for
    // notifications in progress, and those may be refreshing under that lock.
    std::lock_guard<std::mutex> registration(m_registrationMutex);
    DeviceManager* manager = nullptr;
    {
        Vesk::VLockHolder hold(m_listLock);
        if (m_actions.getCount() == 0)
            manager = serialManagerLocked(true);
        if (m_actions.indexOf(action) < 0)
            m_actions.add(action);
    }
    if (manager)
        manager->addListener(this);
    restartRefreshTimer();
}

void SerialPortActionDataListener::onActionDeleted(SerialPortAction* action)
{
    if (action == nullptr || !action->isIncoming())
        return;
    std::lock_guard<std::mutex> registration(m_registrationMutex);
    DeviceManager* manager = nullptr;
    {
        Vesk::VLockHolder hold(m_listLock);
        m_actions.remove(action);
        if (m_actions.getCount() == 0 && DeviceTypes::isInstanceAllocated())
            manager = serialManagerLocked(true);
    }
    if (manager)
        manager->removeListener(this);
    restartRefreshTimer();
}

int SerialPortActionDataListener::getActionCount() const
{
    Vesk::VLockHolder hold(m_listLock);
    return m_actions.getCount();
}

// ---- Refresh ----

void SerialPortActionDataListener::refreshImpl(int force)
{
    std::lock_guard<std::recursive_mutex> serialised(m_refreshMutex);
    if (!DeviceTypes::isInstanceAllocated())
        return;
    DeviceManager* manager;
    {
        Vesk::VLockHolder hold(m_listLock);
        manager = serialManagerLocked(false);
        // Stored while the actions are listed, so that an engine that forgets itself later
        // (after its project took its actions out) is never stored again by this refresh.
        if (manager && m_actions.getCount() > 0) {
            std::lock_guard<std::mutex> engine(m_engineMutex);
            if (m_engine == nullptr)
                m_engine = m_actions[0]->getEngine();
        }
    }
    if (manager == nullptr)
        return;
    if (!manager->hasBeenRefreshed())
        manager->refresh(0);
    const int count = manager->getCount();
    if (!force && count == 0)
        return;

    manager->setPropertyAllDevices(Device::PropUsedBySerialAction, 0, 0, 1);
    {
        Vesk::VLockHolder hold(m_listLock);
        for (int i = 0; i < m_actions.getCount(); ++i) {
            Device* alias = m_actions[i]->getSerialPortAlias();
            if (alias == nullptr || !alias->isAlias())
                continue;
            if (Device* port = alias->getAssignedDevice())
                port->setProperty(Device::PropUsedBySerialAction, 1, 0);
        }
    }
    // Outside m_listLock: removing a listener waits for a delivery in progress, and that
    // delivery may wait for a project edit that is about to take m_listLock.
    for (int i = 0; i < count && i < manager->getCount(); ++i) {
        Device* device = manager->getDeviceAt(i);
        if (device == nullptr || device->isAlias())
            continue;
        SerialPort* port = SerialPort::cast(device);
        if (port == nullptr)
            continue;
        if (port->hasProperty(Device::PropUsedBySerialAction) && !port->hasProperty(Device::PropHidden))
            port->addListener(this);
        else
            port->removeListener(this);
    }
}

bool SerialPortActionDataListener::isListeningTo(SerialPort* port) const
{
    return port && port->hasListener(const_cast<SerialPortActionDataListener*>(this));
}

// ---- Notifications ----

void SerialPortActionDataListener::onDeviceListChanged(unsigned) {}

void SerialPortActionDataListener::onDeviceStateChanged(Device* device)
{
    if (device == nullptr || device->getType() != SerialPortTypeCode)
        return;
    if (device->isDestroyed()) {
        // At once on this thread, unless another refresh is running: waiting for it here
        // could wait for a delivery that waits for whoever waits for this notification. The
        // timer then runs the forced refresh right away.
        std::unique_lock<std::recursive_mutex> serialised(m_refreshMutex, std::try_to_lock);
        if (serialised.owns_lock()) {
            refreshImpl(1);
        } else {
            m_forcePending.store(true);
            m_timer.fireNow();
        }
        return;
    }
    if (device->isAlias() && (device->getRequestCount() > 0 || device->getUserCount() > 0))
        restartRefreshTimer();
}

void SerialPortActionDataListener::onTimer(Vesk::VTimer*)
{
    refreshImpl(m_forcePending.exchange(false) ? 1 : 0);
}

// ---- Data ----

void SerialPortActionDataListener::forgetEngine(TTransEngine* engine)
{
    std::unique_lock<std::mutex> hold(m_engineMutex);
    if (m_engine == engine)
        m_engine = nullptr;
    m_idle.wait(hold, [this] { return m_inFlight <= spaDeliveryDepth; });
}

TTransEngine* SerialPortActionDataListener::getEngineForTesting()
{
    std::lock_guard<std::mutex> hold(m_engineMutex);
    return m_engine;
}

// On the port's reader thread, once per chunk.
void SerialPortActionDataListener::onSerialData(SerialPort& port, const unsigned char* bytes, int count)
{
    TTransEngine* engine;
    {
        std::lock_guard<std::mutex> hold(m_engineMutex);
        engine = m_engine;
        if (engine)
            ++m_inFlight;
    }
    if (engine == nullptr) {
        m_dropped.fetch_add(1);
        return;
    }
    TIncomingActionParams params;
    ClearIncomingActionParams(params);
    params.key.invalidate();
    params.type = ttSerialPort;
    params.context = 0;
    params.source = static_cast<Device*>(&port);
    params.data = bytes;
    params.length = count;
    ++spaDeliveryDepth;
    engine->HandleIncomingAction(params);
    --spaDeliveryDepth;
    m_delivered.fetch_add(1);
    {
        std::lock_guard<std::mutex> hold(m_engineMutex);
        --m_inFlight;
    }
    m_idle.notify_all();
}

}  // namespace Tr
