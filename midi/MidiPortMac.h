// MidiPortMac: the MIDI sources and destinations the operating system's MIDI service knows
// (interfaces, other programs' ports, network sessions) as ports of the MIDI layer. The factory
// lists them, names them readably and makes input and output devices; the MIDI manager adds it
// through its initializer. The process-wide service client, the host-time helpers and the
// packet splitter are shared with the virtual-port library.
#pragma once

#include <atomic>
#include <vector>

#include "base/vstring.h"
#include "midi/MidiBase.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/MidiManager.h"
#include "midi/MidiServicePort.h"
#include "platform/midi_service.h"

namespace Tr {

// Message formats of this port kind; %s is the port's display name.
extern const char SFCannotOpenIn[];  // "Cannot open MIDI input device \"%s\":"
extern const char SFCannotOpen[];    // "Cannot open MIDI output device \"%s\":"

// ---- Host time ----
// The service's host time now.
unsigned long long getAppleMIDITimeStamp();
// Nanoseconds to host-time units and back, through the service's timebase. The factors are
// obtained on first use and kept; while the timebase cannot be obtained the result is 0 and
// the next call asks again. Any thread; no lock.
unsigned long long appleNanosToMIDITimeStamp(unsigned long long nanoseconds);
unsigned long long appleMIDITimeStampToNanos(unsigned long long ticks);

// ---- The arrival time of what is being handed on ----
// While a read procedure of the service's ports hands an incoming packet to the parser, the
// packet's host time stamp is the arrival time of everything the listeners and translators do
// on that thread. Output ports stamp what they send from inside such a hand-over with it
// instead of "now", so that an answer leaves the service a constant delay after what it
// answers, however long the way to the listener took this time.
class MIDIArrivalScope {
public:
    // The packet's stamp for the life of the object on this thread; 0 means none. Nests.
    explicit MIDIArrivalScope(unsigned long long hostTime);
    ~MIDIArrivalScope();
    MIDIArrivalScope(const MIDIArrivalScope&) = delete;
    MIDIArrivalScope& operator=(const MIDIArrivalScope&) = delete;

private:
    unsigned long long m_outer;
};
// The stamp for a message sent now: the arrival time inside a hand-over, else the host time.
unsigned long long getSendMIDITimeStamp();

// Fills the packet list (listSize bytes) with the next packets of a byte run, consuming from
// data and remaining: one packet per message by its status byte (channel and system common
// messages by their length; SysEx, stray data bytes and undefined statuses run to the next
// status byte, a closing F7 included, so real-time bytes inside a SysEx travel alone). The
// first packet is stamped `timestamp`, each further one timePerByte per byte before it later.
// 0 when nothing remained or not even one packet fitted; 1 otherwise, also when the list
// filled up with bytes left (the caller sends it and calls again, stamping the next list
// remaining-bytes-consumed later). Hot path: no allocation, no lock.
int SplitMessageIntoMIDIPacketList(qxplatform::MidiPacketList* list, int listSize,
                                   const unsigned char*& data, int& remaining,
                                   unsigned long long timestamp, unsigned long long timePerByte);
int SplitMessageIntoMIDIPacketList(qxplatform::MidiPacketList* list, int listSize,
                                   unsigned char*& data, int& remaining,
                                   unsigned long long timestamp, unsigned long long timePerByte);

// The text of a service result code; "MIDI ERROR %d" for a code outside the service's own.
Vesk::VString midiGetErrorText(int code);

// Property readers: "" when the string is missing; the default when the integer cannot be read.
Vesk::VString GetMidiStringProperty(qxplatform::MidiObjectRef object,
                                    qxplatform::MidiProperty property);
int GetMidiIntegerProperty(qxplatform::MidiObjectRef object, qxplatform::MidiProperty property,
                           int defaultValue);

// Removes the first occurrence of word while it occurs again later, so only the last stays:
// ("Synth Synth", "Synth") gives " Synth".
Vesk::VString removeDuplicateOccurences(Vesk::VString text, const Vesk::VString& word);

// The port factory of the service's sources (inputs) and destinations (outputs). Descriptors
// are plain: device id = the endpoint's index at enumeration, serial = the endpoint's unique id
// (else its entity's), interface = the device's unique id, both as 8 hex digits ("" for none).
// Made on first use, added to the MIDI manager by MidiPortMac_MMInit, deleted by the shutdown
// registry. Threading: as MidiDeviceFactory; enumeration asks the service, which may be called
// from any thread. The client is made once for the process and never disposed.
class MidiMacFactory : public MidiDeviceFactory {
public:
    static constexpr unsigned int Type = 0x4944494D;  // 'MIDI'

    static MidiMacFactory* instance();
    static int IsInstanceAllocated();
    ~MidiMacFactory() override;

    // The process-wide client "Vesk MIDI subsystem"; 0 when it could not be made (the next
    // call tries again). Any thread.
    static qxplatform::MidiClientRef GetGlobalMidiClientRef();

