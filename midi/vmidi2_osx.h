// vmidi2_osx: the virtual MIDI port library. It publishes MIDI ports of this application to
// every other MIDI program of the machine as virtual sources and destinations of the MIDI
// service, grouped by an application id. The virtual-port factory (vmidi.h) is its one caller,
// through the flat VMIDI_ interface; the vmidilib namespace holds the port list behind it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/vlist.h"
#include "base/vstring.h"
#include "platform/midi_service.h"
#include "system/vsnapshot.h"

// ---- The flat interface ----
extern "C" {

// A port handle: an opaque pointer to the port.
struct VMIDI_HANDLE_TYPE;

// Called on the service's receive thread for every non-empty incoming packet; the bytes are
// valid only during the call. The result is not used.
typedef int (*VMIDI_RECEIVE_CALLBACK)(VMIDI_HANDLE_TYPE* handle, unsigned char* data, int length,
                                      void* userData);

// The fixed-layout information record of one port (240 bytes, little-endian).
struct _VMIDI_PORT_INFO {
    std::int32_t version;    // VMIDI_VERSION, written by VMIDI_GetPortInfo
    std::int32_t flags;      // bit 0: has a source, bit 1: has a destination
    char appId[27];          // at most 25 characters
    char inputName[81];      // at most 79 bytes
    char outputName[81];     // at most 79 bytes
    char uniqueName[33];     // at most 31 bytes
    char padding[2];         // not written
    std::int32_t index;      // position in the whole port list, -1 when not found
    std::int32_t id;         // the port's serial number
};

enum {
    VMIDI_VERSION = 0x02000000,
    VMIDI_FLAG_SOURCE = 1,
    VMIDI_FLAG_DESTINATION = 2,
    // Connection modes.
    VMIDI_MODE_SEND = 1,
    VMIDI_MODE_RECEIVE = 2,
    VMIDI_MODE_BOTH = 3,
};

// Result codes; negative codes are the MIDI service's.
enum {
    VMIDI_OK = 0,
    VMIDI_ERR_INVALID_PARAMETER = 1,
    VMIDI_ERR_ALREADY_EXISTS = 2,
    VMIDI_ERR_NO_SUCH_PORT = 3,
    VMIDI_ERR_STILL_CONNECTED = 4,
    VMIDI_ERR_INVALID_HANDLE = 5,
    VMIDI_ERR_NOT_OPEN_FOR_OUTPUT = 6,
    VMIDI_ERR_NOT_OPEN_FOR_INPUT = 7,
};

int VMIDI_GetVersion();
int VMIDI_GetDriverVersion();
int VMIDI_IsBusInstalled();
int VMIDI_isLibAvailable();
int VMIDI_GetPortCount(const char* appId);
int VMIDI_GetPortInfo(const char* appId, int index, _VMIDI_PORT_INFO* info);
int VMIDI_AddPort(const char* appId, const char* inputName, const char* outputName, int* index);
int VMIDI_RemovePort(const char* appId, int index);
int VMIDI_Connect(const char* appId, int index, int mode, VMIDI_RECEIVE_CALLBACK callback,
                  void* userData, VMIDI_HANDLE_TYPE** handle);
int VMIDI_Disconnect(VMIDI_HANDLE_TYPE* handle, int mode);
int VMIDI_Send(VMIDI_HANDLE_TYPE* handle, unsigned char* data, int length);
int VMIDI_GetPortIndexByName(const char* appId, const char* name);
// The text of a code. The pointer stays valid for the life of the process on every thread
// (texts of codes outside the table are made once per code and kept).
const char* VMIDI_GetErrorString(int code);

} // extern "C"

static_assert(sizeof(_VMIDI_PORT_INFO) == 240, "the record's layout is fixed");
static_assert(offsetof(_VMIDI_PORT_INFO, inputName) == 35, "the record's layout is fixed");
static_assert(offsetof(_VMIDI_PORT_INFO, outputName) == 116, "the record's layout is fixed");
static_assert(offsetof(_VMIDI_PORT_INFO, uniqueName) == 197, "the record's layout is fixed");
static_assert(offsetof(_VMIDI_PORT_INFO, index) == 232, "the record's layout is fixed");
static_assert(offsetof(_VMIDI_PORT_INFO, id) == 236, "the record's layout is fixed");

namespace vmidilib {

class Manager;

// The maker's name on every endpoint: the manufacturer property, and part of the unique ids.
extern const char ManufacturerText[];  // "Vesk"

// Serial numbers of ports; the first port of the process gets 1. Never reused.
extern std::atomic<std::int32_t> static_serial;

// Drops bytes below 0x21, bytes from 0x80, and " ' * / : < > ? \; keeps at most 25 characters.
// Null gives "".
Vesk::VString normalizeAppID(const char* appId);
// Without one leading "From " or, failing that, one leading "To " (case-sensitive).
Vesk::VString removeCommonPrefixes(const Vesk::VString& name);
// Sets one string property of a service object; nothing in the system calls it.
bool SetMidiStringProperty(qxplatform::MidiObjectRef object, qxplatform::MidiProperty property,
                           const Vesk::VString& text);
// The read procedure of every destination: hands each non-empty packet to the port's receive
// callback while the port is connected for receiving.
void port_read_proc(const qxplatform::MidiPacketList* list, void* port, void* connRefCon);

// One port: a virtual source, destination or both, with its names.
// Invariants: the identity (id, names) never changes after construction; the endpoint
// references are set once while the port is being added and cleared when it is disposed.
// The connection state (sending, receiving, callback, user data) lives in the manager's list
// entry of the port, so that a reader sees it whole.
// Threading: the endpoints are atomics; a port is freed only when no snapshot of the port list
// and no delivery can reach it any more.
class Port {
public:
    Port(Manager* manager, std::int32_t id, const Vesk::VString& appId,
         const Vesk::VString& inputName, const Vesk::VString& outputName);
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // Create the source / destination; "" names the port's own input / output name. The
    // source fails when the service refuses its unique id; the destination only when it
    // cannot be created.
    qxplatform::MidiStatus initInputPort(const Vesk::VString& name);
    qxplatform::MidiStatus initOutputPort(const Vesk::VString& name);
    // Disposes the endpoints; waits for a delivery on another thread to end.
    void disposeEndpoints();
    // Hands one packet to the receive callback when one is set and the packet is not empty.
    void packetReceived(const qxplatform::MidiPacket* packet);

