// The numbered virtual ports: the set of ports "<base> 1", "<base> 2", ... that the user or the
// command line asks for, kept in the virtual port library under the factory's base port id.
#include "midi/vmidi.h"

#include "base/vcstring.h"
#include "midi/MidiPortMac.h"
#include "system/debugout.h"
#include "system/errormessages.h"

using Vesk::VOwnedList;
using Vesk::VString;
using Vesk::VStringList;

namespace Tr {

std::atomic<bool> g_hasSetVirtualMidiPortCount{false};

namespace {

// The name a listed port is known by: its input name, else its output name.
VString portName(const _VMIDI_PORT_INFO& info)
{
    return info.inputName[0] ? VString(info.inputName) : VString(info.outputName);
}

bool endsWithDigit(const VString& text)
{
    const int n = text.length();
    return n > 0 && VString::isNumberChar(text.charAt(n - 1));
}

} // namespace

VString getVirtualMidiPortNameIndexed(const VString& base, int index, int dir, int numbered, int withPrefix)
{
    VString name = base;
    if (numbered)
        name += " " + VString::fromInt(index + 1);
    if (withPrefix)
        name = VMIDIFactory::instance()->getPublicPortNamePrefix(dir) + name;
    return name;
}

bool HasSetVirtualMidiPortCount()
{
    return g_hasSetVirtualMidiPortCount.load();
}

} // namespace Tr

int Vesk::VListCompare<Tr::VMIDIPortInfo*>::compare(const void* a, const void* b)
{
    const Tr::VMIDIPortInfo* pa = *static_cast<Tr::VMIDIPortInfo* const*>(a);
    const Tr::VMIDIPortInfo* pb = *static_cast<Tr::VMIDIPortInfo* const*>(b);
    const int order = Vesk::vstrcmp(pa->uniqueName, pb->uniqueName);
    return (order > 0) - (order < 0);
}

