// MidiAlias: the logical ports that everything above the MIDI layer names instead of concrete
// ports. An alias has a name, a direction and the name of the port it is bound to; projects,
// presets, actions, routes and the command line keep aliases, so the user can rebind a port
// without touching them. MIDIAliasList is the ordered, non-owning list of aliases that actions,
// presets and the project keep, with its three text forms ("MIDA", comma-separated, XML).
// The alias manager (MidiAliasManager.h, included at the end) owns every alias.
#pragma once

#include <atomic>

#include "base/vlist.h"
#include "base/vstring.h"
#include "system/vclasses.h"

namespace Vesk {
class ErrorMessageCallback;
class VIniFile;
class VXmlElement;
}  // namespace Vesk

namespace Tr {

class MIDIDeviceRequester;

// The direction of an alias. 0 marks an invalid or removed alias; no other value is stored.
enum MIDIAliasType : int {
    aliasTypeNone = 0,
    aliasTypeMidiIn = 1,
    aliasTypeMidiOut = 2,
};

// Display strings of the three types: "None", "MIDI IN", "MIDI OUT".
extern const char SAliasNone[];
extern const char SAliasMidiIn[];
extern const char SAliasMidiOut[];
// The display string of a type; "" for a value that is never stored.
Vesk::VString GetAliasTypeDisplayString(int type);

extern const char SECTION_ALIAS[];                // "MIDI.alias", the settings section
extern const char MidiAliasMagic[];               // "MIDA", the alias-list text form
extern const char ALIAS_ASSIGNMENT_DONT_QUERY[];  // "(none persistent)"
extern const char XML_TAG_MIDIALIAS[];            // "Port"
extern const char IDENT_NAME[];                   // "Name", key prefix in the settings section
extern const char IDENT_DEVICE[];                 // "Device", key prefix in the settings section

// One logical port. Aliases are identified by their object: lists, routes, actions and the MIDI
// manager hold plain pointers, which stay valid for the life of the alias manager because
// removal only sets the type to 0 and the manager deletes aliases only when it goes itself.
// Renaming and rebinding change the object in place, so every holder follows.
// Invariants: name and device are stored trimmed; a removed alias (type 0) is never revived.
// Threading: aliases are read on MIDI threads (the source of a message, thru lists) while other
// threads rename, rebind or remove them. Type, flags, port index and port type code are atomic;
// name, device and the requester and user lists sit behind a short per-alias lock that is
// never held while anything is called out. Name and device are returned as copies. Changes
// of name, device and type go through the alias manager, which announces them.
class MIDIAlias {
public:
    // Bits of the flags word.
    enum MIDIAliasFlag : int {
        automatic = 0x01,          // automatic alias of a port factory; never saved
        nonePersistent = 0x02,     // explicitly unassigned: stored as "(none persistent)"
        autoAssigned = 0x08,       // device just filled in by addDeviceAliases
        createdPending = 0x10,     // a created event waits for the end of an update
        boundByManager = 0x20,     // bound during the MIDI manager's last rebinding
        assignmentPending = 0x40,  // an assignment-changed event waits for the end of an update
        factoryCreated = 0x400000, // set with automatic by a factory for a port it discovered
    };

    enum MatchType : int {
        exactMatch = 0,
        prefixMatch = 1,
        partialMatch = 2,
        noMatch = 3,
    };

    // Keeps trimmed copies of name and device.
    MIDIAlias(const Vesk::VString& name, const Vesk::VString& device, int type);
    // The trimmed name with type 0, then entry `entry` of the settings section.
    MIDIAlias(const Vesk::VString& name, const Vesk::VIniFile& file, int entry);
    // Reads an XML alias element; type 0 lets the element's "Type" attribute decide. A missing
    // name or type is reported through the callback (when given) and leaves the type at 0.
    MIDIAlias(const Vesk::VXmlElement* element, int type, Vesk::ErrorMessageCallback* callback);
    ~MIDIAlias();
    MIDIAlias(const MIDIAlias&) = delete;
    MIDIAlias& operator=(const MIDIAlias&) = delete;

    // Entry i of the settings section: the "Device" value gives type and device (a bad value
    // gives type 0 and an empty device). 1 when the entry had a valid value.
    int loadFromIniFile(const Vesk::VIniFile& file, int i);
    // Writes "Name<i>" and "Device<i>" ("<type>:<device>").
    void saveToIniFile(Vesk::VIniFile& file, int i) const;
    // Appends the XML alias element under parent: 1 and the element through out, or 0 and null
    // for an alias of type 0. saveFlags 0x1 leaves out "Type", 0x2 leaves out "Device".
    int xmlSave(Vesk::VXmlElement* parent, const char* tag, int saveFlags,
                Vesk::VXmlElement*& out) const;

