#include "base/vlist.h"

#include "midi/MidiBase.h"
#include "midi/vmidi.h"

#include <cstring>

namespace Vesk {

namespace {

int sign(int value)
{
    return (value > 0) - (value < 0);
}

} // namespace

int VListCompare<Tr::MIDIMessageListener*>::compare(const void* a, const void* b)
{
    const int pa = (*static_cast<Tr::MIDIMessageListener* const*>(a))->getMIDIMessageListenerPriority();
    const int pb = (*static_cast<Tr::MIDIMessageListener* const*>(b))->getMIDIMessageListenerPriority();
    return (pa > pb) - (pa < pb);
}

int VListCompare<Tr::VMIDIPortInfo*>::compare(const void* a, const void* b)
{
    const Tr::VMIDIPortInfo* pa = *static_cast<Tr::VMIDIPortInfo* const*>(a);
    const Tr::VMIDIPortInfo* pb = *static_cast<Tr::VMIDIPortInfo* const*>(b);
    return sign(std::strcmp(pa->uniqueName, pb->uniqueName));
}

} // namespace Vesk
