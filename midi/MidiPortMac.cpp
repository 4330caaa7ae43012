#include "midi/MidiPortMac.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "base/vstringlist.h"
#include "system/singleton.h"

using Vesk::VString;
using namespace qxplatform;

namespace Tr {

const char SFCannotOpenIn[] = "Cannot open MIDI input device \"%s\":";
const char SFCannotOpen[] = "Cannot open MIDI output device \"%s\":";

namespace {

Vesk::SingletonSlot<MidiMacFactory> g_macFactorySlot("MidiMacFactory");

std::atomic<MidiClientRef> g_client{0};

// Host-time factors: 0 until the timebase was obtained (a real factor is never 0).
std::atomic<double> g_nanosToTicks{0.0};
std::atomic<double> g_ticksToNanos{0.0};

double timeFactor(std::atomic<double>& slot, bool toTicks)
{
    double factor = slot.load(std::memory_order_relaxed);
    if (factor != 0.0)
        return factor;
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    if (midiHostTimebase(&numerator, &denominator) != kMidiNoError || !numerator || !denominator)
        return 0.0;
    factor = toTicks ? double(denominator) / double(numerator)
                     : double(numerator) / double(denominator);
    slot.store(factor, std::memory_order_relaxed);
    return factor;
}

unsigned long long scaled(unsigned long long value, double factor)
{
    const double result = double(value) * factor;
    // Beyond the 64-bit range the conversion would be undefined: saturate.
    if (result >= 18446744073709551615.0)
        return ~0ULL;
    return static_cast<unsigned long long>(result);
}

void* asHandle(MidiEndpointRef endpoint)
{
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(endpoint));
}

MidiEndpointRef asEndpoint(void* handle)
{
    return static_cast<MidiEndpointRef>(reinterpret_cast<std::uintptr_t>(handle));
}

// Bytes of the next packet at data: a message by its status byte, or a run up to the next
// status byte (a closing F7 included) for SysEx, stray data bytes and undefined statuses.
int packetLength(const unsigned char* data, int remaining)
{
    int n = ShortMidiMessageLength(data[0]);
    if (n > 0)
        return n < remaining ? n : remaining;
    if (remaining == 1)
        return 1;
    for (int i = 1; i < remaining; ++i) {
        if (data[i] >= 0x80)
            return data[i] == 0xF7 ? i + 1 : i;
    }
    return remaining;
}

VString idText(int id)
{
    if (id == 0 || id == -1)
        return VString();
    return VString::format("%08X", static_cast<unsigned int>(id));
}

} // namespace

// ---- Host time ----

unsigned long long getAppleMIDITimeStamp()
{
    return midiHostTime();
}

namespace {
// The arrival time of the packet this thread is handing on; 0 outside a hand-over.
thread_local unsigned long long t_arrival = 0;
} // namespace

MIDIArrivalScope::MIDIArrivalScope(unsigned long long hostTime) : m_outer(t_arrival)
{
    t_arrival = hostTime;
}

MIDIArrivalScope::~MIDIArrivalScope()
{
    t_arrival = m_outer;
}

unsigned long long getSendMIDITimeStamp()
{
    const unsigned long long arrival = t_arrival;
    return arrival ? arrival : getAppleMIDITimeStamp();
}

unsigned long long appleNanosToMIDITimeStamp(unsigned long long nanoseconds)
{
    return scaled(nanoseconds, timeFactor(g_nanosToTicks, true));
}

unsigned long long appleMIDITimeStampToNanos(unsigned long long ticks)
{
    return scaled(ticks, timeFactor(g_ticksToNanos, false));
}

// ---- Packet lists ----

