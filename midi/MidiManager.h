// MidiManager: the process-wide owner of the MIDI ports. It holds the port factories, merges
// what they enumerate into one list of input and one list of output port records, binds
// aliases to the records, opens a port exactly while one of its aliases is requested, retries
// ports that could not be opened, and carries every message in and out. The engine suspends
// and resumes it; aliases, routes, presets, MIDI actions and the front end use it.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "midi/MidiAlias.h"
#include "midi/MidiBase.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/MidiDeviceRequester.h"
#include "midi/MidiRouter.h"
#include "platform/midi_service.h"
#include "system/autodelete.h"
#include "system/hotplugwatcher.h"
#include "system/vclasses.h"
#include "system/vsnapshot.h"
#include "system/vtimer.h"

namespace Vesk {
class VIniFile;
class VStringList;
}

namespace Tr {

class MidiManager;
struct MMDevTransfer;

// The state of the port behind an alias.
enum MIDIDeviceState : int {
    MIDIDeviceStateInvalid = 0,             // no alias, or an alias of type none
    MIDIDeviceStateNotAssigned = 1,         // no device name, nobody requests it
    MIDIDeviceStatePendingNotAssigned = 2,  // no device name, requested
    MIDIDeviceStateUnplugged = 3,           // the port does not exist, not requested, not pending
    MIDIDeviceStatePendingUnplugged = 4,    // the port does not exist, and requested or pending
    MIDIDeviceStatePendingExists = 5,       // the port exists and is requested but not open
    MIDIDeviceStateExistsClosed = 6,        // the port exists, is not open, is not requested
    MIDIDeviceStateOpenRequested = 7,       // open, and this alias requests it
    MIDIDeviceStateOpenImplicit = 8,        // open because another alias of the port requests it
};
// "invalid", "notAssigned", ... "openImplicit"; "(unknown)" for any other value.
const char* MIDIDeviceState2String(int state);
inline int MIDIDeviceStateExists(int state) { return state > 4; }
inline int MIDIDeviceStatePending(int state) { return state == 2 || state == 4 || state == 5; }
inline int MIDIDeviceStateOpen(int state) { return state == 7 || state == 8; }

// Told about every step of opening and closing ports (the event queue, the MIDI port action).
// Called the last added first, on the thread of the operation, possibly under the manager's
// lock: a listener must not wait for another thread that needs that lock. Empty defaults.
class MidiManagerDeviceControlListener {
public:
    virtual ~MidiManagerDeviceControlListener();
    virtual void onBeforeOpenMidiDevice(int index, int isIn);
    virtual void onAfterOpenMidiDevice(int index, int isIn);
    virtual void onBeforeCloseMidiDevice(int index, int isIn);
    virtual void onAfterCloseMidiDevice(int index, int isIn);
    virtual void onMidiDeviceStateChange(int index, int isIn);
    virtual void onMidiStringMessage(int index, int isIn, const Vesk::VString& text);
    virtual void onMidiErrorMessage(int index, int isIn, const Vesk::VString& text);
};

// Told when the port lists changed; called the last added first, without the manager's lock.
class MidiDeviceListListener {
public:
    virtual ~MidiDeviceListListener();
    virtual void onMidiDeviceListChanged();
};

// The hook through which a port kind adds its factory. The registry owns the initializers and
// calls each hook on all of them, the last registered first; it outlives every manager (each
// new manager is initialised by the same port kinds) and goes at exit. Empty defaults.
class MidiManagerInitializer {
public:
    virtual ~MidiManagerInitializer();
    virtual void onMidiManagerCreated();
    virtual void onMidiManagerInited();
    virtual void onMidiManagerUnsuspending();
    virtual void onMidiManagerUnsuspended();
    virtual void onMidiManagerUnsuspendedDone();
    virtual void onMidiManagerSuspended();
    virtual void onMidiManagerToBeDeleted();
};

// The port name without the manufacturer suffix the system's own virtual ports carry in CoreMIDI
// (unchanged while that suffix is empty).
Vesk::VString NormalizePortName(const Vesk::VString& name);

// The record of one port in the manager's input or output list. A record keeps its index for
// the manager's life; a record whose descriptor has an empty name is a removed record.
// Invariants: the descriptor is never null. A device, once replaced, is closed and freed only
// when no DeviceUse can still hold it.
// Threading: the flags are atomics read anywhere. The descriptor is published like a snapshot:
// GetName and GetType read it from any thread; it is replaced under the manager's lock, and a
// pointer from GetDescriptor is only for the holder of that lock. The device pointer is
// replaced under the manager's lock; the message road and other lock-free readers hold a
// DeviceUse while they use the device. The bound aliases are guarded by the manager's lock;
// the device alias is atomic (only ever replaced, never cleared).
class MidiManagerDev {
public:
    // Holds the record's device for the time of a use without the manager's lock: the device
    // it got is not freed meanwhile (it may be closed). Hot path: no lock, no allocation.
    class DeviceUse {
    public:
        explicit DeviceUse(const MidiManagerDev& record);
        ~DeviceUse();
        DeviceUse(const DeviceUse&) = delete;
        DeviceUse& operator=(const DeviceUse&) = delete;
        MidiDeviceBase* get() const { return m_device; }
        MidiDeviceBase* operator->() const { return m_device; }
        explicit operator bool() const { return m_device != nullptr; }

