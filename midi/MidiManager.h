// MidiManager: the process-wide owner of the MIDI ports. It holds the port factories, merges
// what they enumerate into its port lists, binds aliases to ports, opens and closes them and
// carries every message in and out. So far the operations the port factories call exist, and
// the port records with what the aliases need of them: lookups, placeholder records for ports
// an alias names, and the rebinding of aliases to records. The refresh from the factories,
// opening and closing, and the message roads join them.
#pragma once

#include <atomic>

#include "midi/MidiAlias.h"
#include "system/autodelete.h"
#include "system/vclasses.h"
#include "system/vsnapshot.h"

namespace Tr {

class MidiDeviceDescriptor;
class MidiDeviceFactory;

// An object that asks for ports to be open through aliases (routes, presets, the project, MIDI
// actions). The aliases hold the requests; the destructor withdraws every request and use of
// the object, without creating the MIDI manager or the alias manager.
class MIDIDeviceRequester {
public:
    virtual ~MIDIDeviceRequester();
    // Not called by the manager; empty.
    virtual void onRequestedDeviceReassigned(MIDIAlias* alias);
    virtual void onRequestedDeviceAppeared(MIDIAlias* alias);
    virtual void onRequestedDeviceOpened(MIDIAlias* alias);
    virtual void onRequestedDeviceClosed(MIDIAlias* alias);
    virtual void onRequestedDeviceVanished(MIDIAlias* alias);
};

// The record of one port in the manager's input or output list. A record keeps its index for
// the manager's life. A record whose descriptor has an empty name is a removed record.
// Invariants: the descriptor is never null and, for now, never replaced after construction.
// Threading: index, descriptor and name are fixed; the flags are atomic; the bound aliases are
// guarded by the manager's lock; the device alias is atomic (only ever replaced, never cleared).
class MidiManagerDev {
public:
    // Not existing, not pending, no aliases; keeps a clone of the descriptor (an empty one for
    // null).
    MidiManagerDev(MidiDeviceDescriptor* descriptor, int index);
    explicit MidiManagerDev(int index);
    virtual ~MidiManagerDev();
    MidiManagerDev(const MidiManagerDev&) = delete;
    MidiManagerDev& operator=(const MidiManagerDev&) = delete;

    // Binds the aliases whose device names this record: port index, port type code and the
    // boundByManager bit. Called under the manager's lock.
    virtual void RebuildAliasList() = 0;

    int GetIndex() const { return m_index; }
    int Exists() const { return m_exists.load(); }
    int IsPending() const { return m_pending.load(); }
    int isInput() const;
    // The display name of the port.
    Vesk::VString GetName() const;
    // The type code of the port's factory, 0 without one.
    unsigned int GetType() const;
    const MidiDeviceDescriptor* GetDescriptor() const { return m_descriptor; }
    int isRemoved() const { return GetName().isEmpty(); }
    // The bound alias whose name equals the port's name; null until one was bound.
    MIDIAlias* getDeviceAlias() const { return m_deviceAlias.load(); }
    // A copy of the bound aliases.
    void getAssignedAliases(MIDIAliasList& list) const;

protected:
    // Replaces the descriptor by a new one: no factory, the direction and the name.
    void SetDescriptor(unsigned int type, int isIn, const Vesk::VString& name);
    void rebuildAliasList(int type);

    const int m_index;
    MidiDeviceDescriptor* m_descriptor;  // owned
    std::atomic<int> m_pending{0};
    std::atomic<int> m_exists{0};
    std::atomic<MIDIAlias*> m_deviceAlias{nullptr};
    MIDIAliasList m_boundAliases;  // under the manager's lock
};

// An input port record.
class MMDevIn : public MidiManagerDev {
public:
    MMDevIn(unsigned int type, int index, const Vesk::VString& name);
    MMDevIn(MidiDeviceDescriptor* descriptor, int index) : MidiManagerDev(descriptor, index) {}
    void RebuildAliasList() override;
};

// An output port record.
class MMDevOut : public MidiManagerDev {
public:
    MMDevOut(unsigned int type, int index, const Vesk::VString& name);
    MMDevOut(MidiDeviceDescriptor* descriptor, int index) : MidiManagerDev(descriptor, index) {}
    void RebuildAliasList() override;
};

// Made on first use by instance() and deleted by the shutdown registry. Created suspended:
// nothing is enumerated before the engine resumes it.
// Invariants: port records are only appended, never moved or deleted before the manager.
// Threading: every operation from any thread. The record lists are snapshot lists, so the
// message path and lookups read them without the lock; the lock guards appending records and
// the rebinding of aliases, and is held when the manager calls the alias manager (never the
// other way round).
class MidiManager : public Vesk::AutoDelete {
public:
    static MidiManager* instance();
    // Whether the singleton exists; callers that must not create it (destructors) ask first.
    static int IsInstanceAllocated();

    // Becomes the instance when there is none (instance() makes one this way; tests make their
    // own).
    MidiManager();
    ~MidiManager() override;
    MidiManager(const MidiManager&) = delete;
    MidiManager& operator=(const MidiManager&) = delete;

    // Asks for a refresh of the port lists after the delay; several requests in a row give
    // one pass. Nothing while suspended.
    void RefreshDevListAsync(int delayMs);
    // Takes the factory out: port records it made lose their factory. Whether a record
    // changed; 0 when the factory was not in the list.
    int RemoveFactory(MidiDeviceFactory* factory, int notify);

    int isSuspended() const { return m_suspended.load(); }

    // ---- Port records ----
    // Records of one direction (isIn 1 inputs, 0 outputs), removed ones included.
    int GetDevCount(int isIn) const;
    // The record at the index; null out of range and for a removed record.
    MidiManagerDev* GetDevDescriptor(int index, int isIn) const;
    int GetDevDescriptor(int index, int isIn, MidiManagerDev*& out) const;
    // The forgiving lookup: last first, a record whose display name equals the name ignoring
    // case (with type 0 any record, else one of that type code or of code 0). With create a
    // placeholder record (not existing, not pending) is appended when none is found, and with
    // notify the aliases are told. -1 for an empty name or when nothing is found or made.
    int GetInDevIndexByName(const Vesk::VString& name, unsigned int type, int create, int notify);
    int GetOutDevIndexByName(const Vesk::VString& name, unsigned int type, int create, int notify);

    // ---- Requests through aliases ----
    // For an alias with a device name and no port yet: finds or makes the record of that
    // device (notify as for the lookup) and binds the alias to it. 1 when bound here.
    int ensureDeviceExists(MIDIAlias* alias, int notify);
    // Removes the requester from every alias; the number of aliases it was removed from.
    int closeAll(MIDIDeviceRequester* requester);
    // Rebinds every alias to the records after a change of the alias list; the alias manager
    // calls it before its own listeners.
    void midiAliasListChanged();

private:
    using Records = Vesk::VSnapshotList<MidiManagerDev*>;

    Records& recordsOf(int isIn) { return isIn ? m_inputs : m_outputs; }
    const Records& recordsOf(int isIn) const { return isIn ? m_inputs : m_outputs; }
    int findRecord(int isIn, const Vesk::VString& name, unsigned int type) const;
    int lookupOrCreate(int isIn, const Vesk::VString& name, unsigned int type, int create,
                       int notify);

    std::atomic<int> m_suspended{1};
    // Guards appending records and the rebinding of aliases to them (re-entrant).
    Vesk::VLock m_lock;
    Records m_inputs{128};   // owned
    Records m_outputs{128};  // owned
};

} // namespace Tr
