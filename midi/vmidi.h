// vmidi: the engine's view of the ports of the virtual MIDI port library (vmidi2_osx.h). Port
// lists are kept sorted by each port's unique name.
#pragma once

#include <cstdint>

#include "midi/vmidi2_osx.h"

namespace Tr {

// One port of the library: its information record, copied as a whole, and its index within
// its app id. A plain record, copied by value; no synchronisation.
struct VMIDIPortInfo : _VMIDI_PORT_INFO {
    std::int32_t indexInApp = -1;
};

} // namespace Tr
