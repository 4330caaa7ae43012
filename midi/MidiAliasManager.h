// MIDIAliasManager: the process-wide registry of every MIDI alias. It creates aliases, finds
// them by name or partial name, renames, rebinds and removes them, gives every port of the MIDI
// manager an alias of its own name, batches change notifications between beginUpdate and
// endUpdate, and keeps the user's aliases in the settings section "MIDI.alias". The front end
// addresses aliases by their index here; the MIDI manager, the port factories, the router,
// presets, the project and the MIDI actions look aliases up and change them through it.
#pragma once

#include <atomic>

#include "midi/MidiAlias.h"
#include "system/autodelete.h"
#include "system/vclasses.h"
#include "system/vsnapshot.h"

namespace Tr {

// Owns every alias and deletes them only in its destructor. Aliases are only ever appended:
// removal sets the type to 0, so an index once handed out names the same alias for the life of
// the manager.
// Threading: called from the front end's threads, the master, the runtime dispatcher, the timer
// thread and the MIDI manager (under its own lock); lookups also run on MIDI threads. The alias
// list and the listener list are snapshot lists: readers walk them without a lock. Compound
// changes (look up, then create or change) are serialised by the manager's edit lock, which is
// held only around its own bookkeeping, never while the name filter, a listener or the MIDI
// manager runs. Events are delivered on the thread that raises them (or that closes the last
// update), after every lock is left. Name filter and listeners run on any of these threads.
class MIDIAliasManager : public Vesk::AutoDelete {
public:
    // Notified of alias changes, in registration order, after the MIDI manager. Empty defaults.
    class Listener {
    public:
        virtual ~Listener();
        virtual void onMIDIAliasListChanged();
        virtual void onMIDIAliasCreated(MIDIAlias* alias);
        virtual void onMIDIAliasAssignmentChanged(MIDIAlias* alias);
    };

    // Maps every name given to the manager (already trimmed) to the name to use.
    class AliasNameFilter {
    public:
        virtual ~AliasNameFilter();
        virtual Vesk::VString onMIDIAliasNameFilter(const Vesk::VString& name) = 0;
    };

    enum AliasSelection : int {
        allAliases = 0,   // every alias takes part in a partial-name search
        userAliases = 1,  // automatic aliases and device aliases are skipped
    };

    // The manager, created on first use.
    static MIDIAliasManager* instance();
    static int isInstanceAllocated();

    // Becomes the instance when there is none (instance() makes one this way; tests make their
    // own). Deleting the instance clears the slot.
    MIDIAliasManager();
    // Deletes every alias and forgets the listeners; nothing is notified. No other thread may
    // use the manager or hold one of its aliases any more.
    ~MIDIAliasManager() override;
    MIDIAliasManager(const MIDIAliasManager&) = delete;
    MIDIAliasManager& operator=(const MIDIAliasManager&) = delete;

    // Installs the filter (null removes it); not owned.
    void setMIDIAliasNameFilter(AliasNameFilter* filter);
    // The trimmed, filtered name.
    Vesk::VString applyNameFilter(const Vesk::VString& name) const;

    // No duplicates. removeListener returns once no delivery that began before it can still
    // call the listener (except when called from inside a delivery, which skips the listener
    // for the rest of that delivery instead), so its caller may then destroy the listener; it
    // must not hold a lock that a listener takes.
    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    int hasListener(Listener* listener) const;

    // Not empty and no double-quote character.
    static int isLegalAliasName(const Vesk::VString& name);
    // Debug hook; does nothing.
    static void dumpAliases();

    // ---- Counting and access ----
    int getCount() const;  // removed aliases included
    int getCountOfValid() const;
    int getCountOfType(int type) const;
    MIDIAlias* getAlias(int index) const;
    int indexOf(const MIDIAlias* alias) const;
    // The first alias of that type whose name equals the filtered name ignoring case; -1 none.
    int indexOf(const Vesk::VString& name, int type) const;
    int exists(const Vesk::VString& name, int type) const;
    // The alias indexOf finds; with create, a missing MIDI IN or MIDI OUT alias is appended
    // unassigned (flags word `flags` when 0 or more, else 0) and announced. Null for an empty
    // name, and when nothing is found or made.
    MIDIAlias* getAliasByName(const Vesk::VString& name, int type, int create, int flags = -1);
    // The first alias from `start` on whose match against the filtered name is matchType.
    int findAlias(const Vesk::VString& name, int type, int start, int matchType,
                  int selection) const;
    // Exact name, else the only alias beginning with the text, else the only one containing it.
    MIDIAlias* getAliasByPartialName(const Vesk::VString& name, int type, int selection) const;

    // Each fill replaces the list's contents; manager order.
    void fillAliasList(MIDIAliasList& list) const;
    void fillAliasListByType(int type, MIDIAliasList& list) const;
    void fillAliasListByDevice(const Vesk::VString& device, int type, MIDIAliasList& list) const;
    void fillAliasListByRequester(MIDIDeviceRequester* requester, MIDIAliasList& list) const;