    // Debug text: MIDIAlias OUT "Keys" --> "Port A".
    Vesk::VString toString() const;
    // Display text: OUT "Keys", IN  "Keys" (two blanks), (invalid) "Keys".
    Vesk::VString getDisplayName() const;

    // Same type and name equal ignoring ASCII case; the second form ignores the type.
    int sameAs(const Vesk::VString& name, int type) const;
    int sameAs(const Vesk::VString& name) const;
    // How the alias name matches the text (ignoring case); noMatch also for another type.
    MatchType matches(const Vesk::VString& name, int type) const;

    // Names first (equal ignoring case, else natural order ignoring case), then types in
    // descending order, so that for one name MIDI OUT sorts before MIDI IN.
    int compareName(const MIDIAlias& other) const;
    int compareType(const MIDIAlias& other) const;
    int compareWith(const MIDIAlias& other) const;
    bool operator==(const MIDIAlias& other) const { return compareWith(other) == 0; }
    bool operator!=(const MIDIAlias& other) const { return compareWith(other) != 0; }
    bool operator<(const MIDIAlias& other) const { return compareWith(other) < 0; }
    bool operator>(const MIDIAlias& other) const { return compareWith(other) > 0; }
    bool operator<=(const MIDIAlias& other) const { return compareWith(other) <= 0; }
    bool operator>=(const MIDIAlias& other) const { return compareWith(other) >= 0; }

    // Whether MIDI reaching this alias is routed on to other (the router's isRoutedTo); false
    // for null and when either type is 0.
    int isRoutedTo(const MIDIAlias* other) const;
    // Whether this alias and other name the two directions of one interface.
    int isInOutPairWith(const MIDIAlias* other) const;
    // Same type and bound to the same port (equal port index, 0 or more).
    int sameDeviceAs(const MIDIAlias* other) const;
    // Whether the MIDI manager has a port record at the alias's port index and that port
    // exists. Never creates the MIDI manager.
    int isAssignedToExistingDevice() const;
    // Position in the alias manager; -1 when the manager does not exist or does not hold it.
    int getIndex() const;
    // The alias of this type named like this alias's device: null for an empty device, the
    // alias itself when its name equals its device.
    MIDIAlias* getDeviceAlias();

    // Who wants the port open (requesters) and who only refers to it (users). A successful add
    // gives 1, an object already present 0; removal gives 1 when the object was present. A list
    // that becomes empty or stops being empty raises the manager's list-changed event.
    int addRequester(MIDIDeviceRequester* requester);
    int removeRequester(MIDIDeviceRequester* requester);
    int addUser(MIDIDeviceRequester* requester);
    int removeUser(MIDIDeviceRequester* requester);
    int hasRequester(MIDIDeviceRequester* requester) const;
    int hasUser(MIDIDeviceRequester* requester) const;
    int getRequesterCount() const;
    int getUserCount() const;

    // ---- Fields ----
    int getType() const { return m_type.load(); }
    Vesk::VString getName() const;
    Vesk::VString getDevice() const;
    int hasDevice() const { return getDevice().isNotEmpty(); }
    // The whole flags word; the front end reads and writes it. Replacing it keeps the bits
    // createdPending and assignmentPending, which only the alias manager's batching handles.
    int getFlags() const { return m_flags.load(); }
    void setFlags(int flags);
    int hasFlag(int bits) const { return (m_flags.load() & bits) != 0; }
    // Sets or clears bits; returns the bits of `bits` that were set before.
    int setFlagBits(int bits) { return m_flags.fetch_or(bits) & bits; }
    int clearFlagBits(int bits) { return m_flags.fetch_and(~bits) & bits; }
    // The MIDI manager's index of the bound port in the list of the alias's direction, -1 when
    // not bound, and the type code of the port's factory, 0 when not bound. Written only by the
    // MIDI manager.
    int getMidiManagerDevIndex() const { return m_portIndex.load(); }
    unsigned int getMidiManagerDevType() const { return m_portType.load(); }
    void setMidiManagerDev(int index, unsigned int typeCode);

    // Trimmed, and filtered by the alias manager's name filter when the manager exists.
    static Vesk::VString filterName(const Vesk::VString& name);

private:
    friend class MIDIAliasManager;

    void setType(int type) { m_type.store(type); }
    // Atomic removal: 1 when this call took the type to 0.
    int markRemoved();
    void setName(const Vesk::VString& name);
    void setDevice(const Vesk::VString& device);
    void setNameAndDevice(const Vesk::VString& name, const Vesk::VString& device);
    int addTo(Vesk::VList<MIDIDeviceRequester*>& list, MIDIDeviceRequester* requester);
    int removeFrom(Vesk::VList<MIDIDeviceRequester*>& list, MIDIDeviceRequester* requester);