// Hot path: per sent message.
int SplitMessageIntoMIDIPacketList(MidiPacketList* list, int listSize, const unsigned char*& data,
                                   int& remaining, unsigned long long timestamp,
                                   unsigned long long timePerByte)
{
    if (!list || !data || remaining <= 0 || listSize <= 0)
        return 0;
    MidiPacket* current = midiPacketListInit(list);
    int added = 0;
    const int maxPacketData = 65535;
    // No piece is longer than a packet holds or than an empty list has room for (a longer one
    // would never be sent): it is cut there. A SysEx run is looked at no further than that, so
    // a long message split over many small lists is read once, not once per list.
    const int emptyListRoom = listSize - static_cast<int>(kMidiPacketListHeaderSize + kMidiPacketHeaderSize);
    const int longest = std::max(1, std::min(maxPacketData, emptyListRoom));
    while (remaining > 0) {
        const int n = packetLength(data, std::min(remaining, longest));
        MidiPacket* next = midiPacketListAdd(list, static_cast<std::size_t>(listSize), current,
                                             timestamp, static_cast<std::size_t>(n), data);
        if (!next)
            return added;
        current = next;
        added = 1;
        data += n;
        remaining -= n;
        timestamp += static_cast<unsigned long long>(n) * timePerByte;
    }
    return 1;
}

int SplitMessageIntoMIDIPacketList(MidiPacketList* list, int listSize, unsigned char*& data,
                                   int& remaining, unsigned long long timestamp,
                                   unsigned long long timePerByte)
{
    const unsigned char* cursor = data;
    const int result =
        SplitMessageIntoMIDIPacketList(list, listSize, cursor, remaining, timestamp, timePerByte);
    data += cursor - data;
    return result;
}

// ---- Error texts and properties ----

VString midiGetErrorText(int code)
{
    static const char* const texts[] = {
        "Attempt to set a non-unique kMIDIPropertyUniqueID on an object.",              // -10843
        "The requested object does not exist.",                                        // -10842
        "A driver is calling a non-I/O function in the server from a thread other than "
        "the server's main thread.",                                                   // -10841
        "Unable to read the saved state.",                                             // -10840
        "Unable to start MIDIServer.",                                                 // -10839
        "Communication with MIDIServer failed.",                                       // -10838
        "Internal error; there is no current MIDI setup object.",                      // -10837
        "Attempt to set a property with a value not of the correct type.",             // -10836
        "Attempt to query a property not set on the object.",                          // -10835
        "An invalid MIDIEndpointRef was passed.",                                      // -10834
        "Attempt to close a non-existant connection.",                                 // -10833
        "A source endpoint was passed to a function expecting a destination, or vice "
        "versa.",                                                                      // -10832
        "An invalid MIDIPortRef was passed.",                                          // -10831
        "An invalid MIDIClientRef was passed.",                                        // -10830
    };
    if (code >= -10843 && code <= -10830)
        return VString(texts[code + 10843]);
    return VString::format("MIDI ERROR %d", code);
}

VString GetMidiStringProperty(MidiObjectRef object, MidiProperty property)
{
    const CFStr* value = nullptr;
    if (midiObjectGetStringProperty(object, property, &value) != kMidiNoError || !value) {
        cfStrRelease(value);
        return VString();
    }
    VString text(value);
    cfStrRelease(value);
    return text;
}

int GetMidiIntegerProperty(MidiObjectRef object, MidiProperty property, int defaultValue)
{
    std::int32_t value = 0;
    if (midiObjectGetIntegerProperty(object, property, &value) != kMidiNoError)
        return defaultValue;
    return value;
}

VString removeDuplicateOccurences(VString text, const VString& word)
{
    if (word.isEmpty())
        return text;
    for (;;) {
        const int first = text.indexOf(word);
        if (first < 0 || text.indexOfAtOffset(word, first + 1) < 0)
            return text;
        text = text.substr(0, first) + text.substr(first + word.length());
    }
}

// ---- Factory ----

MidiMacFactory* MidiMacFactory::instance()
{
    return g_macFactorySlot.instance([] { return new MidiMacFactory(); });
}

int MidiMacFactory::IsInstanceAllocated()
{
    return g_macFactorySlot.get() != nullptr;
}

MidiMacFactory::MidiMacFactory() = default;

MidiMacFactory::~MidiMacFactory()
{
    g_macFactorySlot.detach(this);
    if (MidiManager::IsInstanceAllocated())
        MidiManager::instance()->RemoveFactory(this, 0);
}

MidiClientRef MidiMacFactory::GetGlobalMidiClientRef()
{
    MidiClientRef client = g_client.load();
    if (client)
        return client;
    MidiClientRef made = 0;
    if (midiClientCreate("Vesk MIDI subsystem", nullptr, nullptr, &made) != kMidiNoError || !made)
        return 0;
    // Two first calls at once: one client wins, the other is given back, so the process keeps
    // exactly one.
    if (g_client.compare_exchange_strong(client, made))
        return made;
    midiClientDispose(made);
    return client;
}