    void recreateCache(int direction, Vesk::VList<MidiDeviceDescriptor*>& list) override;
    // Asks the service directly, not the cache.
    int GetNumDevs(int direction) override;
    unsigned int GetType() const override { return Type; }
    Vesk::VString GetTypeName(int direction) const override;
    MidiDeviceBase* CreateDevice(MidiDeviceDescriptor* descriptor) override;
    // The list queries first drop the cache when the service's sources or destinations are no
    // longer those it was built from, so a refresh right after a hotplug sees the change.
    void GetDeviceList(int direction, Vesk::VOwnedList<MidiDeviceDescriptor*>& out) override;
    void GetDeviceList(int direction, Vesk::VStringList& out) override;
    void GetPublicDeviceNameList(int direction, Vesk::VStringList& out) override;

    // A new descriptor of the endpoint at the index; null when there is none.
    MidiDeviceDescriptor* CreateDescriptor(int direction, int index);
    // " (" + manufacturer + ")", or "" for an empty text.
    static Vesk::VString GetNameManufacturerSuffix(const Vesk::VString& manufacturer);
    // The readable port name from the endpoint's display name, name, model and manufacturer.
    static Vesk::VString BuildPortName(const Vesk::VString& displayName, const Vesk::VString& name,
                                       const Vesk::VString& model,
                                       const Vesk::VString& manufacturer);

private:
    MidiMacFactory();
    // Forgets the last query when the endpoints differ from those of the last enumeration
    // (references are never reused, so any change of the setup shows).
    void forgetCacheIfSetupChanged();

    // The endpoints each direction's cache was built from; under the factory lock.
    std::vector<qxplatform::MidiEndpointRef> m_enumerated[2];
};

// An input: the service's source whose index is the descriptor's device id, connected to an
// input port of the process's client. The handle is the source reference (as a pointer).
// Threading: Open and Close as MidiDeviceBase; _midiReadProc runs on the service's receive
// thread and only feeds the parser. Closing disposes the port, which waits for a running read.
class MidiInputMac : public MidiInputBase, public MidiServicePort {
public:
    explicit MidiInputMac(MidiDeviceDescriptor* descriptor);
    ~MidiInputMac() override;

    // The source while open.
    qxplatform::MidiEndpointRef getServiceEndpoint() const override;

    // Read procedure: connRefCon is the MidiInputMac. Each packet goes to the parser in place.
    static void _midiReadProc(const qxplatform::MidiPacketList* list, void* readRefCon,
                              void* connRefCon);

    qxplatform::MidiPortRef getPortRef() const { return m_port.load(); }

protected:
    int OpenImpl(Vesk::VStringList* errors) override;
    int CloseImpl(void* handle) override;

private:
    std::atomic<qxplatform::MidiPortRef> m_port{0};
};

// An output: an output port of the process's client sending to the destination whose index is
// the descriptor's device id. Every message is paced at the cable rate (320 us per byte): it
// starts when the previous one has left the cable, or now when the cable is idle.
// Threading: send may run on several threads at once; each claims its time slot with one
// compare-and-swap on the next free time, so slots never overlap and no lock is taken. Open
// and Close as MidiDeviceBase. Hot path: send allocates only its packet-list buffer (on the
// stack for short messages).
class MidiOutputMac : public MidiOutputBase, public MidiServicePort {
public:
    static constexpr unsigned long long NanosPerByte = 320000;
    // Extra room of a packet-list buffer beyond the message's bytes.
    static constexpr int ListOverhead = 272;

    explicit MidiOutputMac(MidiDeviceDescriptor* descriptor);
    ~MidiOutputMac() override;

    // 1 when at least one packet list of the message was accepted by the service.
    int send(const MIDIMessage& message) override;
    // The destination while open.
    qxplatform::MidiEndpointRef getServiceEndpoint() const override;

    qxplatform::MidiPortRef getPortRef() const { return m_port.load(); }
    // Host time at which the last claimed message leaves the cable.
    unsigned long long getNextFreeTime() const { return m_nextFreeTime.load(); }
    unsigned long long getTimePerByte() const { return m_timePerByte.load(); }

protected:
    int OpenImpl(Vesk::VStringList* errors) override;
    int CloseImpl(void* handle) override;

private:
    // The start of a message of `length` bytes: the later of now and the next free time.
    unsigned long long claimSlot(unsigned long long now, unsigned long long duration);

    std::atomic<qxplatform::MidiPortRef> m_port{0};
    // Compared as "later than", never as "set": 0 is a valid host time.
    std::atomic<unsigned long long> m_nextFreeTime{0};
    std::atomic<unsigned long long> m_timePerByte{0};
};

// Adds the factory to the MIDI manager when the manager is ready.
class MidiPortMac_MMInit : public MidiManagerInitializer {
public:
    void onMidiManagerInited() override;
};

// Registers one MidiPortMac_MMInit (done once while the library loads). The MIDI manager's
// unit names it so that a statically linked program always carries this unit.
void RegisterMidiPortMacInitializer();

} // namespace Tr
