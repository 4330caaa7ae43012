// The MIDI service's core: the object table, clients, ports and connections, the queue and
// its receive thread, packet lists and host time. What lies outside the process comes from the
// backend (midi_service_backend.h).
#include "platform/midi_service.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/midi_service_backend.h"
#include "platform/midi_service_jack.h"

namespace qxplatform {

// ---- Packet lists ----

MidiPacket* midiPacketListInit(MidiPacketList* list) {
    if (!list)
        return nullptr;
    list->numPackets = 0;
    return &list->packet[0];
}

const MidiPacket* midiPacketNext(const MidiPacket* packet) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(packet);
    return reinterpret_cast<const MidiPacket*>(bytes + kMidiPacketHeaderSize + packet->length);
}

MidiPacket* midiPacketNext(MidiPacket* packet) {
    return const_cast<MidiPacket*>(midiPacketNext(static_cast<const MidiPacket*>(packet)));
}

MidiPacket* midiPacketListAdd(MidiPacketList* list, std::size_t listSize, MidiPacket* current,
                              MidiTimeStamp time, std::size_t length, const std::uint8_t* data) {
    if (!list || !current || length > 0xFFFF || (length > 0 && !data))
        return nullptr;
    auto* base = reinterpret_cast<std::uint8_t*>(list);
    MidiPacket* at = list->numPackets == 0 ? current : midiPacketNext(current);
    auto* start = reinterpret_cast<std::uint8_t*>(at);
    if (start < base + kMidiPacketListHeaderSize)
        return nullptr;
    const std::size_t offset = static_cast<std::size_t>(start - base);
    if (offset > listSize || listSize - offset < kMidiPacketHeaderSize + length)
        return nullptr;
    at->timeStamp = time;
    at->length = static_cast<std::uint16_t>(length);
    // Through a plain pointer: a packet may hold more than the declared 256 bytes.
    if (length > 0)
        std::memcpy(start + kMidiPacketHeaderSize, data, length);
    ++list->numPackets;
    return at;
}

namespace {

std::size_t packetListSize(const MidiPacketList* list) {
    const MidiPacket* packet = &list->packet[0];
    for (std::uint32_t i = 0; i < list->numPackets; ++i)
        packet = midiPacketNext(packet);
    return static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(packet) -
                                    reinterpret_cast<const std::uint8_t*>(list));
}

// ---- Host time ----

std::atomic<bool> g_manualClock{false};
std::atomic<MidiTimeStamp> g_manualTime{0};

}  // namespace

MidiTimeStamp midiHostTime() {
    if (g_manualClock.load())
        return g_manualTime.load();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<MidiTimeStamp>(now.tv_sec) * 1000000000ULL +
           static_cast<MidiTimeStamp>(now.tv_nsec);
}

void midiTestSetHostTime(MidiTimeStamp time) {
    g_manualTime.store(time);
    g_manualClock.store(true);
}

void midiTestAdvanceHostTime(MidiTimeStamp nanoseconds) { g_manualTime.fetch_add(nanoseconds); }

void midiTestUseRealHostTime() { g_manualClock.store(false); }

namespace {

enum class Kind { Client, InputPort, OutputPort, Device, Entity, Source, Destination, Thru };

// One entry of the object table. Which fields mean something depends on the kind.
struct Object {
    Kind kind = Kind::Client;
    // Port or virtual endpoint: its client. Entity: its device. Device endpoint: its entity.
    // Thru connection: the endpoint it starts at.
    MidiObjectRef parent = 0;
    bool isVirtual = false;
    int generation = 0;  // devices: of the backend that added them
    std::string name;  // clients and ports; devices, entities and endpoints keep theirs in props
    MidiNotifyProc notify = nullptr;  // clients
    void* notifyRefCon = nullptr;
    MidiReadProc read = nullptr;  // input ports, virtual destinations
    void* readRefCon = nullptr;
    std::vector<std::pair<MidiEndpointRef, void*>> connections;  // input ports: sources
    std::vector<MidiPortRef> listeners;  // sources: connected input ports, in connection order
    std::vector<MidiObjectRef> children;  // clients, devices, entities
    MidiObjectInfo props;                 // devices, entities, endpoints
    MidiEndpointRef thruTo = 0;           // thru connections: where they end
    std::uint32_t thruFilters = 0;        // thru connections: MidiThruFilter bits
};

bool hasProperties(Kind kind) {
    return kind == Kind::Device || kind == Kind::Entity || kind == Kind::Source ||
           kind == Kind::Destination;
}

bool isEndpoint(Kind kind) { return kind == Kind::Source || kind == Kind::Destination; }

std::optional<std::string>* stringField(MidiObjectInfo& info, MidiProperty property) {
    switch (property) {
    case MidiProperty::Name: return &info.name;
    case MidiProperty::DisplayName: return &info.displayName;
    case MidiProperty::Model: return &info.model;
    case MidiProperty::Manufacturer: return &info.manufacturer;
    default: return nullptr;
    }
}

std::optional<std::int32_t>* integerField(MidiObjectInfo& info, MidiProperty property) {
    switch (property) {
    case MidiProperty::UniqueId: return &info.uniqueId;
    case MidiProperty::MaxSysExSpeed: return &info.maxSysExSpeed;
    default: return nullptr;
    }
}

bool inherited(MidiProperty property) {
    return property == MidiProperty::Model || property == MidiProperty::Manufacturer ||
           property == MidiProperty::MaxSysExSpeed;
}

// One thing for the receive thread to do. Entries are reused, so their byte buffers keep their
// capacity and a steady stream of messages allocates nothing.
struct Delivery {
    enum Type { FromSource, ToDestination, Notify } type = FromSource;
    MidiObjectRef target = 0;  // the source, the virtual destination or the client
    MidiNotification notification{};
    std::vector<std::uint8_t> bytes;  // the packet list
};

struct Batch {
    std::vector<Delivery> items;
    std::size_t count = 0;
    Delivery& push() {
        if (count == items.size())
            items.emplace_back();
        return items[count++];
    }
};

struct Failure {
    int remaining = 0;  // -1: until cleared
    MidiStatus status = 0;
};

constexpr int FailStepCount = static_cast<int>(MidiFailStep::HostTimebase) + 1;

MidiStatus usualFailure(MidiFailStep step) {
    switch (step) {
    case MidiFailStep::ClientCreate:
    case MidiFailStep::HostTimebase: return kMidiServerStartErr;
    case MidiFailStep::SetUniqueId: return kMidiIdNotUnique;
    default: return kMidiMessageSendErr;
    }
}

// Backend calls collected under the lock and made after it.
struct BackendCall {
    enum Type { SourceDisconnected, EndpointDisposed, ThruChanged } type;
    MidiEndpointRef endpoint;
};

// The list without the single-byte real-time messages the filters drop: `list` itself when
// nothing is dropped, a copy in `buffer` otherwise, null when nothing is left.
const MidiPacketList* filteredList(const MidiPacketList* list, std::uint32_t filters,
                                   std::vector<std::uint8_t>& buffer) {
    auto dropped = [filters](const MidiPacket* p) {
        return p->length == 1 && (((filters & kMidiThruDropTimingClock) && p->data[0] == 0xF8) ||
                                  ((filters & kMidiThruDropActiveSensing) && p->data[0] == 0xFE));
    };
    const MidiPacket* packet = &list->packet[0];
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < list->numPackets; ++i, packet = midiPacketNext(packet))
        kept += dropped(packet) ? 0 : 1;
    if (kept == list->numPackets)
        return list;
    if (kept == 0)
        return nullptr;
    buffer.resize(packetListSize(list));
    auto* copy = reinterpret_cast<MidiPacketList*>(buffer.data());
    MidiPacket* at = midiPacketListInit(copy);
    packet = &list->packet[0];
    for (std::uint32_t i = 0; i < list->numPackets; ++i, packet = midiPacketNext(packet)) {
        if (!dropped(packet))
            at = midiPacketListAdd(copy, buffer.size(), at, packet->timeStamp, packet->length,
                                   reinterpret_cast<const std::uint8_t*>(packet) + kMidiPacketHeaderSize);
    }
    return copy;
}