    // ---- Creation and change ----
    // Creates the alias or rebinds the existing one; its index, -1 for an empty name or a type
    // other than MIDI IN and MIDI OUT.
    int addAlias(const Vesk::VString& name, const Vesk::VString& device, int type, int flags);
    // From an XML alias element (the first form takes the type from the element); -1 when the
    // element is null or yields no valid alias.
    int addAlias(const Vesk::VXmlElement* element, Vesk::ErrorMessageCallback* callback, int flags);
    int addAlias(const Vesk::VXmlElement* element, int type, Vesk::ErrorMessageCallback* callback,
                 int flags);
    // Takes the object over when no alias of its name and type exists (returning the new
    // index); otherwise updates the existing alias from it and deletes it (returning the
    // existing one's index). -1 for null, type 0 and an empty name. Ownership follows the result
    // alone: 0 or more, the manager has taken the object (kept or deleted it) and the caller
    // must forget it; -1, the object is still the caller's, to delete.
    int addOrModify(MIDIAlias* alias, int takeFlags, int takeDevice);
    // Renames and rebinds; 1 when an alias was changed or created, 0 otherwise. A new name that
    // another alias of the same type already has is refused (0): the two would merge into one
    // on the next save and load, losing a binding.
    int modifyAlias(const Vesk::VString& name, int type, const Vesk::VString& newName,
                    const Vesk::VString& newDevice, int addIfMissing, int flags);
    int modifyAlias(MIDIAlias* alias, const Vesk::VString& newName, const Vesk::VString& newDevice,
                    int flags);
    // Rebinds keeping name, type and flags; renames keeping device, type and flags. Both read
    // what they keep under the edit lock, so an editor holding an alias (the front end's, found
    // by index) changes that very alias even when another thread renames or rebinds it
    // meanwhile; a new name that another alias of the type has is refused (0).
    int setAliasDevice(MIDIAlias* alias, const Vesk::VString& device);
    int renameAlias(MIDIAlias* alias, const Vesk::VString& newName);
    // Sets the type to 0; 0 for an index out of range or an alias already removed.
    int removeAlias(int index);
    int removeAlias(MIDIAlias* alias);
    // Removes every alias within one update.
    void removeAll();
    // Gives every port record of the MIDI manager a bound alias of the port's own name.
    void addDeviceAliases();
    // Clears the bits in the flags word of every alias.
    void clearFlag(int flag);

    // ---- Requesters as users ----
    void removeUser(MIDIDeviceRequester* requester);
    // The requester becomes a user of exactly the aliases in the list (or in either list).
    void setUser(MIDIDeviceRequester* requester, const MIDIAliasList& list);
    void setUser(MIDIDeviceRequester* requester, const MIDIAliasList& list,
                 const MIDIAliasList& secondList);

    // ---- Events and batching ----
    // Updates nest; the outermost endUpdate delivers what was recorded meanwhile: the created
    // and assignment-changed events alias by alias in index order, then one list-changed event.
    void beginUpdate();
    void endUpdate();
    int getUpdateDepth() const { return m_updateDepth.load(); }
    // Each delivers at once outside an update, and is only recorded inside one.
    void fireAliasChangeEvent();
    void fireNewAliasEvent(MIDIAlias* alias);
    void fireAliasAssignmentEvent(MIDIAlias* alias);

    // ---- Persistence: the section "MIDI.alias" ----
    // Reads the entries in order up to the first missing or empty name; returns how many valid
    // entries were taken. One list-changed event follows.
    int loadFromIniFile(const Vesk::VIniFile& file);
    // Writes the user's aliases (not automatic ones, not device aliases, not unassigned ones)
    // as entries from 0 and deletes the entries left over from a longer list.
    void saveToIniFile(Vesk::VIniFile& file) const;

private:
    using AliasList = Vesk::VSnapshotList<MIDIAlias*>;
    using ListenerList = Vesk::VSnapshotList<Listener*>;

    // Lookups on a name already trimmed and filtered.
    static int indexIn(const Vesk::VList<MIDIAlias*>& list, const Vesk::VString& name, int type);
    MIDIAlias* findFiltered(const Vesk::VString& name, int type) const;
    // Finds or appends under the edit lock; created tells whether the alias is new.
    MIDIAlias* findOrCreate(const Vesk::VString& name, const Vesk::VString& device, int type,
                            int flags, bool& created);
    // Appends a new alias without looking whether its name is taken.
    void append(MIDIAlias* alias);
    // modifyAlias on the object; a null newDevice keeps the device.
    int changeAlias(MIDIAlias* alias, const Vesk::VString& newName, const Vesk::VString* newDevice, int flags);
    int isSelected(const MIDIAlias* alias, int selection) const;

    void deliverPending();
    void deliverListChanged();
    void deliverCreated(MIDIAlias* alias);
    void deliverAssignmentChanged(MIDIAlias* alias);
    template <class Call>
    void callListeners(Call call);

    AliasList m_aliases;
    ListenerList m_listeners;
    std::atomic<int> m_updateDepth{0};
    std::atomic<int> m_listChangedPending{0};
    std::atomic<int> m_aliasEventsPending{0};
    std::atomic<AliasNameFilter*> m_nameFilter{nullptr};
    // Serialises look-up-then-change sequences; never held while anything is called out.
    mutable Vesk::VLock m_editLock;
};

}  // namespace Tr
