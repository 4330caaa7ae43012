// The MIDI service's JACK backend: on a Linux desktop, music programs meet on a JACK server
// (jackd2, or PipeWire's JACK server). With it the library's virtual sources and destinations
// are real JACK MIDI ports of one client, and other clients' MIDI ports are the service's
// device sources and destinations. The service selects it (midiServiceSelectBackend, or the
// environment variable QX_MIDI_BACKEND=jack when the service starts); tests and benchmarks
// create it directly.
//
// How JACK maps onto the service:
// - One JACK client per backend, named after MidiJackOptions::clientName (JACK may add a
//   suffix when the name is taken). Its ports: one per virtual endpoint (a virtual source is a
//   JACK output port others read from, a virtual destination an input port others write to),
//   one input port "from <port>" per outside source an input port is connected to, and one
//   output port "to <port>" per outside destination the library sends to. A port that none of
//   these needs any more is disconnected and renamed "retired <n>", and the next port of its
//   direction is that port renamed again: libjack can crash when an active client unregisters
//   a port, so the client keeps its ports until it closes.
// - Every other client's MIDI port is one device of one entity with one endpoint: output ports
//   are sources, input ports destinations. A device per port, so that ports come and go one by
//   one without disturbing their neighbours' references. Properties:
//     endpoint Name         the port's short name ("out" of "seq:out")
//     endpoint DisplayName  the full name "client:port", as JACK tools show and take it
//     Model                 the client name (device, entity and endpoint: "seq")
//     device/entity Name    the client name
//     UniqueId              endpoint only: CRC-32 of the full name and "in"/"out", so a port
//                           keeps its id across runs (the next free value on a clash); a
//                           renamed port keeps the id it had
//     Manufacturer          not set: JACK has no word for it
//     MaxSysExSpeed         endpoint: 4194304 bytes per second, as the library's own virtual
//                           ports; JACK carries whole events per cycle, without a cable rate
// - Port registration and rename and every connection change reach the clients as the
//   service's setup-change notifications (added and removed endpoints are told one by one).
// - Time: an incoming event is stamped with the host time of its frame; an outgoing one leaves
//   one period after the frame its stamp names (at once when that is past), so a message sent
//   now, or sent back with the stamp of the message it answers, leaves a constant delay later.
//   A thru connection (midiThruConnectionCreate) between two ports of ours is served inside
//   the process callback: an event passes on in the cycle it arrived in, at its own frame.
// - Each output port of ours keeps the order of what was sent to it; a message stamped for
//   later holds up only the messages behind it on the same port.
// - When no JACK server answers at start, or the server goes away later, the backend says so
//   once through Vesk::ErrorMessages and runs on with no outside ports; the library's virtual
//   endpoints keep working inside the process. A server that answers but does not take the
//   client (a busy one) is asked again for up to ten seconds first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/midi_service_backend.h"

namespace qxplatform {

struct MidiJackOptions {
    std::string clientName = "Vesk Zintra";
    // The JACK server to use; empty: libjack's default (JACK_DEFAULT_SERVER, else "default").
    std::string serverName;
    // Bytes of each ring between the real-time callback and the other threads: the incoming
    // one, and one outgoing per output port of ours (a virtual source, or an outside
    // destination the library sends to). A packet larger than a ring cannot pass and is
    // counted dropped.
    std::size_t ringBytes = 256 * 1024;
};

// Counters of a JACK backend since it started; every field only grows.
struct MidiJackStats {
    bool connected = false;           // a JACK client is open and the server answers
    std::uint64_t cycles = 0;         // process callbacks run
    std::uint64_t eventsOut = 0;      // events written into JACK port buffers
    std::uint64_t eventsIn = 0;       // events read from JACK and delivered
    // Outgoing events that never went out: their queue's ring or their port's buffer was full,
    // they were larger than a port buffer holds, or their port went before they were due.
    std::uint64_t droppedOut = 0;
    std::uint64_t droppedIn = 0;      // incoming events that found the ring full
    std::uint32_t sampleRate = 0;     // of the server, 0 when not connected
    std::uint32_t bufferFrames = 0;   // frames per period, 0 when not connected
};

std::shared_ptr<MidiServiceBackend> midiCreateJackBackend(const MidiJackOptions& options = {});
// Whether this build has the JACK backend (false: midiCreateJackBackend makes one that never
// connects and says so once).
bool midiJackAvailable();
// The counters of a backend made by midiCreateJackBackend; all zero for any other.
MidiJackStats midiJackStats(const std::shared_ptr<MidiServiceBackend>& backend);
// The JACK client's actual name ("" when not connected); its ports are "<name>:<port>".
std::string midiJackClientName(const std::shared_ptr<MidiServiceBackend>& backend);
// The full JACK name of a virtual endpoint's port ("" when it has none).
std::string midiJackPortName(const std::shared_ptr<MidiServiceBackend>& backend,
                             MidiEndpointRef endpoint);

// The backend setting: "in-process" or "jack" (JACK with the default options). Switches the
// service as midiServiceUseBackend does (kMidiNotPermitted while a port or virtual endpoint
// exists; kMidiInvalidParameter for another name). At the service's start the environment
// variable QX_MIDI_BACKEND gives the same choice; unset, the in-process backend is used.
MidiStatus midiServiceSelectBackend(const char* name);
// The backend QX_MIDI_BACKEND names, the in-process one when it names none.
std::shared_ptr<MidiServiceBackend> midiCreateBackendFromEnvironment();

}  // namespace qxplatform