// The service. Immortal: made on first use and never destroyed, so that procedures and
// static destructors running late in the process still find it.
// Threading: m_mutex guards every field below it; procedures are called without it. m_order
// is taken before m_mutex by every operation that tells the backend of a change, so the
// backend hears of changes in the order they happened; nothing waits for the receive thread
// while holding m_order. Only the receive thread touches m_working and m_targets.
// Backends reach it through a host of their own (HostProxy), which names their generation:
// the devices a backend adds carry it, and a backend that is neither in use nor starting can
// no longer add devices or deliver bytes.
class Service final {
public:
    Service();

    // ---- Host, for the backend of one generation ----
    MidiStatus addDevice(int generation, const MidiDeviceInfo& device, MidiAddedDevice* added);
    MidiStatus removeDevice(int generation, MidiDeviceRef device);
    MidiStatus deviceSourceReceived(int generation, MidiEndpointRef source,
                                    const MidiPacketList* list, bool forwarded);
    MidiStatus virtualDestinationReceived(int generation, MidiEndpointRef destination,
                                          const MidiPacketList* list, bool forwarded);
    void setupChanged(int generation);

    // ---- Service calls ----
    MidiStatus clientCreate(const char* name, MidiNotifyProc notify, void* refCon,
                            MidiClientRef* client);
    MidiStatus clientDispose(MidiClientRef client);
    int endpointCount(bool sources);
    MidiEndpointRef endpointAt(bool sources, int index);
    MidiStatus endpointEntity(MidiEndpointRef endpoint, MidiEntityRef* entity);
    MidiStatus entityDevice(MidiEntityRef entity, MidiDeviceRef* device);
    MidiStatus getString(MidiObjectRef object, MidiProperty property, std::string* value);
    MidiStatus getInteger(MidiObjectRef object, MidiProperty property, std::int32_t* value);
    MidiStatus setString(MidiObjectRef object, MidiProperty property, const std::string& value);
    MidiStatus setInteger(MidiObjectRef object, MidiProperty property, std::int32_t value);
    MidiStatus portCreate(MidiClientRef client, const char* name, MidiReadProc read,
                          void* refCon, MidiPortRef* port);
    MidiStatus connect(MidiPortRef port, MidiEndpointRef source, void* connRefCon);
    MidiStatus disconnect(MidiPortRef port, MidiEndpointRef source);
    MidiStatus portDispose(MidiPortRef port);
    MidiStatus send(MidiPortRef port, MidiEndpointRef destination, const MidiPacketList* list);
    MidiStatus endpointCreate(MidiClientRef client, const char* name, MidiReadProc read,
                              void* refCon, MidiEndpointRef* endpoint);
    MidiStatus endpointDispose(MidiEndpointRef endpoint);
    MidiStatus received(MidiEndpointRef source, const MidiPacketList* list);
    MidiStatus thruCreate(MidiEndpointRef from, MidiEndpointRef to, std::uint32_t filters,
                          MidiThruConnectionRef* connection);
    MidiStatus thruDispose(MidiThruConnectionRef connection);
    MidiStatus useBackend(std::shared_ptr<MidiServiceBackend> backend);
    std::shared_ptr<MidiServiceBackend> backend();

    // ---- Test surface ----
    bool flush(unsigned limitMs);
    bool onReceiveThread() { return std::this_thread::get_id() == m_receiveThread.load(); }
    int liveClients(const char* name);
    void failNext(MidiFailStep step, int times, MidiStatus status);
    void clearFailures();
    MidiStatus takeFailure(MidiFailStep step) {
        std::lock_guard<std::mutex> hold(m_mutex);
        return takeFailureLocked(step);
    }

private:
    Object* find(MidiObjectRef ref) {
        auto it = m_objects.find(ref);
        return it == m_objects.end() ? nullptr : &it->second;
    }
    MidiObjectRef addObjectLocked(Object&& object) {
        // References are never reused; 0 stays "none" after a wrap.
        do {
            ++m_nextRef;
        } while (m_nextRef == 0 || m_objects.count(m_nextRef));
        m_objects.emplace(m_nextRef, std::move(object));
        return m_nextRef;
    }
    MidiStatus takeFailureLocked(MidiFailStep step);
    // Where an inherited property is looked up next: a device endpoint's entity, its device.
    Object* inheritedFrom(Object* at, MidiProperty property);
    bool uniqueIdTakenLocked(std::int32_t id, MidiObjectRef except);
    std::int32_t freshUniqueIdLocked();
    void enqueueLocked(Delivery::Type type, MidiObjectRef target, const MidiPacketList* list,
                       std::size_t size);
    void notifyClientsLocked(MidiNotificationId id, MidiObjectRef object, MidiObjectType type);
    void removePortLocked(MidiPortRef port, std::vector<BackendCall>& calls);
    void removeEndpointLocked(MidiEndpointRef endpoint, std::vector<BackendCall>& calls);
    void removeDeviceLocked(MidiDeviceRef device);
    // Removes the devices of one generation.
    void dropDevicesLocked(int generation);
    bool activeLocked(int generation) const {
        return generation == m_generation || generation == m_startingGeneration;
    }
    MidiServiceHost* newHostLocked(int generation);
    void callBackend(const std::shared_ptr<MidiServiceBackend>& backend,
                     const std::vector<BackendCall>& calls);
    std::vector<MidiThruConnectionInfo> thruListLocked();
    // Sends what came in at `from` along its thru connections; the backend's share only when
    // it has not forwarded it itself. Call without the lock.
    void forwardThru(MidiEndpointRef from, const MidiPacketList* list, bool forwarded);
    // Waits until no procedure of the object (or of the client's objects) runs.
    void waitUntilNotBusy(std::unique_lock<std::mutex>& lock, MidiObjectRef object,
                          MidiObjectRef client);

    void receiveLoop();
    void deliver(const Delivery& delivery);
    // Calls one procedure if its owner still wants it; the lock is not held during the call.
    void callPort(MidiPortRef port, MidiEndpointRef source, const MidiPacketList* list);
    void callDestination(MidiEndpointRef destination, const MidiPacketList* list);
    void callClient(MidiClientRef client, const MidiNotification& notification);
    void endCall();

