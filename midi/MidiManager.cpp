#include "midi/MidiManager.h"

#include <mutex>

#include "midi/MidiAliasManager.h"
#include "midi/MidiInternalPort.h"
#include "midi/MidiPortMac.h"
#include "midi/serialmidi.h"
#include "midi/vmidi.h"
#include "system/debugout.h"
#include "system/errormessages.h"
#include "system/masterlink.h"
#include "system/singleton.h"

using Vesk::VLockHolder;
using Vesk::VString;
using Vesk::VStringList;

namespace Tr {

namespace {

Vesk::SingletonSlot<MidiManager> g_slot("MidiManager");

MidiManager* owner()
{
    return g_slot.get();
}

const char* dirText(int isIn)
{
    return isIn ? "INPUT" : "OUTPUT";
}

// ---- Retired devices ----
// One reader bookkeeping for every record's device: a device may move from one record to
// another during a refresh, so the grace period must cover readers of both.
Vesk::VSnapshotReaders g_deviceReaders;
std::mutex g_retiredMutex;
struct RetiredDevice {
    MidiDeviceBase* device;
    unsigned epoch;
    bool operator==(const RetiredDevice& other) const { return device == other.device; }
};
Vesk::VList<RetiredDevice>* g_retired = new Vesk::VList<RetiredDevice>();  // under g_retiredMutex

void retireDevice(MidiDeviceBase* device)
{
    if (!device)
        return;
    device->Close();
    {
        std::lock_guard<std::mutex> hold(g_retiredMutex);
        g_retired->add(RetiredDevice{device, g_deviceReaders.getEpoch()});
    }
    MidiManagerDev::reclaimRetiredDevices(0);
}

// Port kinds whose units register their initializers while the library loads. Naming the
// registrars here makes the linker take those units into every program that uses the manager;
// a statically linked program would otherwise start without those port kinds.
[[gnu::used]] void (*const linkedPortKinds[])() = {
    &RegisterMidiPortMacInitializer, &RegisterVMIDIInitializer, &RegisterSerialMIDIInitializer,
    &RegisterMidiInternalPortInitializer};

// ---- Initializers ----
// The registry is made by the first registration and deleted at exit, not with a manager: the
// port kinds register once, while the library loads, and a manager made after one was
// destroyed (the master made by a native called after the front end's delete) needs them
// again, or it would list no virtual, internal or platform ports at all.
using InitializerList = Vesk::VSnapshotList<MidiManagerInitializer*>;
std::mutex g_initMutex;
std::atomic<InitializerList*> g_initializers{nullptr};

void deleteInitializers()
{
    InitializerList* list;
    {
        std::lock_guard<std::mutex> hold(g_initMutex);
        list = g_initializers.exchange(nullptr);
    }
    if (!list)
        return;
    {
        InitializerList::Reader walk(*list);
        for (int i = walk->getCount() - 1; i >= 0; --i)
            delete (*walk)[i];
    }
    delete list;
}

struct InitializerCleanup {
    ~InitializerCleanup() { deleteInitializers(); }
} MidiManager_Initializer;

} // namespace

// ---- Requesters and listener defaults ----

MIDIDeviceRequester::~MIDIDeviceRequester()
{
    if (MidiManager::IsInstanceAllocated()) {
        MidiManager::instance()->closeAll(this);
    } else if (MIDIAliasManager::isInstanceAllocated()) {
        // Without a MIDI manager the requests still go: an alias must never keep a pointer
        // to a requester that no longer exists.
        MIDIAliasManager* aliases = MIDIAliasManager::instance();
        for (int i = 0; i < aliases->getCount(); ++i) {
            if (MIDIAlias* alias = aliases->getAlias(i))
                alias->removeRequester(this);
        }
    }
    if (MIDIAliasManager::isInstanceAllocated())
        MIDIAliasManager::instance()->removeUser(this);
}

void MIDIDeviceRequester::onRequestedDeviceReassigned(MIDIAlias*) {}
void MIDIDeviceRequester::onRequestedDeviceAppeared(MIDIAlias*) {}
void MIDIDeviceRequester::onRequestedDeviceOpened(MIDIAlias*) {}
void MIDIDeviceRequester::onRequestedDeviceClosed(MIDIAlias*) {}
void MIDIDeviceRequester::onRequestedDeviceVanished(MIDIAlias*) {}

const char* MIDIDeviceState2String(int state)
{
    static const char* const names[] = {"invalid",          "notAssigned",   "pendingNotAssigned",
                                        "unplugged",        "pendingUnplugged", "pendingExists",
                                        "exists",           "open",          "openImplicit"};
    return state >= 0 && state <= 8 ? names[state] : "(unknown)";
}

MidiManagerDeviceControlListener::~MidiManagerDeviceControlListener() = default;
void MidiManagerDeviceControlListener::onBeforeOpenMidiDevice(int, int) {}
void MidiManagerDeviceControlListener::onAfterOpenMidiDevice(int, int) {}
void MidiManagerDeviceControlListener::onBeforeCloseMidiDevice(int, int) {}
void MidiManagerDeviceControlListener::onAfterCloseMidiDevice(int, int) {}
void MidiManagerDeviceControlListener::onMidiDeviceStateChange(int, int) {}
void MidiManagerDeviceControlListener::onMidiStringMessage(int, int, const VString&) {}
void MidiManagerDeviceControlListener::onMidiErrorMessage(int, int, const VString&) {}

MidiDeviceListListener::~MidiDeviceListListener() = default;
void MidiDeviceListListener::onMidiDeviceListChanged() {}

MidiManagerInitializer::~MidiManagerInitializer() = default;
void MidiManagerInitializer::onMidiManagerCreated() {}
void MidiManagerInitializer::onMidiManagerInited() {}
void MidiManagerInitializer::onMidiManagerUnsuspending() {}
void MidiManagerInitializer::onMidiManagerUnsuspended() {}
void MidiManagerInitializer::onMidiManagerUnsuspendedDone() {}
void MidiManagerInitializer::onMidiManagerSuspended() {}
void MidiManagerInitializer::onMidiManagerToBeDeleted() {}

MidiManager::DiscoveryListener::~DiscoveryListener() = default;
void MidiManager::DiscoveryListener::onMIDIPortDiscovered(MidiManager*, int, int) {}
void MidiManager::DiscoveryListener::onMIDIPortVanished(MidiManager*, int, int) {}

// ---- Port records ----

MidiManagerDev::DeviceUse::DeviceUse(const MidiManagerDev& record)
{
    // Hot path: two atomic increments and a load.
    m_slot = g_deviceReaders.enter();
    m_device = record.m_device.load();
}

MidiManagerDev::DeviceUse::~DeviceUse()
{
    g_deviceReaders.leave(m_slot);
}

void MidiManagerDev::reclaimRetiredDevices(int all)
{
    Vesk::VList<MidiDeviceBase*> doomed;
    {
        std::lock_guard<std::mutex> hold(g_retiredMutex);
        g_deviceReaders.tryAdvance();
        g_deviceReaders.tryAdvance();
        int kept = 0;
        for (int i = 0; i < g_retired->getCount(); ++i) {
            const RetiredDevice r = (*g_retired)[i];
            if (all || g_deviceReaders.isReclaimable(r.epoch))
                doomed.add(r.device);
            else
                (*g_retired)[kept++] = r;
        }
        if (kept < g_retired->getCount())
            g_retired->remove(kept, g_retired->getCount() - kept);
    }
    // Outside the lock: a device's destructor may call out (its factory's listener).
    for (int i = 0; i < doomed.getCount(); ++i)
        delete doomed[i];
}

int MidiManagerDev::getRetiredDeviceCount()
{
    std::lock_guard<std::mutex> hold(g_retiredMutex);
    return g_retired->getCount();
}

MidiManagerDev::MidiManagerDev(MidiDeviceDescriptor* descriptor, int index)
    : m_index(index),
      m_descriptor(descriptor ? descriptor->Clone() : new MidiDeviceDescriptor())
{
}

MidiManagerDev::MidiManagerDev(int index) : m_index(index), m_descriptor(new MidiDeviceDescriptor())
{
}

MidiManagerDev::~MidiManagerDev()
{
    // No reader is left when records go (the manager is being destroyed).
    if (MidiDeviceBase* device = m_device.exchange(nullptr)) {
        device->Close();
        delete device;
    }
}

int MidiManagerDev::isInput() const
{
    Vesk::VSnapshot<MidiDeviceDescriptor>::Reader d(m_descriptor);
    return d->isInput();
}

VString MidiManagerDev::GetName() const
{
    Vesk::VSnapshot<MidiDeviceDescriptor>::Reader d(m_descriptor);
    return d->GetName();
}

unsigned int MidiManagerDev::GetType() const
{
    Vesk::VSnapshot<MidiDeviceDescriptor>::Reader d(m_descriptor);
    return d->GetType();
}

VString MidiManagerDev::GetTypeName() const
{
    Vesk::VSnapshot<MidiDeviceDescriptor>::Reader d(m_descriptor);
    return d->GetTypeName();
}

MidiDeviceDescriptor* MidiManagerDev::CloneDescriptor() const
{
    Vesk::VSnapshot<MidiDeviceDescriptor>::Reader d(m_descriptor);
    return d->Clone();
}

const MidiDeviceDescriptor* MidiManagerDev::GetDescriptor() const
{
    Vesk::VSnapshot<MidiDeviceDescriptor>::Reader d(m_descriptor);
    return d.get();
}

VString MidiManagerDev::GetLastError() const
{
    VLockHolder hold(m_errorLock);
    return m_lastError;
}

void MidiManagerDev::setLastError(const VString& text)
{
    VLockHolder hold(m_errorLock);
    m_lastError = text;
}

int MidiManagerDev::IsOpen() const
{
    DeviceUse device(*this);
    return device && device->isOpen();
}

MidiDeviceBase* MidiManagerDev::GetDev()
{
    if (MidiDeviceBase* device = m_device.load())
        return device;
    return CreateDevice();
}

void MidiManagerDev::swapDevice(MidiDeviceBase* device)
{
    MidiDeviceBase* old = m_device.exchange(device);
    if (old && old != device)
        retireDevice(old);
}

void MidiManagerDev::ReplaceDevice(MidiDeviceBase* device)
{
    MidiManager* manager = owner();
    if (manager)
        manager->m_lock.Enter();
    if (device != m_device.load()) {
        swapDevice(nullptr);
        if (device) {
            device->setPortIndex(m_index);
            m_device.store(device);
            MidiDeviceDescriptor* own = CloneDescriptor();
            SetDescriptor(own);  // hands the descriptor on, or retires a device of another kind
            delete own;
        }
    }
    if (manager)
        manager->m_lock.Leave();
}

void MidiManagerDev::SetDescriptor(MidiDeviceDescriptor* descriptor)
{
    if (!descriptor)
        return;
    {
        Vesk::VSnapshot<MidiDeviceDescriptor>::Reader current(m_descriptor);
        if (!current->isEqual(descriptor))
            m_descriptor.publish(descriptor->Clone());
    }
    MidiDeviceBase* device = m_device.load();
    if (!device)
        return;
    if (device->GetDescriptor() && device->GetDescriptor()->GetType() == descriptor->GetType()) {
        MidiDeviceDescriptor* own = CloneDescriptor();
        device->SetDescriptor(own);
        delete own;
    } else {
        swapDevice(nullptr);
    }
}

void MidiManagerDev::SetDescriptor(unsigned int type, int isIn, const VString& name)
{
    MidiDeviceFactory* factory = owner() && type ? owner()->GetFactory(type) : nullptr;
    MidiDeviceDescriptor fresh(factory, isIn, -1, name, VString(), VString(), VString(), VString());
    m_descriptor.publish(fresh.Clone());
}

int MidiManagerDev::remove(int notify)
{
    if ((m_exists.load() && !m_pending.load()) || isRemoved())
        return 0;
    MidiManager* manager = owner();
    {
        if (manager)
            manager->m_lock.Enter();
        ReplaceDevice(nullptr);
        MidiDeviceDescriptor empty;
        m_descriptor.publish(empty.Clone());
        m_pending.store(0);
        m_exists.store(0);
        m_pendingMessageShown.store(0);
        m_boundAliases.clear();
        setLastError(VString());
        if (manager)
            manager->m_lock.Leave();
    }
    if (notify && manager)
        manager->FireDevListChangeEvent();
    return 1;
}

int MidiManagerDev::hasOpenRequests() const
{
    MIDIAliasList bound;
    getAssignedAliases(bound);
    for (int i = 0; i < bound.getCount(); ++i) {
        if (bound[i]->getRequesterCount() > 0)
            return 1;
    }
    return 0;
}

int MidiManagerDev::hasAssignedAliases() const
{
    MIDIAliasList bound;
    getAssignedAliases(bound);
    return bound.getCount() > 1;
}

void MidiManagerDev::getAssignedAliases(MIDIAliasList& list) const
{
    MidiManager* manager = owner();
    if (manager)
        manager->m_lock.Enter();
    list.assignFrom(m_boundAliases);
    if (manager)
        manager->m_lock.Leave();
}

int MidiManagerDev::compare(const MidiManagerDev* other) const
{
    if (!other)
        return -1;
    return GetName().compareIndexed(other->GetName(), 1);
}

VString MidiManagerDev::toString() const
{
    VString text = VString::format("MIDI %s %s dev %d: '%s'", GetTypeName().c_str(),
                                   isInput() ? "IN" : "OUT", m_index, GetName().c_str());
    if (!Exists())
        text += " UNPLUGGED";
    if (IsPending())
        text += " PENDING";
    if (IsOpen())
        text += " OPEN";
    return text;
}

int MidiManagerDev::shouldSaveToIni()
{
    return IsPending() || IsOpen();
}

void MidiManagerDev::resetSettings() {}

void MidiManagerDev::rebuildAliasList(int type)
{
    if (isRemoved() || !MIDIAliasManager::isInstanceAllocated())
        return;
    MidiManager* manager = owner();
    if (manager)
        manager->m_lock.Enter();
    MIDIAliasList bound;
    MIDIAliasManager::instance()->fillAliasListByDevice(GetName(), type, bound);
    for (int i = 0; i < bound.getCount(); ++i) {
        MIDIAlias* alias = bound[i];
        alias->setMidiManagerDev(m_index, GetType());
        alias->setFlagBits(MIDIAlias::boundByManager);
        if (alias->getName().equalsIgnoreCase(alias->getDevice()))
            m_deviceAlias.store(alias);
    }
    m_boundAliases.assignFrom(bound);
    if (manager)
        manager->m_lock.Leave();
}

MMDevIn::MMDevIn(unsigned int type, int index, const VString& name) : MidiManagerDev(index)
{
    SetDescriptor(type, 1, name);
}

void MMDevIn::applyPassFlags(MidiDeviceBase* device)
{
    if (MidiInputBase* input = dynamic_cast<MidiInputBase*>(device)) {
        input->setPassActiveSensing(m_activeSensing.load());
        input->setPassTimingClock(m_timingClock.load());
    }
}

void MMDevIn::ReplaceDevice(MidiDeviceBase* device)
{
    MidiManagerDev::ReplaceDevice(device);
    DeviceUse current(*this);
    if (current)
        applyPassFlags(current.get());
}

void MMDevIn::RebuildAliasList()
{
    rebuildAliasList(aliasTypeMidiIn);
}

MidiDeviceBase* MMDevIn::CreateDevice()
{
    MidiManager* manager = owner();
    if (manager)
        manager->m_lock.Enter();
    swapDevice(nullptr);
    MidiDeviceDescriptor* own = CloneDescriptor();
    MidiDeviceBase* device = own->CreateInputDevice();
    delete own;
    if (device) {
        device->setPortIndex(m_index);
        if (MidiInputBase* input = dynamic_cast<MidiInputBase*>(device)) {
            if (manager)
                input->setDataListener(manager->asDataListener());
        }
        applyPassFlags(device);
        SetDescriptor(device->GetDescriptor());
        m_device.store(device);
    }
    if (manager)
        manager->m_lock.Leave();
    return device;
}

int MMDevIn::shouldSaveToIni()
{
    return MidiManagerDev::shouldSaveToIni() || m_activeSensing.load() || !m_timingClock.load();
}

void MMDevIn::resetSettings()
{
    m_activeSensing.store(0);
    m_timingClock.store(1);
    DeviceUse current(*this);
    if (current)
        applyPassFlags(current.get());
}

void MMDevIn::SetActiveSensing(int on)
{
    m_activeSensing.store(on);
    DeviceUse current(*this);
    if (current)
        applyPassFlags(current.get());
}

void MMDevIn::SetTimingClock(int on)
{
    m_timingClock.store(on);
    DeviceUse current(*this);
    if (current)
        applyPassFlags(current.get());
}

MMDevOut::MMDevOut(unsigned int type, int index, const VString& name) : MidiManagerDev(index)
{
    SetDescriptor(type, 0, name);
}

void MMDevOut::RebuildAliasList()
{
    rebuildAliasList(aliasTypeMidiOut);
}

MidiDeviceBase* MMDevOut::CreateDevice()
{
    MidiManager* manager = owner();
    if (manager)
        manager->m_lock.Enter();
    swapDevice(nullptr);
    MidiDeviceDescriptor* own = CloneDescriptor();
    MidiDeviceBase* device = own->CreateOutputDevice();
    delete own;
    if (device) {
        device->setPortIndex(m_index);
        SetDescriptor(device->GetDescriptor());
        m_device.store(device);
    }
    if (manager)
        manager->m_lock.Leave();
    return device;
}

// ---- The manager: lifecycle ----

template <class Call>
void MidiManager::forEachInitializer(Call call)
{
    InitializerList* list = g_initializers.load();
    if (!list)
        return;
    InitializerList::Reader walk(*list);
    for (int i = walk->getCount() - 1; i >= 0; --i)
        call((*walk)[i]);
}

MidiManager::MidiManager()
    : m_asyncRefreshTimer(nullptr, 1000, 1, VString(), 0),
      m_pendingTimer(nullptr, 1000, 1, VString(), 0),
      m_statsTimer(nullptr, 1000, 1, VString(), 0)
{
    m_statsTimer.setListener(this);
    m_statsTimer.setInterval(IOStatsIntervalMs);
    m_statsTimer.setRepeating(1);
    if (!g_slot.get())
        g_slot.attach(this);
    forEachInitializer([](MidiManagerInitializer* i) { i->onMidiManagerCreated(); });
}

MidiManager::~MidiManager()
{
    m_statsTimer.stop(1);
    m_pendingTimer.stop(1);
    m_asyncRefreshTimer.stop(1);
    forEachInitializer([](MidiManagerInitializer* i) { i->onMidiManagerToBeDeleted(); });
    m_suspended.store(1);
    syncServiceThru();  // hands nothing to the service any more
    if (isIOStatsEnabled())
        dumpIOStats();
    if (HotplugWatcher::isInstanceAllocated())
        HotplugWatcher::instance()->removeListener(this);
    // The router may be gone already (the shutdown deletes it first); never make a new one.
    if (MIDIRouter::isInstanceAllocated())
        MIDIRouter::instance()->removeListener(this);
    {
        // Devices must no longer report to a manager that is going.
        Factories::Reader factories(m_factories);
        for (int i = 0; i < factories->getCount(); ++i) {
            if ((*factories)[i]->getListener() == this)
                (*factories)[i]->setListener(nullptr);
        }
    }
    for (int isIn = 1; isIn >= 0; --isIn) {
        Records& records = recordsOf(isIn);
        {
            Records::Reader list(records);
            for (int i = 0; i < list->getCount(); ++i)
                delete (*list)[i];
        }
        records.clear();
    }
    MidiManagerDev::reclaimRetiredDevices(0);
    m_listListeners.clear();
    m_controlListeners.clear();
    m_discoveryListeners.clear();
    g_slot.detach(this);
}

MidiManager* MidiManager::instance()
{
    bool made = false;
    MidiManager* manager = g_slot.instance([&made] {
        made = true;
        return new MidiManager();
    });
    if (made) {
        MIDIRouter::instance()->addListener(manager);
        manager->Init();
    }
    return manager;
}

int MidiManager::IsInstanceAllocated()
{
    return g_slot.get() != nullptr;
}

void MidiManager::Init()
{
    forEachInitializer([](MidiManagerInitializer* i) { i->onMidiManagerInited(); });
}

void MidiManager::AddInitializer(MidiManagerInitializer* initializer)
{
    if (!initializer)
        return;
    std::lock_guard<std::mutex> hold(g_initMutex);
    InitializerList* list = g_initializers.load();
    if (!list) {
        list = new InitializerList();
        g_initializers.store(list);
    }
    list->addIfMissing(initializer);
}

void MidiManager::RemoveInitializer(MidiManagerInitializer* initializer)
{
    std::lock_guard<std::mutex> hold(g_initMutex);
    if (InitializerList* list = g_initializers.load())
        list->remove(initializer);
}

void MidiManager::SetSuspended(int suspend, int closePorts)
{
    if (!suspend) {
        if (!m_suspended.load())
            return;
        forEachInitializer([](MidiManagerInitializer* i) { i->onMidiManagerUnsuspending(); });
        m_suspended.store(0);
        forEachInitializer([](MidiManagerInitializer* i) { i->onMidiManagerUnsuspended(); });
        RefreshDevList(0, 1);
        HotplugWatcher::instance()->addListener(this);
        forEachInitializer([](MidiManagerInitializer* i) { i->onMidiManagerUnsuspendedDone(); });
        if (isIOStatsEnabled())
            m_statsTimer.start();
        syncServiceThru();
        return;
    }
    const int wasSuspended = m_suspended.exchange(1);
    // A suspended manager forwards nothing: neither may the service for it.
    syncServiceThru();
    if (wasSuspended && !closePorts)
        return;
    m_pendingTimer.stop(0);
    m_asyncRefreshTimer.stop(0);
    if (!wasSuspended) {
        if (isIOStatsEnabled()) {
            m_statsTimer.stop(0);
            dumpIOStats();
        }
        if (HotplugWatcher::isInstanceAllocated())
            HotplugWatcher::instance()->removeListener(this);
    }
    if (closePorts) {
        for (int i = 0; i < GetDevCount(1); ++i)
            CloseInDevice(i, 1);
        for (int i = 0; i < GetDevCount(0); ++i)
            CloseOutDevice(i, 1);
        openCloseDevices();
    }
    if (!wasSuspended) {
        Vesk::ErrorMessages::info("MIDIManager stopped.");
        forEachInitializer([](MidiManagerInitializer* i) { i->onMidiManagerSuspended(); });
    }
}

// ---- Factories ----

int MidiManager::AddFactory(MidiDeviceFactory* factory, int refresh)
{
    if (!factory)
        return 0;
    bool full = false;
    const bool added = m_factories.edit([factory, &full](Factories::List& list) {
        if (list.indexOf(factory) >= 0)
            return false;
        // The per-factory count caches have MaxFactories entries.
        if (list.getCount() >= MaxFactories) {
            full = true;
            return false;
        }
        list.add(factory);
        return true;
    });
    if (full) {
        Vesk::EH_out(Vesk::EH_ERROR, "MIDI manager: more than %d port factories are not supported",
               MaxFactories);
        return 0;
    }
    if (!added)
        return 0;
    factory->setListener(this);
    if (refresh && !m_suspended.load())
        RefreshDevListAsync(10);
    else
        m_listRefreshed.store(0);
    return 1;
}

int MidiManager::RemoveFactory(MidiDeviceFactory* factory, int notify)
{
    if (!factory)
        return 0;
    int changed = 0;
    {
        // Under the lock, so that a running refresh pass is done with the factory first.
        VLockHolder hold(m_lock);
        int position = -1;
        {
            Factories::Reader list(m_factories);
            position = list->indexOf(factory);
        }
        if (position < 0)
            return 0;
        m_factories.remove(factory);
        // The count caches follow the factories' positions.
        for (int p = position; p < MaxFactories - 1; ++p) {
            m_inputCounts[p] = m_inputCounts[p + 1];
            m_outputCounts[p] = m_outputCounts[p + 1];
        }
        m_inputCounts[MaxFactories - 1] = m_outputCounts[MaxFactories - 1] = 0;
        if (factory->getListener() == this)
            factory->setListener(nullptr);
        for (int isIn = 1; isIn >= 0; --isIn) {
            Records::Reader list(recordsOf(isIn));
            for (int i = 0; i < list->getCount(); ++i) {
                MidiManagerDev* record = (*list)[i];
                MidiDeviceDescriptor* d = record->CloneDescriptor();
                if (d->getFactory() == factory) {
                    d->setFactory(nullptr);
                    record->m_descriptor.publish(d->Clone());
                    if (MidiDeviceBase* device = record->m_device.load())
                        device->SetDescriptor(d);
                    record->m_exists.store(0);
                    changed = 1;
                }
                delete d;
            }
        }
    }
    if (notify && changed)
        FireDevListChangeEvent();
    return changed;
}

qxplatform::MidiClientRef MidiManager::getSharedMIDIClientRef()
{
    return MidiMacFactory::GetGlobalMidiClientRef();
}

MidiDeviceFactory* MidiManager::GetFactory(unsigned int type) const
{
    Factories::Reader list(m_factories);
    for (int i = list->getCount() - 1; i >= 0; --i) {
        if ((*list)[i]->GetType() == type)
            return (*list)[i];
    }
    return nullptr;
}

int MidiManager::GetFactoryIndex(unsigned int type) const
{
    Factories::Reader list(m_factories);
    for (int i = list->getCount() - 1; i >= 0; --i) {
        if ((*list)[i]->GetType() == type)
            return i;
    }
    return -1;
}

int MidiManager::GetFactoryCount() const
{
    return m_factories.getCount();
}

void MidiManager::ClearFactoryCaches()
{
    Factories::Reader list(m_factories);
    for (int i = list->getCount() - 1; i >= 0; --i) {
        (*list)[i]->resetLastCacheAccess();
        (*list)[i]->change();
    }
}

// ---- Port records ----

void MidiManager::refreshIfNeeded()
{
    if (!m_listRefreshed.load() && !m_suspended.load())
        RefreshDevList(1, 1);
}

MidiManagerDev* MidiManager::recordAt(int index, int isIn) const
{
    Records::Reader list(recordsOf(isIn));
    if (index < 0 || index >= list->getCount())
        return nullptr;
    return (*list)[index];
}

int MidiManager::GetDevCount(int isIn)
{
    refreshIfNeeded();
    return recordsOf(isIn).getCount();
}

int MidiManager::GetExistingDevCount(int isIn)
{
    refreshIfNeeded();
    Records::Reader list(recordsOf(isIn));
    int count = 0;
    for (int i = 0; i < list->getCount(); ++i)
        count += (*list)[i]->Exists() ? 1 : 0;
    return count;
}

int MidiManager::GetNumberOfOpenedDevices()
{
    refreshIfNeeded();
    int count = 0;
    for (int isIn = 0; isIn < 2; ++isIn) {
        Records::Reader list(recordsOf(isIn));
        for (int i = 0; i < list->getCount(); ++i) {
            MidiManagerDev* r = (*list)[i];
            if (!r->isRemoved() && r->Exists() && r->IsOpen())
                ++count;
        }
    }
    return count;
}

MidiManagerDev* MidiManager::GetDevDescriptor(int index, int isIn)
{
    refreshIfNeeded();
    MidiManagerDev* record = recordAt(index, isIn);
    return record && !record->isRemoved() ? record : nullptr;
}

int MidiManager::GetDevDescriptor(int index, int isIn, MidiManagerDev*& out)
{
    out = GetDevDescriptor(index, isIn);
    return out != nullptr;
}

MidiManagerDev* MidiManager::GetDevDescriptor(const VString& name, int isIn)
{
    refreshIfNeeded();
    return recordAt(findExact(isIn, name, 0), isIn);
}

MidiManagerDev* MidiManager::GetDevDescriptor(MIDIAlias* alias, int create)
{
    refreshIfNeeded();
    if (!alias)
        return nullptr;
    const VString device = alias->getDevice();
    if (device.isEmpty())
        return nullptr;
    const int isIn = alias->getType() == aliasTypeMidiIn;
    const int index = alias->getMidiManagerDevIndex();
    if (index >= 0) {
        MidiManagerDev* record = recordAt(index, isIn);
        if (record && !record->isRemoved())
            return record;
    }
    const int found = lookupOrCreate(isIn, device, 0, create, create);
    MidiManagerDev* record = recordAt(found, isIn);
    return record && !record->isRemoved() ? record : nullptr;
}

int MidiManager::GetDevIndex(const VString& name, int isIn, unsigned int type)
{
    return isIn ? GetInDevIndexByName(name, type) : GetOutDevIndexByName(name, type);
}

int MidiManager::GetDevIndex(const VString& name, int isIn, unsigned int type, int create)
{
    refreshIfNeeded();
    return lookupOrCreate(isIn, name, type, create, 1);
}

int MidiManager::findExact(int isIn, const VString& name, unsigned int type) const
{
    if (name.isEmpty())
        return -1;
    Records::Reader list(recordsOf(isIn));
    for (int i = list->getCount() - 1; i >= 0; --i) {
        const MidiManagerDev* record = (*list)[i];
        if (record->GetName() == name && (type == 0 || record->GetType() == type))
            return i;
    }
    return -1;
}

int MidiManager::GetInDevIndexByName(const VString& name, unsigned int type)
{
    return findExact(1, name, type);
}

int MidiManager::GetOutDevIndexByName(const VString& name, unsigned int type)
{
    return findExact(0, name, type);
}

int MidiManager::findForgiving(int isIn, const VString& name, unsigned int type) const
{
    Records::Reader list(recordsOf(isIn));
    for (int i = list->getCount() - 1; i >= 0; --i) {
        const MidiManagerDev* record = (*list)[i];
        const unsigned int code = record->GetType();
        bool candidate = record->GetName().equalsIgnoreCase(name);
        if (!candidate && code == TypeVirtual) {
            MidiManagerDev::DeviceUse device(*record);
            candidate = device && device->GetName().equalsIgnoreCase(name);
        }
        if (candidate && (type == 0 || code == type || code == 0))
            return i;
    }
    return -1;
}

MidiManagerDev* MidiManager::appendRecord(int isIn, MidiDeviceDescriptor* descriptor)
{
    // Under m_lock: appending is serialised, so the index is the list's length.
    Records& records = recordsOf(isIn);
    const int index = records.getCount();
    MidiManagerDev* record = isIn ? static_cast<MidiManagerDev*>(new MMDevIn(descriptor, index))
                                  : static_cast<MidiManagerDev*>(new MMDevOut(descriptor, index));
    records.add(record);
    return record;
}

int MidiManager::lookupOrCreate(int isIn, const VString& name, unsigned int type, int create,
                                int notify)
{
    if (name.isEmpty())
        return -1;
    int index = findForgiving(isIn, name, type);
    if (index >= 0 || !create)
        return index;
    {
        VLockHolder hold(m_lock);
        index = findForgiving(isIn, name, type);
        if (index >= 0)
            return index;
        Records& records = recordsOf(isIn);
        index = records.getCount();
        if (isIn)
            records.add(new MMDevIn(type, index, name));
        else
            records.add(new MMDevOut(type, index, name));
    }
    if (notify) {
        if (MIDIAliasManager::isInstanceAllocated())
            MIDIAliasManager::instance()->addDeviceAliases();
        midiAliasListChanged();
        FireDevListChangeEvent();
    }
    return index;
}

int MidiManager::GetInDevIndexByName(const VString& name, unsigned int type, int create, int notify)
{
    refreshIfNeeded();
    return lookupOrCreate(1, name, type, create, notify);
}

int MidiManager::GetOutDevIndexByName(const VString& name, unsigned int type, int create,
                                      int notify)
{
    refreshIfNeeded();
    return lookupOrCreate(0, name, type, create, notify);
}

int MidiManager::GetDevIndexByInterfaceName(const VString& interfaceName, int isIn,
                                            int existingOnly, unsigned int type)
{
    refreshIfNeeded();
    Records::Reader list(recordsOf(isIn));
    for (int i = list->getCount() - 1; i >= 0; --i) {
        MidiManagerDev* record = (*list)[i];
        MidiDeviceDescriptor* d = record->CloneDescriptor();
        const bool match = d->getInterface().equalsIgnoreCase(interfaceName) &&
                           (!existingOnly || record->Exists()) &&
                           (type == 0 || d->GetType() == type);
        delete d;
        if (match)
            return i;
    }
    return -1;
}

int MidiManager::GetDevIndexByDescriptor(int isIn, MidiDeviceDescriptor* descriptor)
{
    refreshIfNeeded();
    if (!descriptor)
        return -1;
    Records::Reader list(recordsOf(isIn));
    for (int i = list->getCount() - 1; i >= 0; --i) {
        MidiDeviceDescriptor* d = (*list)[i]->CloneDescriptor();
        const int match = d->Matches(descriptor);
        delete d;
        if (match)
            return i;
    }
    return -1;
}

int MidiManager::GetDevicePair(int index, int isIn)
{
    refreshIfNeeded();
    MidiManagerDev* record = recordAt(index, isIn);
    if (!record)
        return -1;
    MidiDeviceDescriptor* mine = record->CloneDescriptor();
    int pair = -1;
    {
        Records::Reader other(recordsOf(!isIn));
        for (int i = 0; i < other->getCount() && pair < 0; ++i) {
            MidiDeviceDescriptor* d = (*other)[i]->CloneDescriptor();
            if (mine->isPairOf(d, 1))
                pair = i;
            delete d;
        }
    }
    delete mine;
    return pair;
}

MidiManagerDev* MidiManager::GetDevicePair(MidiManagerDev* record)
{
    if (!record)
        return nullptr;
    const int isIn = record->isInput();
    return GetDevDescriptor(GetDevicePair(record->GetIndex(), isIn), !isIn);
}

MIDIAlias* MidiManager::GetDevicePair(MIDIAlias* alias)
{
    if (!alias || (alias->getType() != aliasTypeMidiIn && alias->getType() != aliasTypeMidiOut))
        return nullptr;
    const int isIn = alias->getType() == aliasTypeMidiIn;
    MidiManagerDev* pair = GetDevicePair(GetDevDescriptor(alias, 0));
    return pair ? GetDeviceAlias(pair->GetIndex(), !isIn) : nullptr;
}

VString MidiManager::getDeviceNameFromPair(MidiManagerDev* a, MidiManagerDev* b)
{
    if (!a || !b)
        return VString();
    MidiDeviceDescriptor* da = a->CloneDescriptor();
    MidiDeviceDescriptor* db = b->CloneDescriptor();
    VString name = MidiDeviceDescriptor::getDeviceNameFromPair(da, db);
    delete da;
    delete db;
    return name;
}

MIDIAlias* MidiManager::GetDeviceAlias(int index, int isIn)
{
    MidiManagerDev* record = GetDevDescriptor(index, isIn);
    if (!record)
        return nullptr;
    MIDIAliasList bound;
    record->getAssignedAliases(bound);
    if (bound.getCount() == 0) {
        MIDIAliasManager::instance()->addDeviceAliases();
        record->RebuildAliasList();
    }
    return record->getDeviceAlias();
}

MIDIAlias* MidiManager::GetDeviceAlias(const VString& name, int isIn)
{
    MidiManagerDev* record = GetDevDescriptor(name, isIn);
    return record ? GetDeviceAlias(record->GetIndex(), isIn) : nullptr;
}

// ---- Statistics ----

void MidiManager::enableIOStats(int on)
{
    if (on) {
        m_statsTimer.setInterval(IOStatsIntervalMs);
        if (!m_suspended.load())
            m_statsTimer.start();
        return;
    }
    m_statsTimer.stop(0);
    if (isIOStatsEnabled()) {
        m_statsTimer.setInterval(1);
        dumpIOStats();
    }
}

int MidiManager::isIOStatsEnabled() const
{
    return m_statsTimer.getInterval() != 1;
}

void MidiManager::dumpIOStats()
{
    // Without a master or its log file the counts are kept for a later dump.
    MasterAccess::Use master;
    if (!master || master->getLogFileName().isEmpty())
        return;
    for (int isIn = 0; isIn < 2; ++isIn) {
        Records::Reader list(recordsOf(isIn));
        for (int i = 0; i < list->getCount(); ++i) {
            MidiManagerDev* record = (*list)[i];
            const unsigned int count = record->m_byteCount.exchange(0);
            if (!count)
                continue;
            master->logToFile(VString::format(isIn ? "MIDI INPUT  '%s': %d bytes received"
                                                   : "MIDI OUTPUT '%s': %d bytes sent",
                                              record->GetName().c_str(), static_cast<int>(count)));
        }
    }
}

void MidiManager::onTimer(Vesk::VTimer* timer)
{
    if (timer == &m_asyncRefreshTimer) {
        RefreshDevList(1, 1);
    } else if (timer == &m_statsTimer) {
        dumpIOStats();
    } else if (timer == &m_pendingTimer) {
        if (m_suspended.load()) {
            m_pendingTimer.stop(0);
            return;
        }
        if (!checkPendingExistingDevicesAndOpenThem()) {
            m_pendingTimer.stop(0);
            FireDevListChangeEvent();
        }
    }
}

// ---- Hotplug ----

void MidiManager::hotplugOccurred(HotplugWatcher::Type type)
{
    if (!m_suspended.load() && (type == HotplugWatcher::TypeMIDI || type == HotplugWatcher::TypeAll))
        RefreshDevList(1, 1);
}

void MidiManager::hotplugPolling(HotplugWatcher::Type type)
{
    hotplugOccurred(type);
}

HotplugWatcher::Type MidiManager::hotplugGetTypes()
{
    return HotplugWatcher::TypeMIDI;
}

void MidiManager::StopDetectingMIDIDeviceChanges()
{
    if (HotplugWatcher::isInstanceAllocated())
        HotplugWatcher::instance()->removeListener(this);
}

int MidiManager::isDetectingMIDIDeviceChanges()
{
    return HotplugWatcher::isInstanceAllocated() && HotplugWatcher::instance()->hasListener(this);
}

// ---- Listener lists ----

namespace {

// Walks a snapshot list from the last item to the first without any lock held; an item
// removed during the walk (by an earlier listener) is skipped.
template <class List, class Call>
void walkLastFirst(const List& list, Call call)
{
    typename List::Reader walk(list);
    for (int i = walk->getCount() - 1; i >= 0; --i) {
        auto item = (*walk)[i];
        if (walk.isStale() && !list.contains(item))
            continue;
        call(item);
    }
}

template <class List, class T>
void removeAndWait(List& list, T item)
{
    if (item && list.remove(item))
        list.waitForReaders();
}

} // namespace

template <class Call>
void MidiManager::forEachControlListener(Call call)
{
    walkLastFirst(m_controlListeners, call);
}

void MidiManager::FireDevListChangeEvent()
{
    walkLastFirst(m_listListeners, [](MidiDeviceListListener* l) { l->onMidiDeviceListChanged(); });
}

void MidiManager::AddDevListChangeListener(MidiDeviceListListener* listener)
{
    if (listener)
        m_listListeners.addIfMissing(listener);
}

void MidiManager::RemoveDevListChangeListener(MidiDeviceListListener* listener)
{
    removeAndWait(m_listListeners, listener);
}

void MidiManager::addDiscoveryListener(DiscoveryListener* listener)
{
    if (listener)
        m_discoveryListeners.addIfMissing(listener);
}

void MidiManager::removeDiscoveryListener(DiscoveryListener* listener)
{
    removeAndWait(m_discoveryListeners, listener);
}

void MidiManager::AddDeviceControlListener(MidiManagerDeviceControlListener* listener)
{
    if (listener)
        m_controlListeners.addIfMissing(listener);
}

void MidiManager::RemoveDeviceControlListener(MidiManagerDeviceControlListener* listener)
{
    removeAndWait(m_controlListeners, listener);
}

void MidiManager::FireErrorEvent(int index, int isIn, const VString& text, VStringList* errors)
{
    if (errors) {
        errors->add(text);
        return;
    }
    forEachControlListener(
        [&](MidiManagerDeviceControlListener* l) { l->onMidiErrorMessage(index, isIn, text); });
}

void MidiManager::fireDeviceStateChange(int index, int isIn)
{
    forEachControlListener(
        [&](MidiManagerDeviceControlListener* l) { l->onMidiDeviceStateChange(index, isIn); });
}

void MidiManager::fireDiscoveryListeners(const Vesk::VList<DevListDiffElement>& changes)
{
    for (int c = 0; c < changes.getCount(); ++c) {
        const DevListDiffElement change = changes[c];
        fireDeviceStateChange(change.index, change.isIn);
        walkLastFirst(m_discoveryListeners, [&](DiscoveryListener* l) {
            if (change.discovered)
                l->onMIDIPortDiscovered(this, change.index, change.isIn);
            else
                l->onMIDIPortVanished(this, change.index, change.isIn);
        });
    }
}

} // namespace Tr

