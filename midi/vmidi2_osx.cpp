#include "midi/vmidi2_osx.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "midi/MidiManager.h"
#include "midi/MidiPortMac.h"

using Vesk::VString;
using namespace qxplatform;

namespace vmidilib {

const char ManufacturerText[] = "Vesk";

std::atomic<std::int32_t> static_serial{0};

Manager vmidi;

namespace {

constexpr int MaxAppIdLength = 25;
constexpr std::int32_t MaxSysExSpeed = 0x400000;

// The port the calling thread is delivering to (the read procedure runs on one thread), so
// that a disconnect from inside its own callback does not wait for itself.
thread_local const Port* t_delivering = nullptr;

bool isDroppedAppIdByte(unsigned char c)
{
    if (c < 0x21 || c >= 0x80)
        return true;
    return std::strchr("\"'*/:<>?\\", c) != nullptr;
}

VMIDI_HANDLE_TYPE* handleOf(Port* port)
{
    return reinterpret_cast<VMIDI_HANDLE_TYPE*>(port);
}

void clearFactoryCaches()
{
    // Never creates the MIDI manager: the library also works before (and after) it.
    if (Tr::MidiManager::IsInstanceAllocated())
        Tr::MidiManager::instance()->ClearFactoryCaches();
}

bool sameApp(const PortEntry& entry, const VString& appId)
{
    return appId.isEmpty() || entry.port->appId.equals(appId);
}

} // namespace

VString normalizeAppID(const char* appId)
{
    VString result;
    if (!appId)
        return result;
    int kept = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(appId); *p && kept < MaxAppIdLength; ++p) {
        if (isDroppedAppIdByte(*p))
            continue;
        result += static_cast<char>(*p);
        ++kept;
    }
    return result;
}

VString removeCommonPrefixes(const VString& name)
{
    if (name.startsWith("From "))
        return name.substr(5);
    if (name.startsWith("To "))
        return name.substr(3);
    return name;
}

bool SetMidiStringProperty(MidiObjectRef object, MidiProperty property, const VString& text)
{
    const CFStr* value = cfStrCreateWithUTF8(text.c_str());
    if (!value)
        return false;
    const MidiStatus status = midiObjectSetStringProperty(object, property, value);
    cfStrRelease(value);
    return status == kMidiNoError;
}

// ---- Port ----

Port::Port(Manager* owner, std::int32_t serial, const VString& app, const VString& input,
           const VString& output)
    : manager(owner), id(serial), uniqueName(app + VString::format("%04d", serial)), appId(app),
      inputName(input), outputName(output)
{
}

Port::~Port() = default;

std::int32_t Port::uniqueIdFor(const VString& appId, const VString& name, bool source)
{
    VString text(ManufacturerText);
    text += appId;
    text += ":";
    text += name;
    text += source ? "in" : "out";
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(text.c_str()), static_cast<uInt>(text.length()));
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(crc));
}

void Port::setEndpointProperties(MidiEndpointRef endpoint, const VString& name, bool)
{
    SetMidiStringProperty(endpoint, MidiProperty::Model, name);
    if (ManufacturerText[0])
        SetMidiStringProperty(endpoint, MidiProperty::Manufacturer, VString(ManufacturerText));
}

MidiStatus Port::initInputPort(const VString& name)
{
    const VString endpointName = name.isEmpty() ? inputName : name;
    MidiEndpointRef endpoint = 0;
    MidiStatus status = midiSourceCreate(manager->getClient(), endpointName.c_str(), &endpoint);
    if (status != kMidiNoError)
        return status;
    source.store(endpoint);
    setEndpointProperties(endpoint, endpointName, true);
    // Other programs find the port again by this id; one the service refuses fails the port.
    status = midiObjectSetIntegerProperty(endpoint, MidiProperty::UniqueId,
                                          uniqueIdFor(appId, endpointName, true));
    midiObjectSetIntegerProperty(endpoint, MidiProperty::MaxSysExSpeed, MaxSysExSpeed);
    return status;
}

