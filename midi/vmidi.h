// vmidi: the engine's view of the ports of the virtual MIDI port library (vmidi2_osx.h). The
// factory turns every published port into an input and an output device of the MIDI manager,
// maps the names other programs see to the names projects store, and adds and removes ports;
// the numbered-port functions keep the set of ports the user asked for. Port lists are kept
// sorted by each port's unique name.
#pragma once

#include <atomic>

#include "base/vlist.h"
#include "base/vownedlist.h"
#include "base/vstring.h"
#include "base/vstringlist.h"
#include "midi/MidiBase.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/MidiManager.h"
#include "midi/MidiRouter.h"
#include "midi/MidiServicePort.h"
#include "midi/vmidi2_osx.h"
#include "system/vclasses.h"

namespace Tr {

// One port of the library: its information record, copied as a whole, and its index within
// its app id. A plain record, copied by value; no synchronisation.
struct VMIDIPortInfo : _VMIDI_PORT_INFO {
    std::int32_t indexInApp = -1;
};

} // namespace Tr

namespace Vesk {

// The order of port lists: byte-wise order of the ports' unique names.
template <>
struct VListCompare<Tr::VMIDIPortInfo*> {
    static int compare(const void* a, const void* b);
};

} // namespace Vesk

namespace Tr {

// Message texts of the virtual ports. The first two take the port name and an error text,
// the last two the device's display name.
extern const Vesk::VString SFFPortRemoveFailed;     // "Problem removing virtual MIDI port \"%s\":\r\n%s"
extern const Vesk::VString SFFPortAddFailed;        // "Unable to add virtual MIDI port \"%s\":\r\n%s"
extern const Vesk::VString SFFOutCouldNotBeOpened;  // "Error opening virtual MIDI OUT device '%s':"
extern const Vesk::VString SFInCouldNotBeOpened;    // "Error opening virtual MIDI IN device '%s':"

// The factory of this application's virtual ports (type 'VMID'). Direction 1 is the input
// device, made from a port's destination and output name; direction 0 the output device, made
// from its source and input name.
// Invariants: names published in the last marking period are listed in the marking lists of
// their direction; a list and its time are cleared together once the period has passed.
// Threading: any thread. The name settings are guarded by a short configuration lock, the
// marking lists and times by a short marking lock; neither is held while calling out (the
// library, the MIDI manager, change()). Enumeration runs under the factory lock (see
// MidiDeviceFactory).
class VMIDIFactory : public MidiDeviceFactory, private MIDIRoute::Blocker {
public:
    static constexpr unsigned int Type = 0x44494D56;  // 'VMID'
    static constexpr unsigned int DefaultMarkingLifetimeMs = 30000;

    static VMIDIFactory* instance();
    static int IsInstanceAllocated();
    // Set once the singleton has been destroyed.
    static std::atomic<bool> hadAlreadyBeenDestroyed;

    VMIDIFactory();
    ~VMIDIFactory() override;

    // ---- Configuration ----
    // Stores the id as the library normalises app ids (vmidilib::normalizeAppID); the next
    // query enumerates again.
    void SetBasePortID(const Vesk::VString& id);
    Vesk::VString getBasePortID() const;
    void setPublicPortNamePrefix(const Vesk::VString& inputPrefix, const Vesk::VString& outputPrefix);
    // The input prefix for dir != 0, the output prefix for 0.
    Vesk::VString getPublicPortNamePrefix(int dir) const;
    void setInternalPortNameSuffix(const Vesk::VString& inputSuffix, const Vesk::VString& outputSuffix);
    Vesk::VString getInternalPortNameSuffix(int dir) const;
    void setInternalNameReplacement(const Vesk::VString& search, const Vesk::VString& replacement);
    // Short names: whether the front end publishes the numbered ports under the short name,
    // and that name (off and "" until set).
    void setShortNameMode(int on);
    int isShortNameMode() const;
    void setShortName(const Vesk::VString& name);
    Vesk::VString getShortName() const;
    // How long added and removed names stay marked (DefaultMarkingLifetimeMs; tests shorten it).
    void setMarkingLifetimeMs(unsigned int ms) { m_markingLifetimeMs.store(ms); }
    unsigned int getMarkingLifetimeMs() const { return m_markingLifetimeMs.load(); }
    // The clock of the markings: getMilliTime unless a test drives its own (null: the real one).
    using MarkingClock = unsigned int (*)();
    void setMarkingClock(MarkingClock clock) { m_markingClock.store(clock); }

