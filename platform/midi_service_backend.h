// The MIDI service's inner seam: a backend is what lies outside the process (devices and other
// programs' ports) and carries this process's virtual endpoints out to it. The service keeps
// clients, ports, connections, the object table and the receive thread for every backend; the
// in-process backend (the default, for tests) and a later JACK one sit behind this interface.
#pragma once

#include <memory>
#include <vector>

#include "platform/midi_service.h"

namespace qxplatform {

// What the service offers its backend. Any thread may call it, also from inside a backend
// operation: the service never holds its lock while it calls the backend.
class MidiServiceHost {
public:
    virtual ~MidiServiceHost() = default;
    // A device appeared (see midiTestAddDevice); its objects are owned by the service until
    // removeDevice. `added` may be null.
    virtual MidiStatus addDevice(const MidiDeviceInfo& device, MidiAddedDevice* added) = 0;
    virtual MidiStatus removeDevice(MidiDeviceRef device) = 0;
    // Bytes arrived at a device's source: queued for the input ports connected to it, and sent
    // along the thru connections from it unless `forwarded` says the backend did that already
    // for every one of them.
    virtual MidiStatus deviceSourceReceived(MidiEndpointRef source, const MidiPacketList* list,
                                            bool forwarded = false) = 0;
    // Bytes from outside arrived at a virtual destination of this process: queued for its read
    // procedure; thru connections as above.
    virtual MidiStatus virtualDestinationReceived(MidiEndpointRef destination,
                                                  const MidiPacketList* list,
                                                  bool forwarded = false) = 0;
    // Something else about the outside changed: every client hears a setup change.
    virtual void setupChanged() = 0;
};

// One thru connection, as the service tells its backend (see midiThruConnectionCreate).
struct MidiThruConnectionInfo {
    MidiEndpointRef from = 0;
    MidiEndpointRef to = 0;
    std::uint32_t filters = 0;  // MidiThruFilter bits
    bool operator==(const MidiThruConnectionInfo& other) const {
        return from == other.from && to == other.to && filters == other.filters;
    }
};

// Operations run on the thread that called the service, without the service's lock; they must
// not block for long. Connection changes are told in the order they happened.
class MidiServiceBackend {
public:
    virtual ~MidiServiceBackend() = default;
    virtual const char* name() const = 0;
    // The service takes the backend, through a host of its own that stays valid for the
    // process's life; it may add its devices at once. The backend in use meanwhile goes on
    // until this returns; a non-zero status leaves it in place.
    virtual MidiStatus start(MidiServiceHost* host) = 0;
    // The service has let go of it: the devices it added are removed, and its host refuses
    // further devices and bytes. Operations may still arrive from calls in flight.
    virtual void stop() = 0;
    // A virtual endpoint of this process appeared; a non-zero status fails its creation.
    virtual MidiStatus virtualEndpointCreated(MidiEndpointRef endpoint, bool source,
                                              const std::string& name) = 0;
    virtual void virtualEndpointDisposed(MidiEndpointRef endpoint) = 0;
    // A packet list published on a virtual source (midiReceived), for listeners outside.
    virtual void virtualSourceReceived(MidiEndpointRef source, const MidiPacketList* list) = 0;
    // A packet list sent to one of the backend's device destinations.
    virtual MidiStatus sendToDevice(MidiEndpointRef destination, const MidiPacketList* list) = 0;
    // The first input port connected to a device source (true), or the last one left it.
    virtual void deviceSourceConnected(MidiEndpointRef source, bool connected) = 0;
    // The thru connections now, after every change (and right after start when there are
    // any: a backend starts without). A backend that
    // forwards some of them itself says so per arrival (the host's `forwarded`); once this
    // returns it forwards along no connection missing from the list. By default it forwards
    // none: the service does.
    virtual void thruConnectionsChanged(const std::vector<MidiThruConnectionInfo>& connections) {
        (void)connections;
    }
};

// The default backend: devices are fakes added by tests, what is sent to them is recorded.
std::shared_ptr<MidiServiceBackend> midiCreateInProcessBackend();

// Makes the service use another backend. Refused with kMidiNotPermitted while any port or
// virtual endpoint exists; the old backend's devices are removed (clients hear of it).
MidiStatus midiServiceUseBackend(std::shared_ptr<MidiServiceBackend> backend);
// The backend in use.
std::shared_ptr<MidiServiceBackend> midiServiceBackend();

}  // namespace qxplatform
