// MidiRouter: the MIDI thru routes of the project. A MIDIRoute forwards everything that arrives at
// one alias to another alias, with no translator in between; MIDIRouter is the process-wide list
// of routes. The MIDI manager builds its per-port thru lists from it, the project keeps it as
// its route list ("MIDI.routes"), and the router action, the front end and the virtual-port
// factory (undeletable loopback routes) add and remove routes.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "base/vlist.h"
#include "base/vstring.h"
#include "midi/MidiAlias.h"
#include "midi/MidiDeviceRequester.h"
#include "system/autodelete.h"
#include "system/vclasses.h"
#include "system/vsnapshot.h"

namespace Vesk {
class ErrorMessageCallback;
class VIniFile;
class VXmlElement;
}  // namespace Vesk

namespace Tr {

class MIDIRouter;

extern const char SECTION_ROUTER[];                // "MIDI.routes"
extern const char ROUTER_INIFILE_IDENT_INNAME[];   // "In", old-form key prefix
extern const char ROUTER_INIFILE_IDENT_OUTNAME[];  // "Out", old-form key prefix
extern const char ROUTER_INIFILE_XML_ROUTES[];     // "Routes", the XML-form key

// One thru route from a source alias to a destination alias. Either alias may be an IN or an
// OUT alias: a route from an OUT alias forwards what is sent to that port, a route to an IN
// alias injects into that input.
// Invariants: valid exactly while both aliases are set; a detached route has no aliases and
// properties 0 but keeps its blockers. While it is in the router and enabled it requests both
// aliases open; otherwise it is only a user of the aliases it has.
// Threading: aliases, position and properties are atomics, so the router's lock-free readers
// (thru-list rebuilds, reachability) may read a route while an editor changes it. Edits go
// through the router, which serialises them; the blocker list has its own short lock.
// Lifetime: once added, the route is shared between the router and whoever holds it from
// MIDIRouter::getRoute; it goes when the last of them lets go.
class MIDIRoute : public MIDIDeviceRequester, public std::enable_shared_from_this<MIDIRoute> {
public:
    // The property bits (the front end reads and sets them by value).
    enum Property : int {
        feedback = 0x01,                // set and cleared only by the router's feedback check
        hidden = 0x02,                  // not shown to the user; saved as "Hidden"
        notPersistent = 0x04,           // never saved
        persistentWhenDisabled = 0x08,  // saved only while also disabled
        disabled = 0x10,                // forwards nothing; saved as "Disabled"
        requestsOpen = 0x20,            // while enabled, asks for both ports open (set on adding)
    };

    // An owner that makes routes undeletable while it is attached to them. Its destructor
    // takes it off every route of the router (when the router exists).
    class Blocker {
    public:
        virtual ~Blocker();
    };

    // Either alias may be null; the route becomes a user of the aliases it has.
    MIDIRoute(MIDIAlias* source, MIDIAlias* destination);
    // The MIDI IN alias named inputName to the MIDI OUT alias named outputName, both created
    // unassigned when missing; without aliases when either name is not a legal alias name.
    MIDIRoute(const Vesk::VString& inputName, const Vesk::VString& outputName);
    // From a "Route" element: "Disabled" and "Hidden" attributes, "From" and "To" alias
    // elements. Without both aliases the route stays invalid and the callback (when given)
    // receives "invalid route definition.".
    MIDIRoute(const Vesk::VXmlElement* element, Vesk::ErrorMessageCallback* callback);
    // Old-form entry n ("In<n>", "Out<n>"); null when either value is missing or empty.
    static MIDIRoute* createFromIni(const Vesk::VIniFile& file, int n);
    // Withdraws every request and use; the blockers are left alone.
    ~MIDIRoute() override;
    MIDIRoute(const MIDIRoute&) = delete;
    MIDIRoute& operator=(const MIDIRoute&) = delete;

    // ---- Aliases ----
    MIDIAlias* getSource() const { return m_source.load(); }
    MIDIAlias* getDestination() const { return m_destination.load(); }
    // Nothing when unchanged; otherwise the request and use move from the old alias to the new.
    void setSource(MIDIAlias* alias);
    void setDestination(MIDIAlias* alias);
    // The alias's type when the route is valid, else 0.
    int getSourceType() const;
    int getDestinationType() const;
    // The source name, or empty without source.
    Vesk::VString getSourceName() const;
    // The destination name when the route is valid, else empty.
    Vesk::VString getDestinationName() const;
    int isValid() const { return m_source.load() != nullptr && m_destination.load() != nullptr; }

