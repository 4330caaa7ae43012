// MidiServicePort: the side of a port device that sits on an endpoint of the MIDI service (the
// platform ports and the virtual ports). The MIDI manager asks it for the endpoint when it
// hands a thru route between two such ports to the service, which then forwards by itself.
#pragma once

#include "platform/midi_service.h"

namespace Tr {

// Threading: any thread; the answer may change at once when the port opens or closes.
class MidiServicePort {
public:
    virtual ~MidiServicePort() = default;
    // While the port is open, where its bytes come in (an input: a device's source or a
    // virtual destination) or go out (an output: a device's destination or a virtual source);
    // 0 otherwise.
    virtual qxplatform::MidiEndpointRef getServiceEndpoint() const = 0;
};

} // namespace Tr
