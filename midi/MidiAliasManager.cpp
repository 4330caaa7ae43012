#include "midi/MidiAliasManager.h"

#include "base/vinifile.h"
#include "base/vxml.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/MidiManager.h"
#include "system/singleton.h"

using Vesk::ErrorMessageCallback;
using Vesk::VIniFile;
using Vesk::VLockHolder;
using Vesk::VString;
using Vesk::VXmlElement;

namespace Tr {

namespace {

Vesk::SingletonSlot<MIDIAliasManager> g_aliasManagerSlot("MIDIAliasManager");

int isValidType(int type)
{
    return type == aliasTypeMidiIn || type == aliasTypeMidiOut;
}

// The flags a new alias starts with.
int initialFlags(int flags)
{
    return flags >= 0 ? flags : 0;
}

// The bits of the flags word that take part in the "nothing changed" test: the pending-event
// bits are bookkeeping of an open update, not part of the alias.
int visibleFlags(int flags)
{
    return flags & ~(MIDIAlias::createdPending | MIDIAlias::assignmentPending);
}

}  // namespace

MIDIAliasManager::Listener::~Listener() = default;
void MIDIAliasManager::Listener::onMIDIAliasListChanged() {}
void MIDIAliasManager::Listener::onMIDIAliasCreated(MIDIAlias*) {}
void MIDIAliasManager::Listener::onMIDIAliasAssignmentChanged(MIDIAlias*) {}

MIDIAliasManager::AliasNameFilter::~AliasNameFilter() = default;

// ---- Singleton ----

MIDIAliasManager::MIDIAliasManager() : m_aliases(100)
{
    if (!g_aliasManagerSlot.get())
        g_aliasManagerSlot.attach(this);
}

MIDIAliasManager::~MIDIAliasManager()
{
    g_aliasManagerSlot.detach(this);
    {
        AliasList::Reader aliases(m_aliases);
        for (int i = 0; i < aliases->getCount(); ++i)
            delete (*aliases)[i];
    }
    m_aliases.clear();
    m_listeners.clear();
}

MIDIAliasManager* MIDIAliasManager::instance()
{
    return g_aliasManagerSlot.instance([] { return new MIDIAliasManager(); });
}

int MIDIAliasManager::isInstanceAllocated()
{
    return g_aliasManagerSlot.get() != nullptr;
}

// ---- Configuration ----

void MIDIAliasManager::setMIDIAliasNameFilter(AliasNameFilter* filter)
{
    m_nameFilter.store(filter);
}

VString MIDIAliasManager::applyNameFilter(const VString& name) const
{
    const VString trimmed = name.trim();
    AliasNameFilter* filter = m_nameFilter.load();
    if (!filter)
        return trimmed;
    // Names are stored trimmed, whatever the filter returns.
    return filter->onMIDIAliasNameFilter(trimmed).trim();
}

void MIDIAliasManager::addListener(Listener* listener)
{
    if (listener)
        m_listeners.addIfMissing(listener);
}

void MIDIAliasManager::removeListener(Listener* listener)
{
    if (!listener || !m_listeners.remove(listener))
        return;
    m_listeners.waitForReaders();
}

int MIDIAliasManager::hasListener(Listener* listener) const
{
    return m_listeners.contains(listener);
}

int MIDIAliasManager::isLegalAliasName(const VString& name)
{
    return name.isNotEmpty() && !name.contains('"');
}

void MIDIAliasManager::dumpAliases() {}

// ---- Counting and access ----

int MIDIAliasManager::getCount() const
{
    return m_aliases.getCount();
}

int MIDIAliasManager::getCountOfValid() const
{
    AliasList::Reader aliases(m_aliases);
    int n = 0;
    for (int i = 0; i < aliases->getCount(); ++i) {
        if ((*aliases)[i]->getType() != aliasTypeNone)
            ++n;
    }
    return n;
}

int MIDIAliasManager::getCountOfType(int type) const
{
    AliasList::Reader aliases(m_aliases);
    int n = 0;
    for (int i = 0; i < aliases->getCount(); ++i) {
        if ((*aliases)[i]->getType() == type)
            ++n;
    }
    return n;
}

MIDIAlias* MIDIAliasManager::getAlias(int index) const
{
    AliasList::Reader aliases(m_aliases);
    return index >= 0 && index < aliases->getCount() ? (*aliases)[index] : nullptr;
}

int MIDIAliasManager::indexOf(const MIDIAlias* alias) const
{
    if (!alias)
        return -1;
    AliasList::Reader aliases(m_aliases);
    return aliases->indexOf(const_cast<MIDIAlias*>(alias));
}

int MIDIAliasManager::indexIn(const Vesk::VList<MIDIAlias*>& list, const VString& name, int type)
{
    for (int i = 0; i < list.getCount(); ++i) {
        if (list[i]->sameAs(name, type))
            return i;
    }
    return -1;
}

MIDIAlias* MIDIAliasManager::findFiltered(const VString& name, int type) const
{
    AliasList::Reader aliases(m_aliases);
    const int i = indexIn(*aliases, name, type);
    return i >= 0 ? (*aliases)[i] : nullptr;
}

int MIDIAliasManager::indexOf(const VString& name, int type) const
{
    const VString filtered = applyNameFilter(name);
    if (filtered.isEmpty())
        return -1;
    AliasList::Reader aliases(m_aliases);
    return indexIn(*aliases, filtered, type);
}

int MIDIAliasManager::exists(const VString& name, int type) const
{
    return indexOf(name, type) >= 0;
}

MIDIAlias* MIDIAliasManager::findOrCreate(const VString& name, const VString& device, int type,
                                          int flags, bool& created)
{
    VLockHolder hold(m_editLock);
    created = false;
    if (MIDIAlias* found = findFiltered(name, type))
        return found;
    MIDIAlias* alias = new MIDIAlias(name, device, type);
    alias->setFlags(initialFlags(flags));
    m_aliases.add(alias);
    created = true;
    return alias;
}

void MIDIAliasManager::append(MIDIAlias* alias)
{
    VLockHolder hold(m_editLock);
    m_aliases.add(alias);
}

MIDIAlias* MIDIAliasManager::getAliasByName(const VString& name, int type, int create, int flags)
{
    const VString filtered = applyNameFilter(name);
    if (filtered.isEmpty())
        return nullptr;
    if (MIDIAlias* found = findFiltered(filtered, type))
        return found;
    // Only a MIDI IN or MIDI OUT alias can be made: a new alias of type 0 would be a removed
    // alias nobody could ever find again.
    if (!create || !isValidType(type))
        return nullptr;
    bool created;
    MIDIAlias* alias = findOrCreate(filtered, VString(), type, flags, created);
    if (created) {
        fireNewAliasEvent(alias);
        fireAliasChangeEvent();
    }
    return alias;
}

int MIDIAliasManager::isSelected(const MIDIAlias* alias, int selection) const
{
    switch (selection) {
    case allAliases:
        return 1;
    case userAliases:
        return !alias->hasFlag(MIDIAlias::automatic) &&
               !alias->getName().equalsIgnoreCase(alias->getDevice());
    default:
        return 0;
    }
}

int MIDIAliasManager::findAlias(const VString& name, int type, int start, int matchType,
                                int selection) const
{
    if (type == aliasTypeNone || matchType < MIDIAlias::exactMatch ||
        matchType >= MIDIAlias::noMatch)
        return -1;
    const VString filtered = applyNameFilter(name);
    if (filtered.isEmpty())
        return -1;
    AliasList::Reader aliases(m_aliases);
    for (int i = start < 0 ? 0 : start; i < aliases->getCount(); ++i) {
        const MIDIAlias* alias = (*aliases)[i];
        if (isSelected(alias, selection) && alias->matches(filtered, type) == matchType)
            return i;
    }
    return -1;
}

MIDIAlias* MIDIAliasManager::getAliasByPartialName(const VString& name, int type,
                                                   int selection) const
{
    const VString filtered = applyNameFilter(name);
    if (type == aliasTypeNone || filtered.isEmpty())
        return nullptr;
    AliasList::Reader aliases(m_aliases);
    MIDIAlias* prefix = nullptr;
    int prefixCount = 0;
    MIDIAlias* partial = nullptr;
    int partialCount = 0;
    for (int i = 0; i < aliases->getCount(); ++i) {
        MIDIAlias* alias = (*aliases)[i];
        if (!isSelected(alias, selection))
            continue;
        switch (alias->matches(filtered, type)) {
        case MIDIAlias::exactMatch:
            return alias;
        case MIDIAlias::prefixMatch:
            if (prefixCount++ == 0)
                prefix = alias;
            break;
        case MIDIAlias::partialMatch:
            if (partialCount++ == 0)
                partial = alias;
            break;
        default:
            break;
        }
    }
    if (prefixCount > 0)
        return prefixCount == 1 ? prefix : nullptr;
    return partialCount == 1 ? partial : nullptr;
}

void MIDIAliasManager::fillAliasList(MIDIAliasList& list) const
{
    list.clear();
    AliasList::Reader aliases(m_aliases);
    for (int i = 0; i < aliases->getCount(); ++i) {
        if (isValidType((*aliases)[i]->getType()))
            list.add((*aliases)[i]);
    }
}

void MIDIAliasManager::fillAliasListByType(int type, MIDIAliasList& list) const
{
    list.clear();
    AliasList::Reader aliases(m_aliases);
    for (int i = 0; i < aliases->getCount(); ++i) {
        if ((*aliases)[i]->getType() == type)
            list.add((*aliases)[i]);
    }
}

void MIDIAliasManager::fillAliasListByDevice(const VString& device, int type,
                                             MIDIAliasList& list) const
{
    list.clear();
    const VString wanted = device.trim();
    AliasList::Reader aliases(m_aliases);
    for (int i = 0; i < aliases->getCount(); ++i) {
        MIDIAlias* alias = (*aliases)[i];
        if (alias->getType() == type && alias->getDevice().equalsIgnoreCase(wanted))
            list.add(alias);
    }
}

void MIDIAliasManager::fillAliasListByRequester(MIDIDeviceRequester* requester,
                                                MIDIAliasList& list) const
{
    list.clear();
    AliasList::Reader aliases(m_aliases);
    for (int i = 0; i < aliases->getCount(); ++i) {
        if ((*aliases)[i]->hasRequester(requester))
            list.add((*aliases)[i]);
    }
}

// ---- Creation and change ----

int MIDIAliasManager::addAlias(const VString& name, const VString& device, int type, int flags)
{
    const VString filtered = applyNameFilter(name);
    if (filtered.isEmpty() || !isValidType(type))
        return -1;
    const VString wanted = device.trim();
    bool created;
    bool rebound = false;
    MIDIAlias* alias;
    {
        VLockHolder hold(m_editLock);
        alias = findOrCreate(filtered, wanted, type, flags, created);
        if (!created && !alias->getDevice().equalsIgnoreCase(wanted)) {
            alias->setDevice(wanted);
            if (flags >= 0)
                alias->setFlags(flags);
            rebound = true;
        }
    }
    if (created) {
        fireNewAliasEvent(alias);
        fireAliasChangeEvent();
    } else if (rebound) {
        fireAliasAssignmentEvent(alias);
        fireAliasChangeEvent();
    }
    return indexOf(alias);
}

int MIDIAliasManager::addAlias(const VXmlElement* element, ErrorMessageCallback* callback,
                               int flags)
{
    return addAlias(element, aliasTypeNone, callback, flags);
}

int MIDIAliasManager::addAlias(const VXmlElement* element, int type,
                               ErrorMessageCallback* callback, int flags)
{
    if (!element)
        return -1;
    MIDIAlias* alias = new MIDIAlias(element, type, callback);
    if (alias->getType() == aliasTypeNone) {
        delete alias;
        return -1;
    }
    if (flags >= 0)
        alias->setFlagBits(flags);
    const int index = addOrModify(alias, flags >= 0, element->hasAttribute("Device"));
    if (index < 0)
        delete alias;
    return index;
}

int MIDIAliasManager::addOrModify(MIDIAlias* alias, int takeFlags, int takeDevice)
{
    if (!alias || alias->getType() == aliasTypeNone)
        return -1;
    const VString name = alias->getName();
    if (name.isEmpty())
        return -1;
    MIDIAlias* existing;
    int index;
    {
        // The index is fixed here, under the lock: aliases are only ever appended, so it stays
        // the alias's, and it is never negative once the object is taken (a caller deletes the
        // object only on -1).
        VLockHolder hold(m_editLock);
        AliasList::Reader aliases(m_aliases);
        index = indexIn(*aliases, name, alias->getType());
        existing = index >= 0 ? (*aliases)[index] : nullptr;
        if (!existing) {
            index = aliases->getCount();
            m_aliases.add(alias);
        }
    }
    if (!existing) {
        fireNewAliasEvent(alias);
        fireAliasChangeEvent();
        return index;
    }
    const VString device = takeDevice ? alias->getDevice() : existing->getDevice();
    modifyAlias(existing, VString(), device, takeFlags ? alias->getFlags() : -1);
    if (takeDevice) {
        if (alias->hasFlag(MIDIAlias::nonePersistent) && !existing->hasDevice())
            existing->setFlagBits(MIDIAlias::nonePersistent);
        else
            existing->clearFlagBits(MIDIAlias::nonePersistent);
    }
    delete alias;
    return index;
}

int MIDIAliasManager::modifyAlias(const VString& name, int type, const VString& newName,
                                  const VString& newDevice, int addIfMissing, int flags)
{
    const VString oldName = applyNameFilter(name);
    MIDIAlias* alias = oldName.isEmpty() ? nullptr : findFiltered(oldName, type);
    if (alias)
        return modifyAlias(alias, newName, newDevice, flags);
    if (!addIfMissing || !isValidType(type))
        return 0;
    // The alias to add keeps the name it was asked for when no new name is given: an alias
    // without a name could be neither found nor saved.
    VString filteredNew = applyNameFilter(newName);
    if (filteredNew.isEmpty())
        filteredNew = oldName;
    if (filteredNew.isEmpty())
        return 0;
    MIDIAlias* created = nullptr;
    {
        VLockHolder hold(m_editLock);
        // A second alias of one name and type would merge with the first on the next load.
        if (findFiltered(filteredNew, type))
            return 0;
        created = new MIDIAlias(filteredNew, newDevice, type);
        created->setFlags(initialFlags(flags));
        m_aliases.add(created);
    }
    fireNewAliasEvent(created);
    fireAliasChangeEvent();
    return 1;
}

int MIDIAliasManager::modifyAlias(MIDIAlias* alias, const VString& newName,
                                  const VString& newDevice, int flags)
{
    return changeAlias(alias, newName, &newDevice, flags);
}

int MIDIAliasManager::changeAlias(MIDIAlias* alias, const VString& newName, const VString* newDevice,
                                  int flags)
{
    if (!alias || indexOf(alias) < 0)
        return 0;
    const VString filteredNew = applyNameFilter(newName);
    {
        VLockHolder hold(m_editLock);
        const VString device = newDevice ? newDevice->trim() : alias->getDevice();
        const VString current = alias->getName();
        const VString name = filteredNew.isEmpty() ? current : filteredNew;
        if (name.equals(current) && alias->getDevice().equals(device) &&
            (flags < 0 || visibleFlags(flags) == visibleFlags(alias->getFlags())))
            return 0;
        // Renaming onto another alias of the same type is refused: on the next save and load
        // the two would become one alias and one of the bindings would be lost.
        if (!name.equalsIgnoreCase(current)) {
            MIDIAlias* holder = findFiltered(name, alias->getType());
            if (holder && holder != alias)
                return 0;
        }
        alias->setNameAndDevice(name, device);
        if (flags >= 0)
            alias->setFlags(flags);
    }
    fireAliasAssignmentEvent(alias);
    fireAliasChangeEvent();
    return 1;
}

int MIDIAliasManager::setAliasDevice(MIDIAlias* alias, const VString& device)
{
    // No new name: the name is the one the alias has under the lock.
    return changeAlias(alias, VString(), &device, -1);
}

int MIDIAliasManager::renameAlias(MIDIAlias* alias, const VString& newName)
{
    return changeAlias(alias, newName, nullptr, -1);
}

int MIDIAliasManager::removeAlias(int index)
{
    return removeAlias(getAlias(index));
}

int MIDIAliasManager::removeAlias(MIDIAlias* alias)
{
    if (!alias || indexOf(alias) < 0 || !alias->markRemoved())
        return 0;
    fireAliasChangeEvent();
    return 1;
}

void MIDIAliasManager::removeAll()
{
    beginUpdate();
    {
        AliasList::Reader aliases(m_aliases);
        for (int i = 0; i < aliases->getCount(); ++i) {
            if ((*aliases)[i]->markRemoved())
                fireAliasChangeEvent();
        }
    }
    endUpdate();
}

void MIDIAliasManager::addDeviceAliases()
{
    // The ports are the MIDI manager's; without one there are none, and none is made here.
    if (!MidiManager::IsInstanceAllocated())
        return;
    MidiManager* midi = MidiManager::instance();
    beginUpdate();
    const int directions[2] = {0, 1};  // outputs first, then inputs
    for (int isIn : directions) {
        const int type = isIn ? aliasTypeMidiIn : aliasTypeMidiOut;
        const int count = midi->GetDevCount(isIn);
        for (int i = 0; i < count; ++i) {
            MidiManagerDev* record = midi->GetDevDescriptor(i, isIn);
            if (!record)
                continue;
            const VString port = record->GetName();
            MIDIAlias* alias = getAliasByName(port, type, 1, 0);
            if (!alias)
                continue;
            bool hadDevice;
            {
                VLockHolder hold(m_editLock);
                if (alias->getName().equalsIgnoreCase(alias->getDevice()))
                    continue;
                hadDevice = alias->hasDevice();
                alias->setDevice(port);
                alias->setFlagBits(MIDIAlias::autoAssigned);
            }
            if (hadDevice)
                fireAliasAssignmentEvent(alias);
            fireAliasChangeEvent();
        }
    }
    endUpdate();
}

void MIDIAliasManager::clearFlag(int flag)
{
    AliasList::Reader aliases(m_aliases);
    for (int i = 0; i < aliases->getCount(); ++i)
        (*aliases)[i]->clearFlagBits(flag);
}

// ---- Requesters as users ----

void MIDIAliasManager::removeUser(MIDIDeviceRequester* requester)
{
    beginUpdate();
    {
        AliasList::Reader aliases(m_aliases);
        for (int i = 0; i < aliases->getCount(); ++i)
            (*aliases)[i]->removeUser(requester);
    }
    endUpdate();
}

void MIDIAliasManager::setUser(MIDIDeviceRequester* requester, const MIDIAliasList& list)
{
    setUser(requester, list, MIDIAliasList());
}

void MIDIAliasManager::setUser(MIDIDeviceRequester* requester, const MIDIAliasList& list,
                               const MIDIAliasList& secondList)
{
    beginUpdate();
    {
        AliasList::Reader aliases(m_aliases);
        for (int i = 0; i < aliases->getCount(); ++i) {
            MIDIAlias* alias = (*aliases)[i];
            if (alias->getType() == aliasTypeNone)
                continue;
            if (list.indexOf(alias) >= 0 || secondList.indexOf(alias) >= 0)
                alias->addUser(requester);
            else
                alias->removeUser(requester);
        }
    }
    endUpdate();
}

// ---- Events and batching ----

void MIDIAliasManager::beginUpdate()
{
    m_updateDepth.fetch_add(1);
}

void MIDIAliasManager::endUpdate()
{
    int depth = m_updateDepth.load();
    do {
        // An endUpdate without its beginUpdate changes nothing.
        if (depth <= 0)
            return;
    } while (!m_updateDepth.compare_exchange_weak(depth, depth - 1));
    if (depth == 1)
        deliverPending();
}

void MIDIAliasManager::deliverPending()
{
    for (;;) {
        bool delivered = false;
        if (m_aliasEventsPending.exchange(0)) {
            delivered = true;
            AliasList::Reader aliases(m_aliases);
            for (int i = 0; i < aliases->getCount(); ++i) {
                MIDIAlias* alias = (*aliases)[i];
                if (alias->getType() == aliasTypeNone)
                    continue;
                if (alias->clearFlagBits(MIDIAlias::createdPending))
                    deliverCreated(alias);
                if (alias->clearFlagBits(MIDIAlias::assignmentPending))
                    deliverAssignmentChanged(alias);
            }
        }
        if (m_listChangedPending.exchange(0)) {
            delivered = true;
            deliverListChanged();
        }
        if (!delivered)
            return;
    }
}

// Inside an update an event is only recorded. Should the update close between the look at the
// depth and the record, the closing call may have delivered already: deliver here then, which
// the exchanges in deliverPending keep from happening twice.
void MIDIAliasManager::fireAliasChangeEvent()
{
    if (m_updateDepth.load() > 0) {
        m_listChangedPending.store(1);
        if (m_updateDepth.load() <= 0)
            deliverPending();
        return;
    }
    deliverListChanged();
}

void MIDIAliasManager::fireNewAliasEvent(MIDIAlias* alias)
{
    if (!alias)
        return;
    if (m_updateDepth.load() > 0) {
        alias->setFlagBits(MIDIAlias::createdPending);
        m_aliasEventsPending.store(1);
        if (m_updateDepth.load() <= 0)
            deliverPending();
        return;
    }
    deliverCreated(alias);
}

void MIDIAliasManager::fireAliasAssignmentEvent(MIDIAlias* alias)
{
    if (!alias)
        return;
    if (m_updateDepth.load() > 0) {
        alias->setFlagBits(MIDIAlias::assignmentPending);
        m_aliasEventsPending.store(1);
        if (m_updateDepth.load() <= 0)
            deliverPending();
        return;
    }
    deliverAssignmentChanged(alias);
}

template <class Call>
void MIDIAliasManager::callListeners(Call call)
{
    ListenerList::Reader listeners(m_listeners);
    for (int i = 0; i < listeners->getCount(); ++i) {
        Listener* listener = (*listeners)[i];
        // Removed during this walk (by a listener before it): not called any more.
        if (listeners.isStale() && !m_listeners.contains(listener))
            continue;
        call(listener);
    }
}

void MIDIAliasManager::deliverListChanged()
{
    // The MIDI manager rebinds aliases to ports before anyone else hears of the change.
    if (MidiManager::IsInstanceAllocated())
        MidiManager::instance()->midiAliasListChanged();
    callListeners([](Listener* listener) { listener->onMIDIAliasListChanged(); });
    clearFlag(MIDIAlias::autoAssigned);
}

void MIDIAliasManager::deliverCreated(MIDIAlias* alias)
{
    callListeners([alias](Listener* listener) { listener->onMIDIAliasCreated(alias); });
}

void MIDIAliasManager::deliverAssignmentChanged(MIDIAlias* alias)
{
    callListeners([alias](Listener* listener) { listener->onMIDIAliasAssignmentChanged(alias); });
}

// ---- Persistence ----

int MIDIAliasManager::loadFromIniFile(const VIniFile& file)
{
    int taken = 0;
    for (int i = 0;; ++i) {
        const VString key = VString(IDENT_NAME) + VString::fromInt(i);
        if (!file.hasValue(SECTION_ALIAS, key))
            break;
        const VString name = file.getString(SECTION_ALIAS, key);
        if (name.trim().isEmpty())
            break;
        MIDIAlias* alias = new MIDIAlias(applyNameFilter(name), file, i);
        // Entries of type 0 (a bad "Device" value) are discarded without a message.
        if (addOrModify(alias, 0, 1) < 0)
            delete alias;
        else
            ++taken;
    }
    fireAliasChangeEvent();
    return taken;
}

void MIDIAliasManager::saveToIniFile(VIniFile& file) const
{
    int entry = 0;
    {
        AliasList::Reader aliases(m_aliases);
        for (int i = 0; i < aliases->getCount(); ++i) {
            const MIDIAlias* alias = (*aliases)[i];
            const VString name = alias->getName();
            const VString device = alias->getDevice();
            // Device aliases and automatic aliases are made again from the port lists.
            if (alias->getType() == aliasTypeNone || alias->hasFlag(MIDIAlias::automatic) ||
                name.isEmpty() || name.equalsIgnoreCase(device))
                continue;
            if (device.isEmpty() && !alias->hasFlag(MIDIAlias::nonePersistent))
                continue;
            alias->saveToIniFile(file, entry++);
        }
    }
    for (int i = entry;; ++i) {
        const VString key = VString(IDENT_NAME) + VString::fromInt(i);
        if (!file.hasValue(SECTION_ALIAS, key))
            break;
        file.deleteValue(SECTION_ALIAS, key);
        file.deleteValue(SECTION_ALIAS, VString(IDENT_DEVICE) + VString::fromInt(i));
    }
}

}  // namespace Tr
