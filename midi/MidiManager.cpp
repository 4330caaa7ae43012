#include "midi/MidiManager.h"

#include "midi/MidiDeviceFactory.h"
#include "system/singleton.h"

using Vesk::VLockHolder;
using Vesk::VString;

namespace Tr {

namespace {
Vesk::SingletonSlot<MidiManager> g_slot("MidiManager");
} // namespace

// ---- Requesters ----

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

// ---- Port records ----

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
    delete m_descriptor;
}

int MidiManagerDev::isInput() const
{
    return m_descriptor->isInput();
}

VString MidiManagerDev::GetName() const
{
    return m_descriptor->GetName();
}

unsigned int MidiManagerDev::GetType() const
{
    return m_descriptor->GetType();
}

void MidiManagerDev::getAssignedAliases(MIDIAliasList& list) const
{
    list.assignFrom(m_boundAliases);
}

void MidiManagerDev::SetDescriptor(unsigned int type, int isIn, const VString& name)
{
    (void)type;  // the factory of that type code, once the manager keeps its factories
    delete m_descriptor;
    m_descriptor = new MidiDeviceDescriptor(nullptr, isIn, -1, name, VString(), VString(),
                                            VString(), VString());
}

void MidiManagerDev::rebuildAliasList(int type)
{
    if (isRemoved() || !MIDIAliasManager::isInstanceAllocated())
        return;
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
}

MMDevIn::MMDevIn(unsigned int type, int index, const VString& name) : MidiManagerDev(index)
{
    SetDescriptor(type, 1, name);
}

void MMDevIn::RebuildAliasList()
{
    rebuildAliasList(aliasTypeMidiIn);
}

MMDevOut::MMDevOut(unsigned int type, int index, const VString& name) : MidiManagerDev(index)
{
    SetDescriptor(type, 0, name);
}

void MMDevOut::RebuildAliasList()
{
    rebuildAliasList(aliasTypeMidiOut);
}

// ---- The manager ----

MidiManager::MidiManager()
{
    if (!g_slot.get())
        g_slot.attach(this);
}

MidiManager::~MidiManager()
{
    g_slot.detach(this);
    for (int isIn = 0; isIn < 2; ++isIn) {
        Records& records = recordsOf(isIn);
        {
            Records::Reader list(records);
            for (int i = 0; i < list->getCount(); ++i)
                delete (*list)[i];
        }
        records.clear();
    }
}

MidiManager* MidiManager::instance()
{
    return g_slot.instance([] { return new MidiManager(); });
}

int MidiManager::IsInstanceAllocated()
{
    return g_slot.get() != nullptr;
}

void MidiManager::RefreshDevListAsync(int delayMs)
{
    (void)delayMs;
    // The manager is created suspended and nothing resumes it yet, and there are no port lists
    // to refresh: the asynchronous refresh pass comes with them.
    if (m_suspended.load())
        return;
}

int MidiManager::RemoveFactory(MidiDeviceFactory* factory, int notify)
{
    (void)factory;
    (void)notify;
    // No factory is added yet, so none is in the list.
    return 0;
}

} // namespace Tr

namespace Tr {

int MidiManager::GetDevCount(int isIn) const
{
    return recordsOf(isIn).getCount();
}

MidiManagerDev* MidiManager::GetDevDescriptor(int index, int isIn) const
{
    Records::Reader list(recordsOf(isIn));
    if (index < 0 || index >= list->getCount())
        return nullptr;
    MidiManagerDev* record = (*list)[index];
    return record->isRemoved() ? nullptr : record;
}

int MidiManager::GetDevDescriptor(int index, int isIn, MidiManagerDev*& out) const
{
    out = GetDevDescriptor(index, isIn);
    return out != nullptr;
}

int MidiManager::findRecord(int isIn, const VString& name, unsigned int type) const
{
    Records::Reader list(recordsOf(isIn));
    for (int i = list->getCount() - 1; i >= 0; --i) {
        const MidiManagerDev* record = (*list)[i];
        if (!record->GetName().equalsIgnoreCase(name))
            continue;
        const unsigned int code = record->GetType();
        if (type == 0 || code == type || code == 0)
            return i;
    }
    return -1;
}

int MidiManager::lookupOrCreate(int isIn, const VString& name, unsigned int type, int create,
                                int notify)
{
    if (name.isEmpty())
        return -1;
    int index = findRecord(isIn, name, type);
    if (index >= 0 || !create)
        return index;
    {
        VLockHolder hold(m_lock);
        index = findRecord(isIn, name, type);
        if (index >= 0)
            return index;
        Records& records = recordsOf(isIn);
        index = records.getCount();
        if (isIn)
            records.add(new MMDevIn(type, index, name));
        else
            records.add(new MMDevOut(type, index, name));
    }
    if (notify && MIDIAliasManager::isInstanceAllocated()) {
        MIDIAliasManager::instance()->addDeviceAliases();
        midiAliasListChanged();
    }
    return index;
}

int MidiManager::GetInDevIndexByName(const VString& name, unsigned int type, int create, int notify)
{
    return lookupOrCreate(1, name, type, create, notify);
}

int MidiManager::GetOutDevIndexByName(const VString& name, unsigned int type, int create,
                                      int notify)
{
    return lookupOrCreate(0, name, type, create, notify);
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
    MidiManagerDev* record = GetDevDescriptor(index, isIn);
    if (!record)
        return 0;
    alias->setMidiManagerDev(index, record->GetType());
    alias->setFlagBits(MIDIAlias::boundByManager);
    return 1;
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

void MidiManager::midiAliasListChanged()
{
    if (!MIDIAliasManager::isInstanceAllocated())
        return;
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    int inputs;
    int outputs;
    {
        VLockHolder hold(m_lock);
        inputs = GetDevCount(1);
        outputs = GetDevCount(0);
        MIDIAliasList all;
        aliases->fillAliasList(all);
        for (int i = 0; i < all.getCount(); ++i) {
            MIDIAlias* alias = all[i];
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
            if (alias->getMidiManagerDevIndex() >= 0 && !alias->hasFlag(MIDIAlias::boundByManager))
                alias->setMidiManagerDev(-1, 0);
        }
    }
    // The thru lists and the opening and closing of requested ports join here with the router
    // and the port opening.
    if (GetDevCount(1) != inputs || GetDevCount(0) != outputs)
        aliases->addDeviceAliases();
}

} // namespace Tr
