// MidiDeviceFactory: how the MIDI layer sees the ports of one kind. A descriptor identifies one
// port (factory, direction, name and the identity texts that tell equal names apart); a factory
// enumerates the ports of its kind into a short-lived cache of descriptors, numbers equal names,
// creates the device objects and can give every port an automatic alias. The MIDI manager owns
// the factories and merges their lists; the port-name helpers pair inputs with outputs.
#pragma once

#include <atomic>

#include "base/vlist.h"
#include "base/vownedlist.h"
#include "base/vstring.h"
#include "base/vstringlist.h"
#include "system/autodelete.h"
#include "system/vclasses.h"

namespace Tr {

class MidiDeviceBase;
class MidiDeviceFactory;

// Identity of one port. Its display name (GetName) is the name plus " (n)" when the duplicate
// index n is above 1; everything that shows, stores or looks up a port by name uses that form.
// A plain record: copies are independent; kinds with extra data derive and override Clone.
// Threading: none; the factory's cache entries are guarded by the factory lock, copies belong to
// whoever holds them.
class MidiDeviceDescriptor {
public:
    MidiDeviceDescriptor() = default;
    MidiDeviceDescriptor(MidiDeviceFactory* factory, int direction, int deviceId,
                         const Vesk::VString& name, const Vesk::VString& serial,
                         const Vesk::VString& interfaceId, const Vesk::VString& publicName,
                         const Vesk::VString& manufacturer);
    MidiDeviceDescriptor(const MidiDeviceDescriptor&) = default;
    MidiDeviceDescriptor& operator=(const MidiDeviceDescriptor&) = default;
    virtual ~MidiDeviceDescriptor();

    // A new descriptor of the same kind with every field copied.
    virtual MidiDeviceDescriptor* Clone() const;
    // Same factory, direction, duplicate index and device id, and every text equal byte for byte.
    virtual int isEqual(const MidiDeviceDescriptor* other) const;
    // The same port seen again by a later enumeration.
    virtual int Matches(const MidiDeviceDescriptor* other) const;
    // The input and the output of one device; normalised compares the normalised names,
    // otherwise a common part of the names suffices.
    virtual int isPairOf(const MidiDeviceDescriptor* other, int normalised) const;

    // The first of the list isPairOf accepts with normalised names, else the first it accepts
    // by common part; null when none.
    MidiDeviceDescriptor* getPair(const Vesk::VList<MidiDeviceDescriptor*>& list) const;
    // A shared name for an input and output pair; "" when either is null.
    static Vesk::VString getDeviceNameFromPair(const MidiDeviceDescriptor* a,
                                               const MidiDeviceDescriptor* b);

    Vesk::VString GetName() const;
    // name unchanged when n <= 1, else name + " (n)".
    static Vesk::VString getNameWithPossiblyAddedIndex(const Vesk::VString& name, int n);
    const Vesk::VString& GetRawName() const { return m_name; }
    // The factory's type code and type name; 0 and "" without a factory.
    unsigned int GetType() const;
    Vesk::VString GetTypeName() const;

    // A new closed device from the factory (null without one); the caller owns it. The input and
    // output forms return null for a descriptor of the other direction.
    MidiDeviceBase* CreateDevice();
    MidiDeviceBase* CreateInputDevice();
    MidiDeviceBase* CreateOutputDevice();

    void AssignFrom(const MidiDeviceDescriptor& other);
    // Empties interface and serial: the port record of a vanished port keeps only its name.
    void InvalidateSerialAndInterface();
    // "MIDI <type name> '<display name>' DevID=<id> " and the non-empty identity texts.
    Vesk::VString toLongString() const;

    MidiDeviceFactory* getFactory() const { return m_factory; }
    void setFactory(MidiDeviceFactory* factory) { m_factory = factory; }
    int isInput() const { return m_direction != 0; }
    int getDirection() const { return m_direction; }
    int getDeviceId() const { return m_deviceId; }
    const Vesk::VString& getManufacturer() const { return m_manufacturer; }
    int getDuplicateIndex() const { return m_duplicateIndex; }
    void setDuplicateIndex(int index) { m_duplicateIndex = index; }
    const Vesk::VString& getInterface() const { return m_interface; }
    const Vesk::VString& getSerial() const { return m_serial; }
    const Vesk::VString& getPublicName() const { return m_publicName; }

private:
    friend class MidiDeviceFactory;

