// The generic device model under the serial ports: a registry (DeviceTypes) holds one
// DeviceManager per device type; a manager keeps its enumerated devices and the user's alias
// devices in one list, opens them for requesters, binds aliases and tells listeners. Serial
// ports, serial MIDI, the serial-port actions, the project and settings files use it.
#pragma once

#include <atomic>

#include "base/vlist.h"
#include "base/vownedlist.h"
#include "base/vstring.h"
#include "system/autodelete.h"
#include "system/vclasses.h"
#include "system/vsnapshot.h"
#include "system/vtimer.h"

namespace Vesk {
class ErrorMessageCallback;
class VIniFile;
class VXmlElement;
}  // namespace Vesk

namespace Tr {

class DeviceManager;
class DeviceRouter;

// Four characters packed into 32 bits, the first in the most significant byte ('SerP').
constexpr unsigned makeDeviceTypeCode(char a, char b, char c, char d) {
    return (unsigned(static_cast<unsigned char>(a)) << 24) |
           (unsigned(static_cast<unsigned char>(b)) << 16) |
           (unsigned(static_cast<unsigned char>(c)) << 8) | unsigned(static_cast<unsigned char>(d));
}

// One device of a manager: an enumerated device (real) or a user-defined alias that stands for
// a real device. A device opens the union of the sides its requesters ask for; an alias passes
// that union on to its real device under its own requester.
// Invariants: lookups by name find the first live device of that name (ignoring case) of the
// kinds asked for, and the creating operations look before they create; an alias is bound to
// null or to a live real device of its manager, never to an alias; a destroyed device (state 9)
// stays in its manager's list and never changes again; requests hold at most one entry per
// requester.
// Threading: any thread may call any operation. Every change runs under the manager's lock
// inside an update, so listeners hear about it after the lock is released, on the calling
// thread. State, properties, the bound device and the index are atomics that lock-free readers
// (the MIDI and reader threads) may look at; names, requests and users are read under the lock.
// openImpl and closeImpl run under the manager's lock and must not wait for anything that
// calls listeners.
class Device {
public:
    enum State : int {
        Closed = 0,
        Open = 1,
        InputOpen = 2,
        OutputOpen = 3,
        Unplugged = 4,
        Pending = 5,
        PendingInput = 6,
        PendingOutput = 7,
        Unassigned = 8,
        Destroyed = 9,
    };

    using Properties = unsigned;
    enum : Properties {
        PropAlias = 0x01,
        PropInput = 0x02,
        PropOutput = 0x04,
        PropCopiedOnReturn = 0x08,
        PropSaveConfig = 0x10,
        PropHidden = 0x20,
        PropExposedAsMidi = 0x40,
        PropKeepMidiExposure = 0x80,
        PropStateNotificationPending = 0x4000,
        PropPresent = 0x8000,
        PropUsedBySerialAction = 0x1000000,
        PropMasterAliasAssignment = 0x2000000,
    };

    // Request modes: the low two bits choose the sides, the others allow a pending state.
    enum : unsigned {
        ModeBoth = 0,
        ModeInput = 1,
        ModeOutput = 2,
        ModeSidesMask = 3,
        ModePendingUnassigned = 0x04,
        ModePendingAbsent = 0x08,
        ModePendingOnFailure = 0x10,
    };

    enum MatchType : int { MatchExact = 0, MatchPrefix = 1, MatchContained = 2, MatchNone = 3 };

    // Everything that opens or uses devices derives from it. Its destructor withdraws every
    // request and use of that requester from every device of every manager of the registry.
    class Requester {
    public:
        Requester() = default;
        Requester(const Requester&) = delete;
        Requester& operator=(const Requester&) = delete;
        virtual ~Requester();
    };

    struct Request {
        Requester* requester = nullptr;  // not owned
        unsigned mode = 0;
        bool operator==(const Request& other) const {
            return requester == other.requester && mode == other.mode;
        }
    };

    // A manager must be given; state 8 for an alias (PropAlias), else 4.
    Device(DeviceManager* manager, Properties properties, const Vesk::VString& name,
           const Vesk::VString& displayName);