    // The index in the router's list; -1 until the router adds the route.
    int getPosition() const { return m_position.load(); }

    // Detaches the route (no aliases, properties 0); it stays in the router's list, invalid,
    // until reset. 0 for an invalid route and, without force, for a blocked one; else 1.
    int remove(int force);

    // ---- Properties ----
    int getProperties() const { return m_properties.load(); }
    int hasProperty(int bits) const { return (m_properties.load() & bits) != 0; }
    int isDisabled() const { return hasProperty(disabled); }
    int isFeedback() const { return hasProperty(feedback); }
    int isHidden() const { return hasProperty(hidden); }
    // Set or clear one bit, or replace the word. A change of `disabled` re-registers the
    // route's requests and runs the router's feedback check; the change notification follows
    // every call. 1 (the result carries no further meaning).
    int setProperty(int bit, int on);
    int setProperties(int bits);

    // ---- Blockers ----
    // 0 when attached already; the first blocker raises the router's change notification.
    int addBlocker(Blocker* blocker);
    // 1 when it was attached; removing the last one raises the change notification.
    int removeBlocker(Blocker* blocker);
    int hasBlocker(Blocker* blocker) const;
    int hasBlockers() const;
    int getBlockerCount() const;

    // ---- Persistence ----
    // False with notPersistent; true unless persistentWhenDisabled is set without disabled.
    int isCurrentlyPersistent() const;
    // Writes the old-form keys of entry n (source and destination names).
    void saveToIni(Vesk::VIniFile& file, int n) const;
    // Appends a "Route" element under parent; nothing (0, out null) for an invalid or a
    // currently not persistent route.
    int xmlSave(Vesk::VXmlElement* parent, Vesk::VXmlElement*& out) const;

    // "Route #<index>: IN 'Keys' -> OUT 'Synth' disabled"; a negative index uses the position,
    // and "(pending)" stands for a route not yet added.
    Vesk::VString toString(int index) const;

    // Two valid routes compare by source, then destination (alias order); otherwise by
    // position.
    int compareWith(const MIDIRoute& other) const;
    bool operator==(const MIDIRoute& other) const { return compareWith(other) == 0; }
    bool operator!=(const MIDIRoute& other) const { return compareWith(other) != 0; }
    bool operator<(const MIDIRoute& other) const { return compareWith(other) < 0; }
    bool operator>(const MIDIRoute& other) const { return compareWith(other) > 0; }
    bool operator<=(const MIDIRoute& other) const { return compareWith(other) <= 0; }
    bool operator>=(const MIDIRoute& other) const { return compareWith(other) >= 0; }

private:
    friend class MIDIRouter;

    // Brings the route's requests and uses in line with its aliases and bits. Runs without any
    // lock; a change made meanwhile by another thread makes it run again (see the .cpp).
    void checkRequesters();
    // Clears the bits of clear, then sets those of set, keeping the feedback bit; then as
    // setProperty says.
    int changeProperties(int set, int clear);
    // Withdraws the route's request and use from one alias (nothing for null).
    void withdrawFrom(MIDIAlias* alias);
    // Raises the change notification of the router holding the route (none before adding).
    void notifyRouter(int withFeedbackCheck);
    // The edit lock of the router holding the route, else the route's own.
    Vesk::VLock& editLock() const;
    void bumpGeneration() { m_registrationGeneration.fetch_add(1); }

    std::atomic<MIDIAlias*> m_source{nullptr};
    std::atomic<MIDIAlias*> m_destination{nullptr};
    std::atomic<int> m_position{-1};
    std::atomic<int> m_properties{0};
    std::atomic<MIDIRouter*> m_router{nullptr};  // set when added
    mutable Vesk::VLock m_ownLock;               // edits before the route is added
    mutable Vesk::VLock m_blockerLock;
    Vesk::VList<Blocker*> m_blockers;  // not owned; under m_blockerLock
    // Counts changes of aliases and bits that the registrations must follow.
    std::atomic<int> m_registrationGeneration{0};
};

// The process-wide list of thru routes. It owns its routes; a detached route stays in the list
// until reset (or forced deletion), so indexes stay put between resets.
// Invariants: each route's position equals its index in the list; at most one route between
// two given aliases is added (adding an equal route returns the existing index); of a loop of
// enabled routes exactly the route that closes it is marked `feedback` once no update is open.
// Threading: every operation from any thread. The route list and the listener list are
// snapshot lists: lookups, thru-list rebuilds and reachability walk them without a lock.
// Edits that look and then change (adding, modifying, the feedback check, clearing) are
// serialised by the router's edit lock, which is never held while an alias, the alias manager,
// the MIDI manager or a listener runs. The router lets go of a route taken out of the list only
// when no reader can still hold it; a route handed out by getRoute lives on, detached, until its
// caller lets go too. Listeners run on the thread that delivers the notification, the
// last registered first; after removeListener returns (outside a notification) a listener is
// not called again.
class MIDIRouter : public MIDIAliasManager::Listener, public Vesk::AutoDelete {
public:
    // Told after every change of the routes (the MIDI manager, the project, the event queue).
    class Listener {
    public:
        virtual ~Listener();
        virtual void onMIDIRouteListChanged() = 0;
    };