    std::mutex m_order;
    std::mutex m_mutex;
    std::condition_variable m_work;     // the receive thread waits for deliveries
    std::condition_variable m_settled;  // a call ended, or the queue ran empty
    std::unordered_map<MidiObjectRef, Object> m_objects;
    std::vector<MidiClientRef> m_clients;
    std::vector<MidiEndpointRef> m_sources, m_destinations;
    std::vector<MidiDeviceRef> m_devices;
    MidiObjectRef m_nextRef = 0;
    // Ids the service hands out start high, away from the small ids tests give devices.
    std::int32_t m_nextUniqueId = 0x51000000;
    Batch m_pending;
    bool m_delivering = false;
    MidiObjectRef m_busyObject = 0;  // whose procedure runs now
    MidiObjectRef m_busyClient = 0;  // and its client
    Failure m_failures[FailStepCount];
    std::shared_ptr<MidiServiceBackend> m_backend;
    int m_generation = 0;          // of the backend in use
    int m_startingGeneration = 0;  // of a backend being started, 0 when none
    int m_lastGeneration = 0;
    std::vector<std::unique_ptr<MidiServiceHost>> m_hosts;  // kept: backends keep pointers
    std::vector<MidiThruConnectionRef> m_thru;  // in the order they were made
    std::atomic<int> m_thruCount{0};            // m_thru's size, read without the lock

    std::atomic<std::thread::id> m_receiveThread{};
    Batch m_working;
    std::vector<MidiPortRef> m_targets;
};

class HostProxy final : public MidiServiceHost {
public:
    HostProxy(Service& service, int generation) : m_service(service), m_generation(generation) {}
    MidiStatus addDevice(const MidiDeviceInfo& device, MidiAddedDevice* added) override {
        return m_service.addDevice(m_generation, device, added);
    }
    MidiStatus removeDevice(MidiDeviceRef device) override {
        return m_service.removeDevice(m_generation, device);
    }
    MidiStatus deviceSourceReceived(MidiEndpointRef source, const MidiPacketList* list,
                                    bool forwarded) override {
        return m_service.deviceSourceReceived(m_generation, source, list, forwarded);
    }
    MidiStatus virtualDestinationReceived(MidiEndpointRef destination, const MidiPacketList* list,
                                          bool forwarded) override {
        return m_service.virtualDestinationReceived(m_generation, destination, list, forwarded);
    }
    void setupChanged() override { m_service.setupChanged(m_generation); }

private:
    Service& m_service;
    const int m_generation;
};

Service::Service() {
    MidiServiceHost* host = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_generation = ++m_lastGeneration;
        host = newHostLocked(m_generation);
        m_backend = midiCreateBackendFromEnvironment();  // in-process unless QX_MIDI_BACKEND says
    }
    m_backend->start(host);
    std::thread([this] { receiveLoop(); }).detach();
}

MidiServiceHost* Service::newHostLocked(int generation) {
    m_hosts.push_back(std::make_unique<HostProxy>(*this, generation));
    return m_hosts.back().get();
}

Service& service() {
    static Service* instance = new Service();
    return *instance;
}

MidiStatus Service::takeFailureLocked(MidiFailStep step) {
    Failure& f = m_failures[static_cast<int>(step)];
    if (f.remaining == 0)
        return kMidiNoError;
    if (f.remaining > 0)
        --f.remaining;
    return f.status != 0 ? f.status : usualFailure(step);
}

void Service::failNext(MidiFailStep step, int times, MidiStatus status) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_failures[static_cast<int>(step)] = {times < 0 ? -1 : times, status};
}

void Service::clearFailures() {
    std::lock_guard<std::mutex> hold(m_mutex);
    for (Failure& f : m_failures)
        f = {};
}

bool Service::uniqueIdTakenLocked(std::int32_t id, MidiObjectRef except) {
    for (const auto& entry : m_objects) {
        if (entry.first != except && entry.second.props.uniqueId == id)
            return true;
    }
    return false;
}

std::int32_t Service::freshUniqueIdLocked() {
    while (m_nextUniqueId == 0 || uniqueIdTakenLocked(m_nextUniqueId, 0))
        ++m_nextUniqueId;
    return m_nextUniqueId++;
}

void Service::enqueueLocked(Delivery::Type type, MidiObjectRef target, const MidiPacketList* list,
                            std::size_t size) {
    Delivery& d = m_pending.push();
    d.type = type;
    d.target = target;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(list);
    d.bytes.assign(bytes, bytes + size);
    m_work.notify_one();
}

void Service::notifyClientsLocked(MidiNotificationId id, MidiObjectRef object,
                                  MidiObjectType type) {
    for (MidiClientRef client : m_clients) {
        Object* c = find(client);
        if (!c || !c->notify)
            continue;
        Delivery& d = m_pending.push();
        d.type = Delivery::Notify;
        d.target = client;
        d.notification = {id, object, type};
        d.bytes.clear();
    }
    m_work.notify_one();
}

void Service::callBackend(const std::shared_ptr<MidiServiceBackend>& backend,
                          const std::vector<BackendCall>& calls) {
    bool thruChanged = false;
    for (const BackendCall& call : calls) {
        if (call.type == BackendCall::SourceDisconnected)
            backend->deviceSourceConnected(call.endpoint, false);
        else if (call.type == BackendCall::EndpointDisposed)
            backend->virtualEndpointDisposed(call.endpoint);
        else
            thruChanged = true;
    }
    if (thruChanged) {
        std::vector<MidiThruConnectionInfo> list;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            list = thruListLocked();
        }
        backend->thruConnectionsChanged(list);
    }
}

std::vector<MidiThruConnectionInfo> Service::thruListLocked() {
    std::vector<MidiThruConnectionInfo> list;
    for (MidiThruConnectionRef ref : m_thru) {
        const Object* t = find(ref);
        list.push_back({t->parent, t->thruTo, t->thruFilters});
    }
    return list;
}

void Service::waitUntilNotBusy(std::unique_lock<std::mutex>& lock, MidiObjectRef object,
                               MidiObjectRef client) {
    // On the receive thread the only procedure running is the caller's own.
    if (onReceiveThread())
        return;
    m_settled.wait(lock, [&] {
        return (object == 0 || m_busyObject != object) && (client == 0 || m_busyClient != client);
    });
}

// ---- Clients ----

MidiStatus Service::clientCreate(const char* name, MidiNotifyProc notify, void* refCon,
                                 MidiClientRef* client) {
    if (!client)
        return kMidiInvalidParameter;
    *client = 0;
    std::lock_guard<std::mutex> hold(m_mutex);
    if (MidiStatus failed = takeFailureLocked(MidiFailStep::ClientCreate))
        return failed;
    Object o;
    o.kind = Kind::Client;
    o.name = name ? name : "";
    o.notify = notify;
    o.notifyRefCon = refCon;
    *client = addObjectLocked(std::move(o));
    m_clients.push_back(*client);
    return kMidiNoError;
}