    static int isLibAvailable();

    // ---- Names ----
    Vesk::VString addPublicNameDecoration(int dir, const Vesk::VString& name) const;
    Vesk::VString removePublicNameDecoration(int dir, const Vesk::VString& name) const;
    Vesk::VString addInternalNameDecoration(int dir, const Vesk::VString& name) const;
    Vesk::VString removeInternalNameDecoration(int dir, const Vesk::VString& name) const;
    // The other direction's public decoration removed, the direction's internal suffix added,
    // the replacement applied; "" for "".
    Vesk::VString GetInternalNameFromPublicName(int dir, const Vesk::VString& publicName) const;
    Vesk::VString getPublicNameFromInternalName(int dir, const Vesk::VString& internalName) const;
    // The public name of the port at the index within the base port id for the device of dir;
    // "" when the port has no such side.
    Vesk::VString GetPublicNameByVMIDIIndex(int dir, int index, Vesk::VString* uniqueName,
                                            Vesk::VString* serial);

    // ---- Factory slots ----
    void recreateCache(int direction, Vesk::VList<MidiDeviceDescriptor*>& list) override;
    int GetNumDevs(int direction) override;
    unsigned int GetType() const override { return Type; }
    Vesk::VString GetTypeName(int direction) const override;
    void GetPublicDeviceNameList(int direction, Vesk::VStringList& out) override;
    MidiDeviceBase* CreateDevice(MidiDeviceDescriptor* descriptor) override;
    // A new descriptor for the port at the index; null when it has no side of dir or its
    // public name is being removed.
    MidiDeviceDescriptor* CreateDescriptor(int dir, int index);

    // ---- Markings of added and removed names ----
    void markPortAsAdded(const Vesk::VString& name, int dir);
    void markPortAsRemoved(const Vesk::VString& name, int dir);
    void prepareToRemovePort(const _VMIDI_PORT_INFO& info);
    // Copies of the marking lists (after expiry), for tests and diagnostics.
    void getMarkedNames(int dir, bool removed, Vesk::VStringList& out);

    // ---- Port management ----
    bool removePort(int index, const _VMIDI_PORT_INFO& info, int showErrors);
    bool removePort(int index, int showErrors);
    bool removePort(const Vesk::VString& name, int showErrors);
    void removeAllPorts(int showErrors);
    bool addPort(const Vesk::VString& inputName, const Vesk::VString& outputName, int showErrors);
    bool addPort(const Vesk::VString& name, int showErrors);
    int getPortCount();
    int getPortIndex(const Vesk::VString& inputName, const Vesk::VString& outputName);
    bool createLoopbackRoute(const Vesk::VString& publicInputName, const Vesk::VString& publicOutputName);
    bool removeLoopbackRoute(const Vesk::VString& publicInputName, const Vesk::VString& publicOutputName);

private:
    struct Marks {
        Vesk::VStringList names[2];
        unsigned int time = 0;
        // The clock starts at 0, so 0 cannot also mean "no marking".
        bool marked = false;
    };
    // Under m_markLock.
    void expireLocked(Marks& marks, unsigned int now);
    void expireMarkings();
    void mark(const Vesk::VString& name, int dir, bool removed);
    bool isMarkedRemoved(const Vesk::VString& name, int dir);

    mutable Vesk::VLock m_configLock;
    Vesk::VString m_basePortId;        // under m_configLock
    Vesk::VString m_publicPrefix[2];   // [dir]; under m_configLock
    Vesk::VString m_internalSuffix[2]; // [dir]; under m_configLock
    Vesk::VString m_replaceSearch;     // under m_configLock
    Vesk::VString m_replaceWith;       // under m_configLock
    Vesk::VString m_shortName;         // under m_configLock
    std::atomic<int> m_shortNameMode{0};

    Vesk::VLock m_markLock;
    Marks m_removed;  // under m_markLock
    Marks m_added;    // under m_markLock
    std::atomic<unsigned int> m_markingLifetimeMs{DefaultMarkingLifetimeMs};
    std::atomic<MarkingClock> m_markingClock{nullptr};

