#include "base/vlist.h"

#include "base/vcstring.h"
#include "base/vstring.h"
#include "midi/MidiBase.h"
#include "midi/vmidi.h"

namespace Vesk {

namespace {

int order(int a, int b)
{
    return (a > b) - (a < b);
}

} // namespace

int VListCompare<VString>::compare(const void* a, const void* b)
{
    // The strcmp order the string operators < and > define, without going through them twice.
    return order(vstrcmp(static_cast<const VString*>(a)->c_str(), static_cast<const VString*>(b)->c_str()), 0);
}

int VListCompare<Tr::MIDIMessageListener*>::compare(const void* a, const void* b)
{
    const int pa = (*static_cast<Tr::MIDIMessageListener* const*>(a))->getMIDIMessageListenerPriority();
    const int pb = (*static_cast<Tr::MIDIMessageListener* const*>(b))->getMIDIMessageListenerPriority();
    return order(pa, pb);
}

int VListCompare<Tr::VMIDIPortInfo*>::compare(const void* a, const void* b)
{
    const Tr::VMIDIPortInfo* pa = *static_cast<Tr::VMIDIPortInfo* const*>(a);
    const Tr::VMIDIPortInfo* pb = *static_cast<Tr::VMIDIPortInfo* const*>(b);
    return order(vstrcmp(pa->uniqueName, pb->uniqueName), 0);
}

} // namespace Vesk