MidiStatus Port::initOutputPort(const VString& name)
{
    const VString endpointName = name.isEmpty() ? outputName : name;
    MidiEndpointRef endpoint = 0;
    const MidiStatus status = midiDestinationCreate(manager->getClient(), endpointName.c_str(),
                                                    port_read_proc, this, &endpoint);
    if (status != kMidiNoError)
        return status;
    destination.store(endpoint);
    setEndpointProperties(endpoint, endpointName, false);
    // A refused id leaves the destination with the one the service gave it, which is unique.
    midiObjectSetIntegerProperty(endpoint, MidiProperty::UniqueId,
                                 uniqueIdFor(appId, endpointName, false));
    midiObjectSetIntegerProperty(endpoint, MidiProperty::MaxSysExSpeed, MaxSysExSpeed);
    return status;
}

void Port::disposeEndpoints()
{
    if (MidiEndpointRef endpoint = source.exchange(0))
        midiEndpointDispose(endpoint);
    // Once this returns the read procedure is not called for the port again.
    if (MidiEndpointRef endpoint = destination.exchange(0))
        midiEndpointDispose(endpoint);
}

void Port::packetReceived(const MidiPacket* packet)
{
    if (!packet || packet->length == 0)
        return;
    Manager::Reader list(manager->ports());
    const PortEntry* entry = Manager::findEntry(*list, this);
    if (entry && entry->callback)
        entry->callback(handleOf(this), const_cast<unsigned char*>(packet->data), packet->length,
                        entry->userData);
}

// Hot path: runs on the service's receive thread for every packet list; no lock, no
// allocation. The port is valid on entry (the service calls no procedure of a disposed
// destination, and a port stays listed until its endpoints are disposed); the outer reader
// keeps it alive for the rest of the call when a callback removes it.
void port_read_proc(const MidiPacketList* list, void* refCon, void*)
{
    Port* port = static_cast<Port*>(refCon);
    port->deliveries.fetch_add(1);
    const Port* outerDelivery = t_delivering;
    t_delivering = port;
    {
        Manager::Reader outer(port->manager->ports());
        if (Manager::findEntry(*outer, port)) {
            const MidiPacket* packet = &list->packet[0];
            for (std::uint32_t i = 0; i < list->numPackets; ++i) {
                if (packet->length != 0) {
                    // The state as it is now: a disconnect from an earlier callback stops the
                    // walk at once.
                    Manager::Reader now(port->manager->ports());
                    const PortEntry* entry = Manager::findEntry(*now, port);
                    if (!entry || !entry->receiving || !entry->callback)
                        break;
                    // What the callback sends in answer is stamped with the packet's arrival.
                    const Tr::MIDIArrivalScope arrival(packet->timeStamp);
                    entry->callback(handleOf(port), const_cast<unsigned char*>(packet->data),
                                    packet->length, entry->userData);
                }
                packet = midiPacketNext(packet);
            }
        }
        port->deliveries.fetch_sub(1);
    }
    t_delivering = outerDelivery;
}

// ---- Manager ----

Manager::~Manager()
{
    Reader list(m_ports);
    for (int i = 0; i < list->getCount(); ++i)
        (*list)[i].port->disposeEndpoints();
}

const PortEntry* Manager::getEntry(const PortList& list, const VString& appId, int index)
{
    if (index < 0)
        return nullptr;
    for (int i = 0; i < list.getCount(); ++i) {
        if (!sameApp(list[i], appId))
            continue;
        if (index-- == 0)
            return &list[i];
    }
    return nullptr;
}

const PortEntry* Manager::findEntry(const PortList& list, const void* port)
{
    if (!port)
        return nullptr;
    for (int i = 0; i < list.getCount(); ++i) {
        if (list[i].port.get() == port)
            return &list[i];
    }
    return nullptr;
}

Port* Manager::getPort(const char* appId, int index) const
{
    Reader list(m_ports);
    const PortEntry* entry = getEntry(*list, normalizeAppID(appId), index);
    return entry ? entry->port.get() : nullptr;
}