    private:
        int m_slot;
        MidiDeviceBase* m_device;
    };

    // Not existing, not pending, no device, empty lists; keeps a clone of the descriptor (an
    // empty one for null).
    MidiManagerDev(MidiDeviceDescriptor* descriptor, int index);
    explicit MidiManagerDev(int index);
    virtual ~MidiManagerDev();
    MidiManagerDev(const MidiManagerDev&) = delete;
    MidiManagerDev& operator=(const MidiManagerDev&) = delete;

    // Under the manager's lock: closes and retires the current device, then adopts the given
    // one (may be null).
    virtual void ReplaceDevice(MidiDeviceBase* device);
    // Binds the aliases whose device names this record. Under the manager's lock.
    virtual void RebuildAliasList() = 0;
    // Under the manager's lock: a new device from the descriptor's factory in place of the old
    // one; null when the factory makes none.
    virtual MidiDeviceBase* CreateDevice() = 0;
    // Whether the settings file keeps an entry for this port.
    virtual int shouldSaveToIni();
    virtual void resetSettings();

    int GetIndex() const { return m_index; }
    int Exists() const { return m_exists.load(); }
    int IsPending() const { return m_pending.load(); }
    Vesk::VString GetLastError() const;
    int isInput() const;
    // The display name of the port.
    Vesk::VString GetName() const;
    // The type code of the port's factory, 0 without one.
    unsigned int GetType() const;
    Vesk::VString GetTypeName() const;
    // A copy of the descriptor; the caller owns it.
    MidiDeviceDescriptor* CloneDescriptor() const;
    // Valid only under the manager's lock (a refresh may replace it otherwise).
    const MidiDeviceDescriptor* GetDescriptor() const;
    int isRemoved() const { return GetName().isEmpty(); }
    // A device exists and is open.
    int IsOpen() const;
    // Under the manager's lock: the device, created when there is none.
    MidiDeviceBase* GetDev();
    // Whether the record has a device now (it may change at once without the lock).
    int hasDevice() const { return m_device.load() != nullptr; }

    // Null ignored; keeps a clone unless the current one isEqual to it; a device of the same
    // type code gets the new descriptor, one of another type code is retired. Under the lock.
    void SetDescriptor(MidiDeviceDescriptor* descriptor);
    // A new descriptor: factory of that type code, the direction, device id -1, the name.
    void SetDescriptor(unsigned int type, int isIn, const Vesk::VString& name);
    // Empties a record whose port is gone or waiting; 0 for an existing port that is not
    // pending and for a removed record.
    int remove(int notify);
    // Some bound alias has a requester.
    int hasOpenRequests() const;
    // More than one alias is bound.
    int hasAssignedAliases() const;
    // The bound alias whose name equals the port's name; null until one was bound.
    MIDIAlias* getDeviceAlias() const { return m_deviceAlias.load(); }
    // A copy of the bound aliases.
    void getAssignedAliases(MIDIAliasList& list) const;
    void setDontNotifyPending(int on) { m_dontNotifyPending.store(on); }
    int getDontNotifyPending() const { return m_dontNotifyPending.load(); }
    // Natural order of the display names ignoring case; -1 against null.
    int compare(const MidiManagerDev* other) const;
    Vesk::VString toString() const;

protected:
    friend class MidiManager;

    // Closes, retires and forgets the current device; adopts the new one as it is.
    void swapDevice(MidiDeviceBase* device);
    void rebuildAliasList(int type);
    void setLastError(const Vesk::VString& text);
public:
    // Replaced devices are closed and kept until no DeviceUse (of any record: devices move
    // between records) can hold them; editors free them on later swaps. Frees what can go;
    // with all (only when no DeviceUse is left anywhere) everything.
    static void reclaimRetiredDevices(int all);
    static int getRetiredDeviceCount();

protected:

    const int m_index;
    Vesk::VSnapshot<MidiDeviceDescriptor> m_descriptor;  // owned; never null
    std::atomic<int> m_pending{0};
    std::atomic<int> m_exists{0};
    std::atomic<int> m_found{0};     // refresh scratch: in the latest enumeration
    std::atomic<int> m_appeared{0};  // refresh scratch: appeared in the latest enumeration
    std::atomic<int> m_pendingMessageShown{0};
    std::atomic<int> m_dontNotifyPending{0};
    std::atomic<MIDIAlias*> m_deviceAlias{nullptr};
    MIDIAliasList m_boundAliases;  // under the manager's lock
    mutable Vesk::VLock m_errorLock;
    Vesk::VString m_lastError;  // under m_errorLock
    std::atomic<MidiDeviceBase*> m_device{nullptr};  // owned
    // Bytes received or sent since the last statistics line.
    std::atomic<unsigned int> m_byteCount{0};

    // ---- Message flow and thru, port settings ----
public:
    // Listeners of this port only, kept sorted by priority; null is not added.
    void addMessageListener(MIDIMessageListener* listener);
    // Once it returns the listener is not called again (see MidiManager).
    void removeMessageListener(MIDIMessageListener* listener);
    // The destinations of the routes that leave this port; a removed record's list is emptied.
    void RebuildThruList();
    void setThruList(const MIDIAliasList& destinations);
    void getThruList(MIDIAliasList& out) const;
    // Bytes received or sent since the last statistics line.
    unsigned int getByteCount() const { return m_byteCount.load(); }
    // Entry `entry` of the record's settings section ("MIDI.in" or "MIDI.out").
    virtual void loadFromIniFile(Vesk::VIniFile& file, int entry) = 0;
    virtual void saveToIniFile(Vesk::VIniFile& file, int entry) = 0;

protected:
    // Walked by the message roads without a lock (snapshots).
    Vesk::VSnapshotList<MIDIMessageListener*> m_portListeners;
    Vesk::VSnapshot<MIDIAliasList> m_thruList;
    // Input records: the destinations of m_thruList that the MIDI service forwards what arrives
    // at the port to by itself (MidiManager::syncServiceThru).
    Vesk::VSnapshot<MIDIAliasList> m_serviceThru;
};

// An input port record. Timing clock 0xF8 passes and active sensing 0xFE is dropped at first.
class MMDevIn : public MidiManagerDev {
public:
    MMDevIn(unsigned int type, int index, const Vesk::VString& name);
    MMDevIn(MidiDeviceDescriptor* descriptor, int index) : MidiManagerDev(descriptor, index) {}
    void ReplaceDevice(MidiDeviceBase* device) override;
    void RebuildAliasList() override;
    MidiDeviceBase* CreateDevice() override;
    int shouldSaveToIni() override;
    void resetSettings() override;

    void SetActiveSensing(int on);
    void SetTimingClock(int on);
    int GetActiveSensing() const { return m_activeSensing.load(); }
    int GetTimingClock() const { return m_timingClock.load(); }

protected:
    void applyPassFlags(MidiDeviceBase* device);

    std::atomic<int> m_timingClock{1};
    std::atomic<int> m_activeSensing{0};

    // ---- Message flow and thru, port settings ----
public:
    void loadFromIniFile(Vesk::VIniFile& file, int entry) override;
    void saveToIniFile(Vesk::VIniFile& file, int entry) override;
};

// An output port record.
class MMDevOut : public MidiManagerDev {
public:
    MMDevOut(unsigned int type, int index, const Vesk::VString& name);
    MMDevOut(MidiDeviceDescriptor* descriptor, int index) : MidiManagerDev(descriptor, index) {}
    void RebuildAliasList() override;
    MidiDeviceBase* CreateDevice() override;