namespace Tr {

int GetPortsByBasePortID(VOwnedList<VMIDIPortInfo*>* list, const VString& baseID, const VString& nameFilter)
{
    if (list)
        list->clear();
    const int count = VMIDI_GetPortCount(baseID.c_str());
    if (count <= 0)
        return 0;
    const VString filter = nameFilter.trim();
    if (!list && filter.isEmpty())
        return count;
    int weight = 0;
    for (int i = 0; i < count; ++i) {
        VMIDIPortInfo info;
        info.version = VMIDI_VERSION;
        if (VMIDI_GetPortInfo(baseID.c_str(), i, &info) != VMIDI_OK)
            continue;
        if (filter.isNotEmpty() && !portNameStartsWith(portName(info), filter))
            continue;
        weight += info.flags == (VMIDI_FLAG_SOURCE | VMIDI_FLAG_DESTINATION) ? 2 : 1;
        if (list) {
            info.indexInApp = i;
            list->add(new VMIDIPortInfo(info));
        }
    }
    if (list)
        list->sort();
    // A pair weighs 2 and counts as one port; a lone one-sided port counts as one as well.
    return weight >= 2 ? weight / 2 : weight;
}

int VMIDI_GetPortCountByID(const VString& baseID)
{
    return GetPortsByBasePortID(nullptr, baseID, VString());
}

int VMIDI_GetPortCountByIDAndName(const VString& baseID, const VString& nameFilter)
{
    return GetPortsByBasePortID(nullptr, baseID, nameFilter);
}

bool portNameStartsWith(const VString& name, const VString& filter)
{
    if (filter.isEmpty())
        return true;
    VMIDIFactory* factory = VMIDIFactory::instance();
    VString stripped = name;
    const VString outputPrefix = factory->getPublicPortNamePrefix(0);
    if (outputPrefix.isNotEmpty() && stripped.startsWith(outputPrefix))
        stripped = stripped.substr(outputPrefix.length());
    if (stripped.startsWith("To "))
        stripped = stripped.substr(3);
    const VString inputPrefix = factory->getPublicPortNamePrefix(1);
    if (inputPrefix.isNotEmpty() && stripped.startsWith(inputPrefix))
        stripped = stripped.substr(inputPrefix.length());
    if (stripped.startsWith("From "))
        stripped = stripped.substr(5);
    // A filter ending in a number names one port: "B 1" must not match "B 12".
    if (endsWithDigit(filter))
        return stripped.equalsIgnoreCase(filter);
    return stripped.startsWith(filter, 1);
}

bool virtualMidiPortExists(const VString& name, int exact)
{
    VOwnedList<VMIDIPortInfo*> ports;
    GetPortsByBasePortID(&ports, VMIDIFactory::instance()->getBasePortID(), VString());
    if (name.isEmpty())
        return ports.getCount() > 0;
    for (int i = 0; i < ports.getCount(); ++i) {
        const VString own = portName(*ports[i]);
        if (exact ? own.equals(name) : own.contains(name))
            return true;
    }
    return false;
}

bool SetVirtualMidiPortCount(const VString& base, int count, int, int numbered, int withPrefix)
{
    g_hasSetVirtualMidiPortCount.store(true);
    const int wanted = count > 0 ? count : 0;
    VMIDIFactory* factory = VMIDIFactory::instance();
    if (count > 0 && base.isEmpty()) {
        Vesk::EH_out(Vesk::EH_ERROR, "VMIDI: cannot create %d ports if no name is given.", wanted);
        return false;
    }
    const VString baseId = factory->getBasePortID();
    VOwnedList<VMIDIPortInfo*> ports;
    GetPortsByBasePortID(&ports, baseId, VString());
    const int existing = ports.getCount();

    bool recreate = false;
    if (count > 0 && numbered) {
        for (int i = 0; i < ports.getCount() && !recreate; ++i) {
            const VMIDIPortInfo& info = *ports[i];
            recreate = info.flags != (VMIDI_FLAG_SOURCE | VMIDI_FLAG_DESTINATION) ||
                       !portName(info).contains(base);
        }
    }

    if (recreate || wanted < existing) {
        const int keep = recreate ? 0 : wanted;
        while (ports.getCount() > keep) {
            const int last = ports.getCount() - 1;
            factory->removePort(ports[last]->indexInApp, *ports[last], 1);
            ports.remove(last, 1);
        }
        Vesk::sleepMillis(5);
    }

    bool failed = false;
    if (wanted > ports.getCount()) {
        VStringList taken;
        for (int i = 0; i < ports.getCount(); ++i)
            taken.add(VString(ports[i]->inputName));
        // Other programs' inputs as the system lists them now, not as a cache made earlier.
        MidiMacFactory* mac = MidiMacFactory::instance();
        mac->resetLastCacheAccess();
        VStringList inputs;
        mac->GetDeviceList(1, inputs);
        taken.add(inputs);

        const int toAdd = wanted - ports.getCount();
        int skip = 0;
        int mode = numbered;
        for (int k = 0; k < toAdd; ++k) {
            int candidate = k + skip;
            VString input = getVirtualMidiPortNameIndexed(base, candidate, 1, mode, withPrefix);
            while (taken.indexOf(input) >= 0) {
                ++skip;
                mode = 1;
                candidate = k + skip;
                input = getVirtualMidiPortNameIndexed(base, candidate, 1, mode, withPrefix);
            }
            const VString output = getVirtualMidiPortNameIndexed(base, candidate, 0, mode, withPrefix);
            factory->markPortAsAdded(input, 0);
            factory->markPortAsAdded(output, 1);
            const int rc = VMIDI_AddPort(baseId.c_str(), input.c_str(), output.c_str(), nullptr);
            if (rc != VMIDI_OK) {
                Vesk::ErrorMessages::errors(SFFPortAddFailed, input.c_str(), VMIDI_GetErrorString(rc));
                failed = true;
                break;
            }
            // Without numbers every candidate starts as the bare base name: the port just
            // added must count as taken, or the next one would fail as a duplicate.
            taken.add(input);
        }
    }

    if ((recreate || wanted != existing) && !failed)
        Vesk::ErrorMessages::infos("Now using %d virtual MIDI ports.", wanted);
    return !failed;
}

} // namespace Tr

int VMIDI_GetPortIndexByNameIgnoreCase(const char* appId, const char* name)
{
    if (!name || !name[0])
        return -1;
    const int count = VMIDI_GetPortCount(appId);
    for (int i = 0; i < count; ++i) {
        _VMIDI_PORT_INFO info;
        info.version = VMIDI_VERSION;
        if (VMIDI_GetPortInfo(appId, i, &info) != VMIDI_OK || !VMIDI_IsInfoValid(&info))
            continue;
        if (Vesk::VString(info.inputName).equalsIgnoreCase(name) ||
            Vesk::VString(info.outputName).equalsIgnoreCase(name))
            return i;
    }
    return -1;
}