MidiStatus Service::clientDispose(MidiClientRef client) {
    std::vector<BackendCall> calls;
    {
        std::lock_guard<std::mutex> order(m_order);
        std::shared_ptr<MidiServiceBackend> backend;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            Object* c = find(client);
            if (!c || c->kind != Kind::Client)
                return kMidiInvalidClient;
            const std::vector<MidiObjectRef> children = c->children;
            bool endpointsGone = false;
            for (MidiObjectRef child : children) {
                Object* o = find(child);
                if (!o)
                    continue;
                if (isEndpoint(o->kind)) {
                    removeEndpointLocked(child, calls);
                    endpointsGone = true;
                } else {
                    removePortLocked(child, calls);
                }
            }
            m_objects.erase(client);
            m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), client),
                            m_clients.end());
            if (endpointsGone)
                notifyClientsLocked(kMidiMsgSetupChanged, 0, kMidiObjectOther);
            backend = m_backend;
        }
        callBackend(backend, calls);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    waitUntilNotBusy(lock, 0, client);
    return kMidiNoError;
}

// ---- Enumeration and properties ----

int Service::endpointCount(bool sources) {
    std::lock_guard<std::mutex> hold(m_mutex);
    return static_cast<int>((sources ? m_sources : m_destinations).size());
}

MidiEndpointRef Service::endpointAt(bool sources, int index) {
    std::lock_guard<std::mutex> hold(m_mutex);
    const std::vector<MidiEndpointRef>& list = sources ? m_sources : m_destinations;
    if (index < 0 || static_cast<std::size_t>(index) >= list.size())
        return 0;
    return list[static_cast<std::size_t>(index)];
}

MidiStatus Service::endpointEntity(MidiEndpointRef endpoint, MidiEntityRef* entity) {
    if (!entity)
        return kMidiInvalidParameter;
    *entity = 0;
    std::lock_guard<std::mutex> hold(m_mutex);
    Object* e = find(endpoint);
    if (!e || !isEndpoint(e->kind))
        return kMidiUnknownEndpoint;
    if (e->isVirtual)
        return kMidiObjectNotFound;
    *entity = e->parent;
    return kMidiNoError;
}

MidiStatus Service::entityDevice(MidiEntityRef entity, MidiDeviceRef* device) {
    if (!device)
        return kMidiInvalidParameter;
    *device = 0;
    std::lock_guard<std::mutex> hold(m_mutex);
    Object* n = find(entity);
    if (!n || n->kind != Kind::Entity)
        return kMidiObjectNotFound;
    *device = n->parent;
    return kMidiNoError;
}

Object* Service::inheritedFrom(Object* at, MidiProperty property) {
    if (!inherited(property) || at->isVirtual)
        return nullptr;
    Object* up = find(at->parent);
    return up && (up->kind == Kind::Entity || up->kind == Kind::Device) ? up : nullptr;
}

MidiStatus Service::getString(MidiObjectRef object, MidiProperty property, std::string* value) {
    std::lock_guard<std::mutex> hold(m_mutex);
    Object* o = find(object);
    if (!o || !hasProperties(o->kind))
        return kMidiObjectNotFound;
    if (!stringField(o->props, property))
        return kMidiWrongPropertyType;
    for (Object* at = o; at; at = inheritedFrom(at, property)) {
        if (const auto& field = *stringField(at->props, property)) {
            *value = *field;
            return kMidiNoError;
        }
    }
    if (property == MidiProperty::DisplayName && isEndpoint(o->kind) && o->props.name) {
        *value = *o->props.name;
        return kMidiNoError;
    }
    return kMidiUnknownProperty;
}

MidiStatus Service::getInteger(MidiObjectRef object, MidiProperty property, std::int32_t* value) {
    std::lock_guard<std::mutex> hold(m_mutex);
    Object* o = find(object);
    if (!o || !hasProperties(o->kind))
        return kMidiObjectNotFound;
    if (!integerField(o->props, property))
        return kMidiWrongPropertyType;
    for (Object* at = o; at; at = inheritedFrom(at, property)) {
        if (const auto& field = *integerField(at->props, property)) {
            *value = *field;
            return kMidiNoError;
        }
    }
    return kMidiUnknownProperty;
}

MidiStatus Service::setString(MidiObjectRef object, MidiProperty property,
                              const std::string& value) {
    std::lock_guard<std::mutex> hold(m_mutex);
    Object* o = find(object);
    if (!o || !hasProperties(o->kind))
        return kMidiObjectNotFound;
    auto* field = stringField(o->props, property);
    if (!field)
        return kMidiWrongPropertyType;
    *field = value;
    return kMidiNoError;
}

MidiStatus Service::setInteger(MidiObjectRef object, MidiProperty property, std::int32_t value) {
    std::lock_guard<std::mutex> hold(m_mutex);
    Object* o = find(object);
    if (!o || !hasProperties(o->kind))
        return kMidiObjectNotFound;
    auto* field = integerField(o->props, property);
    if (!field)
        return kMidiWrongPropertyType;
    if (property == MidiProperty::UniqueId) {
        if (MidiStatus failed = takeFailureLocked(MidiFailStep::SetUniqueId))
            return failed;
        if (uniqueIdTakenLocked(value, object))
            return kMidiIdNotUnique;
    }
    *field = value;
    return kMidiNoError;
}

// ---- Ports ----

MidiStatus Service::portCreate(MidiClientRef client, const char* name, MidiReadProc read,
                               void* refCon, MidiPortRef* port) {
    if (!port)
        return kMidiInvalidParameter;
    *port = 0;
    const bool input = read != nullptr;
    std::lock_guard<std::mutex> order(m_order);  // keeps a backend change out
    std::lock_guard<std::mutex> hold(m_mutex);
    if (MidiStatus failed = takeFailureLocked(input ? MidiFailStep::InputPortCreate
                                                    : MidiFailStep::OutputPortCreate))
        return failed;
    Object* c = find(client);
    if (!c || c->kind != Kind::Client)
        return kMidiInvalidClient;
    Object o;
    o.kind = input ? Kind::InputPort : Kind::OutputPort;
    o.parent = client;
    o.name = name ? name : "";
    o.read = read;
    o.readRefCon = refCon;
    *port = addObjectLocked(std::move(o));
    find(client)->children.push_back(*port);
    return kMidiNoError;
}

MidiStatus Service::connect(MidiPortRef port, MidiEndpointRef source, void* connRefCon) {
    std::lock_guard<std::mutex> order(m_order);
    std::shared_ptr<MidiServiceBackend> backend;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (MidiStatus failed = takeFailureLocked(MidiFailStep::ConnectSource))
            return failed;
        Object* p = find(port);
        if (!p || p->kind != Kind::InputPort)
            return kMidiInvalidPort;
        Object* s = find(source);
        if (!s || !isEndpoint(s->kind))
            return kMidiUnknownEndpoint;
        if (s->kind != Kind::Source)
            return kMidiWrongEndpointType;
        for (auto& connection : p->connections) {
            if (connection.first == source) {
                connection.second = connRefCon;
                return kMidiNoError;
            }
        }
        p->connections.emplace_back(source, connRefCon);
        s->listeners.push_back(port);
        if (s->isVirtual || s->listeners.size() != 1)
            return kMidiNoError;
        backend = m_backend;
    }
    backend->deviceSourceConnected(source, true);
    return kMidiNoError;
}