    MidiDeviceFactory* m_factory = nullptr;  // not owned; may be null
    int m_direction = 0;                     // non-zero input, 0 output
    int m_deviceId = 0;
    Vesk::VString m_name;
    Vesk::VString m_manufacturer;
    int m_duplicateIndex = 0;
    Vesk::VString m_interface;
    Vesk::VString m_serial;
    Vesk::VString m_publicName;
};

// The base of every port kind. Descriptor lists per direction are cached and rebuilt when a
// query follows a pause of at least the cache lifetime (1500 ms) since the previous query, so
// a burst of queries shares one enumeration. Equal names are numbered on every rebuild.
// Invariants: the cache lists own their descriptors and hold only entries from recreateCache
// (no null entries) or the empty (null) entries of SetCacheCount.
// Threading: the factory lock (re-entrant) guards both lists, the scratch list and the rebuild;
// recreateCache runs with it held, so an enumeration must not wait for a thread that takes it.
// The cache clock, the changed flag and the automatic-alias settings are atomics touched by the
// MIDI manager's threads without the lock. Descriptors returned by getDevice belong to the cache
// and must not be kept across calls.
class MidiDeviceFactory : public Vesk::AutoDelete {
public:
    // How devices report to the MIDI manager; called on the thread where the event happened.
    class Listener {
    public:
        virtual ~Listener();
        virtual void onMidiDeviceError(MidiDeviceBase* device, const Vesk::VString& message) = 0;
        virtual void onMidiDeviceOpen(MidiDeviceBase* device) = 0;
        virtual void onMidiDeviceAsyncOpenFailed(MidiDeviceBase* device,
                                                 const Vesk::VString& message);
        virtual void onMidiDeviceClose(MidiDeviceBase* device) = 0;
        virtual void onMidiDeviceUnexpectedClose(MidiDeviceBase* device) = 0;
    };

    // The alias-manager listener that marks aliases carrying an automatic name (defined with
    // the alias manager).
    class Impl;

    static constexpr unsigned int DefaultCacheLifetimeMs = 1500;

    MidiDeviceFactory();
    ~MidiDeviceFactory() override;
    MidiDeviceFactory(const MidiDeviceFactory&) = delete;
    MidiDeviceFactory& operator=(const MidiDeviceFactory&) = delete;

    // Empties the list (deleting its descriptors) and fills it with a new descriptor for every
    // port of the direction, in the kind's own order, without null entries.
    virtual void recreateCache(int direction, Vesk::VList<MidiDeviceDescriptor*>& list) = 0;
    virtual void change();
    virtual int GetNumDevs(int direction);
    virtual unsigned int GetType() const = 0;
    virtual Vesk::VString GetTypeName(int direction) const = 0;
    // Clones of the cached descriptors, in cache order; the caller owns them.
    virtual void GetDeviceList(int direction, Vesk::VOwnedList<MidiDeviceDescriptor*>& out);
    // The display names of the cached descriptors (empty ones skipped).
    virtual void GetDeviceList(int direction, Vesk::VStringList& out);
    // The non-empty public names of the direction.
    virtual void GetPublicDeviceNameList(int direction, Vesk::VStringList& out);
    // A new closed device for the descriptor's direction; the caller owns it.
    virtual MidiDeviceBase* CreateDevice(MidiDeviceDescriptor* descriptor) = 0;

    MidiDeviceBase* CreateInputDevice(MidiDeviceDescriptor* descriptor);
    MidiDeviceBase* CreateOutputDevice(MidiDeviceDescriptor* descriptor);
    // The cached descriptor itself (still owned by the factory); null out of range.
    MidiDeviceDescriptor* getDevice(bool input, int index);
    // Trims the direction's cache to count entries and, with fill, pads it with empty entries.
    void SetCacheCount(int direction, int count, int fill);

    int isChanged() const { return m_changed.load(); }
    void resetChanged() { m_changed.store(0); }
    // Forgets the last query, so that the next one enumerates at once.
    void resetLastCacheAccess() { m_cacheAccessed.store(0); }
    // How long a pause between queries keeps the cache; tests shorten it.
    void setCacheLifetimeMs(unsigned int ms) { m_cacheLifetimeMs.store(ms); }
    unsigned int getCacheLifetimeMs() const { return m_cacheLifetimeMs.load(); }

    // Automatic aliases: the base name, a blank and a number from 1.
    void setCreatesAutoAliases(int on);
    int getCreatesAutoAliases() const { return m_createsAutoAliases.load(); }
    void setAutoAliasBaseName(const Vesk::VString& name);
    Vesk::VString getAutoAliasBaseName() const;
    void updateAutoAliases(const Vesk::VList<MidiDeviceDescriptor*>& inputs,
                           const Vesk::VList<MidiDeviceDescriptor*>& outputs);
    // Virtual only so that tests can watch the numbering without an alias manager.
    virtual int createAutoAlias(int n, MidiDeviceDescriptor* input, MidiDeviceDescriptor* output,
                                Vesk::VList<MidiDeviceDescriptor*>* used);
    int isAutoAliasName(const Vesk::VString& name) const;

    static void setMidiDeviceDescriptorName(MidiDeviceDescriptor* descriptor,
                                            const Vesk::VString& name);
    void FireMidiErrorEvent(MidiDeviceBase* device, const Vesk::VString& message);

    Listener* getListener() const { return m_listener.load(); }
    // The MIDI manager sets itself here when it adds the factory.
    void setListener(Listener* listener) { m_listener.store(listener); }