    virtual void setProperty(Properties bits, int on, int notify);
    virtual void setDisplayName(const Vesk::VString& displayName);
    // "<manager name> <toString()>:<state text>".
    virtual Vesk::VString getDescription() const;
    // Names compared ignoring ASCII case; -1 for null.
    virtual int compare(const Device* other) const;
    virtual ~Device();
    // Called after every state change, under the manager's lock.
    virtual void onNewState() {}
    // Open or close the given sides of the real device; 1 on success. The arguments say which
    // sides are asked for.
    virtual int openImpl(int& input, int& output) = 0;
    virtual int closeImpl(int& input, int& output) = 0;
    // A device that was away came back: take over the freshly enumerated object's data.
    virtual void assign(Device* fresh) = 0;
    // Configuration attributes of the device type; 0 when there is nothing to store.
    virtual int saveConfig(Vesk::VXmlElement& element) = 0;
    virtual int loadConfig(const Vesk::VXmlElement& element, int commit) = 0;
    virtual int loadConfig(const Device* from, int commit) = 0;

    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    unsigned getType() const;
    static Vesk::VString getStateString(State state);

    int open(Requester* requester, unsigned mode);
    int close(Requester* requester, unsigned mode);
    bool isRequesting(Requester* requester, int& index) const;
    bool isRequestedBy(Requester* requester) const;
    void commitOpenClose();
    bool addUser(Requester* requester);
    bool removeUser(Requester* requester);

    bool setAssignedDevice(Device* target);
    bool setAssignedDevice(const Vesk::VString& name);
    // The end of the alias chain (at most 49 steps): the first real device, the device reached
    // after 49 steps, or null at a missing link. Lock-free.
    Device* getRealDevice() const;
    bool isAssignedTo(Device* device) const;
    void getAliasDevices(Vesk::VList<Device*>& list) const;
    void getAliasesDirectlyAssignedToThis(Vesk::VList<Device*>& list) const;
    void updateState();
    void setState(State state);
    void fireStateNotification();
    bool setName(const Vesk::VString& name);
    bool deleteThis();

    Vesk::VString toString() const;
    Vesk::VString getTypeString() const;
    Vesk::VString getTypeDescription() const;

    bool commitConfigToAssignedDeviceRecursively();
    bool commitConfigToAliasesWithThisAsRealDevice();
    MatchType matches(const Vesk::VString& text) const;

    // Readers. Names are copies taken under the manager's lock.
    Vesk::VString getName() const;
    Vesk::VString getDisplayName() const;
    Vesk::VString getBaseName() const;
    State getState() const { return static_cast<State>(m_state.load()); }
    Properties getProperties() const { return m_properties.load(); }
    bool hasProperty(Properties bits) const { return (m_properties.load() & bits) != 0; }
    bool isAlias() const { return (m_properties.load() & PropAlias) != 0; }
    bool isDestroyed() const { return m_state.load() == Destroyed; }
    bool isHidden() const { return (m_properties.load() & PropHidden) != 0; }
    Device* getAssignedDevice() const { return m_assigned.load(); }
    int getIndex() const { return m_index.load(); }
    int getDuplicateNumber() const;
    DeviceManager* getManager() const { return m_manager; }
    int isConfigured() const { return m_configured.load(); }
    void setConfigured(int configured) { m_configured.store(configured ? 1 : 0); }
    // Copies of the requests (in order of first request) and of the users.
    Vesk::VList<Request> getRequests() const;
    int getRequestCount() const;
    int getUserCount() const;
    // Requested or used: what the front end shows as "used".
    bool isUsed() const;
    Requester* getOwnRequester() { return &m_ownRequester; }

    // Serial MIDI's hook: a counter per device, raised around its own opening and closing of
    // this device, so that it can drop the state notifications that this causes while those of
    // every other device still reach it. Returns the new value.
    int ignoreStateChanges(int on);
    bool isIgnoringStateChanges() const { return m_ignoreStateChanges.load() != 0; }

protected:
    // For enumerations: the state of a fresh object that is not in any list yet. No
    // notification, no alias follows.
    void setInitialState(State state) { m_state.store(state); }
    // For device types: renaming a real device (assign).
    void setNameLocked(const Vesk::VString& name);
    // Test surface: binds without the checks of setAssignedDevice, so that tests can build the
    // alias-to-alias chains that every chain walk guards against.
    void setAssignedDeviceUncheckedForTesting(Device* target) { m_assigned.store(target); }

private:
    friend class DeviceManager;