MidiStatus Service::disconnect(MidiPortRef port, MidiEndpointRef source) {
    std::lock_guard<std::mutex> order(m_order);
    std::shared_ptr<MidiServiceBackend> backend;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        Object* p = find(port);
        if (!p || p->kind != Kind::InputPort)
            return kMidiInvalidPort;
        auto it = std::find_if(p->connections.begin(), p->connections.end(),
                               [source](const auto& c) { return c.first == source; });
        if (it == p->connections.end())
            return kMidiNoConnection;
        p->connections.erase(it);
        Object* s = find(source);
        s->listeners.erase(std::remove(s->listeners.begin(), s->listeners.end(), port),
                           s->listeners.end());
        if (s->isVirtual || !s->listeners.empty())
            return kMidiNoError;
        backend = m_backend;
    }
    // The read procedure may still be running: a delivery already under way finishes; later
    // ones see the connection gone.
    backend->deviceSourceConnected(source, false);
    return kMidiNoError;
}

void Service::removePortLocked(MidiPortRef port, std::vector<BackendCall>& calls) {
    Object* p = find(port);
    for (const auto& connection : p->connections) {
        Object* s = find(connection.first);
        s->listeners.erase(std::remove(s->listeners.begin(), s->listeners.end(), port),
                           s->listeners.end());
        if (!s->isVirtual && s->listeners.empty())
            calls.push_back({BackendCall::SourceDisconnected, connection.first});
    }
    if (Object* c = find(p->parent)) {
        c->children.erase(std::remove(c->children.begin(), c->children.end(), port),
                          c->children.end());
    }
    m_objects.erase(port);
}

MidiStatus Service::portDispose(MidiPortRef port) {
    {
        std::lock_guard<std::mutex> order(m_order);
        std::vector<BackendCall> calls;
        std::shared_ptr<MidiServiceBackend> backend;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            Object* p = find(port);
            if (!p || (p->kind != Kind::InputPort && p->kind != Kind::OutputPort))
                return kMidiInvalidPort;
            removePortLocked(port, calls);
            backend = m_backend;
        }
        callBackend(backend, calls);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    waitUntilNotBusy(lock, port, 0);
    return kMidiNoError;
}

// Hot path: one short lock and a copy into a reused buffer; nothing is allocated once the
// queue's buffers have grown to the traffic.
MidiStatus Service::send(MidiPortRef port, MidiEndpointRef destination,
                         const MidiPacketList* list) {
    if (!list)
        return kMidiInvalidParameter;
    const std::size_t size = packetListSize(list);
    std::shared_ptr<MidiServiceBackend> backend;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (MidiStatus failed = takeFailureLocked(MidiFailStep::Send))
            return failed;
        Object* p = find(port);
        if (!p || p->kind != Kind::OutputPort)
            return kMidiInvalidPort;
        Object* d = find(destination);
        if (!d || !isEndpoint(d->kind))
            return kMidiUnknownEndpoint;
        if (d->kind != Kind::Destination)
            return kMidiWrongEndpointType;
        if (!d->isVirtual) {
            backend = m_backend;
        } else if (list->numPackets > 0) {
            enqueueLocked(Delivery::ToDestination, destination, list, size);
        }
    }
    if (!backend) {
        if (list->numPackets > 0)
            forwardThru(destination, list, false);
        return kMidiNoError;
    }
    return backend->sendToDevice(destination, list);
}

// ---- Virtual endpoints ----

MidiStatus Service::endpointCreate(MidiClientRef client, const char* name, MidiReadProc read,
                                   void* refCon, MidiEndpointRef* endpoint) {
    if (!endpoint)
        return kMidiInvalidParameter;
    *endpoint = 0;
    const bool source = read == nullptr;
    const std::string text = name ? name : "";
    std::lock_guard<std::mutex> order(m_order);
    MidiObjectRef ref = 0;
    std::shared_ptr<MidiServiceBackend> backend;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (MidiStatus failed = takeFailureLocked(source ? MidiFailStep::SourceCreate
                                                         : MidiFailStep::DestinationCreate))
            return failed;
        Object* c = find(client);
        if (!c || c->kind != Kind::Client)
            return kMidiInvalidClient;
        // Made now but listed only once the backend has taken it: nobody else knows the
        // reference before that.
        Object o;
        o.kind = source ? Kind::Source : Kind::Destination;
        o.parent = client;
        o.isVirtual = true;
        o.read = read;
        o.readRefCon = refCon;
        o.props.name = text;
        o.props.uniqueId = freshUniqueIdLocked();
        ref = addObjectLocked(std::move(o));
        backend = m_backend;
    }
    const MidiStatus status = backend->virtualEndpointCreated(ref, source, text);
    std::lock_guard<std::mutex> hold(m_mutex);
    if (status != kMidiNoError) {
        m_objects.erase(ref);
        return status;
    }
    // The client is still there: disposing it needs m_order, which this call holds.
    find(client)->children.push_back(ref);
    (source ? m_sources : m_destinations).push_back(ref);
    notifyClientsLocked(kMidiMsgObjectAdded, ref,
                        source ? kMidiObjectSource : kMidiObjectDestination);
    notifyClientsLocked(kMidiMsgSetupChanged, 0, kMidiObjectOther);
    *endpoint = ref;
    return kMidiNoError;
}

void Service::removeEndpointLocked(MidiEndpointRef endpoint, std::vector<BackendCall>& calls) {
    Object* e = find(endpoint);
    const bool source = e->kind == Kind::Source;
    for (MidiPortRef port : e->listeners) {
        Object* p = find(port);
        p->connections.erase(std::remove_if(p->connections.begin(), p->connections.end(),
                                            [endpoint](const auto& c) {
                                                return c.first == endpoint;
                                            }),
                             p->connections.end());
    }
    std::vector<MidiEndpointRef>& list = source ? m_sources : m_destinations;
    list.erase(std::remove(list.begin(), list.end(), endpoint), list.end());
    if (Object* owner = find(e->parent)) {
        owner->children.erase(std::remove(owner->children.begin(), owner->children.end(), endpoint),
                              owner->children.end());
    }
    if (e->isVirtual)
        calls.push_back({BackendCall::EndpointDisposed, endpoint});
    // Thru connections go with either end. A backend hears of it with the disposal of a
    // virtual endpoint; it forgets those of a device it removes by itself.
    const std::size_t thruBefore = m_thru.size();
    m_thru.erase(std::remove_if(m_thru.begin(), m_thru.end(),
                                [&](MidiThruConnectionRef ref) {
                                    const Object* t = find(ref);
                                    if (t->parent != endpoint && t->thruTo != endpoint)
                                        return false;
                                    m_objects.erase(ref);
                                    return true;
                                }),
                 m_thru.end());
    m_thruCount.store(static_cast<int>(m_thru.size()));
    if (m_thru.size() != thruBefore && e->isVirtual)
        calls.push_back({BackendCall::ThruChanged, endpoint});
    m_objects.erase(endpoint);
    notifyClientsLocked(kMidiMsgObjectRemoved, endpoint,
                        source ? kMidiObjectSource : kMidiObjectDestination);
}

