// Stand-in for the operating system's MIDI service (CoreMIDI on macOS): clients, sources and
// destinations with their properties, input and output ports, virtual endpoints, packet lists
// and host time. The MIDI layer's platform ports, the virtual-port library and the hotplug
// watcher call it; what lies outside the process comes from a backend (midi_service_backend.h),
// by default the in-process one, whose test surface is at the end of this header.
//
// Each call maps one to one onto the platform call of the same meaning:
//   MIDIClientCreate / MIDIClientDispose             midiClientCreate / midiClientDispose
//   MIDIGetNumberOfSources / MIDIGetSource           midiGetNumberOfSources / midiGetSource
//   MIDIGetNumberOfDestinations / MIDIGetDestination midiGetNumberOfDestinations / midiGetDestination
//   MIDIEndpointGetEntity / MIDIEntityGetDevice      midiEndpointGetEntity / midiEntityGetDevice
//   MIDIObjectGet/SetStringProperty                  midiObjectGetStringProperty / ...Set...
//   MIDIObjectGet/SetIntegerProperty                 midiObjectGetIntegerProperty / ...Set...
//   kMIDIPropertyName, DisplayName, Model,           MidiProperty::Name, DisplayName, Model,
//   Manufacturer, UniqueID, MaxSysExSpeed              Manufacturer, UniqueId, MaxSysExSpeed
//   MIDIInputPortCreate / MIDIOutputPortCreate       midiInputPortCreate / midiOutputPortCreate
//   MIDIPortConnectSource / MIDIPortDisconnectSource midiPortConnectSource / ...DisconnectSource
//   MIDIPortDispose                                  midiPortDispose
//   MIDISend / MIDIReceived                          midiSend / midiReceived
//   MIDISourceCreate / MIDIDestinationCreate         midiSourceCreate / midiDestinationCreate
//   MIDIEndpointDispose                              midiEndpointDispose
//   MIDIThruConnectionCreate / Dispose               midiThruConnectionCreate / ...Dispose
//   MIDIPacketListInit / MIDIPacketListAdd           midiPacketListInit / midiPacketListAdd
//   MIDIPacketNext                                   midiPacketNext
//   mach_absolute_time / mach_timebase_info          midiHostTime / midiHostTimebase
//   MIDIReadProc / MIDINotifyProc                    MidiReadProc / MidiNotifyProc
//   OSStatus, kMIDI... result codes                  MidiStatus, kMidi... (same values)
// Strings go in as UTF-8 (names) or as CFStr objects (properties, as the platform's string
// objects); a string property read is a new CFStr that the caller releases. A thru connection
// here may also start at a virtual destination and end at a virtual source, which on the
// platform a read procedure that calls MIDIReceived does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/cf_string.h"