    unsigned int markingNow() const;
};

// The output device of a virtual port: what the application sends reaches the programs that
// listen to the port's source. Its handle is the library's port handle.
class TVMidiOutput : public MidiOutputBase, public MidiServicePort {
public:
    explicit TVMidiOutput(MidiDeviceDescriptor* descriptor) : MidiOutputBase(descriptor) {}
    ~TVMidiOutput() override;
    int send(const MIDIMessage& message) override;
    // The port's source while open.
    qxplatform::MidiEndpointRef getServiceEndpoint() const override;

protected:
    int OpenImpl(Vesk::VStringList* errors) override;
    int CloseImpl(void* handle) override;
};

// The input device of a virtual port: what other programs send to the port's destination
// enters the parser on the service's receive thread.
class TVMidiInput : public MidiInputBase, public MidiServicePort {
public:
    explicit TVMidiInput(MidiDeviceDescriptor* descriptor) : MidiInputBase(descriptor) {}
    ~TVMidiInput() override;
    // The port's destination while open.
    qxplatform::MidiEndpointRef getServiceEndpoint() const override;
    static int vmidiCallback(VMIDI_HANDLE_TYPE* handle, unsigned char* data, int length, void* userData);

protected:
    int OpenImpl(Vesk::VStringList* errors) override;
    int CloseImpl(void* handle) override;
};

// Adds the factory to the MIDI manager when that is initialised.
class VMIDI_MMInit : public MidiManagerInitializer {
public:
    void onMidiManagerInited() override;
};
// Registers one VMIDI_MMInit (done once while the library loads). The MIDI manager's unit
// names it so that a statically linked program always carries this unit.
void RegisterVMIDIInitializer();

// ---- Configuration and error texts ----
void InitMidiManagerVirtualPortID(const Vesk::VString& id);
void MakeValidPortID(Vesk::VString& id);
int CanInstallVirtualMidiPorts();
void SetVMIDI_InputPortNamePrefix(const Vesk::VString& prefix);
Vesk::VString GetVMIDI_InputPortNamePrefix();
void SetVMIDI_OutputPortNamePrefix(const Vesk::VString& prefix);
Vesk::VString GetVMIDI_OutputPortNamePrefix();
void SetVMIDI_VirtualInputPortNameSuffix(const Vesk::VString& suffix);
Vesk::VString GetVMIDI_VirtualInputPortNameSuffix();
void SetVMIDI_VirtualOutputPortNameSuffix(const Vesk::VString& suffix);
Vesk::VString GetVMIDI_VirtualOutputPortNameSuffix();
// dir != 0: a destination and an output name; dir 0: a source and an input name.
int VMIDI_IsInfoValid(int dir, const _VMIDI_PORT_INFO* info);
// "port seems to be in use already." for code 9 with the hint, else the library's text;
// context + "\r\n" in front when the context is not empty.
Vesk::VString getVMIDIError(int code, const Vesk::VString& context, int inUseHint);
// 1 for code 0; otherwise appends the error text to the list (when given) and returns 0.
int VMIDICheck(unsigned code, Vesk::VStringList* errors, const Vesk::VString& context, int inUseHint);

// ---- Numbered ports ----
// base; with numbered, base + " " + (index + 1); with withPrefix the public prefix of dir in
// front.
Vesk::VString getVirtualMidiPortNameIndexed(const Vesk::VString& base, int index, int dir,
                                            int numbered, int withPrefix);
// Makes exactly max(count, 0) ports exist under the base port id, named after base. The third
// argument has no effect. False when a port could not be added or no name was given.
bool SetVirtualMidiPortCount(const Vesk::VString& base, int count, int, int numbered, int withPrefix);
bool HasSetVirtualMidiPortCount();
extern std::atomic<bool> g_hasSetVirtualMidiPortCount;
// Lists (sorted by unique name, when a list is given) and weighs the ports of the app id whose
// name passes the filter; a pair counts as one port.
int GetPortsByBasePortID(Vesk::VOwnedList<VMIDIPortInfo*>* list, const Vesk::VString& baseID,
                         const Vesk::VString& nameFilter);
int VMIDI_GetPortCountByID(const Vesk::VString& baseID);
int VMIDI_GetPortCountByIDAndName(const Vesk::VString& baseID, const Vesk::VString& nameFilter);
bool portNameStartsWith(const Vesk::VString& name, const Vesk::VString& filter);
bool virtualMidiPortExists(const Vesk::VString& name, int exact);

} // namespace Tr

// Global (not called in the system): the first index of the app id whose valid record has the
// name as input or output name, ignoring ASCII case; -1 for "" and when none.
int VMIDI_GetPortIndexByNameIgnoreCase(const char* appId, const char* name);
// Flags 1: input name not empty; 2: output name not empty; 3: both; other flags: valid.
int VMIDI_IsInfoValid(const _VMIDI_PORT_INFO* info);