void MidiMacFactory::recreateCache(int direction, Vesk::VList<MidiDeviceDescriptor*>& list)
{
    Vesk::VLockHolder hold(getFactoryLock());
    for (int i = 0; i < list.getCount(); ++i)
        delete list[i];
    list.clear();
    std::vector<MidiEndpointRef>& seen = m_enumerated[direction ? 1 : 0];
    seen.clear();
    const int count = GetNumDevs(direction);
    for (int i = 0; i < count; ++i) {
        seen.push_back(direction ? midiGetSource(i) : midiGetDestination(i));
        if (MidiDeviceDescriptor* descriptor = CreateDescriptor(direction, i))
            list.add(descriptor);
    }
}

void MidiMacFactory::forgetCacheIfSetupChanged()
{
    Vesk::VLockHolder hold(getFactoryLock());
    for (int direction = 0; direction < 2; ++direction) {
        const std::vector<MidiEndpointRef>& seen = m_enumerated[direction];
        const int count = GetNumDevs(direction);
        bool same = count == static_cast<int>(seen.size());
        for (int i = 0; same && i < count; ++i)
            same = seen[i] == (direction ? midiGetSource(i) : midiGetDestination(i));
        if (!same) {
            resetLastCacheAccess();
            return;
        }
    }
}

void MidiMacFactory::GetDeviceList(int direction, Vesk::VOwnedList<MidiDeviceDescriptor*>& out)
{
    forgetCacheIfSetupChanged();
    MidiDeviceFactory::GetDeviceList(direction, out);
}

void MidiMacFactory::GetDeviceList(int direction, Vesk::VStringList& out)
{
    forgetCacheIfSetupChanged();
    MidiDeviceFactory::GetDeviceList(direction, out);
}

void MidiMacFactory::GetPublicDeviceNameList(int direction, Vesk::VStringList& out)
{
    forgetCacheIfSetupChanged();
    MidiDeviceFactory::GetPublicDeviceNameList(direction, out);
}

int MidiMacFactory::GetNumDevs(int direction)
{
    return direction ? midiGetNumberOfSources() : midiGetNumberOfDestinations();
}

VString MidiMacFactory::GetTypeName(int direction) const
{
    return VString(direction ? "MIDI Input" : "MIDI Output");
}

MidiDeviceBase* MidiMacFactory::CreateDevice(MidiDeviceDescriptor* descriptor)
{
    if (!descriptor)
        return nullptr;
    if (descriptor->isInput())
        return new MidiInputMac(descriptor->Clone());
    return new MidiOutputMac(descriptor->Clone());
}

VString MidiMacFactory::GetNameManufacturerSuffix(const VString& manufacturer)
{
    if (manufacturer.isEmpty())
        return VString();
    return VString(" (") + manufacturer + ")";
}

VString MidiMacFactory::BuildPortName(const VString& displayName, const VString& name,
                                      const VString& model, const VString& manufacturer)
{
    const VString n = name.trim();
    const VString m = model.trim();
    // Trimmed after the removal too: a display name of only that text and blanks would
    // otherwise give a blank port name, which the manager takes for a removed port.
    VString d = displayName.trim().replaceAll("USB MIDI Device", "").trim();
    if (d.isEmpty()) {
        d = n;
        if (d.isEmpty())
            d = m;
        else if (!m.isEmpty() && !m.contains(d, 1))
            d = m + " " + d;
    } else if (!(d.equals(n) && d.equals(m)) && !d.equals(m + " " + n)) {
        const VString maker = manufacturer.trim();
        if (!maker.isEmpty()) {
            if (d.startsWith(maker))
                d = d.replaceOnce(maker + " ", " ").trim();
            if (d.endsWith(maker))
                d = d.replaceOnce(" " + maker, " ").trim();
            d = d.replaceAll(" " + maker + " ", " ").trim();
        }
        if (!n.isEmpty())
            d = removeDuplicateOccurences(d, n);
        if (!m.isEmpty())
            d = removeDuplicateOccurences(d, m);
    }
    // One pass, as port names stored in settings and aliases were made this way.
    return d.replaceAll("  ", " ").trim();
}