std::shared_ptr<Port> Manager::addPort(const VString& appId, const VString& inputName,
                                       const VString& outputName, int* index, bool* alreadyExists)
{
    *alreadyExists = false;
    std::shared_ptr<Port> port;
    // The name check and the append are one edit, so two threads cannot add the same name.
    m_ports.edit([&](PortList& list) {
        int count = 0;
        for (int i = 0; i < list.getCount(); ++i) {
            const Port& other = *list[i].port;
            if (!other.appId.equals(appId))
                continue;
            if ((other.inputName.isNotEmpty() && other.inputName.equalsIgnoreCase(inputName)) ||
                (other.outputName.isNotEmpty() && other.outputName.equalsIgnoreCase(outputName))) {
                *alreadyExists = true;
                return false;
            }
            ++count;
        }
        port = std::make_shared<Port>(this, static_serial.fetch_add(1) + 1, appId, inputName,
                                      outputName);
        PortEntry entry;
        entry.port = port;
        list.add(entry);
        *index = count;
        return true;
    });
    if (port)
        portsChanged();
    return port;
}

bool Manager::removePort(Port* port)
{
    {
        // The reader keeps the port alive while its endpoints go. They go before the port
        // leaves the list: a port of the same names added meanwhile then cannot meet the old
        // endpoints' unique ids.
        Reader list(m_ports);
        if (!findEntry(*list, port))
            return false;
        port->disposeEndpoints();
    }
    const bool removed = m_ports.edit([&](PortList& list) {
        for (int i = 0; i < list.getCount(); ++i) {
            if (list[i].port.get() == port) {
                list.remove(i, 1);
                return true;
            }
        }
        return false;
    });
    if (removed) {
        // An add still under way may have made an endpoint since the disposal above.
        port->disposeEndpoints();
        portsChanged();
    }
    return removed;
}

int Manager::removePorts(const VString& appId)
{
    // References, not addresses: once the reader is gone another thread may remove and free a
    // port found here, and a new port (of any app id) may be made at its address. Compared by
    // address, that port would leave the list with its endpoints still published.
    std::vector<std::shared_ptr<Port>> doomed;
    {
        Reader list(m_ports);
        for (int i = 0; i < list->getCount(); ++i) {
            if (sameApp((*list)[i], appId)) {
                (*list)[i].port->disposeEndpoints();
                doomed.push_back((*list)[i].port);
            }
        }
    }
    int removed = 0;
    m_ports.edit([&](PortList& list) {
        for (int i = 0; i < list.getCount();) {
            if (std::find(doomed.begin(), doomed.end(), list[i].port) != doomed.end()) {
                list.remove(i, 1);
                ++removed;
            } else {
                ++i;
            }
        }
        return removed > 0;
    });
    if (removed > 0) {
        // An add still under way may have made an endpoint since the disposal above.
        for (const std::shared_ptr<Port>& port : doomed)
            port->disposeEndpoints();
        portsChanged();
    }
    return removed;
}

void Manager::waitForDeliveries(Port* port)
{
    const int own = t_delivering == port ? 1 : 0;
    for (int round = 0; port->deliveries.load() > own; ++round) {
        if (round < 64)
            std::this_thread::yield();
        else
            Vesk::sleepMillis(1);
    }
}

int Manager::initMidiDevice()
{
    if (m_client.load() != 0)
        return kMidiNoError;
    const MidiClientRef client = Tr::MidiManager::getSharedMIDIClientRef();
    if (client == 0)
        return kMidiNoCurrentSetup;
    m_client.store(client);
    return kMidiNoError;
}

void Manager::portsChanged()
{
    clearFactoryCaches();
}

} // namespace vmidilib

// ---- The flat interface ----

using vmidilib::Manager;
using vmidilib::Port;
using vmidilib::PortEntry;
using vmidilib::vmidi;