namespace qxplatform {

// Every object is named by a non-zero reference that is never reused; 0 means none.
using MidiObjectRef = std::uint32_t;
using MidiClientRef = MidiObjectRef;
using MidiPortRef = MidiObjectRef;
using MidiDeviceRef = MidiObjectRef;
using MidiEntityRef = MidiObjectRef;
using MidiEndpointRef = MidiObjectRef;
using MidiThruConnectionRef = MidiObjectRef;
using MidiStatus = std::int32_t;
// Host time: nanoseconds on the monotonic clock here (the timebase is 1/1).
using MidiTimeStamp = std::uint64_t;

// Result codes, with the platform's values.
enum : MidiStatus {
    kMidiNoError = 0,
    kMidiInvalidParameter = -50,
    kMidiInvalidClient = -10830,
    kMidiInvalidPort = -10831,
    kMidiWrongEndpointType = -10832,
    kMidiNoConnection = -10833,
    kMidiUnknownEndpoint = -10834,
    kMidiUnknownProperty = -10835,
    kMidiWrongPropertyType = -10836,
    kMidiNoCurrentSetup = -10837,
    kMidiMessageSendErr = -10838,
    kMidiServerStartErr = -10839,
    kMidiSetupFormatErr = -10840,
    kMidiWrongThread = -10841,
    kMidiObjectNotFound = -10842,
    kMidiIdNotUnique = -10843,
    kMidiNotPermitted = -10844,
};

enum class MidiProperty {
    Name,           // string
    DisplayName,    // string; an endpoint without one of its own shows its name
    Model,          // string; inherited from the entity, then the device
    Manufacturer,   // string; inherited from the entity, then the device
    UniqueId,       // integer; never inherited; unique among all live objects
    MaxSysExSpeed,  // integer (bytes per second); inherited from the entity, then the device
};

enum MidiObjectType : int {
    kMidiObjectOther = -1,
    kMidiObjectDevice = 0,
    kMidiObjectEntity = 1,
    kMidiObjectSource = 2,
    kMidiObjectDestination = 3,
};

// ---- Packet lists ----
// The packed layout: a 32-bit packet count, then the packets one after the other without
// alignment, each a 64-bit time stamp, a 16-bit length and that many data bytes. The
// declared 256 data bytes only size the common case; a packet may carry up to 65535.
#pragma pack(push, 1)
struct MidiPacket {
    MidiTimeStamp timeStamp;
    std::uint16_t length;
    std::uint8_t data[256];
};
struct MidiPacketList {
    std::uint32_t numPackets;
    MidiPacket packet[1];
};
#pragma pack(pop)
constexpr std::size_t kMidiPacketHeaderSize = 10;
constexpr std::size_t kMidiPacketListHeaderSize = 4;

// Empties the list; returns its first packet, where the first midiPacketListAdd writes.
MidiPacket* midiPacketListInit(MidiPacketList* list);
// Appends one packet after `current` (at `current` itself while the list is empty): never
// merged into an earlier packet. Returns the new packet, or null when it does not fit into
// listSize bytes counted from the start of the list, when length exceeds 65535, or when
// data is null with a non-zero length.
MidiPacket* midiPacketListAdd(MidiPacketList* list, std::size_t listSize, MidiPacket* current,
                              MidiTimeStamp time, std::size_t length, const std::uint8_t* data);
// The packet that follows: right after this one's data bytes.
const MidiPacket* midiPacketNext(const MidiPacket* packet);
MidiPacket* midiPacketNext(MidiPacket* packet);

// ---- Host time ----
MidiTimeStamp midiHostTime();
// Nanoseconds = host time * numerator / denominator; 1/1 here. Non-zero when unavailable.
MidiStatus midiHostTimebase(std::uint32_t* numerator, std::uint32_t* denominator);

// ---- Procedures ----
// Called on the service's receive thread, never with the service's lock held, one call at a
// time for the whole process. `list` is valid only during the call.
// Input port: readRefCon is the port's, connRefCon the one given when connecting the source.
// Virtual destination: readRefCon is the destination's, connRefCon null.
using MidiReadProc = void (*)(const MidiPacketList* list, void* readRefCon, void* connRefCon);

enum MidiNotificationId : int {
    kMidiMsgSetupChanged = 1,  // after every change of the sources and destinations
    kMidiMsgObjectAdded = 2,   // one per endpoint that appeared, before the setup change
    kMidiMsgObjectRemoved = 3, // one per endpoint that went, before the setup change
};
struct MidiNotification {
    MidiNotificationId messageId;
    MidiObjectRef object;       // the endpoint added or removed; 0 for a setup change
    MidiObjectType objectType;  // its kind; kMidiObjectOther for a setup change
};
// Called on the receive thread (not, as on the platform, on the run loop of the thread that
// made the client: the callers here only need a thread that holds none of their locks).
using MidiNotifyProc = void (*)(const MidiNotification* notification, void* refCon);

// ---- Threading contract ----
// Every function may be called from any thread, also from inside a read or notify procedure.
// Read and notify procedures run on the one receive thread, in the order their causes were
// queued, and never while the service's lock is held. Once midiPortDispose,
// midiEndpointDispose or midiClientDispose has returned, the procedures of what it disposed
// are not called again: called from any other thread, it waits for a running call of them to
// end, so do not dispose while holding a lock that such a procedure takes; called from the
// receive thread it cannot wait and need not, as no other procedure runs at that moment.
// midiPortDisconnectSource does not wait: a call already under way for that source ends
// normally, later ones are not made. Sends and "received" copy the list for the receive thread
// and return at once; time stamps are carried, not waited for. A list passed in must be well
// formed (numPackets packets, each within the caller's buffer).

// ---- Clients ----
// name: UTF-8, null for none; notify may be null. On failure *client is 0.
MidiStatus midiClientCreate(const char* name, MidiNotifyProc notify, void* refCon,
                            MidiClientRef* client);
// Disposes the client's ports and virtual endpoints with it.
MidiStatus midiClientDispose(MidiClientRef client);

// ---- Sources and destinations ----
// Devices' endpoints and every client's virtual endpoints, in the order they appeared.
int midiGetNumberOfSources();
MidiEndpointRef midiGetSource(int index);  // 0 when no source has that index
int midiGetNumberOfDestinations();
MidiEndpointRef midiGetDestination(int index);
// kMidiObjectNotFound and 0 for a virtual endpoint, which belongs to no entity.
MidiStatus midiEndpointGetEntity(MidiEndpointRef endpoint, MidiEntityRef* entity);
MidiStatus midiEntityGetDevice(MidiEntityRef entity, MidiDeviceRef* device);

// ---- Properties of devices, entities and endpoints ----
// *value is a new CFStr that the caller releases, null on failure.
MidiStatus midiObjectGetStringProperty(MidiObjectRef object, MidiProperty property,
                                       const CFStr** value);
MidiStatus midiObjectGetIntegerProperty(MidiObjectRef object, MidiProperty property,
                                        std::int32_t* value);
MidiStatus midiObjectSetStringProperty(MidiObjectRef object, MidiProperty property,
                                       const CFStr* value);
// A unique id already held by another live object is refused with kMidiIdNotUnique.
MidiStatus midiObjectSetIntegerProperty(MidiObjectRef object, MidiProperty property,
                                        std::int32_t value);

// ---- Ports ----
MidiStatus midiInputPortCreate(MidiClientRef client, const char* name, MidiReadProc readProc,
                               void* refCon, MidiPortRef* port);
MidiStatus midiOutputPortCreate(MidiClientRef client, const char* name, MidiPortRef* port);
// Connecting a source again only replaces its connRefCon.
MidiStatus midiPortConnectSource(MidiPortRef port, MidiEndpointRef source, void* connRefCon);
MidiStatus midiPortDisconnectSource(MidiPortRef port, MidiEndpointRef source);
MidiStatus midiPortDispose(MidiPortRef port);
// Sends a packet list from an output port to a destination: a device's (through the
// backend) or a virtual one (its read procedure gets the list on the receive thread).
MidiStatus midiSend(MidiPortRef port, MidiEndpointRef destination, const MidiPacketList* list);

// ---- Virtual endpoints ----
// Each gets a unique id of its own, which the creator may replace.
MidiStatus midiSourceCreate(MidiClientRef client, const char* name, MidiEndpointRef* source);
MidiStatus midiDestinationCreate(MidiClientRef client, const char* name, MidiReadProc readProc,
                                 void* refCon, MidiEndpointRef* destination);
MidiStatus midiEndpointDispose(MidiEndpointRef endpoint);
// Publishes a packet list on a virtual source: the input ports connected to it receive it.
MidiStatus midiReceived(MidiEndpointRef source, const MidiPacketList* list);

// ---- Thru connections ----
// A thru connection sends on, inside the service, everything that comes into the process at
// `from` to `to`, with its time stamps and without a read procedure in between. `from` is a
// device's source or a virtual destination (written by other programs or by midiSend of this
// process); `to` is a device's destination or a virtual source (published there as by
// midiReceived). The read procedures and input ports of `from` still get everything as before.
// A backend that can forward inside its own real-time cycle does so (JACK: in the cycle the
// bytes arrived in, at their frame); the service forwards the rest on the thread where the
// bytes arrive. A connection goes when either endpoint goes; disposing it then is refused with
// kMidiObjectNotFound, as is disposing it twice.
enum MidiThruFilter : std::uint32_t {
    kMidiThruDropTimingClock = 1,    // single-byte 0xF8 messages are not sent on
    kMidiThruDropActiveSensing = 2,  // single-byte 0xFE messages are not sent on
};
// kMidiUnknownEndpoint for a reference that is no endpoint; kMidiWrongEndpointType when `from`
// is no device source or virtual destination, or `to` no device destination or virtual source.
MidiStatus midiThruConnectionCreate(MidiEndpointRef from, MidiEndpointRef to, std::uint32_t filters,
                                    MidiThruConnectionRef* connection);
// Once it returns, nothing more is sent along the connection.
MidiStatus midiThruConnectionDispose(MidiThruConnectionRef connection);

// ======================================================================================
// ---- Test surface ----
// Drives the service the way devices, other applications and failures would. The device
// functions need the in-process backend (the default) and return kMidiNotPermitted under
// any other.

// Properties of one device, entity or endpoint; an unset one is missing from the object.
struct MidiObjectInfo {
    std::optional<std::string> name, displayName, model, manufacturer;
    std::optional<std::int32_t> uniqueId, maxSysExSpeed;
};
struct MidiEntityInfo {
    MidiObjectInfo properties;
    std::vector<MidiObjectInfo> sources, destinations;
};
struct MidiDeviceInfo {
    MidiObjectInfo properties;
    std::vector<MidiEntityInfo> entities;
};
// The references of an added device's objects, entities and endpoints in the given order.
struct MidiAddedDevice {
    MidiDeviceRef device = 0;
    std::vector<MidiEntityRef> entities;
    std::vector<MidiEndpointRef> sources, destinations;
};

// Plugs in a device: its endpoints join the lists and every client's notify procedure hears
// of them. kMidiIdNotUnique (and nothing added) when one of its unique ids is in use.
MidiStatus midiTestAddDevice(const MidiDeviceInfo& device, MidiAddedDevice* added = nullptr);
// Unplugs it: its endpoints leave the lists and every connection to them.
MidiStatus midiTestRemoveDevice(MidiDeviceRef device);
// Bytes arriving at a device's source, as one packet stamped `time` (0: now); the input
// ports connected to it receive them on the receive thread.
MidiStatus midiTestInjectAtSource(MidiEndpointRef source, const std::uint8_t* data,
                                  std::size_t length, MidiTimeStamp time = 0);
// A whole packet list arriving at a device's source.
MidiStatus midiTestInjectPacketList(MidiEndpointRef source, const MidiPacketList* list);

// One packet that reached a device's destination.
struct MidiSentPacket {
    MidiTimeStamp timeStamp;
    std::vector<std::uint8_t> bytes;
};
// The packets sent to a device's destination since the last call, in the order they came.
std::vector<MidiSentPacket> midiTestTakeSent(MidiEndpointRef destination);

// Waits until everything queued for the receive thread has been delivered and no procedure
// runs; false when that took longer than limitMs or when called on the receive thread.
bool midiTestFlush(unsigned limitMs = 10000);
bool midiTestIsReceiveThread();
// Live clients made with this name (all clients for null).
int midiTestLiveClients(const char* name);

// Failure injection: the next `times` calls of a step (-1: every call until cleared) fail with
// `status` (0: the step's usual code, given in brackets) and change nothing.
enum class MidiFailStep {
    ClientCreate,        // midiClientCreate [kMidiServerStartErr]
    InputPortCreate,     // midiInputPortCreate [kMidiMessageSendErr]
    OutputPortCreate,    // midiOutputPortCreate [kMidiMessageSendErr]
    ConnectSource,       // midiPortConnectSource [kMidiMessageSendErr]
    SourceCreate,        // midiSourceCreate [kMidiMessageSendErr]
    DestinationCreate,   // midiDestinationCreate [kMidiMessageSendErr]
    SetUniqueId,         // midiObjectSetIntegerProperty of UniqueId [kMidiIdNotUnique]
    Send,                // midiSend [kMidiMessageSendErr]
    Received,            // midiReceived [kMidiMessageSendErr]
    HostTimebase,        // midiHostTimebase [kMidiServerStartErr]
};
void midiTestFailNext(MidiFailStep step, int times = 1, MidiStatus status = 0);
void midiTestClearFailures();

// The host clock: stopped at a time the test sets and moves, or the real one again.
void midiTestSetHostTime(MidiTimeStamp time);
void midiTestAdvanceHostTime(MidiTimeStamp nanoseconds);
void midiTestUseRealHostTime();

}  // namespace qxplatform