MidiDeviceDescriptor* MidiMacFactory::CreateDescriptor(int direction, int index)
{
    const MidiEndpointRef endpoint = direction ? midiGetSource(index) : midiGetDestination(index);
    if (!endpoint)
        return nullptr;
    const VString name = BuildPortName(GetMidiStringProperty(endpoint, MidiProperty::DisplayName),
                                       GetMidiStringProperty(endpoint, MidiProperty::Name),
                                       GetMidiStringProperty(endpoint, MidiProperty::Model),
                                       GetMidiStringProperty(endpoint, MidiProperty::Manufacturer));
    MidiEntityRef entity = 0;
    if (midiEndpointGetEntity(endpoint, &entity) != kMidiNoError)
        entity = 0;
    MidiDeviceRef device = 0;
    if (!entity || midiEntityGetDevice(entity, &device) != kMidiNoError)
        device = 0;
    int serialId = GetMidiIntegerProperty(endpoint, MidiProperty::UniqueId, 0);
    if (serialId == 0 && entity)
        serialId = GetMidiIntegerProperty(entity, MidiProperty::UniqueId, 0);
    const int deviceId = device ? GetMidiIntegerProperty(device, MidiProperty::UniqueId, 0) : 0;
    return new MidiDeviceDescriptor(this, direction ? 1 : 0, index, name, idText(serialId),
                                    idText(deviceId), VString(), VString());
}

// ---- Input ----

MidiInputMac::MidiInputMac(MidiDeviceDescriptor* descriptor) : MidiInputBase(descriptor) {}

MidiInputMac::~MidiInputMac()
{
    Close();
    // A port left by a failed close still names this object as its connection.
    if (MidiPortRef port = m_port.exchange(0))
        midiPortDispose(port);
}

int MidiInputMac::OpenImpl(Vesk::VStringList* errors)
{
    const MidiDeviceDescriptor* own = GetDescriptor();
    const MidiEndpointRef source = own ? midiGetSource(own->getDeviceId()) : 0;
    if (!source) {
        if (errors)
            errors->add(VString::format(SFCannotOpenIn, GetName().c_str()));
        return 0;
    }
    if (m_port.load()) {
        setHandle(asHandle(source));
        return 1;
    }
    MidiPortRef port = 0;
    MidiStatus status = midiInputPortCreate(MidiMacFactory::GetGlobalMidiClientRef(), "Input port",
                                            &MidiInputMac::_midiReadProc, nullptr, &port);
    if (status == kMidiNoError)
        status = midiPortConnectSource(port, source, this);
    if (status == kMidiNoError) {
        m_port.store(port);
        setHandle(asHandle(source));
        return 1;
    }
    if (port)
        midiPortDispose(port);
    if (errors)
        errors->add(midiGetErrorText(status));
    return 0;
}

int MidiInputMac::CloseImpl(void* handle)
{
    const MidiPortRef port = m_port.exchange(0);
    if (port) {
        if (handle)
            midiPortDisconnectSource(port, asEndpoint(handle));
        // Waits for a read already under way, so the parser is left alone afterwards.
        midiPortDispose(port);
    }
    return 1;
}

MidiEndpointRef MidiInputMac::getServiceEndpoint() const
{
    return asEndpoint(getHandle());
}

// On the service's receive thread.
void MidiInputMac::_midiReadProc(const MidiPacketList* list, void*, void* connRefCon)
{
    auto* input = static_cast<MidiInputMac*>(connRefCon);
    if (!list || !input)
        return;
    const MidiPacket* packet = &list->packet[0];
    for (std::uint32_t i = 0; i < list->numPackets; ++i) {
        // A listener may have closed the port during this list: nothing more comes from it.
        if (!input->isOpen())
            return;
        // Messages carry no time stamp of their own; the packet's is the arrival time of
        // whatever is sent in answer on this thread.
        const MIDIMessage chunk(packet->data, packet->length);
        const MIDIArrivalScope arrival(packet->timeStamp);
        input->parseAndDispatch(chunk);
        packet = midiPacketNext(packet);
    }
}

// ---- Output ----

MidiOutputMac::MidiOutputMac(MidiDeviceDescriptor* descriptor)
    : MidiOutputBase(descriptor), m_timePerByte(appleNanosToMIDITimeStamp(NanosPerByte))
{
}