namespace {

// Room for the list header and one short packet; longer messages add their own length.
constexpr int ShortListSize = 272;
// Longer messages up to this size are built on the stack; beyond it in a per-thread buffer
// that is kept and reused, so a stream of large SysEx allocates only while the buffer grows.
constexpr int StackListSize = 4096 + ShortListSize;

void copyCut(char* field, int fieldSize, int maxBytes, const VString& text)
{
    std::memset(field, 0, static_cast<size_t>(fieldSize));
    const int length = std::min(text.length(), maxBytes);
    std::memcpy(field, text.c_str(), static_cast<size_t>(length));
}

struct ErrorText {
    int code;
    const char* text;
};

const ErrorText g_errorTexts[] = {
    {0, "OK"},
    {1, "invalid parameter"},
    {2, "already exists"},
    {3, "port does not exist"},
    {4, "still connected"},
    {5, "invalid handle"},
    {6, "not open for output"},
    {7, "not open for input"},
    {8, "not enough system resources"},
    {9, "unknown IO error"},
    {10, "no more data"},
    {11, "already connected"},
    {12, "not connected"},
    {13, "error connecting to virtual MIDI bus"},
    {14, "error installing virtual MIDI bus"},
    {15, "error removing virtual MIDI bus"},
    {16, "internal error connecting to virtual MIDI port: input buffer too small"},
    {18, "virtual MIDI driver version mismatch"},
    {-10830, "An invalid MIDIClientRef was passed."},
    {-10831, "An invalid MIDIPortRef was passed."},
    {-10832, "A source endpoint was passed to a function expecting a destination, or vice versa."},
    {-10833, "Attempt to close a non-existant connection."},
    {-10834, "An invalid MIDIEndpointRef was passed."},
    {-10835, "Attempt to query a property not set on the object."},
    {-10836, "Attempt to set a property with a value not of the correct type."},
    {-10837, "Internal error; there is no current MIDI setup object."},
    {-10838, "Communication with MIDIServer failed."},
    {-10839, "Unable to start MIDIServer."},
    {-10840, "Unable to read the saved state."},
    {-10841, "A driver is calling a non-I/O function in the server from a thread other than the server's main thread."},
    {-10842, "The requested object does not exist."},
    {-10843, "Attempt to set a non-unique kMIDIPropertyUniqueID on an object."},
};

// Texts of codes outside the table, made once per code and kept for the process's life, so
// that a pointer handed out never changes under a caller on another thread. Leaked on
// purpose: callers may hold the pointers during static destruction.
const char* unknownErrorText(int code)
{
    static std::mutex* lock = new std::mutex();
    static std::map<int, std::string>* texts = new std::map<int, std::string>();
    std::lock_guard<std::mutex> hold(*lock);
    auto it = texts->find(code);
    if (it == texts->end())
        it = texts->emplace(code, VString::format("unknown VMIDI error %d", code).c_str()).first;
    return it->second.c_str();
}

int sendList(Port* port, unsigned char* data, int length, unsigned long long now,
             unsigned char* buffer, int size)
{
    auto* list = reinterpret_cast<MidiPacketList*>(buffer);
    const unsigned char* rest = data;
    int remaining = length;
    int status = VMIDI_OK;
    while (remaining > 0 &&
           Tr::SplitMessageIntoMIDIPacketList(list, size, rest, remaining, now, 0) != 0)
        status = midiReceived(port->source.load(), list);
    // Bytes the splitter could not place must not pass for sent.
    if (remaining > 0 && status == VMIDI_OK)
        status = VMIDI_ERR_INVALID_PARAMETER;
    return status;
}

} // namespace