namespace Tr {

// ---- Refresh ----

VString NormalizePortName(const VString& name)
{
    // The suffix the platform may add to the names of the virtual port library's endpoints.
    const VString suffix = MidiMacFactory::GetNameManufacturerSuffix(vmidilib::ManufacturerText);
    if (suffix.isEmpty())
        return name;
    return name.replaceOnce(suffix, VString());
}

void MidiManager::RefreshDevListAsync(int delayMs)
{
    if (m_suspended.load())
        return;
    m_asyncRefreshTimer.setListener(this);
    m_asyncRefreshTimer.setName("Async MIDI device list refresh");
    m_asyncRefreshTimer.setRepeating(0);
    m_asyncRefreshTimer.setInitialDelay(delayMs < 1 ? 1 : delayMs);
    m_asyncRefreshTimer.start();
}

int MidiManager::RefreshDevList(int force, int notify, int)
{
    if (m_suspended.load())
        return 0;
    // A request while a pass runs is kept: the running pass runs once more (forced when any
    // request was), instead of the request being dropped.
    const int want = force ? 2 : 1;
    int seen = m_refreshAgain.load();
    while (seen < want && !m_refreshAgain.compare_exchange_weak(seen, want)) {
    }
    if (m_refreshing.exchange(1))
        return 0;
    int changed = 0;
    for (;;) {
        const int again = m_refreshAgain.exchange(0);
        changed |= refreshPass(again == 2, notify);
        if (MIDIAliasManager::isInstanceAllocated())
            MIDIAliasManager::instance()->endUpdate();
        m_refreshing.store(0);
        openCloseDevices();
        if (!m_refreshAgain.load() || m_suspended.load() || m_refreshing.exchange(1))
            break;
    }
    return changed;
}

int MidiManager::hasFactoryChanged(int position, MidiDeviceFactory* factory, int force)
{
    int change = 0;
    if (position < MaxFactories) {
        const int outs = factory->GetNumDevs(0);
        const int ins = factory->GetNumDevs(1);
        if (outs != m_outputCounts[position]) {
            m_outputCounts[position] = outs;
            change = 1;
        }
        if (ins != m_inputCounts[position]) {
            m_inputCounts[position] = ins;
            change = 1;
        }
    }
    if (factory->isChanged()) {
        factory->resetChanged();
        change = 1;
    }
    if (!force && !change) {
        const unsigned int type = factory->GetType();
        for (int isIn = 0; isIn < 2; ++isIn) {
            Records::Reader list(recordsOf(isIn));
            for (int i = 0; i < list->getCount(); ++i) {
                MidiManagerDev* r = (*list)[i];
                if (r->GetType() == type) {
                    r->m_found.store(r->m_exists.load());
                    r->m_appeared.store(0);
                }
            }
        }
    }
    return change;
}

// Marks the virtual ports' mirror records as not existing; whether one changed.
int MidiManager::hideVirtualMirrors(MidiDeviceFactory* virtualFactory, int isIn)
{
    const Records& records = recordsOf(isIn);
    VStringList names;
    virtualFactory->GetPublicDeviceNameList(!isIn, names);
    int changed = 0;
    Vesk::VSnapshotList<MidiManagerDev*>::Reader list(records);
    for (int i = 0; i < list->getCount(); ++i) {
        MidiManagerDev* r = (*list)[i];
        if (r->GetType() == MidiManager::TypeCoreMIDI && r->Exists() &&
            names.indexOf(NormalizePortName(r->GetName())) >= 0) {
            r->m_exists.store(0);
            changed = 1;
        }
    }
    return changed;
}

int MidiManager::refreshPass(int force, int notify)
{
    int changed = 0;
    if (!m_listRefreshed.exchange(1)) {
        force = 1;
        changed = 1;
    }
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    Vesk::VList<DevListDiffElement> changes;
    VStringList discovered[2];
    VStringList vanished[2];
    {
        VLockHolder hold(m_lock);
        aliases->beginUpdate();

        if (MidiDeviceFactory* virt = GetFactory(TypeVirtual)) {
            if (!force && virt->isChanged()) {
                if (MidiDeviceFactory* core = GetFactory(TypeCoreMIDI))
                    core->change();
            }
            changed |= hideVirtualMirrors(virt, 0);
            changed |= hideVirtualMirrors(virt, 1);
        }

        {
            Vesk::VOwnedList<MidiDeviceDescriptor*> ins;
            Vesk::VOwnedList<MidiDeviceDescriptor*> outs;
            Factories::Reader factories(m_factories);
            const int count = factories->getCount();
            for (int p = 0; p < count; ++p) {
                MidiDeviceFactory* factory = (*factories)[p];
                if (force | hasFactoryChanged(p, factory, force)) {
                    changed |= RefreshDevListPerFactory(factory, 1, ins);
                    changed |= RefreshDevListPerFactory(factory, 0, outs);
                    if (changed || force)
                        factory->updateAutoAliases(ins, outs);
                }
                ins.clear();
                outs.clear();
                if (m_factories.getCount() != count)
                    break;
            }
        }

        for (int isIn = 0; isIn < 2; ++isIn) {
            for (int i = 0; i < recordsOf(isIn).getCount(); ++i) {
                MidiManagerDev* r = recordAt(i, isIn);
                if (r->m_found.load() && r->m_exists.load()) {
                    if (r->m_appeared.load()) {
                        discovered[isIn].insertSorted(r->GetName(), 1, 0);
                        changes.add(DevListDiffElement{i, isIn, 1});
                    }
                    if (r->IsPending() && !r->IsOpen()) {
                        if (r->m_appeared.load())
                            openDevice(i, isIn, nullptr);
                        else
                            startCheckPendingExistingTimer();
                    }
                    continue;
                }
                if (!r->m_found.load() && r->m_exists.load()) {
                    vanished[isIn].insertSorted(r->GetName(), 1, 0);
                    changes.add(DevListDiffElement{i, isIn, 0});
                    r->m_exists.store(0);
                    changed = 1;
                }
                if (r->IsOpen()) {
                    closeDevice(i, isIn, 1);
                    r->m_pending.store(1);
                }
                if (r->isRemoved())
                    continue;
                int moved = -1;
                for (int j = 0; j < recordsOf(isIn).getCount() && moved < 0; ++j) {
                    MidiManagerDev* other = recordAt(j, isIn);
                    if (j != i && other->GetType() != r->GetType() && other->Exists() &&
                        other->GetName().equalsIgnoreCase(r->GetName()))
                        moved = j;
                }
                if (moved >= 0) {
                    if (r->IsPending())
                        openDevice(moved, isIn, nullptr);
                    r->remove(0);
                } else if (r->IsPending() && !r->m_pendingMessageShown.load() &&
                           !r->m_dontNotifyPending.load()) {
                    notifyPending(i, isIn,
                                  VString::format("MIDI %s '%s' unplugged. It is set to 'pending'.",
                                                  dirText(isIn), r->GetName().c_str()),
                                  nullptr);
                    r->m_pendingMessageShown.store(1);
                }
            }
        }

        if (discovered[1].getCount())
            Vesk::ErrorMessages::infos("Discovered MIDI INPUT : %s", discovered[1].explode(",").c_str());
        if (discovered[0].getCount())
            Vesk::ErrorMessages::infos("Discovered MIDI OUTPUT: %s", discovered[0].explode(",").c_str());
        if (vanished[1].getCount())
            Vesk::ErrorMessages::infos("Vanished MIDI INPUT   : %s", vanished[1].explode(",").c_str());
        if (vanished[0].getCount())
            Vesk::ErrorMessages::infos("Vanished MIDI OUTPUT  : %s", vanished[0].explode(",").c_str());

        if (changed) {
            aliases->addDeviceAliases();
            midiAliasListChanged();
        }
    }
    if (changed) {
        if (notify)
            FireDevListChangeEvent();
        fireDiscoveryListeners(changes);
    }
    return changed;
}

// A device a refresh took from the record of a port that moved, for the record the port now
// belongs to; handed over once every port of the factory has its record.
struct MMDevTransfer {
    int target;
    MidiDeviceBase* device;
    bool operator==(const MMDevTransfer& o) const { return target == o.target && device == o.device; }
};

int MidiManager::RefreshDevListPerFactory(MidiDeviceFactory* factory, int isIn,
                                          Vesk::VOwnedList<MidiDeviceDescriptor*>& descriptors)
{
    const unsigned int type = factory->GetType();
    clearFoundMarks(type, isIn);
    listFactoryPorts(factory, isIn, descriptors);
    Vesk::VList<MMDevTransfer> transfers;
    int changed = 0;
    for (int k = 0; k < descriptors.getCount(); ++k)
        changed |= refreshRecordOfPort(descriptors[k], isIn, type, transfers);
    completeTransfers(isIn, transfers);
    return changed;
}

void MidiManager::clearFoundMarks(unsigned int type, int isIn)
{
    Records::Reader list(recordsOf(isIn));
    for (int i = 0; i < list->getCount(); ++i) {
        MidiManagerDev* r = (*list)[i];
        if (r->GetType() == type) {
            r->m_found.store(0);
            r->m_appeared.store(0);
        }
    }
}

void MidiManager::listFactoryPorts(MidiDeviceFactory* factory, int isIn,
                                   Vesk::VOwnedList<MidiDeviceDescriptor*>& descriptors)
{
    descriptors.clear();
    factory->GetDeviceList(isIn, descriptors);
    // CoreMIDI lists the virtual ports' endpoints too; those ports have records of their own.
    if (factory->GetType() != TypeCoreMIDI)
        return;
    MidiDeviceFactory* virt = GetFactory(TypeVirtual);
    if (!virt)
        return;
    VStringList hidden;
    virt->GetPublicDeviceNameList(!isIn, hidden);
    if (!hidden.getCount())
        return;
    for (int k = descriptors.getCount() - 1; k >= 0; --k) {
        if (hidden.indexOf(NormalizePortName(descriptors[k]->GetName())) >= 0)
            descriptors.remove(k, 1);
    }
}

int MidiManager::findMatchingRecord(int isIn, const MidiDeviceDescriptor* port) const
{
    Records::Reader list(recordsOf(isIn));
    for (int i = list->getCount() - 1; i >= 0; --i) {
        MidiDeviceDescriptor* own = (*list)[i]->CloneDescriptor();
        const int match = own->Matches(port);
        delete own;
        if (match)
            return i;
    }
    return -1;
}

MidiManagerDev* MidiManager::chooseRecord(MidiDeviceDescriptor* port, int isIn, unsigned int type,
                                          int matching)
{
    const int named = findExact(isIn, port->GetName(), 0);
    if (named < 0)
        return nullptr;
    MidiManagerDev* record = recordAt(named, isIn);
    if (record->GetType() == type)
        return record;
    if (matching >= 0)
        return recordAt(matching, isIn);
    if (record->Exists())
        return nullptr;
    // An absent port of another kind under this name: the record becomes this port's.
    record->SetDescriptor(port);
    return record;
}

int MidiManager::markFound(MidiManagerDev* record)
{
    record->m_found.store(1);
    if (record->m_exists.load())
        return 0;
    record->m_exists.store(1);
    record->m_appeared.store(1);
    return 1;
}

void MidiManager::dropChangedDevice(MidiManagerDev* record, int isIn)
{
    if (record->IsOpen()) {
        closeDevice(record->GetIndex(), isIn, 1);
        record->m_pending.store(1);
    }
    record->ReplaceDevice(nullptr);
}

void MidiManager::moveDevice(MidiManagerDev* from, MidiManagerDev* to,
                             Vesk::VList<MMDevTransfer>& transfers)
{
    MidiDeviceBase* device = from->m_device.exchange(nullptr);
    if (device && device->isOpen())
        from->m_pending.store(1);
    if (device)
        transfers.add(MMDevTransfer{to->GetIndex(), device});
    // The old record keeps the name only, so that it no longer matches the port.
    MidiDeviceDescriptor* left = from->CloneDescriptor();
    left->InvalidateSerialAndInterface();
    from->m_descriptor.publish(left);
}

int MidiManager::refreshRecordOfPort(MidiDeviceDescriptor* port, int isIn, unsigned int type,
                                     Vesk::VList<MMDevTransfer>& transfers)
{
    const int matching = findMatchingRecord(isIn, port);
    // Only this record's change decides whether its open device is closed below: a change of
    // an earlier port must not close the later, unchanged ones.
    int recordChanged = 0;
    MidiManagerDev* record = chooseRecord(port, isIn, type, matching);
    if (!record) {
        record = appendRecord(isIn, port);
        recordChanged = 1;
    }
    recordChanged |= markFound(record);
    MidiDeviceDescriptor* own = record->CloneDescriptor();
    const int matches = own->Matches(port);
    delete own;
    if (matching < 0 && !matches) {
        // Another port under the record's name: its device no longer fits.
        dropChangedDevice(record, isIn);
        recordChanged = 1;
    } else if (matching >= 0 && matching != record->GetIndex()) {
        moveDevice(recordAt(matching, isIn), record, transfers);
        recordChanged = 1;
    }
    record->SetDescriptor(port);
    if (recordChanged && record->IsOpen()) {
        closeDevice(record->GetIndex(), isIn, 1);
        record->m_pending.store(1);
    }
    return recordChanged;
}

void MidiManager::completeTransfers(int isIn, const Vesk::VList<MMDevTransfer>& transfers)
{
    for (int k = 0; k < transfers.getCount(); ++k) {
        MidiManagerDev* t = recordAt(transfers[k].target, isIn);
        const int wasOpen = t->IsOpen();
        t->ReplaceDevice(transfers[k].device);
        const int nowOpen = t->IsOpen();
        if (wasOpen && !nowOpen)
            t->m_pending.store(1);
        else if (!wasOpen && nowOpen)
            transfers[k].device->Close();
    }
}

} // namespace Tr