MidiStatus Service::endpointDispose(MidiEndpointRef endpoint) {
    {
        std::lock_guard<std::mutex> order(m_order);
        std::vector<BackendCall> calls;
        std::shared_ptr<MidiServiceBackend> backend;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            Object* e = find(endpoint);
            if (!e || !isEndpoint(e->kind) || !e->isVirtual)
                return kMidiUnknownEndpoint;
            removeEndpointLocked(endpoint, calls);
            notifyClientsLocked(kMidiMsgSetupChanged, 0, kMidiObjectOther);
            backend = m_backend;
        }
        callBackend(backend, calls);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    waitUntilNotBusy(lock, endpoint, 0);
    return kMidiNoError;
}

// Hot path, as send.
MidiStatus Service::received(MidiEndpointRef source, const MidiPacketList* list) {
    if (!list)
        return kMidiInvalidParameter;
    const std::size_t size = packetListSize(list);
    std::shared_ptr<MidiServiceBackend> backend;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (MidiStatus failed = takeFailureLocked(MidiFailStep::Received))
            return failed;
        Object* s = find(source);
        if (!s || !isEndpoint(s->kind) || !s->isVirtual)
            return kMidiUnknownEndpoint;
        if (s->kind != Kind::Source)
            return kMidiWrongEndpointType;
        if (list->numPackets == 0)
            return kMidiNoError;
        if (!s->listeners.empty())
            enqueueLocked(Delivery::FromSource, source, list, size);
        backend = m_backend;
    }
    backend->virtualSourceReceived(source, list);
    return kMidiNoError;
}

// ---- Thru connections ----

MidiStatus Service::thruCreate(MidiEndpointRef from, MidiEndpointRef to, std::uint32_t filters,
                               MidiThruConnectionRef* connection) {
    if (!connection)
        return kMidiInvalidParameter;
    *connection = 0;
    std::lock_guard<std::mutex> order(m_order);
    std::shared_ptr<MidiServiceBackend> backend;
    std::vector<MidiThruConnectionInfo> list;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        const Object* f = find(from);
        const Object* t = find(to);
        if (!f || !isEndpoint(f->kind) || !t || !isEndpoint(t->kind))
            return kMidiUnknownEndpoint;
        // Where bytes come in, and where they go out.
        if ((f->kind == Kind::Source) != !f->isVirtual || (t->kind == Kind::Destination) != !t->isVirtual)
            return kMidiWrongEndpointType;
        Object o;
        o.kind = Kind::Thru;
        o.parent = from;
        o.thruTo = to;
        o.thruFilters = filters;
        *connection = addObjectLocked(std::move(o));
        m_thru.push_back(*connection);
        m_thruCount.store(static_cast<int>(m_thru.size()));
        list = thruListLocked();
        backend = m_backend;
    }
    backend->thruConnectionsChanged(list);
    return kMidiNoError;
}

MidiStatus Service::thruDispose(MidiThruConnectionRef connection) {
    std::lock_guard<std::mutex> order(m_order);
    std::shared_ptr<MidiServiceBackend> backend;
    std::vector<MidiThruConnectionInfo> list;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        const Object* t = find(connection);
        if (!t || t->kind != Kind::Thru)
            return kMidiObjectNotFound;
        m_thru.erase(std::remove(m_thru.begin(), m_thru.end(), connection), m_thru.end());
        m_thruCount.store(static_cast<int>(m_thru.size()));
        m_objects.erase(connection);
        list = thruListLocked();
        backend = m_backend;
    }
    // A forward of the service already under way on another thread may still finish; the
    // backend's own forwarding has stopped when this returns.
    backend->thruConnectionsChanged(list);
    return kMidiNoError;
}

// ---- Host ----

MidiStatus Service::addDevice(int generation, const MidiDeviceInfo& device,
                              MidiAddedDevice* added) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (!activeLocked(generation))
        return kMidiNotPermitted;
    // Every given unique id must be free and differ from the others.
    std::vector<std::int32_t> ids;
    auto collect = [&ids](const MidiObjectInfo& info) {
        if (info.uniqueId)
            ids.push_back(*info.uniqueId);
    };
    collect(device.properties);
    for (const MidiEntityInfo& entity : device.entities) {
        collect(entity.properties);
        for (const MidiObjectInfo& e : entity.sources)
            collect(e);
        for (const MidiObjectInfo& e : entity.destinations)
            collect(e);
    }
    std::vector<std::int32_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        return kMidiIdNotUnique;
    for (std::int32_t id : ids) {
        if (uniqueIdTakenLocked(id, 0))
            return kMidiIdNotUnique;
    }

    MidiAddedDevice refs;
    Object d;
    d.kind = Kind::Device;
    d.generation = generation;
    d.props = device.properties;
    refs.device = addObjectLocked(std::move(d));
    for (const MidiEntityInfo& entity : device.entities) {
        Object n;
        n.kind = Kind::Entity;
        n.parent = refs.device;
        n.props = entity.properties;
        const MidiEntityRef entityRef = addObjectLocked(std::move(n));
        find(refs.device)->children.push_back(entityRef);
        refs.entities.push_back(entityRef);
        for (int side = 0; side < 2; ++side) {
            const bool source = side == 0;
            for (const MidiObjectInfo& info : source ? entity.sources : entity.destinations) {
                Object e;
                e.kind = source ? Kind::Source : Kind::Destination;
                e.parent = entityRef;
                e.props = info;
                const MidiEndpointRef ref = addObjectLocked(std::move(e));
                find(entityRef)->children.push_back(ref);
                (source ? m_sources : m_destinations).push_back(ref);
                (source ? refs.sources : refs.destinations).push_back(ref);
                notifyClientsLocked(kMidiMsgObjectAdded, ref,
                                    source ? kMidiObjectSource : kMidiObjectDestination);
            }
        }
    }
    m_devices.push_back(refs.device);
    notifyClientsLocked(kMidiMsgSetupChanged, 0, kMidiObjectOther);
    if (added)
        *added = std::move(refs);
    return kMidiNoError;
}

void Service::removeDeviceLocked(MidiDeviceRef device) {
    std::vector<BackendCall> none;  // device endpoints need no backend call
    const std::vector<MidiObjectRef> entities = find(device)->children;
    for (MidiEntityRef entity : entities) {
        const std::vector<MidiObjectRef> endpoints = find(entity)->children;
        for (MidiEndpointRef endpoint : endpoints)
            removeEndpointLocked(endpoint, none);
        m_objects.erase(entity);
    }
    m_objects.erase(device);
    m_devices.erase(std::remove(m_devices.begin(), m_devices.end(), device), m_devices.end());
}

void Service::dropDevicesLocked(int generation) {
    const std::vector<MidiDeviceRef> devices = m_devices;
    bool dropped = false;
    for (MidiDeviceRef device : devices) {
        if (find(device)->generation == generation) {
            removeDeviceLocked(device);
            dropped = true;
        }
    }
    if (dropped)
        notifyClientsLocked(kMidiMsgSetupChanged, 0, kMidiObjectOther);
}

MidiStatus Service::removeDevice(int generation, MidiDeviceRef device) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (!activeLocked(generation))
        return kMidiNotPermitted;
    Object* d = find(device);
    if (!d || d->kind != Kind::Device || d->generation != generation)
        return kMidiObjectNotFound;
    removeDeviceLocked(device);
    notifyClientsLocked(kMidiMsgSetupChanged, 0, kMidiObjectOther);
    return kMidiNoError;
}