    int openLocked(Requester* requester, unsigned mode);
    int closeLocked(Requester* requester, unsigned mode);
    int pendingStep(unsigned unionMode);
    unsigned requestUnion() const;
    void setStateLocked(State state);
    void fireStateNotificationLocked();
    State chainState() const;
    void setPropertyBitsLocked(Properties bits, int on);
    void handConfigTo(Device* target, int commit);
    void withdrawOwnRequest();

    // Guarded by the manager's lock.
    Vesk::VString m_name;
    Vesk::VString m_displayName;
    std::atomic<int> m_configured{0};
    std::atomic<int> m_state;
    int m_duplicate = 0;
    std::atomic<Properties> m_properties;
    std::atomic<Device*> m_assigned{nullptr};
    std::atomic<int> m_index{-1};
    DeviceManager* const m_manager;
    Vesk::VString m_baseName;
    Requester m_ownRequester;
    Vesk::VList<Request> m_requests;
    Vesk::VList<Requester*> m_users;
    std::atomic<int> m_ignoreStateChanges{0};
};

bool operator==(const Device& a, const Device& b);
bool operator!=(const Device& a, const Device& b);
bool operator<(const Device& a, const Device& b);
bool operator<=(const Device& a, const Device& b);
bool operator>(const Device& a, const Device& b);
bool operator>=(const Device& a, const Device& b);

// One device type's devices. The list only grows: devices are never removed or moved, so an
// index and a Device pointer stay valid for the manager's life.
// Threading: any thread may call any operation. The manager's re-entrant lock guards the list
// and every device's names, requests and users; every change holds it inside an update, and the
// deferred notifications go out after it is released, so no listener is ever called under it.
// Listener lists are snapshots: a listener removed (outside a notification) is not called
// after removeListener returns. The update depth and the pending flags are atomics.
class DeviceManager : private Vesk::VTimer::Listener {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void onDeviceListChanged(unsigned typeCode) { (void)typeCode; }
        virtual void onDeviceStateChanged(Device* device) { (void)device; }
        virtual void onDeviceAliasAssignmentsChanged(unsigned typeCode) { (void)typeCode; }
    };

    enum FindType : int { FindVisible = 0, FindVisibleAliases = 1, FindAll = 2 };

    DeviceManager(unsigned type, const Vesk::VString& name, const Vesk::VString& typeDescription);
    ~DeviceManager() override;
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // refresh(1); the timer is armed by refreshAsync.
    void onTimer(Vesk::VTimer* timer) override;
    // The type's enumeration: appends a new closed Device per present device. A type whose
    // enumeration fails calls enumerationFailed(), and the merge then leaves the list alone.
    virtual void refreshImpl(Vesk::VOwnedList<Device*>& collection) = 0;
    virtual Device* createDeviceImpl(const Vesk::VString& name, unsigned properties) = 0;
    virtual DeviceRouter* createRouter() const;
    virtual void onPropertyChanged(Device* device, unsigned oldProperties, unsigned newProperties);

    unsigned getType() const { return m_type; }
    const Vesk::VString& getName() const { return m_name; }
    const Vesk::VString& getTypeDescription() const { return m_typeDescription; }

    // Merges the enumeration into the list; an unforced call within the minimum interval of
    // the last one does nothing, the first call is always forced.
    void refresh(int force);
    void refreshAsync(int delayMs);
    bool hasBeenRefreshed() const { return m_refreshedOnce.load() != 0; }

    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    void fireListNotification();
    void fireAliasNotification();

    void beginUpdate();
    void endUpdate();
    bool isUpdating() const { return m_updateDepth.load() > 0; }

    Device* getDevice(const Vesk::VString& name, int real, int aliases, int hidden);
    void fillDeviceList(Vesk::VList<Device*>& list, int real, int aliases, int hidden);
    int find(const Vesk::VString& text, int start, Device::MatchType matchType, FindType findType);
    Device* getByPartialName(const Vesk::VString& text, FindType findType);
    Device* createDevice(const Vesk::VString& name);
    Device* createAlias(const Vesk::VString& name, Device* target);
    Device* getOrCreateAlias(const Vesk::VString& name);
    Device* getOrCreate(const Vesk::VString& name, int alias, int allowHidden);
    Device* getOrAdd(const Vesk::VString& name);
    void setPropertyAllDevices(Device::Properties bits, int on, int notify, int includeAliases);
    int closeAll(Device::Requester* requester);
    int removeUser(Device::Requester* requester);
    void clear();
    // All devices ever added, destroyed ones included, and the device at a list position.
    int getCount() const;
    Device* getDeviceAt(int index) const;