    std::atomic<int> m_type;
    mutable Vesk::VLock m_lock;  // guards the fields below it
    Vesk::VString m_name;
    Vesk::VString m_device;
    Vesk::VList<MIDIDeviceRequester*> m_requesters;
    Vesk::VList<MIDIDeviceRequester*> m_users;
    std::atomic<int> m_flags{0};
    std::atomic<int> m_portIndex{-1};
    std::atomic<unsigned int> m_portType{0};
};

// The list flavour every alias list derives from: adding through any base-class reference (and
// VList::insert) keeps the list free of null pointers and duplicates.
class MIDIAliasSlots : public Vesk::VList<MIDIAlias*> {
public:
    using Vesk::VList<MIDIAlias*>::VList;
    void add(MIDIAlias* const& alias) override;
};

// An ordered list of aliases that owns none of them and holds each at most once.
// Threading: none; a list belongs to its holder (an action, a preset, the project, a port
// record), which guards it where it shares it.
class MIDIAliasList : public MIDIAliasSlots {
public:
    MIDIAliasList() = default;
    explicit MIDIAliasList(int capacity) : MIDIAliasSlots(capacity) {}
    MIDIAliasList(const MIDIAliasList& other) : MIDIAliasSlots(other) {}
    MIDIAliasList& operator=(const MIDIAliasList& other)
    {
        if (this != &other)
            assignFrom(&other);
        return *this;
    }
    ~MIDIAliasList() override;

    // Null is ignored (null returned); an alias already present is not added again (returned).
    // It hides the base's add on purpose: both keep the list free of nulls and duplicates, and
    // only this one says which alias the list holds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
    MIDIAlias* add(MIDIAlias* alias);
#pragma GCC diagnostic pop
    // Appends, in order, every alias of other not held yet; nothing for null.
    void addAll(const MIDIAliasList* other);
    void addAll(const MIDIAliasList& other) { addAll(&other); }
    // Clears, then addAll.
    void assignFrom(const MIDIAliasList* other);
    void assignFrom(const MIDIAliasList& other) { assignFrom(&other); }
    // assignFrom unless both already hold the same aliases (in any order); whether it changed.
    bool assignIfDifferent(const MIDIAliasList& other);

    int containsMidiManagerDevIndex(int index) const;
    int containsMidiManagerDevType(unsigned int typeCode) const;
    // The first alias of that type whose name equals the trimmed, filtered name ignoring case.
    MIDIAlias* getAliasByNameAndType(const Vesk::VString& name, int type) const;
    int exists(const Vesk::VString& name, int type) const;
    // The same without the type test (removed aliases included).
    MIDIAlias* getAliasByName(const Vesk::VString& name) const;
    int getCountOfType(int type) const;

    // Names of the aliases of non-zero type joined by ", "; a name holding a comma is quoted.
    Vesk::VString getCommaSeparatedString() const;
    // "MIDA", the count in 4 hex digits, then each name of that type length-prefixed.
    Vesk::VString exportToString(int type) const;
    // Reads the "MIDA" form at the 0-based offset into the list (cleared first), creating
    // missing aliases of the given type unassigned. Returns the characters consumed, 0 when no
    // alias list stands there; never more than the text holds from the offset. A broken length
    // prefix throws Tr::Exception "illegal ini format", keeping the aliases read before it.
    int importFromString(const Vesk::VString& text, int offset, int type);
    // Appends an element `tag` holding one "Port" element per named alias; nothing (and out
    // null) for an empty list. 1 when written.
    int xmlSave(Vesk::VXmlElement* parent, const char* tag, Vesk::VXmlElement*& out) const;
    // Reads the "Port" children of element (the list is cleared first); 0 for null.
    int xmlLoad(const Vesk::VXmlElement* element, int type, Vesk::ErrorMessageCallback* callback);
    // The same from the first child `tag` of parent, handed out through out.
    int xmlLoad(const Vesk::VXmlElement* parent, const char* tag, int type,
                Vesk::ErrorMessageCallback* callback, Vesk::VXmlElement*& out);

    // Same count and, without anyOrder, the same aliases at every position; with anyOrder
    // every alias of this list occurs in other.
    int equals(const MIDIAliasList* other, int anyOrder) const;
    int equals(const MIDIAliasList& other, int anyOrder) const { return equals(&other, anyOrder); }
};

}  // namespace Tr

#include "midi/MidiAliasManager.h"