MidiStatus Service::deviceSourceReceived(int generation, MidiEndpointRef source,
                                         const MidiPacketList* list, bool forwarded) {
    if (!list)
        return kMidiInvalidParameter;
    const std::size_t size = packetListSize(list);
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (!activeLocked(generation))
            return kMidiNotPermitted;
        Object* s = find(source);
        if (!s || s->kind != Kind::Source || s->isVirtual)
            return kMidiUnknownEndpoint;
        const Object* device = find(find(s->parent)->parent);
        if (device->generation != generation)
            return kMidiUnknownEndpoint;
        if (list->numPackets == 0)
            return kMidiNoError;
        if (!s->listeners.empty())
            enqueueLocked(Delivery::FromSource, source, list, size);
    }
    forwardThru(source, list, forwarded);
    return kMidiNoError;
}

MidiStatus Service::virtualDestinationReceived(int generation, MidiEndpointRef destination,
                                               const MidiPacketList* list, bool forwarded) {
    if (!list)
        return kMidiInvalidParameter;
    const std::size_t size = packetListSize(list);
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (generation != m_generation)
            return kMidiNotPermitted;
        Object* d = find(destination);
        if (!d || d->kind != Kind::Destination || !d->isVirtual)
            return kMidiUnknownEndpoint;
        if (list->numPackets == 0)
            return kMidiNoError;
        enqueueLocked(Delivery::ToDestination, destination, list, size);
    }
    forwardThru(destination, list, forwarded);
    return kMidiNoError;
}

// Hot path where thru connections exist: the targets are gathered under the lock into the
// calling thread's own buffers, which keep their capacity, and the backend is called after it.
void Service::forwardThru(MidiEndpointRef from, const MidiPacketList* list, bool forwarded) {
    if (m_thruCount.load(std::memory_order_relaxed) == 0)
        return;
    struct Target {
        MidiEndpointRef to;
        std::uint32_t filters;
        bool virtualSource;
    };
    thread_local std::vector<Target> targets;
    thread_local std::vector<std::uint8_t> buffer;
    targets.clear();
    std::shared_ptr<MidiServiceBackend> backend;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        for (MidiThruConnectionRef ref : m_thru) {
            const Object* t = find(ref);
            if (t->parent != from)
                continue;
            Object* to = find(t->thruTo);
            const bool virtualSource = to->isVirtual;
            targets.push_back({t->thruTo, t->thruFilters, virtualSource});
            // This process's own listeners of a virtual source hear it from the service, also
            // when the backend has sent it out already.
            if (virtualSource && !to->listeners.empty()) {
                if (const MidiPacketList* out = filteredList(list, t->thruFilters, buffer))
                    enqueueLocked(Delivery::FromSource, t->thruTo, out, packetListSize(out));
            }
        }
        backend = m_backend;
    }
    if (forwarded)
        return;
    for (const Target& target : targets) {
        const MidiPacketList* out = filteredList(list, target.filters, buffer);
        if (!out)
            continue;
        if (target.virtualSource)
            backend->virtualSourceReceived(target.to, out);
        else
            backend->sendToDevice(target.to, out);
    }
}

void Service::setupChanged(int generation) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (activeLocked(generation))
        notifyClientsLocked(kMidiMsgSetupChanged, 0, kMidiObjectOther);
}

// ---- Backends ----

MidiStatus Service::useBackend(std::shared_ptr<MidiServiceBackend> backend) {
    if (!backend)
        return kMidiInvalidParameter;
    std::lock_guard<std::mutex> order(m_order);
    std::shared_ptr<MidiServiceBackend> old;
    int oldGeneration = 0, generation = 0;
    MidiServiceHost* host = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        for (const auto& entry : m_objects) {
            const Kind kind = entry.second.kind;
            if (kind == Kind::InputPort || kind == Kind::OutputPort || entry.second.isVirtual)
                return kMidiNotPermitted;
        }
        old = m_backend;
        oldGeneration = m_generation;
        generation = m_startingGeneration = ++m_lastGeneration;
        host = newHostLocked(generation);
    }
    // The new backend starts while the old one still runs, so that a failure leaves the old
    // one and its devices as they were.
    const MidiStatus status = backend->start(host);
    std::vector<MidiThruConnectionInfo> thru;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_startingGeneration = 0;
        if (status != kMidiNoError) {
            dropDevicesLocked(generation);
            return status;
        }
        m_generation = generation;
        m_backend = backend;
        thru = thruListLocked();
    }
    // A backend starts with no connections.
    if (!thru.empty())
        backend->thruConnectionsChanged(thru);
    // The backend in use started again (after its server went away, say) keeps running, with
    // the devices of its new start.
    if (old != backend)
        old->stop();
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        dropDevicesLocked(oldGeneration);
        // Connections to and from the old backend's devices went with them.
        std::vector<MidiThruConnectionInfo> now = thruListLocked();
        if (now == thru)
            return kMidiNoError;
        thru = std::move(now);
    }
    backend->thruConnectionsChanged(thru);
    return kMidiNoError;
}

std::shared_ptr<MidiServiceBackend> Service::backend() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_backend;
}

// ---- The receive thread ----

void Service::receiveLoop() {
    m_receiveThread.store(std::this_thread::get_id());
    pthread_setname_np(pthread_self(), "MIDI Receive");
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_pending.count > 0; });
        std::swap(m_pending, m_working);
        m_delivering = true;
        lock.unlock();
        for (std::size_t i = 0; i < m_working.count; ++i)
            deliver(m_working.items[i]);
        lock.lock();
        m_working.count = 0;
        m_delivering = false;
        if (m_pending.count == 0)
            m_settled.notify_all();
    }
}

void Service::deliver(const Delivery& delivery) {
    const auto* list = reinterpret_cast<const MidiPacketList*>(delivery.bytes.data());
    switch (delivery.type) {
    case Delivery::FromSource: {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_targets.clear();
            if (Object* s = find(delivery.target))
                m_targets.assign(s->listeners.begin(), s->listeners.end());
        }
        for (MidiPortRef port : m_targets)
            callPort(port, delivery.target, list);
        break;
    }
    case Delivery::ToDestination:
        callDestination(delivery.target, list);
        break;
    case Delivery::Notify:
        callClient(delivery.target, delivery.notification);
        break;
    }
}

void Service::callPort(MidiPortRef port, MidiEndpointRef source, const MidiPacketList* list) {
    MidiReadProc read = nullptr;
    void* readRefCon = nullptr;
    void* connRefCon = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        Object* p = find(port);
        if (!p || p->kind != Kind::InputPort)
            return;
        auto it = std::find_if(p->connections.begin(), p->connections.end(),
                               [source](const auto& c) { return c.first == source; });
        if (it == p->connections.end())
            return;
        read = p->read;
        readRefCon = p->readRefCon;
        connRefCon = it->second;
        m_busyObject = port;
        m_busyClient = p->parent;
    }
    read(list, readRefCon, connRefCon);
    endCall();
}

