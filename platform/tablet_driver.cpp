// The tablet driver stand-in: tablets, contexts and attributes kept in memory under one lock.
#include "platform/tablet_driver.h"

#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

namespace qxplatform {

namespace {

struct TabletDevice {
    int rings = 0;
    int strips = 0;
    int keys = 0;
    int pens = 0;
    std::map<std::pair<int, int>, int> functionCounts;  // (control type, control) -> count
};

// An attribute's place: a routing table's kind and target, tablet-based for functions.
using TabletAttributeKey = std::tuple<int, unsigned, int, int, int, int, int, uint32_t>;
using TabletFunctionKey = std::tuple<int, int, int, int, uint32_t>;  // tablet, type, control, function, attribute

struct TabletDriverState {
    std::mutex lock;
    std::map<int, TabletDevice> tablets;
    std::map<unsigned, int> contexts;  // context -> tablet
    unsigned nextContext = 1;
    std::map<TabletAttributeKey, TabletBytes> attributes;
    std::map<TabletFunctionKey, bool> refused;
    std::vector<TabletWrite> writes;
    std::vector<std::pair<void*, TabletControlDataCallback>> observers;
};

TabletDriverState& tabletState()
{
    static TabletDriverState state;
    return state;
}

// The key of a table's attribute, with a function table made independent of the context it
// was reached through. Called with the lock held.
bool tabletAttributeKey(TabletDriverState& s, const TabletRoutingTable& table, uint32_t attribute, TabletAttributeKey& key)
{
    TabletRoutingTable t = table;
    switch (t.kind) {
    case TabletRoutingTable::None:
        return false;
    case TabletRoutingTable::Context:
        if (!s.contexts.count(t.context))
            return false;
        break;
    case TabletRoutingTable::Tablet:
    case TabletRoutingTable::Transducer:
        if (!s.tablets.count(t.tablet))
            return false;
        break;
    case TabletRoutingTable::Function: {
        auto context = s.contexts.find(t.context);
        if (context == s.contexts.end())
            return false;
        t.tablet = context->second;
        t.context = 0;
        break;
    }
    }
    key = TabletAttributeKey(t.kind, t.context, t.tablet, t.control, t.controlType, t.function, t.transducer, attribute);
    return true;
}

}  // namespace

TabletBytes tabletBoolBytes(bool value)
{
    return TabletBytes{static_cast<unsigned char>(value ? 1 : 0)};
}

TabletBytes tabletMagnitudeBytes(uint32_t value)
{
    TabletBytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

bool tabletBytesAsBool(const TabletBytes& bytes)
{
    return bytes.size() == 1 && bytes[0] != 0;
}

uint32_t tabletBytesAsMagnitude(const TabletBytes& bytes)
{
    uint32_t value = 0;
    if (bytes.size() == sizeof value)
        std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

unsigned tabletDriverCreateContext(int tablet, uint32_t)
{
    TabletDriverState& s = tabletState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.tablets.count(tablet))
        return 0;
    const unsigned context = s.nextContext++;
    s.contexts[context] = tablet;
    return context;
}

void tabletDriverDestroyContext(unsigned context)
{
    TabletDriverState& s = tabletState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.contexts.erase(context);
}

int tabletDriverControlCount(unsigned context, int controlType)
{
    TabletDriverState& s = tabletState();
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.contexts.find(context);
    if (found == s.contexts.end())
        return 0;
    const TabletDevice& device = s.tablets[found->second];
    switch (controlType) {
    case TabletControlTouchRing: return device.rings;
    case TabletControlTouchStrip: return device.strips;
    case TabletControlExpressKeys: return device.keys;
    default: return 0;
    }
}

int tabletDriverFunctionCount(int control, unsigned context, int controlType)
{
    TabletDriverState& s = tabletState();
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.contexts.find(context);
    if (found == s.contexts.end())
        return 0;
    const TabletDevice& device = s.tablets[found->second];
    auto count = device.functionCounts.find({controlType, control});
    return count == device.functionCounts.end() ? 0 : count->second;
}

int tabletDriverTransducerCount(int tablet)
{
    TabletDriverState& s = tabletState();
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.tablets.find(tablet);
    return found == s.tablets.end() ? 0 : found->second.pens;
}

TabletRoutingTable tabletRoutingTableForContext(unsigned context)
{
    TabletRoutingTable table;
    if (context != 0) {
        table.kind = TabletRoutingTable::Context;
        table.context = context;
    }
    return table;
}

TabletRoutingTable tabletRoutingTableForTablet(int tablet)
{
    TabletRoutingTable table;
    table.kind = TabletRoutingTable::Tablet;
    table.tablet = tablet;
    return table;
}

TabletRoutingTable tabletRoutingTableForControl(unsigned context, int control, int controlType)
{
    return tabletRoutingTableForFunction(context, control, controlType, 0);
}

TabletRoutingTable tabletRoutingTableForFunction(unsigned context, int control, int controlType, int function)
{
    TabletRoutingTable table;
    if (context != 0) {
        table.kind = TabletRoutingTable::Function;
        table.context = context;
        table.control = control;
        table.controlType = controlType;
        table.function = function;
    }
    return table;
}

TabletRoutingTable tabletRoutingTableForTransducer(int tablet, int transducer)
{
    TabletRoutingTable table;
    table.kind = TabletRoutingTable::Transducer;
    table.tablet = tablet;
    table.transducer = transducer;
    return table;
}

TabletBytes tabletDriverData(uint32_t attribute, uint32_t, const TabletRoutingTable& table)
{
    TabletDriverState& s = tabletState();
    std::lock_guard<std::mutex> guard(s.lock);
    TabletAttributeKey key;
    if (!tabletAttributeKey(s, table, attribute, key))
        return TabletBytes();
    auto found = s.attributes.find(key);
    return found == s.attributes.end() ? TabletBytes() : found->second;
}

TabletBytes tabletDriverFunctionData(uint32_t attribute, uint32_t type, int function, int control, unsigned context,
                                     int controlType)
{
    return tabletDriverData(attribute, type, tabletRoutingTableForFunction(context, control, controlType, function));
}

bool tabletDriverSetBytes(const TabletBytes& bytes, uint32_t type, uint32_t attribute, const TabletRoutingTable& table)
{
    TabletDriverState& s = tabletState();
    std::lock_guard<std::mutex> guard(s.lock);
    TabletAttributeKey key;
    bool accepted = tabletAttributeKey(s, table, attribute, key);
    if (accepted && table.kind == TabletRoutingTable::Function) {
        const TabletFunctionKey refusal(std::get<2>(key), table.controlType, table.control, table.function, attribute);
        accepted = !s.refused.count(refusal);
    }
    if (accepted)
        s.attributes[key] = bytes;
    s.writes.push_back(TabletWrite{table, type, attribute, bytes, accepted});
    return accepted;
}

void tabletDriverObserveControlData(void* observer, TabletControlDataCallback callback)
{
    TabletDriverState& s = tabletState();
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto& entry : s.observers) {
        if (entry.first == observer) {
            entry.second = callback;
            return;
        }
    }
    s.observers.emplace_back(observer, callback);
}

void tabletDriverUnobserveControlData(void* observer)
{
    TabletDriverState& s = tabletState();
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto it = s.observers.begin(); it != s.observers.end(); ++it) {
        if (it->first == observer) {
            s.observers.erase(it);
            return;
        }
    }
}