    // The unique id an endpoint of this port asks for: CRC-32 of the manufacturer text, the
    // app id, ":", the endpoint's name and "in" or "out". The app id keeps equal names of
    // different app ids apart; ":" cannot occur in an app id, so no two pairs run together.
    static std::int32_t uniqueIdFor(const Vesk::VString& appId, const Vesk::VString& name,
                                    bool source);

    Manager* const manager;
    const std::int32_t id;
    const Vesk::VString uniqueName;
    const Vesk::VString appId;
    const Vesk::VString inputName;
    const Vesk::VString outputName;
    std::atomic<qxplatform::MidiEndpointRef> source{0};
    std::atomic<qxplatform::MidiEndpointRef> destination{0};

    // Deliveries of the read procedure under way for this port.
    std::atomic<int> deliveries{0};

private:
    void setEndpointProperties(qxplatform::MidiEndpointRef endpoint, const Vesk::VString& name,
                               bool source);
};

// One port in the list, with its connection state.
struct PortEntry {
    std::shared_ptr<Port> port;
    VMIDI_RECEIVE_CALLBACK callback = nullptr;
    void* userData = nullptr;
    bool sending = false;
    bool receiving = false;

    bool operator==(const PortEntry& other) const { return port == other.port; }
    bool operator<(const PortEntry& other) const { return port->id < other.port->id; }
    bool operator>(const PortEntry& other) const { return port->id > other.port->id; }
};
using PortList = Vesk::VList<PortEntry>;

// The list of ports, in creation order.
// Invariants: the published list is immutable; a port's endpoints are disposed before it
// leaves the list, and its memory goes with the last list snapshot that holds it, so the read
// procedure and senders never touch a freed port.
// Threading: every operation from any thread, also from a receive callback. Readers (the read
// procedure, send, queries) walk a snapshot without a lock; edits are serialised by the
// snapshot's own lock and never call out while holding it. Adding and removing create and
// dispose endpoints with no lock held; a port removed while it is being added has its
// endpoints disposed by whichever of the two finishes last.
class Manager {
public:
    Manager() = default;
    // Disposes the endpoints of every remaining port.
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    using Reader = Vesk::VSnapshot<PortList>::Reader;
    const Vesk::VSnapshot<PortList>& ports() const { return m_ports; }

    // The port at the index among the ports of the app id (all ports for ""); null when none.
    // Valid while the reader is held.
    static const PortEntry* getEntry(const PortList& list, const Vesk::VString& appId, int index);
    static const PortEntry* findEntry(const PortList& list, const void* port);
    // The port at the index as defined above; the pointer is valid only while some snapshot
    // holds the port (use getEntry under a Reader for anything but identity).
    Port* getPort(const char* appId, int index) const;

    // Makes a port with the next id and appends it, without endpoints; checks that no port
    // of the app id has the input or output name (ignoring ASCII case). Null and
    // *alreadyExists when one has; otherwise *index is its index within its app id.
    std::shared_ptr<Port> addPort(const Vesk::VString& appId, const Vesk::VString& inputName,
                                  const Vesk::VString& outputName, int* index,
                                  bool* alreadyExists);
    // Disposes the port's endpoints and takes it out of the list; whether this call took it
    // out. The caller keeps the port alive for the call (a reader of the list or a reference):
    // it is compared by address.
    bool removePort(Port* port);
    // Every port of the app id (all for ""); how many went.
    int removePorts(const Vesk::VString& appId);

    // Changes the connection state of a listed port; false when it is not listed.
    template <class Change>
    bool changeEntry(const void* port, Change change)
    {
        return m_ports.edit([&](PortList& list) {
            for (int i = 0; i < list.getCount(); ++i) {
                if (list[i].port.get() == port) {
                    PortEntry entry = list[i];
                    change(entry);
                    list.setItem(i, entry);
                    return true;
                }
            }
            return false;
        });
    }
    // Returns once no delivery to the port runs on another thread.
    void waitForDeliveries(Port* port);

    // Takes the MIDI manager's shared client when none is held; 0 or kMidiNoCurrentSetup.
    int initMidiDevice();
    void deinitMidiDevice() {}
    qxplatform::MidiClientRef getClient() const { return m_client.load(); }

private:
    void portsChanged();

    std::atomic<qxplatform::MidiClientRef> m_client{0};
    Vesk::VSnapshot<PortList> m_ports;
};

// The library's one manager.
extern Manager vmidi;

} // namespace vmidilib