extern "C" {

int VMIDI_GetVersion() { return VMIDI_VERSION; }
int VMIDI_GetDriverVersion() { return VMIDI_VERSION; }
int VMIDI_IsBusInstalled() { return 1; }
int VMIDI_isLibAvailable() { return 1; }

int VMIDI_GetPortCount(const char* appId)
{
    const VString app = vmidilib::normalizeAppID(appId);
    Manager::Reader list(vmidi.ports());
    int count = 0;
    for (int i = 0; i < list->getCount(); ++i) {
        if (app.isEmpty() || (*list)[i].port->appId.equals(app))
            ++count;
    }
    return count;
}

int VMIDI_GetPortInfo(const char* appId, int index, _VMIDI_PORT_INFO* info)
{
    if (index < 0 || !info)
        return VMIDI_ERR_INVALID_PARAMETER;
    Manager::Reader list(vmidi.ports());
    const PortEntry* entry = Manager::getEntry(*list, vmidilib::normalizeAppID(appId), index);
    if (!entry)
        return VMIDI_ERR_NO_SUCH_PORT;
    const Port& port = *entry->port;
    info->version = VMIDI_VERSION;
    info->flags = (port.source.load() ? VMIDI_FLAG_SOURCE : 0) |
                  (port.destination.load() ? VMIDI_FLAG_DESTINATION : 0);
    copyCut(info->appId, sizeof info->appId, 25, port.appId);
    copyCut(info->inputName, sizeof info->inputName, 79, port.inputName);
    copyCut(info->outputName, sizeof info->outputName, 79, port.outputName);
    copyCut(info->uniqueName, sizeof info->uniqueName, 31, port.uniqueName);
    info->index = -1;
    for (int i = 0; i < list->getCount(); ++i) {
        if ((*list)[i].port.get() == &port)
            info->index = i;
    }
    info->id = port.id;
    return VMIDI_OK;
}

int VMIDI_AddPort(const char* appId, const char* inputName, const char* outputName, int* index)
{
    const VString app = vmidilib::normalizeAppID(appId);
    const VString input = inputName ? VString(inputName) : VString();
    const VString output = outputName ? VString(outputName) : VString();
    if (app.isEmpty() || (input.isEmpty() && output.isEmpty()))
        return VMIDI_ERR_INVALID_PARAMETER;
    if (const int rc = vmidi.initMidiDevice())
        return rc;
    int position = 0;
    bool exists = false;
    std::shared_ptr<Port> port = vmidi.addPort(app, input, output, &position, &exists);
    if (!port)
        return exists ? VMIDI_ERR_ALREADY_EXISTS : VMIDI_ERR_INVALID_PARAMETER;
    MidiStatus status = kMidiNoError;
    if (input.isNotEmpty())
        status = port->initInputPort(VString());
    if (status == kMidiNoError && output.isNotEmpty())
        status = port->initOutputPort(VString());
    if (status != kMidiNoError)
        vmidi.removePort(port.get());
    // A remover on another thread may have taken the port out of the list while its endpoints
    // were being made, disposing only those that existed then. Whoever comes last disposes the
    // rest: the remover when the port was still listed here, otherwise this call. Left behind,
    // the endpoints would stay published, the destination calling a freed port.
    bool listed;
    {
        Manager::Reader list(vmidi.ports());
        listed = Manager::findEntry(*list, port.get()) != nullptr;
    }
    if (!listed)
        port->disposeEndpoints();
    if (status != kMidiNoError)
        return status;
    // Enumerations made while the endpoints were being created saw a port without sides.
    if (Tr::MidiManager::IsInstanceAllocated())
        Tr::MidiManager::instance()->ClearFactoryCaches();
    if (index)
        *index = position;
    return VMIDI_OK;
}

int VMIDI_RemovePort(const char* appId, int index)
{
    if (index < -1)
        return VMIDI_ERR_INVALID_PARAMETER;
    const VString app = vmidilib::normalizeAppID(appId);
    if (index == -1)
        return vmidi.removePorts(app) > 0 ? VMIDI_OK : VMIDI_ERR_NO_SUCH_PORT;
    // The reader keeps the port found alive, so a port made meanwhile at the same address
    // cannot be taken for it. Removing takes the connection state with the entry; the
    // disposal of the destination waits for a delivery on another thread.
    Manager::Reader list(vmidi.ports());
    const PortEntry* entry = Manager::getEntry(*list, app, index);
    return entry && vmidi.removePort(entry->port.get()) ? VMIDI_OK : VMIDI_ERR_NO_SUCH_PORT;
}

int VMIDI_Connect(const char* appId, int index, int mode, VMIDI_RECEIVE_CALLBACK callback,
                  void* userData, VMIDI_HANDLE_TYPE** handle)
{
    if (mode < VMIDI_MODE_SEND || mode > VMIDI_MODE_BOTH || !handle)
        return VMIDI_ERR_INVALID_PARAMETER;
    if ((mode & VMIDI_MODE_RECEIVE) && !callback)
        return VMIDI_ERR_INVALID_PARAMETER;
    Manager::Reader list(vmidi.ports());
    const PortEntry* found = Manager::getEntry(*list, vmidilib::normalizeAppID(appId), index);
    if (!found)
        return VMIDI_ERR_NO_SUCH_PORT;
    Port* port = found->port.get();  // alive while the reader is held
    int rc = VMIDI_OK;
    const bool listed = vmidi.changeEntry(port, [&](PortEntry& entry) {
        const bool hasSource = port->source.load() != 0;
        const bool hasDestination = port->destination.load() != 0;
        if ((mode == VMIDI_MODE_SEND && !hasSource) || (mode == VMIDI_MODE_RECEIVE && !hasDestination)) {
            rc = VMIDI_ERR_INVALID_PARAMETER;
            return false;
        }
        if ((mode & VMIDI_MODE_SEND) && hasSource)
            entry.sending = true;
        if ((mode & VMIDI_MODE_RECEIVE) && hasDestination) {
            entry.receiving = true;
            entry.callback = callback;
            entry.userData = userData;
        }
        return true;
    });
    if (!listed && rc == VMIDI_OK)
        return VMIDI_ERR_NO_SUCH_PORT;  // removed meanwhile
    if (rc != VMIDI_OK)
        return rc;
    *handle = reinterpret_cast<VMIDI_HANDLE_TYPE*>(port);
    return VMIDI_OK;
}

int VMIDI_Disconnect(VMIDI_HANDLE_TYPE* handle, int mode)
{
    Manager::Reader list(vmidi.ports());
    const PortEntry* found = Manager::findEntry(*list, handle);
    if (!found)
        return VMIDI_ERR_INVALID_HANDLE;
    Port* port = found->port.get();  // alive while the reader is held
    if (mode != VMIDI_MODE_SEND && mode != VMIDI_MODE_RECEIVE && mode != VMIDI_MODE_BOTH)
        return VMIDI_OK;
    vmidi.changeEntry(port, [&](PortEntry& entry) {
        if ((mode & VMIDI_MODE_SEND) && port->source.load())
            entry.sending = false;
        if ((mode & VMIDI_MODE_RECEIVE) && port->destination.load()) {
            entry.receiving = false;
            entry.callback = nullptr;
            entry.userData = nullptr;
        }
        return true;
    });
    // The caller may free what the user data points to as soon as this returns.
    if (mode & VMIDI_MODE_RECEIVE)
        vmidi.waitForDeliveries(port);
    return VMIDI_OK;
}

// Hot path: every message this application publishes on a virtual port. No lock; no heap
// work except while a large message's per-thread buffer grows.
int VMIDI_Send(VMIDI_HANDLE_TYPE* handle, unsigned char* data, int length)
{
    Manager::Reader list(vmidi.ports());
    const PortEntry* entry = Manager::findEntry(*list, handle);
    if (!entry)
        return VMIDI_ERR_INVALID_HANDLE;
    if (!entry->sending)
        return VMIDI_ERR_NOT_OPEN_FOR_OUTPUT;
    if (!data || length < 0)
        return VMIDI_ERR_INVALID_PARAMETER;
    // Now, or inside the hand-over of an incoming packet that packet's arrival time.
    const unsigned long long now = Tr::getSendMIDITimeStamp();
    if (length == 0)
        return VMIDI_OK;
    Port* port = entry->port.get();
    if (length <= 3) {
        alignas(8) unsigned char buffer[ShortListSize];
        auto* packets = reinterpret_cast<MidiPacketList*>(buffer);
        MidiPacket* packet = midiPacketListInit(packets);
        midiPacketListAdd(packets, sizeof buffer, packet, now, static_cast<std::size_t>(length), data);
        return midiReceived(port->source.load(), packets);
    }
    const int size = length + ShortListSize;
    if (size <= StackListSize) {
        alignas(8) unsigned char buffer[StackListSize];
        return sendList(port, data, length, now, buffer, size);
    }
    thread_local std::vector<unsigned char> large;
    if (large.size() < static_cast<size_t>(size))
        large.resize(static_cast<size_t>(size));
    return sendList(port, data, length, now, large.data(), size);
}

int VMIDI_GetPortIndexByName(const char* appId, const char* name)
{
    const VString wanted = vmidilib::removeCommonPrefixes(name ? VString(name) : VString());
    const VString app = vmidilib::normalizeAppID(appId);
    Manager::Reader list(vmidi.ports());
    int position = 0;
    for (int i = 0; i < list->getCount(); ++i) {
        const Port& port = *(*list)[i].port;
        if (app.isNotEmpty() && !port.appId.equals(app))
            continue;
        VString text = vmidilib::removeCommonPrefixes(port.inputName);
        if (text.isEmpty())
            text = vmidilib::removeCommonPrefixes(port.outputName);
        if (text.equals(wanted))
            return position;
        ++position;
    }
    return -1;
}

const char* VMIDI_GetErrorString(int code)
{
    for (const ErrorText& entry : g_errorTexts) {
        if (entry.code == code)
            return entry.text;
    }
    return unknownErrorText(code);
}

} // extern "C"