    // ---- Message flow and thru, port settings ----
    void loadFromIniFile(Vesk::VIniFile& file, int entry) override;
    void saveToIniFile(Vesk::VIniFile& file, int entry) override;
};

// ---- Message flow and thru, port settings ----

// Told after a message was forwarded along the routes of a port; destinations is the thru list
// that was used, valid only during the call. The engine is the only thru listener.
class MidiThruListener {
public:
    virtual ~MidiThruListener();
    virtual void onMidiThru(MIDIAliasList& destinations) = 0;
};

extern const char SECTION_MIDI_IN[];   // "MIDI.in"
extern const char SECTION_MIDI_OUT[];  // "MIDI.out"
extern const char IDENT_OPTIONS[];     // "Options", key prefix beside "Name"

// Made on first use by instance() and deleted by the shutdown registry. Created suspended:
// nothing is enumerated, opened or carried before the engine resumes it.
// Invariants: port records are only appended, never moved or deleted before the manager; at
// most MaxFactories factories. A refresh pass runs on one thread at a time; a pass asked for
// while one runs makes the running pass run once more.
// Threading: every operation from any thread. The record lists and every listener list are
// snapshot lists: lookups, the message road and notifications walk them without a lock, and
// no lock of these lists is held while a listener runs. The manager's lock (re-entrant) guards
// refresh passes, the binding of aliases to records and opening and closing (the order is the
// manager's lock, then the device's); the pending retry, restartPort and ReOpen take it as
// well, so that they never meet a refresh that replaces a record's device. The alias manager
// is called under the lock, never the other way round. After remove...Listener returns
// (outside a notification of that list), the listener is not called again.
class MidiManager : private MidiInputBase::DataListener,
                    private MIDIRouter::Listener,
                    private MidiDeviceFactory::Listener,
                    private Vesk::VTimer::Listener,
                    private HotplugWatcher::Listener,
                    public Vesk::AutoDelete {
public:
    // Told about ports found and gone by a refresh; called the last added first.
    class DiscoveryListener {
    public:
        virtual ~DiscoveryListener();
        virtual void onMIDIPortDiscovered(MidiManager* manager, int index, int isIn);
        virtual void onMIDIPortVanished(MidiManager* manager, int index, int isIn);
    };

    // One change found by a refresh.
    struct DevListDiffElement {
        int index;
        int isIn;
        int discovered;  // 1 discovered, 0 vanished
        bool operator==(const DevListDiffElement& o) const
        {
            return index == o.index && isIn == o.isIn && discovered == o.discovered;
        }
    };

    static constexpr int MaxFactories = 16;
    static constexpr int DefaultPendingIntervalMs = 10000;
    static constexpr int IOStatsIntervalMs = 900000;
    static constexpr int DefaultRestartRetryDelayMs = 400;
    static constexpr int DefaultRestartRefreshDelayMs = 500;
    // Type codes the manager tests itself.
    static constexpr unsigned int TypeCoreMIDI = 0x4944494D;   // 'MIDI'
    static constexpr unsigned int TypeVirtual = 0x44494D56;    // 'VMID'
    static constexpr unsigned int TypeInternal = 0x4D746E49;   // 'IntM'

    // ---- Lifecycle ----
    // The singleton; made on first use, then Init().
    static MidiManager* instance();
    // Whether the singleton exists; callers that must not create it (destructors) ask first.
    static int IsInstanceAllocated();
    // Becomes the instance when there is none (instance() makes one this way; tests make their
    // own). Suspended; tells the initializers it was created.
    MidiManager();
    ~MidiManager() override;
    MidiManager(const MidiManager&) = delete;
    MidiManager& operator=(const MidiManager&) = delete;

    // Tells the initializers the manager is ready (they add their factories here).
    void Init();
    void SetSuspended(int suspend, int closePorts);
    int isSuspended() const { return m_suspended.load(); }
    // The registry of initializers owns what is added; added once.
    static void AddInitializer(MidiManagerInitializer* initializer);
    static void RemoveInitializer(MidiManagerInitializer* initializer);

    // ---- Factories ----
    // Appends a factory not yet present; refused (0) for null and beyond MaxFactories. With
    // refresh and not suspended an asynchronous refresh follows, else the next lookup
    // refreshes. 1 when added.
    int AddFactory(MidiDeviceFactory* factory, int refresh);
    // Takes the factory out: port records it made lose their factory and no longer exist.
    // Whether a record changed; 0 when the factory was not in the list.
    int RemoveFactory(MidiDeviceFactory* factory, int notify);
    MidiDeviceFactory* GetFactory(unsigned int type) const;
    // The process's one client of the MIDI service (made on first use; 0 while it cannot be
    // made), shared by the platform ports and the virtual-port library.
    static qxplatform::MidiClientRef getSharedMIDIClientRef();
    int GetFactoryIndex(unsigned int type) const;
    int GetFactoryCount() const;
    void ClearFactoryCaches();

    // ---- Port records ----
    // Records of one direction (isIn 1 inputs, 0 outputs), removed ones included.
    int GetDevCount(int isIn);
    int GetExistingDevCount(int isIn);
    int GetNumberOfOpenedDevices();
    // The record at the index; null out of range and for a removed record.
    MidiManagerDev* GetDevDescriptor(int index, int isIn);
    int GetDevDescriptor(int index, int isIn, MidiManagerDev*& out);
    // By exact display name, any type, last first.
    MidiManagerDev* GetDevDescriptor(const Vesk::VString& name, int isIn);
    // The record the alias is bound to, else the one its device names (with create a
    // placeholder is made).
    MidiManagerDev* GetDevDescriptor(MIDIAlias* alias, int create);
    int GetDevIndex(const Vesk::VString& name, int isIn, unsigned int type);
    int GetDevIndex(const Vesk::VString& name, int isIn, unsigned int type, int create);
    // Exact lookup: last first, the exact display name and, unless type is 0, that type code.
    int GetInDevIndexByName(const Vesk::VString& name, unsigned int type);
    int GetOutDevIndexByName(const Vesk::VString& name, unsigned int type);
    // The forgiving lookup: last first, a record whose display name equals the name ignoring
    // case (or a virtual port whose device's own name does); with type 0 any record, else one
    // of that type code or of code 0. With create a placeholder record (not existing, not
    // pending) is appended when none is found, and with notify aliases and listeners are told.
    int GetInDevIndexByName(const Vesk::VString& name, unsigned int type, int create, int notify);
    int GetOutDevIndexByName(const Vesk::VString& name, unsigned int type, int create, int notify);
    int GetDevIndexByInterfaceName(const Vesk::VString& interfaceName, int isIn, int existingOnly,
                                   unsigned int type);
    int GetDevIndexByDescriptor(int isIn, MidiDeviceDescriptor* descriptor);
    int GetDevicePair(int index, int isIn);
    MidiManagerDev* GetDevicePair(MidiManagerDev* record);
    MIDIAlias* GetDevicePair(MIDIAlias* alias);
    static Vesk::VString getDeviceNameFromPair(MidiManagerDev* a, MidiManagerDev* b);
    MIDIAlias* GetDeviceAlias(int index, int isIn);
    MIDIAlias* GetDeviceAlias(const Vesk::VString& name, int isIn);
    void debugPrintDeviceList() {}

    // ---- Statistics ----
    void enableIOStats(int on);
    int isIOStatsEnabled() const;
    void dumpIOStats();

    // ---- Refresh ----
    // One pass; 1 when anything changed. A pass asked for while one runs returns 0 at once
    // and makes the running pass run again.
    int RefreshDevList(int force, int notify, int unused = 0);
    // Unless suspended: a pass on the timer thread after the delay; requests in a row give one.
    void RefreshDevListAsync(int delayMs);
    int isRefreshing() const { return m_refreshing.load(); }
    int isListRefreshed() const { return m_listRefreshed.load(); }
    void FireDevListChangeEvent();
    void StopDetectingMIDIDeviceChanges();
    int isDetectingMIDIDeviceChanges();
    void AddDevListChangeListener(MidiDeviceListListener* listener);
    void RemoveDevListChangeListener(MidiDeviceListListener* listener);
    void addDiscoveryListener(DiscoveryListener* listener);
    void removeDiscoveryListener(DiscoveryListener* listener);

    // ---- Requests through aliases ----
    int open(MIDIAlias* alias, MIDIDeviceRequester* requester);
    int close(MIDIAlias* alias, MIDIDeviceRequester* requester);
    // Removes the requester from every alias; the number of aliases it was removed from.
    int closeAll(MIDIDeviceRequester* requester);
    void setOpenAliases(MIDIDeviceRequester* requester, const MIDIAliasList& list);
    void setOpenAliases(MIDIDeviceRequester* requester, const MIDIAliasList& list,
                        const MIDIAliasList& secondList);
    int isOpenRequested(MIDIAlias* alias, MIDIDeviceRequester* requester);
    int getOpenRequestCount(MIDIDeviceRequester* requester);
    int getOpenRequestCount(MIDIAlias* alias);
    // For an alias with a device name and no port yet: finds or makes the record of that
    // device (notify as for the lookup) and binds the alias to it. 1 when bound here.
    int ensureDeviceExists(MIDIAlias* alias, int notify);

    // ---- Opening and closing ports ----
    int OpenInDevice(int index, Vesk::VStringList* errors);
    int OpenOutDevice(int index, Vesk::VStringList* errors);
    int CloseInDevice(int index, int force);
    int CloseOutDevice(int index, int force);
    void ReOpen(int index, int isIn);
    int restartPort(MIDIAlias* alias);
    MIDIDeviceState getDeviceState(MIDIAlias* alias);
    MIDIDeviceState getDeviceState(int index, int isIn);
    int isDeviceOpen(MIDIAlias* alias);
    // Rebinds every alias to the records after a change of the alias list; the alias manager
    // calls it before its own listeners.
    void midiAliasListChanged();
    // The routes changed: thru lists are rebuilt and ports opened or closed by request. The
    // router calls it (the manager registers with the router in instance()).
    void onMIDIRouteListChanged() override;
    // Opens every port one of whose aliases is requested and closes every other.
    void openCloseDevices();

    // ---- Pending ports ----
    void startCheckPendingExistingTimer();
    // Opens every pending port that exists; 1 when one of them failed.
    int checkPendingExistingDevicesAndOpenThem();
    void forceCheckPendingExistingDevices(int delayMs);
    void setCheckPendingExistingTimerInterval(int ms);
    int getCheckPendingExistingTimerInterval() const { return m_pendingInterval.load(); }
    int isCheckPendingExistingTimerRunning() const;
    // restartPort: the pending retry's first run and the refresh after a restart. Defaults
    // DefaultRestartRetryDelayMs and DefaultRestartRefreshDelayMs; tests shorten them.
    void setRestartDelaysMs(int retryMs, int refreshMs);
    void setNotifyPendingAsError(int on) { m_notifyPendingAsError.store(on); }
    void FireErrorEvent(int index, int isIn, const Vesk::VString& text, Vesk::VStringList* errors);
    void fireDeviceStateChange(int index, int isIn);
    void AddDeviceControlListener(MidiManagerDeviceControlListener* listener);
    void RemoveDeviceControlListener(MidiManagerDeviceControlListener* listener);

    // ---- Message flow and thru, port settings ----
    // Message listeners are called in ascending order of priority, among equal priorities the
    // one added last first; each list holds a listener once. Adding and removing may come from any thread, also from inside a listener; once a
    // remove call returns the listener is not called again (a remove from inside a listener
    // guarantees this for the calling thread's walks and for walks that start afterwards).
    void addGlobalInputListener(MIDIMessageListener* listener);
    void removeGlobalInputListener(MIDIMessageListener* listener);
    int hasGlobalInputListener(MIDIMessageListener* listener) const;
    void addGlobalOutputListener(MIDIMessageListener* listener);
    void removeGlobalOutputListener(MIDIMessageListener* listener);
    // The single thru listener; null clears it.
    void setThruListener(MidiThruListener* listener);
    // Clears the thru listener when it is this one.
    void removeThruListener(MidiThruListener* listener);
    // Listeners of one port; nothing for an index out of range.
    void addInputListener(int index, MIDIMessageListener* listener);
    void addOutputListener(int index, MIDIMessageListener* listener);
    void removeInputListener(int index, MIDIMessageListener* listener);
    void removeOutputListener(int index, MIDIMessageListener* listener);

    // Sending: 1 when the message reached a port or a listener took it. An OUT alias sends
    // through its port after the output listeners; an IN alias injects into its input's
    // parser, and the message takes the road in on the caller's thread. 0 while suspended.
    int sendMessage(const MIDIAliasList& aliases, const MIDIMessage& message);
    int sendMessage(MIDIAlias* alias, const MIDIMessage& message);
    // To one output port by index, reported under the port's device alias.
    int sendMessage(int index, const MIDIMessage& message);
    // To every output port in index order.
    int sendMessageAllDevs(const MIDIMessage& message);
    // The output step of one port (index in range): listeners, the device, then the routes.
    int sendMessageImpl(int index, MIDIAlias* alias, const MIDIMessage& message, int& cont);
    // One alias with the caller's continue flag, without the suspended test.
    int sendMessageImpl(MIDIAlias* alias, const MIDIMessage& message, int& cont);

    // Input filters: active sensing (0xFE, dropped at first) and timing clock (0xF8, passes at
    // first); they apply at once to an open device and whenever the record gets one.
    void EnableInActiveSensing(int index, int on);
    void EnableInTimeCode(int index, int on);
    int IsInActiveSensingEnabled(int index);
    int IsInTimeCodeEnabled(int index);

    // The "MIDI.in" and "MIDI.out" sections of the settings file. Loading brings back absent
    // ports as placeholder records; loading the same file again adds no records.
    void loadFromIniFile(Vesk::VIniFile& file);
    void saveToIniFile(Vesk::VIniFile& file);

    // For the test switches of port kinds: under the lock, apply(device, value) on the device
    // (made when missing) of every port of the direction whose descriptor Matches.
    void applyToMatchingDevices(int isIn, const MidiDeviceDescriptor& descriptor,
                                void (*apply)(MidiDeviceBase*, int), int value);

private:
    using ListenerList = Vesk::VSnapshotList<MIDIMessageListener*>;
    using ThruListeners = Vesk::VSnapshotList<MidiThruListener*>;
    int sendToAlias(MIDIAlias* alias, MIDIMessage& message, int& cont);
    int sendToAliases(const MIDIAliasList& list, MIDIMessage& message);
    int sendToAliasesBeside(const MIDIAliasList& list, const MIDIAliasList& served,
                            MIDIMessage& message);
    // arrived: the message came in at the record's port itself (not injected through an alias).
    int forwardThru(MidiManagerDev* record, MIDIMessage& message, int arrived);

    // Thru routes between two ports of the MIDI service (platform and virtual ports) are handed
    // to the service, which forwards what arrives by itself: with the JACK backend in the
    // server's cycle, at the arrival frame, instead of through the receive thread and the road
    // in. A route is handed over only while the road would add nothing to it: no input or
    // output listener anywhere (one could stop the message), none on either port, no routes
    // from the destination port, both ports open, the manager running. Called after every
    // change of those; a route taken back is forwarded by the road before the service stops.
    // Any thread; holds only m_serviceThruMutex (after the manager's lock, when that is held).
    void syncServiceThru();
    struct ServiceThru {
        MidiManagerDev* record;
        MIDIAlias* destination;
        qxplatform::MidiEndpointRef from, to;
        std::uint32_t filters;
        qxplatform::MidiThruConnectionRef connection;
    };
    void publishServiceThru(const std::vector<ServiceThru>& served);

    using Records = Vesk::VSnapshotList<MidiManagerDev*>;
    using Factories = Vesk::VSnapshotList<MidiDeviceFactory*>;
    using ControlListeners = Vesk::VSnapshotList<MidiManagerDeviceControlListener*>;
    using ListListeners = Vesk::VSnapshotList<MidiDeviceListListener*>;
    using DiscoveryListeners = Vesk::VSnapshotList<DiscoveryListener*>;
    friend class MidiManagerDev;
    friend class MMDevIn;
    friend class MMDevOut;

    MidiInputBase::DataListener* asDataListener() { return this; }

    // MidiInputBase::DataListener
    void onMidiDeviceMessage(MidiInputBase* input, const MIDIMessage& message) override;
    // MidiDeviceFactory::Listener
    void onMidiDeviceError(MidiDeviceBase* device, const Vesk::VString& text) override;
    void onMidiDeviceOpen(MidiDeviceBase* device) override;
    void onMidiDeviceAsyncOpenFailed(MidiDeviceBase* device, const Vesk::VString& reason) override;
    void onMidiDeviceClose(MidiDeviceBase* device) override;
    void onMidiDeviceUnexpectedClose(MidiDeviceBase* device) override;
    // VTimer::Listener
    void onTimer(Vesk::VTimer* timer) override;
    // HotplugWatcher::Listener
    void hotplugOccurred(HotplugWatcher::Type type) override;
    void hotplugPolling(HotplugWatcher::Type type) override;
    HotplugWatcher::Type hotplugGetTypes() override;

    Records& recordsOf(int isIn) { return isIn ? m_inputs : m_outputs; }
    const Records& recordsOf(int isIn) const { return isIn ? m_inputs : m_outputs; }
    MidiManagerDev* recordAt(int index, int isIn) const;  // removed ones too
    void refreshIfNeeded();
    int findExact(int isIn, const Vesk::VString& name, unsigned int type) const;
    int findForgiving(int isIn, const Vesk::VString& name, unsigned int type) const;
    int lookupOrCreate(int isIn, const Vesk::VString& name, unsigned int type, int create,
                       int notify);
    MidiManagerDev* appendRecord(int isIn, MidiDeviceDescriptor* descriptor);

    // Refresh pass parts (under the lock).
    int refreshPass(int force, int notify);
    int hasFactoryChanged(int position, MidiDeviceFactory* factory, int force);
    // Marks the mirror records of the virtual factory's ports as not existing.
    int hideVirtualMirrors(MidiDeviceFactory* virtualFactory, int isIn);
    // Matches the factory's ports of one direction with the port records. Every listed port
    // gets a record (the one of its name, the one of its identity, or a new one), which is
    // marked found and takes the port's descriptor; a record whose port is another one now
    // loses its device, and a port now listed under another record's name takes its device
    // along. descriptors receives the listed ports. Whether a record changed. In steps:
    int RefreshDevListPerFactory(MidiDeviceFactory* factory, int isIn,
                                 Vesk::VOwnedList<MidiDeviceDescriptor*>& descriptors);
    // 1. The factory's records count as not found until their ports are listed again.
    void clearFoundMarks(unsigned int type, int isIn);
    // 2. The factory's ports, without the virtual ports' endpoints that CoreMIDI lists too.
    void listFactoryPorts(MidiDeviceFactory* factory, int isIn,
                          Vesk::VOwnedList<MidiDeviceDescriptor*>& descriptors);
    // 3. Each port's record, found and up to date; whether it changed. The open device of a
    //    changed record is closed and the record left pending.
    int refreshRecordOfPort(MidiDeviceDescriptor* port, int isIn, unsigned int type,
                            Vesk::VList<MMDevTransfer>& transfers);
    // 4. The moved devices to their new records: a record that was open and is not any more
    //    is left pending, a device that arrives open where none was is closed.
    void completeTransfers(int isIn, const Vesk::VList<MMDevTransfer>& transfers);
    // The parts of step 3:
    // The last record whose descriptor Matches the port; -1 when none.
    int findMatchingRecord(int isIn, const MidiDeviceDescriptor* port) const;
    // The record of the port's name when it is of the factory's kind; else the record that
    // matches the port; else an absent record of that name, which takes the port's descriptor.
    // Null when the port needs a new record.
    MidiManagerDev* chooseRecord(MidiDeviceDescriptor* port, int isIn, unsigned int type,
                                 int matching);
    // Marks the record found; 1 when its port appeared with this.
    int markFound(MidiManagerDev* record);
    // Closes (leaving the record pending) and frees the device of a record whose port is
    // another one now.
    void dropChangedDevice(MidiManagerDev* record, int isIn);
    // Takes the device of the record the port was known by, for step 4 (an open one leaves
    // that record pending), and strips that record's identity down to its name.
    void moveDevice(MidiManagerDev* from, MidiManagerDev* to,
                    Vesk::VList<MMDevTransfer>& transfers);
    void fireDiscoveryListeners(const Vesk::VList<DevListDiffElement>& changes);

    // Opening and closing.
    int openDevice(int index, int isIn, Vesk::VStringList* errors);
    int closeDevice(int index, int isIn, int force);
    void whenDeviceOpened(int index, int isIn);
    void notifyPending(int index, int isIn, const Vesk::VString& text, Vesk::VStringList* errors);
    MidiManagerDev* recordOfDevice(MidiDeviceBase* device);

    // Listener calls, the last added first, without any lock of the lists held.
    template <class Call>
    void forEachControlListener(Call call);
    template <class Call>
    static void forEachInitializer(Call call);

    std::atomic<int> m_suspended{1};
    // Guards refresh passes, rebinding, and opening and closing (re-entrant).
    Vesk::VLock m_lock;
    std::atomic<int> m_refreshing{0};
    // A pass was asked for while one ran: 1 plain, 2 forced.
    std::atomic<int> m_refreshAgain{0};
    Vesk::VTimer m_asyncRefreshTimer;
    Vesk::VTimer m_pendingTimer;
    Factories m_factories;  // not owned; order of addition
    Records m_inputs{128};   // owned
    int m_inputCounts[MaxFactories] = {};   // under m_lock
    Records m_outputs{128};  // owned
    int m_outputCounts[MaxFactories] = {};  // under m_lock
    ControlListeners m_controlListeners;
    ListListeners m_listListeners;
    DiscoveryListeners m_discoveryListeners;
    std::atomic<int> m_listRefreshed{0};
    Vesk::VTimer m_statsTimer;
    std::atomic<int> m_notifyPendingAsError{1};
    std::atomic<int> m_pendingInterval{DefaultPendingIntervalMs};
    std::atomic<int> m_restartRetryDelayMs{DefaultRestartRetryDelayMs};
    std::atomic<int> m_restartRefreshDelayMs{DefaultRestartRefreshDelayMs};
    // ---- Message flow and thru, port settings: fields ----
    ListenerList m_inputListeners;
    ListenerList m_outputListeners;
    ThruListeners m_thruListener;  // at most one entry
    std::mutex m_serviceThruMutex;
    std::vector<ServiceThru> m_serviceThru;  // under m_serviceThruMutex
};

} // namespace Tr