void Service::callDestination(MidiEndpointRef destination, const MidiPacketList* list) {
    MidiReadProc read = nullptr;
    void* readRefCon = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        Object* d = find(destination);
        if (!d || d->kind != Kind::Destination || !d->read)
            return;
        read = d->read;
        readRefCon = d->readRefCon;
        m_busyObject = destination;
        m_busyClient = d->parent;
    }
    read(list, readRefCon, nullptr);
    endCall();
}

void Service::callClient(MidiClientRef client, const MidiNotification& notification) {
    MidiNotifyProc notify = nullptr;
    void* refCon = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        Object* c = find(client);
        if (!c || c->kind != Kind::Client || !c->notify)
            return;
        notify = c->notify;
        refCon = c->notifyRefCon;
        m_busyObject = client;
        m_busyClient = client;
    }
    notify(&notification, refCon);
    endCall();
}

void Service::endCall() {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_busyObject = 0;
        m_busyClient = 0;
    }
    m_settled.notify_all();
}

// ---- Test surface ----

bool Service::flush(unsigned limitMs) {
    if (onReceiveThread())
        return false;
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_settled.wait_for(lock, std::chrono::milliseconds(limitMs), [this] {
        return m_pending.count == 0 && !m_delivering && m_busyObject == 0;
    });
}

int Service::liveClients(const char* name) {
    std::lock_guard<std::mutex> hold(m_mutex);
    int count = 0;
    for (MidiClientRef client : m_clients) {
        if (!name || find(client)->name == name)
            ++count;
    }
    return count;
}

}  // namespace

// ---- The calls ----

MidiStatus midiHostTimebase(std::uint32_t* numerator, std::uint32_t* denominator) {
    if (!numerator || !denominator)
        return kMidiInvalidParameter;
    if (MidiStatus failed = service().takeFailure(MidiFailStep::HostTimebase))
        return failed;
    *numerator = 1;
    *denominator = 1;
    return kMidiNoError;
}

MidiStatus midiClientCreate(const char* name, MidiNotifyProc notify, void* refCon,
                            MidiClientRef* client) {
    return service().clientCreate(name, notify, refCon, client);
}

MidiStatus midiClientDispose(MidiClientRef client) { return service().clientDispose(client); }

int midiGetNumberOfSources() { return service().endpointCount(true); }
MidiEndpointRef midiGetSource(int index) { return service().endpointAt(true, index); }
int midiGetNumberOfDestinations() { return service().endpointCount(false); }
MidiEndpointRef midiGetDestination(int index) { return service().endpointAt(false, index); }

MidiStatus midiEndpointGetEntity(MidiEndpointRef endpoint, MidiEntityRef* entity) {
    return service().endpointEntity(endpoint, entity);
}

MidiStatus midiEntityGetDevice(MidiEntityRef entity, MidiDeviceRef* device) {
    return service().entityDevice(entity, device);
}

MidiStatus midiObjectGetStringProperty(MidiObjectRef object, MidiProperty property,
                                       const CFStr** value) {
    if (!value)
        return kMidiInvalidParameter;
    *value = nullptr;
    std::string text;
    const MidiStatus status = service().getString(object, property, &text);
    if (status != kMidiNoError)
        return status;
    *value = cfStrCreateWithUTF8(text.c_str());
    // Only well-formed UTF-8 makes a string object.
    return *value ? kMidiNoError : kMidiWrongPropertyType;
}

MidiStatus midiObjectGetIntegerProperty(MidiObjectRef object, MidiProperty property,
                                        std::int32_t* value) {
    if (!value)
        return kMidiInvalidParameter;
    return service().getInteger(object, property, value);
}

MidiStatus midiObjectSetStringProperty(MidiObjectRef object, MidiProperty property,
                                       const CFStr* value) {
    if (!value)
        return kMidiInvalidParameter;
    // Each UTF-16 unit takes at most three UTF-8 bytes.
    std::string text(static_cast<std::size_t>(cfStrLength(value)) * 3 + 1, '\0');
    if (!cfStrGetUTF8(value, &text[0], static_cast<int>(text.size())))
        return kMidiInvalidParameter;
    text.resize(std::strlen(text.c_str()));
    return service().setString(object, property, text);
}

MidiStatus midiObjectSetIntegerProperty(MidiObjectRef object, MidiProperty property,
                                        std::int32_t value) {
    return service().setInteger(object, property, value);
}

MidiStatus midiInputPortCreate(MidiClientRef client, const char* name, MidiReadProc readProc,
                               void* refCon, MidiPortRef* port) {
    if (!readProc) {
        if (port)
            *port = 0;
        return kMidiInvalidParameter;
    }
    return service().portCreate(client, name, readProc, refCon, port);
}

MidiStatus midiOutputPortCreate(MidiClientRef client, const char* name, MidiPortRef* port) {
    return service().portCreate(client, name, nullptr, nullptr, port);
}

MidiStatus midiPortConnectSource(MidiPortRef port, MidiEndpointRef source, void* connRefCon) {
    return service().connect(port, source, connRefCon);
}

MidiStatus midiPortDisconnectSource(MidiPortRef port, MidiEndpointRef source) {
    return service().disconnect(port, source);
}

MidiStatus midiPortDispose(MidiPortRef port) { return service().portDispose(port); }

MidiStatus midiSend(MidiPortRef port, MidiEndpointRef destination, const MidiPacketList* list) {
    return service().send(port, destination, list);
}

MidiStatus midiSourceCreate(MidiClientRef client, const char* name, MidiEndpointRef* source) {
    return service().endpointCreate(client, name, nullptr, nullptr, source);
}

MidiStatus midiDestinationCreate(MidiClientRef client, const char* name, MidiReadProc readProc,
                                 void* refCon, MidiEndpointRef* destination) {
    if (!readProc) {
        if (destination)
            *destination = 0;
        return kMidiInvalidParameter;
    }
    return service().endpointCreate(client, name, readProc, refCon, destination);
}

MidiStatus midiEndpointDispose(MidiEndpointRef endpoint) {
    return service().endpointDispose(endpoint);
}

MidiStatus midiReceived(MidiEndpointRef source, const MidiPacketList* list) {
    return service().received(source, list);
}

MidiStatus midiThruConnectionCreate(MidiEndpointRef from, MidiEndpointRef to, std::uint32_t filters,
                                    MidiThruConnectionRef* connection) {
    return service().thruCreate(from, to, filters, connection);
}

MidiStatus midiThruConnectionDispose(MidiThruConnectionRef connection) {
    return service().thruDispose(connection);
}

MidiStatus midiServiceUseBackend(std::shared_ptr<MidiServiceBackend> backend) {
    return service().useBackend(std::move(backend));
}

std::shared_ptr<MidiServiceBackend> midiServiceBackend() { return service().backend(); }

bool midiTestFlush(unsigned limitMs) { return service().flush(limitMs); }
bool midiTestIsReceiveThread() { return service().onReceiveThread(); }
int midiTestLiveClients(const char* name) { return service().liveClients(name); }

void midiTestFailNext(MidiFailStep step, int times, MidiStatus status) {
    service().failNext(step, times, status);
}

void midiTestClearFailures() { service().clearFailures(); }

}  // namespace qxplatform
