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

#include <algorithm>

#include "midi/MidiServicePort.h"

using Vesk::VLockHolder;

namespace Tr {

MidiThruListener::~MidiThruListener() = default;

namespace {

using ListenerList = Vesk::VSnapshotList<MIDIMessageListener*>;

// Ascending priority; among listeners of equal priority the one added last comes first, so
// that an observer joining for a while (MIDI learn, a monitor) sees what the long-lived engine
// of the same priority may stop. Inserted in place rather than sorted: the sort is not stable,
// and an order that changed from one add to the next would let a stopper hide messages from a
// listener by chance.
void addSorted(ListenerList& list, MIDIMessageListener* listener)
{
    if (!listener)
        return;
    const int priority = listener->getMIDIMessageListenerPriority();
    list.edit([listener, priority](Vesk::VList<MIDIMessageListener*>& items) {
        if (items.indexOf(listener) >= 0)
            return false;
        int at = 0;
        while (at < items.getCount() && items[at]->getMIDIMessageListenerPriority() < priority)
            ++at;
        items.insert(at, listener);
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
    const bool changed = m_thruList.edit([&destinations](MIDIAliasList& list) {
        if (list.equals(destinations, 0))
            return false;
        list.assignFrom(destinations);
        return true;
    });
    if (changed && MidiManager::IsInstanceAllocated())
        MidiManager::instance()->syncServiceThru();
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

// A listener may stop any message from now on: the routes the MIDI service forwarded by
// itself come back to the road before the add returns.
void MidiManager::addGlobalInputListener(MIDIMessageListener* listener)
{
    addSorted(m_inputListeners, listener);
    syncServiceThru();
}

void MidiManager::removeGlobalInputListener(MIDIMessageListener* listener)
{
    removeAndWait(m_inputListeners, listener);
    syncServiceThru();
}

int MidiManager::hasGlobalInputListener(MIDIMessageListener* listener) const
{
    return m_inputListeners.contains(listener) ? 1 : 0;
}

void MidiManager::addGlobalOutputListener(MIDIMessageListener* listener)
{
    addSorted(m_outputListeners, listener);
    syncServiceThru();
}

void MidiManager::removeGlobalOutputListener(MIDIMessageListener* listener)
{
    removeAndWait(m_outputListeners, listener);
    syncServiceThru();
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
    if (index >= 0 && index < m_inputs.getCount()) {
        recordAt(index, 1)->addMessageListener(listener);
        syncServiceThru();
    }
}

void MidiManager::addOutputListener(int index, MIDIMessageListener* listener)
{
    if (index >= 0 && index < m_outputs.getCount()) {
        recordAt(index, 0)->addMessageListener(listener);
        syncServiceThru();
    }
}

void MidiManager::removeInputListener(int index, MIDIMessageListener* listener)
{
    if (index >= 0 && index < m_inputs.getCount()) {
        recordAt(index, 1)->removeMessageListener(listener);
        syncServiceThru();
    }
}

void MidiManager::removeOutputListener(int index, MIDIMessageListener* listener)
{
    if (index >= 0 && index < m_outputs.getCount()) {
        recordAt(index, 0)->removeMessageListener(listener);
        syncServiceThru();
    }
}

// ---- Thru ----

// Hot path: forwards along the record's routes and tells the thru listener.
int MidiManager::forwardThru(MidiManagerDev* record, MIDIMessage& message, int arrived)
{
    Vesk::VSnapshot<MIDIAliasList>::Reader thru(record->m_thruList);
    if (thru->getCount() == 0)
        return 0;
    Vesk::VSnapshot<MIDIAliasList>::Reader served(record->m_serviceThru);
    // What came in at the port itself went along the served routes inside the MIDI service
    // already; what was injected through its alias never passed the service.
    const int forwarded = arrived && served->getCount() > 0
                              ? sendToAliasesBeside(*thru, *served, message)
                              : sendToAliases(*thru, message);
    if (!forwarded)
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
    forwardThru(record, message, incoming.source == nullptr);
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
    if (forwardThru(record, message, 0))
        return 1;
    return result;
}

// Hot path, as sendToAliases: the destinations the service serves only count the message.
int MidiManager::sendToAliasesBeside(const MIDIAliasList& list, const MIDIAliasList& served,
                                     MIDIMessage& message)
{
    if (m_suspended.load())
        return 0;
    int cont = 1;
    int result = 0;
    for (int i = 0; i < list.getCount(); ++i) {
        MIDIAlias* alias = list[i];
        if (!alias)
            break;
        if (served.indexOf(alias) >= 0) {
            if (MidiManagerDev* out = recordAt(alias->getMidiManagerDevIndex(), 0))
                out->m_byteCount.fetch_add(static_cast<unsigned int>(message.length),
                                           std::memory_order_relaxed);
            result = 1;
            continue;
        }
        if (alias->getMidiManagerDevIndex() >= 0 && sendToAlias(alias, message, cont))
            result = 1;
        if (!cont)
            break;
    }
    return result;
}

// ---- Thru routes the MIDI service forwards ----

namespace {

// The endpoint of the record's device when that is open and sits on the MIDI service.
qxplatform::MidiEndpointRef serviceEndpointOf(const MidiManagerDev& record)
{
    MidiManagerDev::DeviceUse use(record);
    if (!use || !use->isOpen())
        return 0;
    const auto* port = dynamic_cast<const MidiServicePort*>(use.get());
    return port ? port->getServiceEndpoint() : 0;
}

} // namespace

void MidiManager::syncServiceThru()
{
    std::lock_guard<std::mutex> hold(m_serviceThruMutex);
    std::vector<ServiceThru> wanted;
    // Any input or output listener may stop a message (the engine does, for a translator
    // without pass-through): the routes stay on the road while one is there.
    if (!m_suspended.load() && m_inputListeners.getCount() == 0 && m_outputListeners.getCount() == 0) {
        Records::Reader inputs(m_inputs);
        for (int i = 0; i < inputs->getCount(); ++i) {
            auto* record = static_cast<MMDevIn*>((*inputs)[i]);
            if (record->isRemoved() || record->m_portListeners.getCount() > 0)
                continue;
            MIDIAliasList thru;
            record->getThruList(thru);
            const qxplatform::MidiEndpointRef from = thru.getCount() > 0 ? serviceEndpointOf(*record) : 0;
            if (!from)
                continue;
            // The input's filters hold for the service's forwarding too.
            std::uint32_t filters = 0;
            if (!record->GetTimingClock())
                filters |= qxplatform::kMidiThruDropTimingClock;
            if (!record->GetActiveSensing())
                filters |= qxplatform::kMidiThruDropActiveSensing;
            for (int d = 0; d < thru.getCount(); ++d) {
                MIDIAlias* alias = thru[d];
                if (!alias || alias->getType() != aliasTypeMidiOut)
                    continue;
                MidiManagerDev* out = recordAt(alias->getMidiManagerDevIndex(), 0);
                if (!out || out->isRemoved() || out->m_portListeners.getCount() > 0)
                    continue;
                MIDIAliasList onward;
                out->getThruList(onward);
                if (onward.getCount() > 0)
                    continue;  // what is sent there goes on along routes of its own
                if (const qxplatform::MidiEndpointRef to = serviceEndpointOf(*out))
                    wanted.push_back({record, alias, from, to, filters, 0});
            }
        }
    }
    auto same = [](const ServiceThru& a, const ServiceThru& b) {
        return a.record == b.record && a.destination == b.destination && a.from == b.from &&
               a.to == b.to && a.filters == b.filters;
    };
    std::vector<ServiceThru> kept, going;
    for (const ServiceThru& current : m_serviceThru) {
        const bool stays = std::any_of(wanted.begin(), wanted.end(),
                                       [&](const ServiceThru& w) { return same(w, current); });
        (stays ? kept : going).push_back(current);
    }
    // The road forwards again before the service stops, and the service forwards before the
    // road stops: a change can repeat a message, never lose one.
    if (!going.empty()) {
        publishServiceThru(kept);
        for (const ServiceThru& connection : going)
            qxplatform::midiThruConnectionDispose(connection.connection);  // gone with an endpoint: refused
    }
    bool added = false;
    for (ServiceThru& w : wanted) {
        if (std::any_of(kept.begin(), kept.end(), [&](const ServiceThru& k) { return same(k, w); }))
            continue;
        if (qxplatform::midiThruConnectionCreate(w.from, w.to, w.filters, &w.connection) ==
            qxplatform::kMidiNoError) {
            kept.push_back(w);
            added = true;
        }
    }
    if (added)
        publishServiceThru(kept);
    m_serviceThru = std::move(kept);
}

void MidiManager::publishServiceThru(const std::vector<ServiceThru>& served)
{
    Records::Reader inputs(m_inputs);
    for (int i = 0; i < inputs->getCount(); ++i) {
        MidiManagerDev* record = (*inputs)[i];
        MIDIAliasList destinations;
        for (const ServiceThru& s : served) {
            if (s.record == record)
                destinations.add(s.destination);
        }
        record->m_serviceThru.edit([&destinations](MIDIAliasList& list) {
            if (list.equals(destinations, 0))
                return false;
            list.assignFrom(destinations);
            return true;
        });
    }
}

// ---- Input filters ----

void MidiManager::EnableInActiveSensing(int index, int on)
{
    if (index < 0 || index >= m_inputs.getCount())
        return;
    static_cast<MMDevIn*>(recordAt(index, 1))->SetActiveSensing(on);
    syncServiceThru();
}

void MidiManager::EnableInTimeCode(int index, int on)
{
    if (index < 0 || index >= m_inputs.getCount())
        return;
    static_cast<MMDevIn*>(recordAt(index, 1))->SetTimingClock(on);
    syncServiceThru();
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
