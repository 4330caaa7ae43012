// MidiDeviceRequester: the interface of every object that asks for MIDI ports to be open
// through aliases (routes, presets, the project, MIDI actions). The MIDI manager and the router
// use it; it sits apart so that the router can be declared before the manager.
#pragma once

namespace Tr {

class MIDIAlias;

// An object that asks for ports to be open through aliases (routes, presets, the project, MIDI
// actions). The aliases hold the requests; the destructor withdraws every request and use of
// the object, without creating the MIDI manager or the alias manager.
class MIDIDeviceRequester {
public:
    virtual ~MIDIDeviceRequester();
    // Not called by the manager; empty.
    virtual void onRequestedDeviceReassigned(MIDIAlias* alias);
    virtual void onRequestedDeviceAppeared(MIDIAlias* alias);
    virtual void onRequestedDeviceOpened(MIDIAlias* alias);
    virtual void onRequestedDeviceClosed(MIDIAlias* alias);
    virtual void onRequestedDeviceVanished(MIDIAlias* alias);
};

}  // namespace Tr
