// MidiBase: the interfaces through which the MIDI layer hands messages to the rest of the engine.
// For now only the listener's priority exists, which orders the listener lists; the message
// delivery itself joins it with the MIDI layer.
#pragma once

namespace Tr {

// A receiver of MIDI messages. Listener lists are kept sorted by priority, lower values being
// called earlier. Stateless as far as the lists are concerned: the priority must not change while
// the listener is in a sorted list.
class MIDIMessageListener {
public:
    virtual ~MIDIMessageListener();

    // 50 unless a listener must run before or after the engine.
    virtual int getMIDIMessageListenerPriority() const;
};

} // namespace Tr