    void loadAliasDefinitionsFromIniFile(const Vesk::VIniFile& ini, int replace);
    void saveAliasDefinitionsToIniFile(Vesk::VIniFile& ini);
    // The same as saveAliasDefinitionsToIniFile, under the name some callers know it by.
    void saveAliasDefinitionsFromIniFile(Vesk::VIniFile& ini) { saveAliasDefinitionsToIniFile(ini); }
    void loadDeviceConfigFromIniFile(const Vesk::VIniFile& ini);
    void saveDeviceConfigToIniFile(Vesk::VIniFile& ini);
    void saveDeviceList(const Vesk::VList<Device*>& list, Vesk::VXmlElement& parent,
                        const Vesk::VString& tag);
    void loadDeviceList(Vesk::VList<Device*>& list, const Vesk::VXmlElement& parent,
                        const Vesk::VString& tag);
    DeviceRouter* getRouter();

    Vesk::VString getAliasSectionName() const { return m_name + " Aliases"; }
    Vesk::VString getConfigSectionName() const { return m_name + " Config"; }

    // Holds the manager's lock inside an update: every change runs in one, so that its
    // notifications go out once the lock is released. Device types wrap their own changes
    // (port parameters) in one too. Never wait for a thread that calls listeners inside it.
    class Change {
    public:
        explicit Change(DeviceManager* manager) : m_manager(manager) {
            m_manager->m_lock.Enter();
            m_manager->beginUpdate();
        }
        ~Change() {
            m_manager->m_lock.Leave();
            m_manager->endUpdate();
        }
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;

    private:
        DeviceManager* m_manager;
    };

    // The shortest time between two unforced refreshes: 1500 ms unless a test sets another.
    static void setMinRefreshIntervalMs(unsigned ms);
    static unsigned getMinRefreshIntervalMs();

protected:
    // For refreshImpl: the enumeration could not ask the system.
    void enumerationFailed() { m_enumerationFailed = true; }


private:
    friend class Device;

    void appendLocked(Device* device);
    void sendStateChanged(Device* device);
    void sendListChanged();
    void sendAliasChanged();
    void refreshIfNeverRefreshed();
    Device* findLocked(const Vesk::VString& name, int real, int aliases, int hidden) const;
    int findLockedIndex(const Vesk::VString& text, int start, Device::MatchType matchType,
                        FindType findType) const;
    Device* createDeviceLocked(const Vesk::VString& name);
    Device* createAliasLocked(const Vesk::VString& name, Device* target);

    Vesk::VTimer m_timer;
    DeviceRouter* m_router = nullptr;
    Vesk::VOwnedList<Device*> m_devices;  // under m_lock; destroyed ones included
    const unsigned m_type;
    const Vesk::VString m_name;
    const Vesk::VString m_typeDescription;
    std::atomic<unsigned> m_lastRefresh{0};
    mutable Vesk::VLock m_lock;
    std::atomic<int> m_listChangePending{0};
    std::atomic<int> m_aliasChangePending{0};
    std::atomic<int> m_updateDepth{0};
    Vesk::VSnapshotList<Listener*> m_listeners;
    std::atomic<int> m_refreshedOnce{0};
    bool m_enumerationFailed = false;  // under m_lock, during refresh
    // Set by the destructor: the devices' own teardown must not walk or refresh a manager
    // whose type has already gone.
    std::atomic<bool> m_dying{false};
};

// The process-wide registry of device managers, one per type code. Managers come from
// factories that static initialisers register before the registry exists.
// Threading: any thread. The manager list only grows (until the registry is destroyed) and is
// guarded by a short lock that is never held while a manager is called; global listeners are
// a snapshot list.
class DeviceTypes : private Vesk::AutoDelete, private Vesk::VTimer::Listener {
public:
    class Factory {
    public:
        virtual ~Factory() = default;
        virtual DeviceManager* createDeviceManager() = 0;
    };

    static DeviceTypes* instance();
    static bool isInstanceAllocated();
    static void addFactory(Factory* factory);

