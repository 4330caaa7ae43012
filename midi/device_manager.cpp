// DeviceManager and DeviceTypes: the device list with its lookups, notifications and the
// enumeration merge, and the registry of managers by type code.
#include <mutex>

#include "midi/device_lists.h"
#include "system/debugout.h"
#include "system/singleton.h"

namespace Tr {

using Vesk::VList;
using Vesk::VOwnedList;
using Vesk::VString;

namespace {

Vesk::SingletonSlot<DeviceTypes> g_registry("DeviceTypes");

// Factories registered by static initialisers, waiting to become managers; null when none.
std::mutex g_factoryMutex;
VList<DeviceTypes::Factory*>* g_pendingFactories = nullptr;

std::atomic<unsigned> g_minRefreshIntervalMs{1500};

constexpr Device::Properties NotifyBit = Device::PropStateNotificationPending;

}  // namespace

const char* const DM_IDENT_NAME = "Name";
const char* const DM_IDENT_DEVICE = "Device";

// Deletes a factory list that never became managers (the factories are static objects).
struct DeviceTypes_Initializer {
    ~DeviceTypes_Initializer() {
        std::lock_guard<std::mutex> hold(g_factoryMutex);
        delete g_pendingFactories;
        g_pendingFactories = nullptr;
    }
};
DeviceTypes_Initializer deviceTypes_initializer;

// ---- DeviceManager: construction, listeners, updates ------------------------------------------

DeviceManager::DeviceManager(unsigned type, const VString& name, const VString& typeDescription)
    : m_timer(this, 1000, 1, VString(), 0),
      m_type(type),
      m_name(name),
      m_typeDescription(typeDescription) {}

DeviceManager::~DeviceManager() {
    m_dying.store(true);
    m_timer.stop(1);
    delete m_router;
    m_router = nullptr;
    m_devices.clearAndDelete();
}

void DeviceManager::setMinRefreshIntervalMs(unsigned ms) { g_minRefreshIntervalMs.store(ms); }
unsigned DeviceManager::getMinRefreshIntervalMs() { return g_minRefreshIntervalMs.load(); }

void DeviceManager::onTimer(Vesk::VTimer*) { refresh(1); }

DeviceRouter* DeviceManager::createRouter() const {
    return new DeviceRouter(const_cast<DeviceManager*>(this));
}

void DeviceManager::onPropertyChanged(Device*, unsigned, unsigned) {}

DeviceRouter* DeviceManager::getRouter() {
    Vesk::VLockHolder hold(m_lock);
    if (!m_router)
        m_router = createRouter();
    return m_router;
}

void DeviceManager::refreshAsync(int delayMs) {
    m_timer.setName(m_name + "_Refresher");
    m_timer.setRepeating(0);
    m_timer.setInitialDelay(delayMs);
    m_timer.start();
}

void DeviceManager::addListener(Listener* listener) {
    if (listener)
        m_listeners.addIfMissing(listener);
}

void DeviceManager::removeListener(Listener* listener) {
    if (m_listeners.remove(listener))
        m_listeners.waitForReaders();
}

void DeviceManager::sendStateChanged(Device* device) {
    {
        Vesk::VSnapshotList<Listener*>::Reader listeners(m_listeners);
        for (int i = 0; i < listeners->getCount(); ++i)
            (*listeners)[i]->onDeviceStateChanged(device);
    }
    if (DeviceTypes* types = g_registry.get()) {
        Vesk::VSnapshotList<Listener*>::Reader global(types->m_globalListeners);
        for (int i = 0; i < global->getCount(); ++i)
            (*global)[i]->onDeviceStateChanged(device);
    }
}

void DeviceManager::sendListChanged() {
    {
        Vesk::VSnapshotList<Listener*>::Reader listeners(m_listeners);
        for (int i = 0; i < listeners->getCount(); ++i)
            (*listeners)[i]->onDeviceListChanged(m_type);
    }
    if (DeviceTypes* types = g_registry.get()) {
        Vesk::VSnapshotList<Listener*>::Reader global(types->m_globalListeners);
        for (int i = 0; i < global->getCount(); ++i)
            (*global)[i]->onDeviceListChanged(m_type);
    }
}

void DeviceManager::sendAliasChanged() {
    {
        Vesk::VSnapshotList<Listener*>::Reader listeners(m_listeners);
        for (int i = 0; i < listeners->getCount(); ++i)
            (*listeners)[i]->onDeviceAliasAssignmentsChanged(m_type);
    }
    if (DeviceTypes* types = g_registry.get()) {
        Vesk::VSnapshotList<Listener*>::Reader global(types->m_globalListeners);
        for (int i = 0; i < global->getCount(); ++i)
            (*global)[i]->onDeviceAliasAssignmentsChanged(m_type);
    }
}

void DeviceManager::fireListNotification() {
    if (isUpdating()) {
        m_listChangePending.store(1);
        return;
    }
    sendListChanged();
}

void DeviceManager::fireAliasNotification() {
    if (isUpdating()) {
        m_aliasChangePending.store(1);
        return;
    }
    sendAliasChanged();
}

void DeviceManager::beginUpdate() { m_updateDepth.fetch_add(1); }

void DeviceManager::endUpdate() {
    if (m_updateDepth.fetch_sub(1) != 1)
        return;
    int count;
    {
        Vesk::VLockHolder hold(m_lock);
        count = m_devices.getCount();
    }
    for (int i = 0; i < count; ++i) {
        Device* device;
        {
            // Devices never move, but the list's array may be replaced by an append.
            Vesk::VLockHolder hold(m_lock);
            device = m_devices[i];
        }
        // Whoever clears the bit sends the notification, so two threads ending updates at
        // once never send it twice.
        if (!(device->m_properties.fetch_and(~NotifyBit) & NotifyBit))
            continue;
        if (m_updateDepth.load() > 0) {
            device->m_properties.fetch_or(NotifyBit);
            continue;
        }
        sendStateChanged(device);
    }
    if (m_listChangePending.exchange(0)) {
        if (m_updateDepth.load() > 0)
            m_listChangePending.store(1);
        else
            sendListChanged();
    }
    if (m_aliasChangePending.exchange(0)) {
        if (m_updateDepth.load() > 0)
            m_aliasChangePending.store(1);
        else
            sendAliasChanged();
    }
}

// ---- Lookups ------------------------------------------------------------------------------

void DeviceManager::refreshIfNeverRefreshed() {
    if (!m_refreshedOnce.load() && !m_dying.load())
        refresh(0);
}

int DeviceManager::getCount() const {
    Vesk::VLockHolder hold(m_lock);
    return m_devices.getCount();
}

Device* DeviceManager::getDeviceAt(int index) const {
    Vesk::VLockHolder hold(m_lock);
    if (index < 0 || index >= m_devices.getCount())
        return nullptr;
    return m_devices[index];
}

Device* DeviceManager::findLocked(const VString& name, int real, int aliases, int hidden) const {
    for (int i = 0; i < m_devices.getCount(); ++i) {
        Device* d = m_devices[i];
        if (d->isDestroyed())
            continue;
        if (d->isAlias() ? !aliases : !real)
            continue;
        if (!hidden && d->isHidden())
            continue;
        if (d->m_name.equalsIgnoreCase(name))
            return d;
    }
    return nullptr;
}

Device* DeviceManager::getDevice(const VString& name, int real, int aliases, int hidden) {
    refreshIfNeverRefreshed();
    const VString trimmed = name.trim();
    if (trimmed.isEmpty())
        return nullptr;
    Vesk::VLockHolder hold(m_lock);
    return findLocked(trimmed, real, aliases, hidden);
}

void DeviceManager::fillDeviceList(VList<Device*>& list, int real, int aliases, int hidden) {
    refreshIfNeverRefreshed();
    list.clear();
    Vesk::VLockHolder hold(m_lock);
    for (int i = 0; i < m_devices.getCount(); ++i) {
        Device* d = m_devices[i];
        if (d->isDestroyed() || (d->isAlias() ? !aliases : !real) || (!hidden && d->isHidden()))
            continue;
        list.add(d);
    }
}

int DeviceManager::findLockedIndex(const VString& text, int start, Device::MatchType matchType,
                                   FindType findType) const {
    for (int i = start < 0 ? 0 : start; i < m_devices.getCount(); ++i) {
        const Device* d = m_devices[i];
        if (d->isDestroyed())
            continue;
        switch (findType) {
            case FindVisible:
                if (d->isHidden())
                    continue;
                break;
            case FindVisibleAliases:
                if (d->isHidden() || !d->isAlias())
                    continue;
                break;
            case FindAll:
                break;
            default:
                return -1;
        }
        if (d->matches(text) == matchType)
            return i;
    }
    return -1;
}

int DeviceManager::find(const VString& text, int start, Device::MatchType matchType,
                        FindType findType) {
    refreshIfNeverRefreshed();
    const VString trimmed = text.trim();
    if (trimmed.isEmpty() || matchType == Device::MatchNone)
        return -1;
    Vesk::VLockHolder hold(m_lock);
    return findLockedIndex(trimmed, start, matchType, findType);
}

Device* DeviceManager::getByPartialName(const VString& text, FindType findType) {
    refreshIfNeverRefreshed();
    const VString trimmed = text.trim();
    if (trimmed.isEmpty())
        return nullptr;
    Vesk::VLockHolder hold(m_lock);
    int index = findLockedIndex(trimmed, 0, Device::MatchExact, findType);
    if (index >= 0)
        return m_devices[index];
    for (Device::MatchType kind : {Device::MatchPrefix, Device::MatchContained}) {
        index = findLockedIndex(trimmed, 0, kind, findType);
        if (index < 0)
            continue;
        // Only an unambiguous match counts.
        if (findLockedIndex(trimmed, index + 1, kind, findType) >= 0)
            return nullptr;
        return m_devices[index];
    }
    return nullptr;
}

// ---- Creation -------------------------------------------------------------------------------

void DeviceManager::appendLocked(Device* device) {
    device->m_index.store(m_devices.getCount());
    m_devices.add(device);
}

Device* DeviceManager::createDeviceLocked(const VString& name) {
    const VString trimmed = name.trim();
    if (trimmed.isEmpty())
        return nullptr;
    Device* device = createDeviceImpl(trimmed, 0);
    if (!device)
        return nullptr;
    device->setInitialState(Device::Unplugged);
    appendLocked(device);
    fireListNotification();
    return device;
}

Device* DeviceManager::createAliasLocked(const VString& name, Device* target) {
    const VString trimmed = name.trim();
    if (trimmed.isEmpty() || (target && target->isAlias()) || findLocked(trimmed, 0, 1, 1))
        return nullptr;
    Device* alias = createDeviceImpl(trimmed, Device::PropAlias);
    if (!alias)
        return nullptr;
    alias->setInitialState(Device::Unassigned);
    appendLocked(alias);
    fireListNotification();
    if (target)
        alias->setAssignedDevice(target);
    return alias;
}

Device* DeviceManager::createDevice(const VString& name) {
    Change change(this);
    return createDeviceLocked(name);
}

Device* DeviceManager::createAlias(const VString& name, Device* target) {
    Change change(this);
    return createAliasLocked(name, target);
}

Device* DeviceManager::getOrCreateAlias(const VString& name) {
    const VString trimmed = name.trim();
    if (trimmed.isEmpty())
        return nullptr;
    Change change(this);
    if (Device* existing = findLocked(trimmed, 0, 1, 1))
        return existing;
    return createAliasLocked(trimmed, nullptr);
}

Device* DeviceManager::getOrCreate(const VString& name, int alias, int allowHidden) {
    const VString trimmed = name.trim();
    if (trimmed.isEmpty())
        return nullptr;
    Change change(this);
    Device* device = findLocked(trimmed, alias ? 0 : 1, alias ? 1 : 0, 1);
    if (!device)
        device = alias ? createAliasLocked(trimmed, nullptr) : createDeviceLocked(trimmed);
    if (device && device->isHidden() && !allowHidden)
        return nullptr;
    return device;
}

Device* DeviceManager::getOrAdd(const VString& name) {
    const VString trimmed = name.trim();
    if (trimmed.isEmpty())
        return nullptr;
    refreshIfNeverRefreshed();
    Change change(this);
    if (Device* existing = findLocked(trimmed, 1, 1, 0))
        return existing;
    return createAliasLocked(trimmed, nullptr);
}

// ---- Operations on every device ------------------------------------------------------------

void DeviceManager::setPropertyAllDevices(Device::Properties bits, int on, int notify,
                                          int includeAliases) {
    refreshIfNeverRefreshed();
    Change change(this);
    for (int i = 0; i < m_devices.getCount(); ++i) {
        Device* d = m_devices[i];
        if (includeAliases || !d->isAlias())
            d->setProperty(bits, on, notify);
    }
}

int DeviceManager::closeAll(Device::Requester* requester) {
    if (m_dying.load())
        return 0;
    refreshIfNeverRefreshed();
    Change change(this);
    int closed = 0;
    for (int i = 0; i < m_devices.getCount(); ++i)
        closed += m_devices[i]->closeLocked(requester, Device::ModeBoth) != 0;
    return closed;
}

int DeviceManager::removeUser(Device::Requester* requester) {
    if (m_dying.load())
        return 0;
    refreshIfNeverRefreshed();
    Change change(this);
    int removed = 0;
    for (int i = 0; i < m_devices.getCount(); ++i)
        removed += m_devices[i]->removeUser(requester) ? 1 : 0;
    return removed;
}

void DeviceManager::clear() {
    Change change(this);
    for (int i = 0; i < m_devices.getCount(); ++i)
        m_devices[i]->deleteThis();
}

// ---- Refresh: the enumeration merge -----------------------------------------------------------

void DeviceManager::refresh(int force) {
    if (m_dying.load())
        return;
    Change change(this);
    const unsigned now = Vesk::getMilliTime();
    if (m_refreshedOnce.load() && !force && now - m_lastRefresh.load() < getMinRefreshIntervalMs())
        return;
    m_refreshedOnce.store(1);
    m_lastRefresh.store(now);

    VOwnedList<Device*> collection(m_devices.getCount() + 10);
    m_enumerationFailed = false;
    refreshImpl(collection);
    // A query that failed says nothing about which devices are present: marking them all absent
    // would close every open port until the next refresh.
    if (m_enumerationFailed)
        return;

    for (int i = 0; i < m_devices.getCount(); ++i)
        m_devices[i]->setPropertyBitsLocked(Device::PropPresent, 0);

    for (int i = 0; i < collection.getCount(); ++i) {
        Device* d = collection[i];
        if (!d)
            continue;
        if (d->m_baseName.isEmpty())
            d->m_baseName = d->m_name;
        d->m_duplicate = 0;
    }

    // Equal names (ignoring case) are numbered in enumeration order: X 1, X 2, X 3.
    VList<Device*> renaming;
    for (int i = 0; i < collection.getCount(); ++i) {
        Device* current = collection[i];
        if (!current)
            continue;
        for (int j = 0; j < i; ++j) {
            Device* earlier = collection[j];
            if (!earlier || !earlier->m_baseName.equalsIgnoreCase(current->m_baseName))
                continue;
            if (earlier->m_duplicate == 0) {
                earlier->m_duplicate = 1;
                if (renaming.indexOf(earlier) < 0)
                    renaming.add(earlier);
            }
            ++current->m_duplicate;
            if (renaming.indexOf(current) < 0)
                renaming.add(current);
        }
        if (current->m_duplicate > 0)
            ++current->m_duplicate;
    }
    for (int i = 0; i < renaming.getCount(); ++i) {
        Device* d = renaming[i];
        d->m_name = VString::format("%s %d", d->m_baseName.c_str(), d->m_duplicate);
    }

    // Objects the enumeration handed back from the list itself.
    for (int i = collection.getCount() - 1; i >= 0; --i) {
        Device* d = collection[i];
        if (d && m_devices.indexOf(d) >= 0) {
            d->setPropertyBitsLocked(Device::PropPresent, 1);
            collection[i] = nullptr;
            collection.remove(i, 1);
        }
    }

    bool changed = false;
    for (int i = collection.getCount() - 1; i >= 0; --i) {
        Device* fresh = collection[i];
        if (!fresh)
            continue;
        Device* known = findLocked(fresh->m_name, 1, 0, 1);
        if (known) {
            known->setPropertyBitsLocked(Device::PropPresent, 1);
            if (known->getState() >= Device::Unplugged) {
                fireListNotification();
                known->setStateLocked(Device::Closed);
                known->assign(fresh);
                changed = true;
            }
            continue;
        }
        collection[i] = nullptr;
        collection.remove(i, 1);
        appendLocked(fresh);
        fresh->setPropertyBitsLocked(Device::PropPresent, 1);
        fresh->setStateLocked(Device::Closed);
        fireListNotification();
        changed = true;
    }

    for (int i = m_devices.getCount() - 1; i >= 0; --i) {
        Device* d = m_devices[i];
        d->m_index.store(i);
        if (d->isAlias() || d->isDestroyed() || d->hasProperty(Device::PropPresent))
            continue;
        const Device::State state = d->getState();
        if (state <= Device::OutputOpen) {
            // Away with the same requests: closed → unplugged, open sides → pending.
            d->setStateLocked(static_cast<Device::State>(state + Device::Unplugged));
            fireListNotification();
            changed = true;
        }
    }

    for (int i = m_devices.getCount() - 1; i >= 0; --i) {
        Device* d = m_devices[i];
        if (d->isAlias() && !d->isDestroyed())
            d->setStateLocked(d->chainState());
    }

    if (!changed)
        return;
    // Devices that came back reopen for their requests; those still away let go of theirs.
    for (int i = m_devices.getCount() - 1; i >= 0; --i) {
        Device* d = m_devices[i];
        if (d->isDestroyed())
            continue;
        if (d->isAlias() && d->isConfigured() && d->getAssignedDevice())
            d->commitConfigToAssignedDeviceRecursively();
        if (d->m_requests.getCount() > 0) {
            const Device::Request first = d->m_requests[0];
            d->openLocked(first.requester, first.mode);
        }
        if (d->getState() > Device::OutputOpen || d->m_requests.getCount() == 0) {
            int in = 1;
            int out = 1;
            d->closeImpl(in, out);
        }
    }
}

// ---- DeviceTypes ------------------------------------------------------------------------------

DeviceTypes* DeviceTypes::instance() {
    return g_registry.instance([] { return new DeviceTypes(); });
}

bool DeviceTypes::isInstanceAllocated() { return g_registry.get() != nullptr; }

DeviceTypes::DeviceTypes() : m_timer(this, 1000, 1, VString(), 0) {}

DeviceTypes::~DeviceTypes() {
    g_registry.detach(this);
    m_timer.stop(1);
    VList<DeviceManager*> managers;
    {
        Vesk::VLockHolder hold(m_lock);
        for (int i = 0; i < m_managers.getCount(); ++i) {
            managers.add(m_managers[i]);
            m_managers[i] = nullptr;
        }
        m_managers.clear();
    }
    // Deleted outside the lock: a manager's destructor waits for its devices' threads.
    for (int i = 0; i < managers.getCount(); ++i)
        delete managers[i];
}

void DeviceTypes::addFactory(Factory* factory) {
    if (!factory)
        return;
    std::lock_guard<std::mutex> hold(g_factoryMutex);
    if (!g_pendingFactories)
        g_pendingFactories = new VList<Factory*>();
    g_pendingFactories->add(factory);
}

void DeviceTypes::createPendingManagers() {
    Vesk::VLockHolder creating(m_createLock);
    VList<Factory*>* pending;
    {
        std::lock_guard<std::mutex> hold(g_factoryMutex);
        pending = g_pendingFactories;
        g_pendingFactories = nullptr;
    }
    if (!pending)
        return;
    for (int i = 0; i < pending->getCount(); ++i) {
        DeviceManager* manager = (*pending)[i]->createDeviceManager();
        if (!manager)
            continue;
        Vesk::VLockHolder hold(m_lock);
        if (m_managers.indexOf(manager) < 0)
            m_managers.add(manager);
    }
    delete pending;
}

void DeviceTypes::copyManagers(VList<DeviceManager*>& out) {
    Vesk::VLockHolder hold(m_lock);
    for (int i = 0; i < m_managers.getCount(); ++i)
        out.add(m_managers[i]);
}

DeviceManager* DeviceTypes::getDeviceManager(unsigned type) {
    createPendingManagers();
    Vesk::VLockHolder hold(m_lock);
    for (int i = 0; i < m_managers.getCount(); ++i) {
        if (m_managers[i]->getType() == type)
            return m_managers[i];
    }
    return nullptr;
}

int DeviceTypes::getDeviceManagerCount() {
    createPendingManagers();
    Vesk::VLockHolder hold(m_lock);
    return m_managers.getCount();
}

DeviceManager* DeviceTypes::getDeviceManagerByIndex(int index) {
    createPendingManagers();
    Vesk::VLockHolder hold(m_lock);
    if (index < 0 || index >= m_managers.getCount())
        return nullptr;
    return m_managers[index];
}

void DeviceTypes::addListener(unsigned type, DeviceManager::Listener* listener) {
    if (DeviceManager* manager = getDeviceManager(type))
        manager->addListener(listener);
}

void DeviceTypes::removeListener(unsigned type, DeviceManager::Listener* listener) {
    if (DeviceManager* manager = getDeviceManager(type))
        manager->removeListener(listener);
}

void DeviceTypes::addGlobalListener(DeviceManager::Listener* listener) {
    if (listener)
        m_globalListeners.addIfMissing(listener);
}

void DeviceTypes::removeGlobalListener(DeviceManager::Listener* listener) {
    if (m_globalListeners.remove(listener))
        m_globalListeners.waitForReaders();
}

void DeviceTypes::refreshAll() {
    createPendingManagers();
    VList<DeviceManager*> managers;
    copyManagers(managers);
    for (int i = 0; i < managers.getCount(); ++i)
        managers[i]->refresh(1);
}

void DeviceTypes::refreshAllAsync(int delayMs) {
    m_timer.setName("Async device types refresh");
    m_timer.setRepeating(0);
    m_timer.setInitialDelay(delayMs);
    m_timer.start();
}

void DeviceTypes::onTimer(Vesk::VTimer*) { refreshAll(); }

void DeviceTypes::beginUpdate() {
    VList<DeviceManager*> managers;
    copyManagers(managers);
    for (int i = 0; i < managers.getCount(); ++i)
        managers[i]->beginUpdate();
}

void DeviceTypes::endUpdate() {
    VList<DeviceManager*> managers;
    copyManagers(managers);
    for (int i = 0; i < managers.getCount(); ++i)
        managers[i]->endUpdate();
}

void DeviceTypes::setPropertyAllDevices(Device::Properties bits, int on, int notify,
                                        int includeAliases) {
    VList<DeviceManager*> managers;
    copyManagers(managers);
    for (int i = 0; i < managers.getCount(); ++i)
        managers[i]->setPropertyAllDevices(bits, on, notify, includeAliases);
}

int DeviceTypes::closeAll(Device::Requester* requester) {
    VList<DeviceManager*> managers;
    copyManagers(managers);
    int closed = 0;
    for (int i = 0; i < managers.getCount(); ++i)
        closed += managers[i]->closeAll(requester);
    return closed;
}

int DeviceTypes::removeUser(Device::Requester* requester) {
    VList<DeviceManager*> managers;
    copyManagers(managers);
    int removed = 0;
    for (int i = 0; i < managers.getCount(); ++i)
        removed += managers[i]->removeUser(requester);
    return removed;
}

void DeviceTypes::loadAliasDefinitionsFromIniFile(const Vesk::VIniFile& ini, int replace) {
    createPendingManagers();
    VList<DeviceManager*> managers;
    copyManagers(managers);
    for (int i = 0; i < managers.getCount(); ++i)
        managers[i]->loadAliasDefinitionsFromIniFile(ini, replace);
}

void DeviceTypes::saveAliasDefinitionsToIniFile(Vesk::VIniFile& ini) {
    VList<DeviceManager*> managers;
    copyManagers(managers);
    for (int i = 0; i < managers.getCount(); ++i)
        managers[i]->saveAliasDefinitionsToIniFile(ini);
}

void DeviceTypes::loadDeviceConfigFromIniFile(const Vesk::VIniFile& ini) {
    VList<DeviceManager*> managers;
    copyManagers(managers);
    for (int i = 0; i < managers.getCount(); ++i)
        managers[i]->loadDeviceConfigFromIniFile(ini);
}

void DeviceTypes::saveDeviceConfigToIniFile(Vesk::VIniFile& ini) {
    VList<DeviceManager*> managers;
    copyManagers(managers);
    for (int i = 0; i < managers.getCount(); ++i)
        managers[i]->saveDeviceConfigToIniFile(ini);
}

void DeviceTypes::fireOnDeviceListChanged(unsigned type) {
    if (DeviceManager* manager = getDeviceManager(type))
        manager->fireListNotification();
}

void DeviceTypes::fireOnDeviceStateChanged(Device* device) {
    createPendingManagers();
    if (device)
        device->fireStateNotification();
}

void DeviceTypes::fireOnAliasAssignmentChanged(unsigned type) {
    if (DeviceManager* manager = getDeviceManager(type))
        manager->fireAliasNotification();
}

}  // namespace Tr
