#include "midi/MidiBase.h"

namespace Tr {

MIDIMessageListener::~MIDIMessageListener() = default;

int MIDIMessageListener::getMIDIMessageListenerPriority() const
{
    return 50;
}

} // namespace Tr
