// vmidi: the engine's view of the ports of the virtual MIDI port library. Port lists are kept
// sorted by each port's unique name.
#pragma once

namespace Tr {

// One port of the virtual-port layer. A plain record, copied by value; no synchronisation.
struct VMIDIPortInfo {
    // NUL-terminated, at most 31 bytes: the library's fixed room for the name.
    char uniqueName[33];
};

} // namespace Tr