// ---- Test surface ----

void tabletDriverReset()
{
    TabletDriverState& s = tabletState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.tablets.clear();
    s.contexts.clear();
    s.attributes.clear();
    s.refused.clear();
    s.writes.clear();
    s.observers.clear();
}

void tabletDriverAddTablet(int tablet, int rings, int strips, int keys)
{
    TabletDriverState& s = tabletState();
    std::lock_guard<std::mutex> guard(s.lock);
    TabletDevice& device = s.tablets[tablet];
    device.rings = rings;
    device.strips = strips;
    device.keys = keys;
}

void tabletDriverSetFunctionCount(int tablet, int controlType, int control, int count)
{
    TabletDriverState& s = tabletState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.tablets[tablet].functionCounts[{controlType, control}] = count;
}

void tabletDriverSetFunctionAttribute(int tablet, int controlType, int control, int function, uint32_t attribute,
                                      const TabletBytes& bytes)
{
    TabletDriverState& s = tabletState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.attributes[TabletAttributeKey(TabletRoutingTable::Function, 0u, tablet, control, controlType, function, 0, attribute)] =
        bytes;
}

TabletBytes tabletDriverFunctionAttribute(int tablet, int controlType, int control, int function, uint32_t attribute)
{
    TabletDriverState& s = tabletState();
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.attributes.find(
        TabletAttributeKey(TabletRoutingTable::Function, 0u, tablet, control, controlType, function, 0, attribute));
    return found == s.attributes.end() ? TabletBytes() : found->second;
}

void tabletDriverAddPen(int tablet, uint32_t serial, const std::string& name)
{
    TabletDriverState& s = tabletState();
    std::lock_guard<std::mutex> guard(s.lock);
    const int pen = ++s.tablets[tablet].pens;
    s.attributes[TabletAttributeKey(TabletRoutingTable::Transducer, 0u, tablet, 0, 0, 0, pen, tabletFourCC("tSSN"))] =
        tabletMagnitudeBytes(serial);
    s.attributes[TabletAttributeKey(TabletRoutingTable::Transducer, 0u, tablet, 0, 0, 0, pen, tabletFourCC("pnam"))] =
        TabletBytes(name.begin(), name.end());
}

void tabletDriverRefuseWrite(int tablet, int controlType, int control, int function, uint32_t attribute)
{
    TabletDriverState& s = tabletState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.refused[TabletFunctionKey(tablet, controlType, control, function, attribute)] = true;
}

std::vector<TabletWrite> tabletDriverWrites()
{
    TabletDriverState& s = tabletState();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.writes;
}

int tabletDriverLiveContexts()
{
    TabletDriverState& s = tabletState();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int>(s.contexts.size());
}

int tabletDriverObserverCount()
{
    TabletDriverState& s = tabletState();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int>(s.observers.size());
}

void tabletDriverPostControlData(const TabletControlData& data)
{
    std::vector<std::pair<void*, TabletControlDataCallback>> observers;
    {
        TabletDriverState& s = tabletState();
        std::lock_guard<std::mutex> guard(s.lock);
        observers = s.observers;
    }
    // Called without the lock: an observer may call the driver.
    for (const auto& entry : observers)
        entry.second(entry.first, data);
}

}  // namespace qxplatform
