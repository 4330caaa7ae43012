// The MIDI manager's message roads: every incoming message from an input's parser to the
// listeners and along the thru routes of its port, and every outgoing message from a list of
// aliases to output ports (after the output listeners) or injected into input ports.
//
// The listener lists and thru lists are snapshot lists: the roads take a reader, walk an
// immutable list without a lock and without allocating, and call out while holding only the
// reader. Removing a listener waits until no walk that could still call it is left, so that
// after a remove...Listener call returns the listener is never called again. A walk that sees
// that its snapshot was replaced (an edit happened during the walk, maybe by a listener of
// this very walk, which cannot wait for itself) asks the current list before each call.

#include "midi/MidiManager.h"

using Vesk::VLockHolder;

namespace Tr {

MidiThruListener::~MidiThruListener() = default;

namespace {

using ListenerList = Vesk::VSnapshotList<MIDIMessageListener*>;

void addSorted(ListenerList& list, MIDIMessageListener* listener)
{
    if (!listener)
        return;
    list.edit([listener](Vesk::VList<MIDIMessageListener*>& items) {
        if (items.indexOf(listener) >= 0)
            return false;
        items.add(listener);
        items.sort();
        return true;
    });
}

template <class T>
void removeAndWait(Vesk::VSnapshotList<T>& list, T item)
{
    if (list.remove(item))
        list.waitForReaders();
}

// Hot path: offers the message to each listener in order until one clears cont. A listener
// taken out of the list during this walk is skipped from then on.
void walkListeners(const ListenerList& list, MIDIAlias* alias, MIDIMessage& message, int& cont)
{
    ListenerList::Reader reader(list);
    const int count = reader->getCount();
    for (int i = 0; i < count && cont; ++i) {
        MIDIMessageListener* listener = (*reader)[i];
        if (reader.isStale() && !list.contains(listener))
            continue;
        listener->onMIDIMessage(alias, message, cont);
    }
}

} // namespace

// ---- Port record side ----

void MidiManagerDev::addMessageListener(MIDIMessageListener* listener)
{
    addSorted(m_portListeners, listener);
}

void MidiManagerDev::removeMessageListener(MIDIMessageListener* listener)
{
    removeAndWait(m_portListeners, listener);
}

void MidiManagerDev::setThruList(const MIDIAliasList& destinations)
{
    m_thruList.edit([&destinations](MIDIAliasList& list) {
        if (list.equals(destinations, 0))
            return false;
        list.assignFrom(destinations);
        return true;
    });
}

void MidiManagerDev::getThruList(MIDIAliasList& out) const
{
    Vesk::VSnapshot<MIDIAliasList>::Reader reader(m_thruList);
    out.assignFrom(*reader);
}

void MidiManagerDev::RebuildThruList()
{
    // A removed record forwards nothing. Without a router there are no routes, but a list set
    // by hand (tests, tools) stays: only the router owns what the thru lists say.
    if (isRemoved()) {
        setThruList(MIDIAliasList());
        return;
    }
    if (!MIDIRouter::isInstanceAllocated())
        return;
    MIDIAliasList destinations;
    MIDIRouter::instance()->getDestinationAliasesBySourceMidiManagerID(GetIndex(), isInput(),
                                                                       destinations);
    setThruList(destinations);
}

// ---- Listener lists ----

void MidiManager::addGlobalInputListener(MIDIMessageListener* listener)
{
    addSorted(m_inputListeners, listener);
}

void MidiManager::removeGlobalInputListener(MIDIMessageListener* listener)
{
    removeAndWait(m_inputListeners, listener);
}

void MidiManager::addGlobalOutputListener(MIDIMessageListener* listener)
{
    addSorted(m_outputListeners, listener);
}

void MidiManager::removeGlobalOutputListener(MIDIMessageListener* listener)
{
    removeAndWait(m_outputListeners, listener);
}

void MidiManager::setThruListener(MidiThruListener* listener)
{
    bool replaced = m_thruListener.edit([listener](Vesk::VList<MidiThruListener*>& list) {
        if (list.getCount() == 1 && list[0] == listener)
            return false;
        if (list.getCount() == 0 && !listener)
            return false;
        list.clear();
        if (listener)
            list.add(listener);
        return true;
    });
    if (replaced)
        m_thruListener.waitForReaders();
}

void MidiManager::removeThruListener(MidiThruListener* listener)
{
    if (listener)
        removeAndWait(m_thruListener, listener);
}

void MidiManager::addInputListener(int index, MIDIMessageListener* listener)
{
    if (index >= 0 && index < m_inputs.getCount())
        recordAt(index, 1)->addMessageListener(listener);
}

void MidiManager::addOutputListener(int index, MIDIMessageListener* listener)
{
    if (index >= 0 && index < m_outputs.getCount())
        recordAt(index, 0)->addMessageListener(listener);
}

void MidiManager::removeInputListener(int index, MIDIMessageListener* listener)
{
    if (index >= 0 && index < m_inputs.getCount())
        recordAt(index, 1)->removeMessageListener(listener);
}

void MidiManager::removeOutputListener(int index, MIDIMessageListener* listener)
{
    if (index >= 0 && index < m_outputs.getCount())
        recordAt(index, 0)->removeMessageListener(listener);
}

// ---- Thru ----

// Hot path: forwards along the record's routes and tells the thru listener.
int MidiManager::forwardThru(MidiManagerDev* record, MIDIMessage& message)
{
    Vesk::VSnapshot<MIDIAliasList>::Reader thru(record->m_thruList);
    if (thru->getCount() == 0)
        return 0;
    if (!sendToAliases(*thru, message))
        return 0;
    ThruListeners::Reader listeners(m_thruListener);
    if (listeners->getCount() > 0) {
        MidiThruListener* listener = (*listeners)[0];
        if (!listeners.isStale() || m_thruListener.contains(listener))
            listener->onMidiThru(const_cast<MIDIAliasList&>(*thru));
    }
    return 1;
}

// ---- The road in ----

// Hot path: one complete message from an input's parser, on the delivering thread.
void MidiManager::onMidiDeviceMessage(MidiInputBase* input, const MIDIMessage& incoming)
{
    if (m_suspended.load())
        return;
    const int index = input ? input->getPortIndex() : -1;
    MidiManagerDev* record = (index >= 0 && index < m_inputs.getCount()) ? recordAt(index, 1)
                                                                        : nullptr;
    MIDIAlias* alias = record ? record->getDeviceAlias() : nullptr;
    // A view of the parser's bytes: listeners may change the record, never the caller's.
    MIDIMessage message(incoming.data, incoming.length, incoming.timestamp, incoming.source);
    if (!message.source)
        message.source = alias;
    int cont = 1;
    walkListeners(m_inputListeners, alias, message, cont);
    if (!cont || !record)
        return;
    record->m_byteCount.fetch_add(static_cast<unsigned int>(message.length),
                                  std::memory_order_relaxed);
    walkListeners(record->m_portListeners, alias, message, cont);
    if (!cont)
        return;
    forwardThru(record, message);
}

// ---- The road out ----

// Hot path: one alias of a list; the shared cont of the list.
int MidiManager::sendToAlias(MIDIAlias* alias, MIDIMessage& message, int& cont)
{
    const int index = alias->getMidiManagerDevIndex();
    if (index < 0)
        return 0;
    if (!message.source)
        message.source = alias;
    switch (alias->getType()) {
    case aliasTypeMidiIn: {
        if (index >= m_inputs.getCount())
            return 0;
        MidiManagerDev* record = recordAt(index, 1);
        if (!record->Exists())
            return 0;
        MidiManagerDev::DeviceUse use(*record);
        if (!use || !use->isOpen())
            return 0;
        auto* input = static_cast<MidiInputBase*>(use.get());
        return input->parseAndDispatch(message) >= message.length ? 1 : 0;
    }
    case aliasTypeMidiOut:
        if (index >= m_outputs.getCount())
            return 0;
        return sendMessageImpl(index, alias, message, cont);
    default:
        return 0;
    }
}

int MidiManager::sendToAliases(const MIDIAliasList& list, MIDIMessage& message)
{
    if (m_suspended.load())
        return 0;
    int cont = 1;
    if (list.getCount() == 1) {
        MIDIAlias* alias = list[0];
        return alias ? sendToAlias(alias, message, cont) : 0;
    }
    int result = 0;
    for (int i = 0; i < list.getCount(); ++i) {
        MIDIAlias* alias = list[i];
        if (!alias)
            break;
        if (alias->getMidiManagerDevIndex() >= 0 && sendToAlias(alias, message, cont))
            result = 1;
        if (!cont)
            break;
    }
    return result;
}

int MidiManager::sendMessage(const MIDIAliasList& list, const MIDIMessage& message)
{
    MIDIMessage view(message.data, message.length, message.timestamp, message.source);
    return sendToAliases(list, view);
}

int MidiManager::sendMessage(MIDIAlias* alias, const MIDIMessage& message)
{
    if (!alias || m_suspended.load())
        return 0;
    MIDIMessage view(message.data, message.length, message.timestamp, message.source);
    int cont = 1;
    return sendToAlias(alias, view, cont);
}

int MidiManager::sendMessage(int index, const MIDIMessage& message)
{
    if (m_suspended.load() || index < 0 || index >= m_outputs.getCount())
        return 0;
    int cont = 1;
    return sendMessageImpl(index, nullptr, message, cont);
}

int MidiManager::sendMessageAllDevs(const MIDIMessage& message)
{
    if (m_suspended.load())
        return 0;
    int cont = 1;
    int result = 0;
    const int count = m_outputs.getCount();
    for (int i = 0; i < count && cont; ++i)
        if (sendMessageImpl(i, nullptr, message, cont))
            result = 1;
    return result;
}

int MidiManager::sendMessageImpl(MIDIAlias* alias, const MIDIMessage& message, int& cont)
{
    if (!alias)
        return 0;
    MIDIMessage view(message.data, message.length, message.timestamp, message.source);
    return sendToAlias(alias, view, cont);
}

// Hot path: the output step of one port.
int MidiManager::sendMessageImpl(int index, MIDIAlias* alias, const MIDIMessage& outgoing,
                                 int& cont)
{
    MidiManagerDev* record = recordAt(index, 0);
    MIDIAlias* a = alias ? alias : record->getDeviceAlias();
    MIDIMessage message(outgoing.data, outgoing.length, outgoing.timestamp, outgoing.source);
    int result = 0;
    if (a) {
        MidiManagerDev::DeviceUse use(*record);
        if (use && record->Exists() && use->isOpen()) {
            walkListeners(m_outputListeners, a, message, cont);
            if (cont)
                walkListeners(record->m_portListeners, a, message, cont);
            if (!cont)
                return 1;
            result = static_cast<MidiOutputBase*>(use.get())->send(message) ? 1 : 0;
            if (result)
                record->m_byteCount.fetch_add(static_cast<unsigned int>(message.length),
                                              std::memory_order_relaxed);
        }
    }
    if (forwardThru(record, message))
        return 1;
    return result;
}

// ---- Input filters ----

void MidiManager::EnableInActiveSensing(int index, int on)
{
    if (index < 0 || index >= m_inputs.getCount())
        return;
    static_cast<MMDevIn*>(recordAt(index, 1))->SetActiveSensing(on);
}

void MidiManager::EnableInTimeCode(int index, int on)
{
    if (index < 0 || index >= m_inputs.getCount())
        return;
    static_cast<MMDevIn*>(recordAt(index, 1))->SetTimingClock(on);
}

int MidiManager::IsInActiveSensingEnabled(int index)
{
    if (index < 0 || index >= m_inputs.getCount())
        return 0;
    return static_cast<MMDevIn*>(recordAt(index, 1))->GetActiveSensing();
}

int MidiManager::IsInTimeCodeEnabled(int index)
{
    if (index < 0 || index >= m_inputs.getCount())
        return 0;
    return static_cast<MMDevIn*>(recordAt(index, 1))->GetTimingClock();
}

// ---- Test switches of port kinds ----

void MidiManager::applyToMatchingDevices(int isIn, const MidiDeviceDescriptor& descriptor,
                                         void (*apply)(MidiDeviceBase*, int), int value)
{
    VLockHolder hold(m_lock);
    const int count = recordsOf(isIn).getCount();
    for (int i = 0; i < count; ++i) {
        MidiManagerDev* record = recordAt(i, isIn);
        if (record->isRemoved() || !record->GetDescriptor()->Matches(&descriptor))
            continue;
        if (MidiDeviceBase* device = record->GetDev())
            apply(device, value);
    }
}

} // namespace Tr