    // The router, created on first use.
    static MIDIRouter* instance();
    static int isInstanceAllocated();
    static int IsInstanceAllocated() { return isInstanceAllocated(); }

    // Becomes the instance when there is none (instance() makes one this way; tests make their
    // own) and listens to the alias manager (created when needed).
    MIDIRouter();
    // Leaves the alias manager (when it exists), forgets the listeners, clears the instance and
    // deletes every route.
    ~MIDIRouter() override;
    MIDIRouter(const MIDIRouter&) = delete;
    MIDIRouter& operator=(const MIDIRouter&) = delete;

    // No duplicates.
    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    int hasListener(Listener* listener) const;

    // ---- Batching ----
    // Updates nest; the outermost endUpdate runs the pending feedback check and one change
    // notification.
    void beginUpdate();
    void endUpdate();
    int getUpdateDepth() const { return m_updateDepth.load(); }

    // ---- Counting and access ----
    int getCount() const;  // detached routes included
    // Null out of range. A shared reference: the route stays usable for as long as the caller
    // holds it, also when a reset on another thread takes it out of the list meanwhile (it is
    // then detached, without aliases). A route held beyond the router must be let go before
    // the alias manager is deleted.
    std::shared_ptr<MIDIRoute> getRoute(int index) const;
    int getCountOfValid() const;
    int getCountOfVisible() const;    // valid and not hidden
    int getCountOfDeletable() const;  // valid and without blocker
    int hasValid() const;
    int hasDeletable() const;
    // The first route whose aliases are exactly these objects; -1 when either is null or none.
    int indexOf(const MIDIAlias* source, const MIDIAlias* destination) const;
    int exists(const MIDIAlias* source, const MIDIAlias* destination) const;
    // The first route equal to this one by the route comparison.
    int indexOf(const MIDIRoute* route) const;
    int exists(const MIDIRoute* route) const;

    // ---- Adding, changing, removing ----
    // -1 when either alias is null or of type 0; else the index of the new (or equal) route.
    int addRoute(MIDIAlias* source, MIDIAlias* destination);
    // Takes the route: an invalid one is destroyed (-1); one equal to an existing route is
    // destroyed and the existing index returned (with mergeProperties the existing route takes
    // its hidden and disabled bits); otherwise it is appended and its index returned.
    int addRouteImpl(MIDIRoute* route, int mergeProperties);
    // A route from the MIDI IN alias inputName to the MIDI OUT alias outputName.
    int addRouteImpl(const Vesk::VString& inputName, const Vesk::VString& outputName);
    // Points the route at other aliases; returns the index of the route that now connects
    // them, -1 when nothing could be done.
    int modifyRoute(MIDIRoute* route, MIDIAlias* source, MIDIAlias* destination);
    int modifyRoute(int index, MIDIAlias* source, MIDIAlias* destination);
    // The route's remove(force); 0 for an index out of range or no such route.
    int removeRoute(int index, int force);
    int removeRoute(const MIDIAlias* source, const MIDIAlias* destination, int force);
    // remove(force) on every route within one update.
    void removeAll(int force);
    // Sets or clears `disabled` of the valid route at index; nothing otherwise.
    void setRouteDisabled(int index, int disabled);

    // ---- Questions ----
    // The thru targets of one port: in route order and without duplicates, the destination of
    // every valid, enabled, non-feedback route whose source is bound to port portIndex of the
    // direction isInput. The list is cleared first; empty for a negative index.
    void getDestinationAliasesBySourceMidiManagerID(int portIndex, int isInput,
                                                    MIDIAliasList& list) const;
    // Whether MIDI from a reaches b: the same alias, a direct route (any bits), or a chain of
    // enabled, non-feedback routes.
    int isRoutedTo(const MIDIAlias* a, const MIDIAlias* b) const;
    // Whether any route has the alias as its source or destination.
    int isAliasUsed(const MIDIAlias* alias) const;