    DeviceManager* getDeviceManager(unsigned type);
    int getDeviceManagerCount();
    DeviceManager* getDeviceManagerByIndex(int index);
    void addListener(unsigned type, DeviceManager::Listener* listener);
    void removeListener(unsigned type, DeviceManager::Listener* listener);
    void addGlobalListener(DeviceManager::Listener* listener);
    void removeGlobalListener(DeviceManager::Listener* listener);
    void refreshAll();
    void refreshAllAsync(int delayMs);
    void beginUpdate();
    void endUpdate();
    void setPropertyAllDevices(Device::Properties bits, int on, int notify, int includeAliases);
    int closeAll(Device::Requester* requester);
    int removeUser(Device::Requester* requester);
    void loadAliasDefinitionsFromIniFile(const Vesk::VIniFile& ini, int replace);
    void saveAliasDefinitionsToIniFile(Vesk::VIniFile& ini);
    void loadDeviceConfigFromIniFile(const Vesk::VIniFile& ini);
    void saveDeviceConfigToIniFile(Vesk::VIniFile& ini);
    void fireOnDeviceListChanged(unsigned type);
    void fireOnDeviceStateChanged(Device* device);
    void fireOnAliasAssignmentChanged(unsigned type);

    void onTimer(Vesk::VTimer* timer) override;

private:
    friend class DeviceManager;

    DeviceTypes();
    ~DeviceTypes() override;

    // Turns the pending factories into managers.
    void createPendingManagers();
    // A copy of the manager list (managers are never removed while the registry lives).
    void copyManagers(Vesk::VList<DeviceManager*>& out);

    Vesk::VSnapshotList<DeviceManager::Listener*> m_globalListeners;
    Vesk::VOwnedList<DeviceManager*> m_managers;  // under m_lock
    Vesk::VTimer m_timer;
    Vesk::VLock m_lock;
    Vesk::VLock m_createLock;  // one conversion of factories at a time
};

// "Name" and "Device": the keys of the alias definitions.
extern const char* const DM_IDENT_NAME;
extern const char* const DM_IDENT_DEVICE;

// Routes between devices of one manager, kept and stored but used by nothing (no device type
// creates a router today).
// Threading: any thread; the route list is guarded by a short lock, listeners are called
// without it.
class DeviceRouter {
public:
    enum Direction : int { In = 0, Out = 1 };

    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void onDeviceRoutesChanged(DeviceRouter* router) = 0;
    };

    struct Route {
        Device* from = nullptr;
        Direction fromDirection = In;
        Device* to = nullptr;
        Direction toDirection = Out;
        DeviceRouter* router = nullptr;
        bool isValid() const;
        bool operator==(const Route& other) const;
        bool operator!=(const Route& other) const { return !(*this == other); }
        // By from device, then to device (devices compared by name).
        bool operator<(const Route& other) const;
        bool operator>(const Route& other) const;
    };

    explicit DeviceRouter(DeviceManager* owner);
    virtual ~DeviceRouter();
    DeviceRouter(const DeviceRouter&) = delete;
    DeviceRouter& operator=(const DeviceRouter&) = delete;

    // False for an invalid route or a duplicate of a valid one.
    bool add(const Route& route);
    bool removeRoute(const Route& route);
    bool removeRoute(int index);
    void clear();
    int getCount() const;
    Route getRoute(int index) const;
    void beginUpdate();
    void endUpdate();
    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    DeviceManager* getOwner() const { return m_owner; }

    // "Routes" with "Route" children, each holding "From" and "To" with "Type" and "Name".
    void saveToXml(Vesk::VXmlElement& parent) const;
    void loadFromXml(const Vesk::VXmlElement& parent, Vesk::ErrorMessageCallback* errors);
    // The section "<manager name> Router", keys "Route0", "Route1", ...
    void saveToIniFile(Vesk::VIniFile& ini) const;
    void loadFromIniFile(const Vesk::VIniFile& ini, Vesk::ErrorMessageCallback* errors);

    static Vesk::VString direction2string(Direction direction);

private:
    void changed();
    Vesk::VXmlElement* routeToXml(const Route& route) const;
    Route routeFromXml(const Vesk::VXmlElement& element, Vesk::ErrorMessageCallback* errors);

    DeviceManager* m_owner;
    Vesk::VList<Route> m_routes;  // under m_lock
    Vesk::VSnapshotList<Listener*> m_listeners;
    std::atomic<int> m_updateDepth{0};
    std::atomic<int> m_changed{0};
    mutable Vesk::VLock m_lock;
};

}  // namespace Tr