namespace Tr {

// ---- Requests through aliases ----

int MidiManager::open(MIDIAlias* alias, MIDIDeviceRequester* requester)
{
    if (!alias || !requester || alias->getType() == aliasTypeNone)
        return 0;
    ensureDeviceExists(alias, 1);
    alias->addRequester(requester);
    return 1;
}

int MidiManager::close(MIDIAlias* alias, MIDIDeviceRequester* requester)
{
    if (!alias || !requester || !MIDIAliasManager::isInstanceAllocated())
        return 0;
    return alias->removeRequester(requester) ? 1 : 0;
}

int MidiManager::closeAll(MIDIDeviceRequester* requester)
{
    if (!requester || !MIDIAliasManager::isInstanceAllocated())
        return 0;
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    int removed = 0;
    for (int i = 0; i < aliases->getCount(); ++i) {
        MIDIAlias* alias = aliases->getAlias(i);
        if (alias && alias->removeRequester(requester))
            ++removed;
    }
    return removed;
}

void MidiManager::setOpenAliases(MIDIDeviceRequester* requester, const MIDIAliasList& list)
{
    setOpenAliases(requester, list, MIDIAliasList());
}

void MidiManager::setOpenAliases(MIDIDeviceRequester* requester, const MIDIAliasList& list,
                                 const MIDIAliasList& secondList)
{
    if (!requester)
        return;
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    for (int i = 0; i < aliases->getCount(); ++i) {
        MIDIAlias* alias = aliases->getAlias(i);
        if (!alias)
            continue;
        if (alias->getType() != aliasTypeNone &&
            (list.indexOf(alias) >= 0 || secondList.indexOf(alias) >= 0)) {
            // Inside an alias update (a holder of the project's structure lock asks) making a
            // record now would open and close ports under that lock, and closing an input waits
            // for a delivery that may wait for the lock: the record is made when the update
            // ends, by the rebinding its list-changed event brings.
            if (aliases->getUpdateDepth() > 0) {
                if (alias->getMidiManagerDevIndex() < 0 && alias->hasDevice())
                    aliases->fireAliasChangeEvent();
            } else {
                ensureDeviceExists(alias, 1);
            }
            alias->addRequester(requester);
        } else {
            alias->removeRequester(requester);
        }
    }
}

int MidiManager::isOpenRequested(MIDIAlias* alias, MIDIDeviceRequester* requester)
{
    return alias && alias->hasRequester(requester);
}

int MidiManager::getOpenRequestCount(MIDIDeviceRequester* requester)
{
    if (!requester || !MIDIAliasManager::isInstanceAllocated())
        return 0;
    MIDIAliasList list;
    MIDIAliasManager::instance()->fillAliasListByRequester(requester, list);
    return list.getCount();
}

int MidiManager::getOpenRequestCount(MIDIAlias* alias)
{
    return alias ? alias->getRequesterCount() : 0;
}

int MidiManager::ensureDeviceExists(MIDIAlias* alias, int notify)
{
    if (!alias || alias->getType() == aliasTypeNone || alias->getMidiManagerDevIndex() >= 0)
        return 0;
    const VString device = alias->getDevice();
    if (device.isEmpty())
        return 0;
    const int isIn = alias->getType() == aliasTypeMidiIn;
    const int index = lookupOrCreate(isIn, device, 0, 1, notify);
    MidiManagerDev* record = recordAt(index, isIn);
    if (!record || record->isRemoved())
        return 0;
    alias->setMidiManagerDev(index, record->GetType());
    alias->setFlagBits(MIDIAlias::boundByManager);
    return 1;
}

void MidiManager::midiAliasListChanged()
{
    if (!m_listRefreshed.load() && !m_suspended.load())
        RefreshDevList(1, 1);
    if (!MIDIAliasManager::isInstanceAllocated())
        return;
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    int inputs;
    int outputs;
    {
        VLockHolder hold(m_lock);
        inputs = m_inputs.getCount();
        outputs = m_outputs.getCount();
        MIDIAliasList all;
        aliases->fillAliasList(all);
        for (int i = 0; i < all.getCount(); ++i) {
            MIDIAlias* alias = all[i];
            if (alias->getType() == aliasTypeNone)
                continue;
            alias->clearFlagBits(MIDIAlias::boundByManager);
            // A named port that is absent still gets a record, so that the alias can wait
            // for it.
            if ((alias->getRequesterCount() > 0 || alias->getUserCount() > 0) &&
                alias->getMidiManagerDevIndex() < 0)
                ensureDeviceExists(alias, 0);
        }
        for (int isIn = 1; isIn >= 0; --isIn) {
            Records::Reader list(recordsOf(isIn));
            for (int i = 0; i < list->getCount(); ++i)
                (*list)[i]->RebuildAliasList();
        }
        for (int i = 0; i < all.getCount(); ++i) {
            MIDIAlias* alias = all[i];
            if (alias->getType() != aliasTypeNone && alias->getMidiManagerDevIndex() >= 0 &&
                !alias->hasFlag(MIDIAlias::boundByManager))
                alias->setMidiManagerDev(-1, 0);
        }
    }
    onMIDIRouteListChanged();
    if (m_inputs.getCount() != inputs || m_outputs.getCount() != outputs) {
        aliases->addDeviceAliases();
        FireDevListChangeEvent();
    }
}

void MidiManager::onMIDIRouteListChanged()
{
    for (int isIn = 1; isIn >= 0; --isIn) {
        Records::Reader list(recordsOf(isIn));
        for (int i = 0; i < list->getCount(); ++i)
            (*list)[i]->RebuildThruList();
    }
    openCloseDevices();
    syncServiceThru();
}

void MidiManager::openCloseDevices()
{
    if (m_refreshing.load())
        return;
    VLockHolder hold(m_lock);
    for (int isIn = 1; isIn >= 0; --isIn) {
        for (int i = 0; i < recordsOf(isIn).getCount(); ++i) {
            MidiManagerDev* r = recordAt(i, isIn);
            if (r->isRemoved())
                continue;
            if (r->hasOpenRequests()) {
                if (!r->IsOpen() && !r->IsPending())
                    openDevice(i, isIn, nullptr);
            } else {
                closeDevice(i, isIn, 1);
            }
        }
    }
}

// ---- Opening and closing ----

void MidiManager::notifyPending(int index, int isIn, const VString& text, VStringList* errors)
{
    if (m_notifyPendingAsError.load())
        FireErrorEvent(index, isIn, text, errors);
    else
        Vesk::ErrorMessages::info(text);
}

int MidiManager::OpenInDevice(int index, VStringList* errors)
{
    return openDevice(index, 1, errors);
}

int MidiManager::OpenOutDevice(int index, VStringList* errors)
{
    return openDevice(index, 0, errors);
}

int MidiManager::openDevice(int index, int isIn, VStringList* errors)
{
    // Under the manager's lock (re-entrant): a refresh must not replace the record's device
    // while it is being opened, whichever thread opens it.
    VLockHolder hold(m_lock);
    MidiManagerDev* r = recordAt(index, isIn);
    if (!r) {
        FireErrorEvent(-1, isIn,
                       VString::format("Internal error: MIDI %s device ID out of bounds: %d",
                                       dirText(isIn), index),
                       errors);
        return 0;
    }
    const VString name = r->GetName();
    MidiDeviceBase* device = nullptr;
    if (!m_suspended.load() && r->Exists())
        device = r->GetDev();
    if (device) {
        r->setLastError(VString());
        forEachControlListener(
            [&](MidiManagerDeviceControlListener* l) { l->onBeforeOpenMidiDevice(index, isIn); });
        if (device->Open(errors) && !device->isAsyncOpenInProgress()) {
            whenDeviceOpened(index, isIn);
            return 1;
        }
        const int wasPending = r->m_pending.exchange(1);
        const VString text = VString::format(
            "MIDI %s '%s' cannot be opened (maybe in use by another program?). It is set to 'pending'.",
            dirText(isIn), name.c_str());
        r->setLastError(text);
        if (!r->m_pendingMessageShown.load() && !device->isAsyncOpenInProgress() &&
            !r->m_dontNotifyPending.load()) {
            if (m_notifyPendingAsError.load()) {
                if (errors) {
                    errors->add(text);
                    r->setLastError(errors->explode("\n"));
                } else {
                    FireErrorEvent(index, isIn, text, nullptr);
                }
            } else {
                Vesk::ErrorMessages::info(text);
            }
            r->m_pendingMessageShown.store(1);
        }
        startCheckPendingExistingTimer();
        if (!wasPending)
            fireDeviceStateChange(index, isIn);
        return 0;
    }
    const int wasPending = r->m_pending.exchange(1);
    if (!r->m_pendingMessageShown.load() && !m_suspended.load() && !r->Exists() &&
        !r->m_dontNotifyPending.load()) {
        notifyPending(index, isIn,
                      VString::format("MIDI %s '%s' does not exist. It is set to 'pending'.",
                                      dirText(isIn), name.c_str()),
                      errors);
        r->m_pendingMessageShown.store(1);
    }
    if (!wasPending)
        fireDeviceStateChange(index, isIn);
    return 0;
}

void MidiManager::whenDeviceOpened(int index, int isIn)
{
    MidiManagerDev* r = recordAt(index, isIn);
    if (!r)
        return;
    r->m_pending.store(0);
    const VString name = r->GetName();
    if (r->m_pendingMessageShown.load() && !r->m_dontNotifyPending.load()) {
        const VString text =
            VString::format("MIDI %s '%s' now successfully opened.", dirText(isIn), name.c_str());
        if (m_notifyPendingAsError.load())
            FireErrorEvent(index, isIn, text, nullptr);
        else
            Vesk::ErrorMessages::info(text);
        forEachControlListener(
            [&](MidiManagerDeviceControlListener* l) { l->onMidiStringMessage(index, isIn, text); });
    }
    r->m_pendingMessageShown.store(0);
    const VString opened = VString::format("Opened MIDI %s '%s'", dirText(isIn), name.c_str());
    forEachControlListener([&](MidiManagerDeviceControlListener* l) {
        l->onMidiStringMessage(index, isIn, opened);
        l->onAfterOpenMidiDevice(index, isIn);
        l->onMidiDeviceStateChange(index, isIn);
    });
}

int MidiManager::CloseInDevice(int index, int force)
{
    return closeDevice(index, 1, force);
}

int MidiManager::CloseOutDevice(int index, int force)
{
    return closeDevice(index, 0, force);
}

int MidiManager::closeDevice(int index, int isIn, int force)
{
    VLockHolder hold(m_lock);
    MidiManagerDev* r = recordAt(index, isIn);
    if (!r)
        return 0;
    MidiDeviceBase* device = r->m_device.load();
    if ((force || !m_suspended.load()) && device && device->isOpen()) {
        forEachControlListener(
            [&](MidiManagerDeviceControlListener* l) { l->onBeforeCloseMidiDevice(index, isIn); });
        device->Close();
        const VString text =
            VString::format("Closed MIDI %s '%s'", dirText(isIn), r->GetName().c_str());
        forEachControlListener([&](MidiManagerDeviceControlListener* l) {
            l->onMidiStringMessage(index, isIn, text);
            l->onAfterCloseMidiDevice(index, isIn);
            l->onMidiDeviceStateChange(index, isIn);
        });
    } else if (r->IsPending()) {
        fireDeviceStateChange(index, isIn);
    }
    r->m_pending.store(0);
    r->m_pendingMessageShown.store(0);
    return 1;
}

void MidiManager::ReOpen(int index, int isIn)
{
    VLockHolder hold(m_lock);
    MidiManagerDev* r = recordAt(index, isIn);
    if (!r || r->isRemoved() || !(r->IsOpen() || r->IsPending()))
        return;
    closeDevice(index, isIn, 1);
    openDevice(index, isIn, nullptr);
}

int MidiManager::restartPort(MIDIAlias* alias)
{
    MidiManagerDev* r = GetDevDescriptor(alias, 0);
    if (!r)
        return 0;
    {
        VLockHolder hold(m_lock);
        if (!r->IsOpen())
            return 1;
        const int isIn = alias->getType() == aliasTypeMidiIn;
        closeDevice(r->GetIndex(), isIn, 1);
        r->m_pending.store(1);
    }
    forceCheckPendingExistingDevices(m_restartRetryDelayMs.load());
    RefreshDevListAsync(m_restartRefreshDelayMs.load());
    return 1;
}

void MidiManager::setRestartDelaysMs(int retryMs, int refreshMs)
{
    m_restartRetryDelayMs.store(retryMs);
    m_restartRefreshDelayMs.store(refreshMs);
}

MIDIDeviceState MidiManager::getDeviceState(MIDIAlias* alias)
{
    if (!alias || alias->getType() == aliasTypeNone)
        return MIDIDeviceStateInvalid;
    const int requesters = alias->getRequesterCount();
    if (alias->getDevice().isEmpty())
        return requesters > 0 ? MIDIDeviceStatePendingNotAssigned : MIDIDeviceStateNotAssigned;
    MidiManagerDev* r = GetDevDescriptor(alias, 0);
    if (r && r->IsOpen())
        return requesters > 0 ? MIDIDeviceStateOpenRequested : MIDIDeviceStateOpenImplicit;
    if (r && r->Exists())
        return requesters > 0 ? MIDIDeviceStatePendingExists : MIDIDeviceStateExistsClosed;
    if (r && r->IsPending() && requesters == 0)
        return MIDIDeviceStatePendingUnplugged;
    return requesters > 0 ? MIDIDeviceStatePendingUnplugged : MIDIDeviceStateUnplugged;
}

MIDIDeviceState MidiManager::getDeviceState(int index, int isIn)
{
    MidiManagerDev* r = GetDevDescriptor(index, isIn);
    if (!r)
        return MIDIDeviceStateInvalid;
    return getDeviceState(GetDeviceAlias(index, isIn));
}

int MidiManager::isDeviceOpen(MIDIAlias* alias)
{
    return MIDIDeviceStateOpen(getDeviceState(alias));
}

// ---- Pending ports ----

void MidiManager::startCheckPendingExistingTimer()
{
    if (m_pendingTimer.isStarted())
        return;
    m_pendingTimer.setListener(this);
    m_pendingTimer.setName("Check pending existing devices");
    m_pendingTimer.setInterval(m_pendingInterval.load());
    m_pendingTimer.setInitialDelay(-1);
    m_pendingTimer.setRepeating(1);
    m_pendingTimer.start();
}

int MidiManager::checkPendingExistingDevicesAndOpenThem()
{
    refreshIfNeeded();
    int failed = 0;
    {
        // Under the lock, so that a refresh never replaces a device while it is opened here.
        VLockHolder hold(m_lock);
        for (int isIn = 0; isIn < 2; ++isIn) {
            for (int i = 0; i < recordsOf(isIn).getCount(); ++i) {
                MidiManagerDev* r = recordAt(i, isIn);
                if (!r->isRemoved() && r->IsPending() && r->Exists() && !openDevice(i, isIn, nullptr))
                    failed = 1;
            }
        }
    }
    m_pendingTimer.setInterval(m_pendingInterval.load());
    return failed;
}

void MidiManager::forceCheckPendingExistingDevices(int delayMs)
{
    startCheckPendingExistingTimer();
    m_pendingTimer.setInitialDelay(delayMs < 1 ? 1 : delayMs);
    m_pendingTimer.start();
    // Later runs at the interval again; the delay applies to this start only.
    m_pendingTimer.setInitialDelay(-1);
}

void MidiManager::setCheckPendingExistingTimerInterval(int ms)
{
    m_pendingInterval.store(ms);
    m_pendingTimer.setInterval(ms);
    if (m_pendingTimer.isStarted())
        m_pendingTimer.start();
}

int MidiManager::isCheckPendingExistingTimerRunning() const
{
    return m_pendingTimer.isStarted();
}

// ---- Device notifications ----

MidiManagerDev* MidiManager::recordOfDevice(MidiDeviceBase* device)
{
    if (!device)
        return nullptr;
    // Device notifications come from any thread, also while a refresh replaces the descriptor.
    int isIn;
    {
        MidiDeviceBase::DescriptorUse d(*device);
        isIn = d ? d->isInput() : dynamic_cast<MidiInputBase*>(device) != nullptr;
    }
    return GetDevDescriptor(device->getPortIndex(), isIn);
}

void MidiManager::onMidiDeviceError(MidiDeviceBase* device, const VString& text)
{
    MidiManagerDev* r = recordOfDevice(device);
    const int index = device ? device->getPortIndex() : -1;
    const int isIn = r ? r->isInput() : 0;
    forEachControlListener(
        [&](MidiManagerDeviceControlListener* l) { l->onMidiErrorMessage(index, isIn, text); });
}

void MidiManager::onMidiDeviceOpen(MidiDeviceBase* device)
{
    syncServiceThru();
    if (!device || !device->isAsyncOpenInProgress())
        return;
    if (MidiManagerDev* r = recordOfDevice(device))
        whenDeviceOpened(r->GetIndex(), r->isInput());
}

void MidiManager::onMidiDeviceAsyncOpenFailed(MidiDeviceBase* device, const VString& reason)
{
    MidiManagerDev* r = recordOfDevice(device);
    if (!r || !r->IsPending())
        return;
    const int index = r->GetIndex();
    const int isIn = r->isInput();
    const VString name = r->GetName();
    if (!r->m_pendingMessageShown.load()) {
        if (!r->m_dontNotifyPending.load())
            notifyPending(index, isIn,
                          VString::format("MIDI %s '%s' failed to be opened (%s). It is set to pending.",
                                          dirText(isIn), name.c_str(), reason.c_str()),
                          nullptr);
        const VString closed = VString::format("Closed MIDI %s '%s'", dirText(isIn), name.c_str());
        forEachControlListener(
            [&](MidiManagerDeviceControlListener* l) { l->onMidiStringMessage(index, isIn, closed); });
    }
    fireDeviceStateChange(index, isIn);
    r->m_pendingMessageShown.store(1);
}

void MidiManager::onMidiDeviceClose(MidiDeviceBase*)
{
    syncServiceThru();
}

void MidiManager::onMidiDeviceUnexpectedClose(MidiDeviceBase* device)
{
    MidiManagerDev* r = recordOfDevice(device);
    if (!r)
        return;
    const int index = r->GetIndex();
    const int isIn = r->isInput();
    const VString name = r->GetName();
    r->m_pending.store(1);
    if (!r->m_pendingMessageShown.load()) {
        if (!r->m_dontNotifyPending.load()) {
            notifyPending(index, isIn,
                          VString::format("MIDI %s '%s' unexpectedly closed. It is set to 'pending'.",
                                          dirText(isIn), name.c_str()),
                          nullptr);
        } else {
            const VString closed =
                VString::format("Closed MIDI %s '%s'", dirText(isIn), name.c_str());
            forEachControlListener([&](MidiManagerDeviceControlListener* l) {
                l->onMidiStringMessage(index, isIn, closed);
            });
        }
    }
    forEachControlListener([&](MidiManagerDeviceControlListener* l) {
        l->onAfterCloseMidiDevice(index, isIn);
        l->onMidiDeviceStateChange(index, isIn);
    });
    r->m_pendingMessageShown.store(1);
    FireDevListChangeEvent();
    RefreshDevListAsync(15);
}

} // namespace Tr