    // ---- Feedback ----
    // Whether MIDI leaving the route's destination can come back to an alias on the path that
    // leads there (the route's source first), following only enabled, non-feedback routes.
    // Only a real cycle counts: an alias reached again along another, loop-free path does not.
    int isFeedbackRoute(const MIDIRoute* route) const;
    // The same with the caller's list as the path (cleared first; empty again afterwards).
    int isFeedbackRoute(const MIDIRoute* route, MIDIAliasList& visited) const;
    // Marks the routes that close a loop and unmarks the others; whether any bit changed.
    int checkForFeedbackRoutes();
    int hasFeedbackRoutes() const;

    // The change notification: immediately outside an update, recorded inside one.
    void fireRouterChangeEvent(int withFeedbackCheck);

    // Within one update, takes the blocker off every route; from how many it was removed.
    int removeBlocker(MIDIRoute::Blocker* blocker);

    // deleteAll: deletes every route. Otherwise deletes the routes without blocker and closes
    // the gaps (positions follow).
    void clearImpl(int deleteAll);
    // removeAll(0), then clearImpl(0); the project calls it when it closes.
    void reset();

    // ---- Persistence: the section "MIDI.routes" ----
    // Within one update: detaches the routes without blocker, then reads the old form (when
    // "In0" exists) or the XML form ("Routes"). Names read are only ever alias names.
    void loadFromIni(const Vesk::VIniFile& file);
    // The XML form when a persistent valid route has an OUT source, an IN destination, or the
    // hidden or disabled bit; otherwise the old form. Each form deletes the other's keys.
    void saveToIni(Vesk::VIniFile& file) const;
    // Adds a route from each "Route" child; 0 for null, else 1.
    int xmlLoad(const Vesk::VXmlElement* element, Vesk::ErrorMessageCallback* callback);
    // The same from the first child `tag` of parent, handed out through out.
    int xmlLoad(const Vesk::VXmlElement* parent, const char* tag,
                Vesk::ErrorMessageCallback* callback, Vesk::VXmlElement*& out);
    // Appends an element `tag` with one "Route" per persistent valid route; nothing (0, out
    // null) when there is no route.
    int xmlSave(Vesk::VXmlElement* parent, const char* tag, Vesk::VXmlElement*& out) const;
    // Such an element without parent (the caller owns it); null when there is no route.
    Vesk::VXmlElement* xmlSaveRouteList(const char* tag) const;
    // Debug hook; does nothing.
    void dumpRouteList() const {}

    // MIDIAliasManager::Listener: detaches the routes whose aliases were removed (blocked
    // routes stay).
    void onMIDIAliasListChanged() override;

private:
    using RouteList = Vesk::VSnapshotList<MIDIRoute*>;
    using ListenerList = Vesk::VSnapshotList<Listener*>;
    friend class MIDIRoute;

    // Feedback search from alias a with the path so far (under the edit lock or on a snapshot).
    int searchFeedback(const Vesk::VList<MIDIRoute*>& routes, MIDIAlias* a, MIDIAliasList& path,
                       MIDIAliasList& done) const;
    int checkForFeedbackRoutesLocked();
    void deliverPending();
    void callListeners();
    // Lets go of routes taken out of the list once no reader can hold them.
    void retireRoutes(std::vector<std::shared_ptr<MIDIRoute>>&& routes);
    void reclaimRetired(int force);

    // The readers walk plain pointers; the router's references sit in m_owned, so that freeing
    // an old snapshot never deletes a route (which calls out) under the snapshot's lock.
    RouteList m_routes;
    ListenerList m_listeners;
    std::atomic<int> m_updateDepth{0};
    std::atomic<int> m_changePending{0};
    std::atomic<int> m_feedbackCheckPending{0};
    // Serialises look-then-change edits of the list and the route bits; never held while
    // anything outside the router runs.
    mutable Vesk::VLock m_editLock;
    // Under m_editLock: the router's reference to each route in m_routes.
    std::vector<std::shared_ptr<MIDIRoute>> m_owned;
    Vesk::VLock m_retiredLock;
    // Under m_retiredLock: the router's references to routes out of the list that a reader
    // may still walk.
    std::vector<std::shared_ptr<MIDIRoute>> m_retired;
};

}  // namespace Tr