MidiOutputMac::~MidiOutputMac()
{
    Close();
}

int MidiOutputMac::OpenImpl(Vesk::VStringList* errors)
{
    const MidiDeviceDescriptor* own = GetDescriptor();
    const MidiEndpointRef destination = own ? midiGetDestination(own->getDeviceId()) : 0;
    if (!destination) {
        if (errors)
            errors->add(VString::format(SFCannotOpen, GetName().c_str()));
        return 0;
    }
    MidiPortRef port = 0;
    const MidiStatus status =
        midiOutputPortCreate(MidiMacFactory::GetGlobalMidiClientRef(), "Output port", &port);
    if (status != kMidiNoError || !port) {
        // Reads with two colons ("...:: text"); kept as the log has always shown it.
        if (errors)
            errors->add(VString::format(SFCannotOpen, GetName().c_str()) +
                        VString::format(": %s", midiGetErrorText(status).c_str()));
        return 0;
    }
    m_port.store(port);
    setHandle(asHandle(destination));
    return 1;
}

int MidiOutputMac::CloseImpl(void*)
{
    if (MidiPortRef port = m_port.exchange(0))
        midiPortDispose(port);
    return 1;
}

MidiEndpointRef MidiOutputMac::getServiceEndpoint() const
{
    return asEndpoint(getHandle());
}

unsigned long long MidiOutputMac::claimSlot(unsigned long long now, unsigned long long duration)
{
    unsigned long long next = m_nextFreeTime.load();
    for (;;) {
        const unsigned long long start = next > now ? next : now;
        if (m_nextFreeTime.compare_exchange_weak(next, start + duration))
            return start;
    }
}

// Hot path: one message from the manager's output step.
int MidiOutputMac::send(const MIDIMessage& message)
{
    // An answer to a message being handed on starts at that message's arrival time.
    const unsigned long long now = getSendMIDITimeStamp();
    const MidiPortRef port = m_port.load();
    const MidiEndpointRef destination = asEndpoint(getHandle());
    if (!port || !destination || !message.data || message.length <= 0)
        return 0;
    unsigned long long perByte = m_timePerByte.load();
    if (!perByte) {
        // The timebase was not available when the port was made.
        perByte = appleNanosToMIDITimeStamp(NanosPerByte);
        m_timePerByte.store(perByte);
    }
    const int length = message.length;
    const unsigned long long start =
        claimSlot(now, static_cast<unsigned long long>(length) * perByte);

    // Short messages build their lists on the stack; only long ones need a heap buffer.
    constexpr int StackListSize = 1024;
    alignas(8) unsigned char stackBuffer[StackListSize];
    const int listSize = length + ListOverhead;
    unsigned char* heapBuffer = nullptr;
    unsigned char* buffer = stackBuffer;
    if (listSize > StackListSize) {
        heapBuffer = new (std::nothrow) unsigned char[listSize];
        if (!heapBuffer)
            return 0;
        buffer = heapBuffer;
    }
    auto* list = reinterpret_cast<MidiPacketList*>(buffer);

    const unsigned char* data = message.data;
    int remaining = length;
    int sent = 0;
    while (remaining > 0) {
        // Every list goes on from where the previous one ended on the cable, so the stamps of
        // one message keep rising across lists.
        const unsigned long long stamp =
            start + static_cast<unsigned long long>(length - remaining) * perByte;
        const int consumedBefore = remaining;
        if (!SplitMessageIntoMIDIPacketList(list, listSize, data, remaining, stamp, perByte) ||
            remaining == consumedBefore)
            break;
        if (midiSend(port, destination, list) == kMidiNoError)
            sent = 1;
    }
    delete[] heapBuffer;
    return sent;
}

// ---- Registration ----

void MidiPortMac_MMInit::onMidiManagerInited()
{
    MidiManager::instance()->AddFactory(MidiMacFactory::instance(), 0);
}

void RegisterMidiPortMacInitializer()
{
    static const bool registered = [] {
        MidiManager::AddInitializer(new MidiPortMac_MMInit());
        return true;
    }();
    (void)registered;
}

namespace {
struct MidiPortMacLoad {
    MidiPortMacLoad() { RegisterMidiPortMacInitializer(); }
} g_macPortLoad;
} // namespace

} // namespace Tr