    // The sort order of numbering and automatic aliases, as a VList sort comparison of two
    // descriptor slots: empty entries first, then names in natural order ignoring ASCII case,
    // then serial and interface as one text, then device id.
    static int sort(const void* a, const void* b);

protected:
    // Rebuilds both caches unless the previous query was less than the cache lifetime ago.
    void requireCache();
    // The clock of the cache rule: getMilliTime. Tests drive their own.
    virtual unsigned int getCacheClockMs() const;
    Vesk::VLock& getFactoryLock() { return m_lock; }

private:
    Vesk::VList<MidiDeviceDescriptor*>& listFor(int direction)
    {
        return direction ? m_inputs : m_outputs;
    }
    void rebuildDirection(int direction);
    void deleteDescriptors(Vesk::VList<MidiDeviceDescriptor*>& list);

    Vesk::VLock m_lock;
    // The clock of the last query. Kept beside its own "accessed" flag: the clock's first
    // value is 0, so 0 cannot also mean "never".
    std::atomic<unsigned int> m_lastCacheAccess{0};
    std::atomic<int> m_cacheAccessed{0};
    std::atomic<unsigned int> m_cacheLifetimeMs{DefaultCacheLifetimeMs};
    Vesk::VList<MidiDeviceDescriptor*> m_inputs;   // owned
    Vesk::VList<MidiDeviceDescriptor*> m_outputs;  // owned
    Vesk::VList<MidiDeviceDescriptor*> m_sortScratch;
    std::atomic<int> m_changed{0};
    std::atomic<int> m_createsAutoAliases{0};
    mutable Vesk::VLock m_nameLock;     // short lock for the base name only
    Vesk::VString m_autoAliasBaseName;  // guarded by m_nameLock
    // Owned; made when automatic aliases are first switched on. Switching happens on one
    // thread at a time (the front end or the master).
    Impl* m_aliasListener = nullptr;
    std::atomic<Listener*> m_listener{nullptr};
};

// Port-name helpers. Port names come from other applications: they are compared and cut here,
// never used as a format.

// '2- USB Keys' gives 'USB Keys' (digits, '-', then at least one blank or control character).
Vesk::VString RemoveWindowsNumberedPrefix(const Vesk::VString& name);
// The name without numbered prefix and direction words ("From ", " In", " Input", "To ",
// " Out", " Output"), trailing number kept: 'Keys In 2' gives 'Keys 2'. isInput is not used.
Vesk::VString getNormalizedMIDIPortName(const Vesk::VString& name, int isInput);
// The part two port names share, trimmed; "" when none or when they differ by a number.
Vesk::VString getPortNameCommonString(const Vesk::VString& a, const Vesk::VString& b);
// Moves a and b to the first start positions where they share at least half of each; 1 when
// found, 0 (pointers unchanged) otherwise.
int RemoveNonCommonPrefix(const wchar_t** a, const wchar_t** b, int skipBlanks);
// Leading characters a and b share; 0 when below half of a's length.
int GetLengthOfCommonBeginning(const wchar_t* a, const wchar_t* b, int trimBlanks);
// Whether the name is that of a known DIN-socket MIDI interface.
int isMIDI_DIN_PortName(const Vesk::VString& name);
// The partner of the one interface whose two ports have unrelated names; "" for any other.
Vesk::VString MidiDeviceDescriptor_getSpecialPair(const Vesk::VString& name, int isInput);

// The alias-manager side of automatic aliases: the few alias-manager operations a factory
// needs, kept narrow so that this unit does not depend on the alias manager's header. Defined
// with the alias manager; alias types are 1 MIDI IN and 2 MIDI OUT.
namespace AutoAliasAccess {
// beginUpdate / endUpdate on the alias manager.
void beginUpdate();
void endUpdate();
// Clears the factoryCreated flag on every alias.
void clearFactoryCreated();
// addAlias(name, device, type, -1) and, on success, the flags automatic and factoryCreated on
// the alias; 0 when the alias could not be made.
int addAutoAlias(const Vesk::VString& name, const Vesk::VString& device, int type);
// Every alias of a type other than none whose name the factory's isAutoAliasName accepts and
// that lacks factoryCreated gets the flag automatic and is bound to the empty device name.
void releaseUnclaimedAutoAliases(const MidiDeviceFactory& factory);
// Switching automatic aliases on: makes the factory's alias listener when listener is null,
// passes every alias of a type other than none to its onMIDIAliasCreated, adds it to the alias
// manager and returns it.
MidiDeviceFactory::Impl* attachAliasListener(MidiDeviceFactory* factory,
                                             MidiDeviceFactory::Impl* listener);
// Switching off: takes the listener out of the alias manager when that exists.
void detachAliasListener(MidiDeviceFactory::Impl* listener);
// The factory's end: deletes the listener (which leaves the alias manager).
void deleteAliasListener(MidiDeviceFactory::Impl* listener);
} // namespace AutoAliasAccess

} // namespace Tr
