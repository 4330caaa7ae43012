#include "midi/MidiRouter.h"

#include "base/vinifile.h"
#include "base/vxml.h"
#include "midi/MidiManager.h"
#include "system/errormessages.h"
#include "system/singleton.h"

using Vesk::ErrorMessageCallback;
using Vesk::VIniFile;
using Vesk::VList;
using Vesk::VLock;
using Vesk::VLockHolder;
using Vesk::VString;
using Vesk::VXmlElement;

namespace Tr {

const char SECTION_ROUTER[] = "MIDI.routes";
const char ROUTER_INIFILE_IDENT_INNAME[] = "In";
const char ROUTER_INIFILE_IDENT_OUTNAME[] = "Out";
const char ROUTER_INIFILE_XML_ROUTES[] = "Routes";

namespace {

Vesk::SingletonSlot<MIDIRouter> g_slot("MIDIRouter");

const char XML_TAG_ROUTES_ROOT[] = "MIDIRoutes";
const char XML_TAG_ROUTE[] = "Route";
const char XML_TAG_FROM[] = "From";
const char XML_TAG_TO[] = "To";
const char XML_ATTR_DISABLED[] = "Disabled";
const char XML_ATTR_HIDDEN[] = "Hidden";

VString inKey(int n)
{
    return VString(ROUTER_INIFILE_IDENT_INNAME) + VString::fromInt(n);
}

VString outKey(int n)
{
    return VString(ROUTER_INIFILE_IDENT_OUTNAME) + VString::fromInt(n);
}

// A route the feedback search and the thru lists follow.
bool isFollowed(const MIDIRoute* route)
{
    return route->isValid() &&
           !route->hasProperty(MIDIRoute::disabled | MIDIRoute::feedback);
}

VString aliasText(const MIDIAlias* alias)
{
    if (!alias)
        return VString("(null)");
    const int type = alias->getType();
    const char* word = type == aliasTypeMidiIn ? "IN" : type == aliasTypeMidiOut ? "OUT" : "INVALID";
    return VString(word) + " '" + alias->getName() + "'";
}

}  // namespace

// ---- MIDIRoute ----

MIDIRoute::Blocker::~Blocker()
{
    if (MIDIRouter* router = g_slot.get())
        router->removeBlocker(this);
}

MIDIRoute::MIDIRoute(MIDIAlias* source, MIDIAlias* destination)
{
    m_source.store(source);
    m_destination.store(destination);
    checkRequesters();
}

MIDIRoute::MIDIRoute(const VString& inputName, const VString& outputName)
{
    if (MIDIAliasManager::isLegalAliasName(inputName) &&
        MIDIAliasManager::isLegalAliasName(outputName)) {
        MIDIAliasManager* aliases = MIDIAliasManager::instance();
        m_source.store(aliases->getAliasByName(inputName, aliasTypeMidiIn, 1));
        m_destination.store(aliases->getAliasByName(outputName, aliasTypeMidiOut, 1));
    }
    checkRequesters();
}

MIDIRoute::MIDIRoute(const VXmlElement* element, ErrorMessageCallback* callback)
{
    if (!element)
        return;
    int bits = 0;
    if (element->getBoolAttribute(XML_ATTR_DISABLED, 0))
        bits |= disabled;
    if (element->getBoolAttribute(XML_ATTR_HIDDEN, 0))
        bits |= hidden;
    m_properties.store(bits);
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    MIDIAlias* ends[2] = {nullptr, nullptr};
    const char* tags[2] = {XML_TAG_FROM, XML_TAG_TO};
    for (int i = 0; i < 2; ++i) {
        if (const VXmlElement* child = element->getChildByName(tags[i]))
            ends[i] = aliases->getAlias(aliases->addAlias(child, callback, -1));
    }
    if (ends[0] && ends[1]) {
        m_source.store(ends[0]);
        m_destination.store(ends[1]);
        checkRequesters();
    } else if (callback) {
        callback->error(VString("invalid route definition."));
    }
}

MIDIRoute* MIDIRoute::createFromIni(const VIniFile& file, int n)
{
    const VString in = file.getString(SECTION_ROUTER, inKey(n), VString());
    const VString out = file.getString(SECTION_ROUTER, outKey(n), VString());
    if (in.isEmpty() || out.isEmpty())
        return nullptr;
    return new MIDIRoute(in, out);
}

MIDIRoute::~MIDIRoute()
{
    // The base destructor withdraws from every alias; doing the route's own two first keeps
    // the common case short.
    withdrawFrom(m_source.exchange(nullptr));
    withdrawFrom(m_destination.exchange(nullptr));
}

VLock& MIDIRoute::editLock() const
{
    MIDIRouter* router = m_router.load();
    return router ? router->m_editLock : m_ownLock;
}

void MIDIRoute::withdrawFrom(MIDIAlias* alias)
{
    if (!alias)
        return;
    alias->removeRequester(this);
    alias->removeUser(this);
}

// Registrations call out (an alias list that becomes empty or stops being empty raises the
// alias manager's event), so they run without a lock. Two threads may change the route and run
// this at once; whoever finds that the generation moved on while it registered runs again, and
// first takes the route off any alias it registered on that the route no longer has, so the
// last pass always matches the route's latest state.
void MIDIRoute::checkRequesters()
{
    for (;;) {
        const int generation = m_registrationGeneration.load();
        MIDIAlias* ends[2] = {m_source.load(), m_destination.load()};
        const int bits = m_properties.load();
        const bool request = ends[0] && ends[1] && (bits & requestsOpen) && !(bits & disabled);
        for (MIDIAlias* alias : ends) {
            if (!alias)
                continue;
            if (request) {
                alias->addRequester(this);
                alias->removeUser(this);
            } else {
                alias->addUser(this);
                alias->removeRequester(this);
            }
        }
        if (m_registrationGeneration.load() == generation)
            return;
        for (MIDIAlias* alias : ends) {
            if (alias && alias != m_source.load() && alias != m_destination.load())
                withdrawFrom(alias);
        }
    }
}

void MIDIRoute::notifyRouter(int withFeedbackCheck)
{
    if (MIDIRouter* router = m_router.load())
        router->fireRouterChangeEvent(withFeedbackCheck);
}

void MIDIRoute::setSource(MIDIAlias* alias)
{
    MIDIAlias* old;
    {
        VLockHolder hold(editLock());
        old = m_source.exchange(alias);
        if (old == alias)
            return;
        bumpGeneration();
    }
    if (old != m_destination.load())
        withdrawFrom(old);
    checkRequesters();
}

void MIDIRoute::setDestination(MIDIAlias* alias)
{
    MIDIAlias* old;
    {
        VLockHolder hold(editLock());
        old = m_destination.exchange(alias);
        if (old == alias)
            return;
        bumpGeneration();
    }
    if (old != m_source.load())
        withdrawFrom(old);
    checkRequesters();
}

int MIDIRoute::getSourceType() const
{
    MIDIAlias* source = m_source.load();
    return source && m_destination.load() ? source->getType() : 0;
}

int MIDIRoute::getDestinationType() const
{
    MIDIAlias* destination = m_destination.load();
    return destination && m_source.load() ? destination->getType() : 0;
}

VString MIDIRoute::getSourceName() const
{
    MIDIAlias* source = m_source.load();
    return source ? source->getName() : VString();
}

VString MIDIRoute::getDestinationName() const
{
    MIDIAlias* destination = m_destination.load();
    return destination && m_source.load() ? destination->getName() : VString();
}

int MIDIRoute::remove(int force)
{
    MIDIAlias* source;
    MIDIAlias* destination;
    {
        VLockHolder hold(editLock());
        if (!isValid() || (!force && hasBlockers()))
            return 0;
        source = m_source.exchange(nullptr);
        destination = m_destination.exchange(nullptr);
        m_properties.store(0);
        bumpGeneration();
    }
    withdrawFrom(source);
    withdrawFrom(destination);
    notifyRouter(1);
    return 1;
}

int MIDIRoute::setProperty(int bit, int on)
{
    return changeProperties(on ? bit : 0, on ? 0 : bit);
}

int MIDIRoute::setProperties(int bits)
{
    return changeProperties(bits, ~0);
}

// The feedback bit belongs to the router's check: a caller that writes back a word without it
// must not unmark a route that closes a loop, or the loop would start forwarding.
int MIDIRoute::changeProperties(int set, int clear)
{
    int old;
    int next;
    {
        VLockHolder hold(editLock());
        old = m_properties.load();
        next = (((old & ~clear) | set) & ~feedback) | (old & feedback);
        m_properties.store(next);
        if (old != next)
            bumpGeneration();
    }
    if ((old ^ next) & disabled) {
        checkRequesters();
        notifyRouter(1);
    } else {
        notifyRouter(0);
    }
    return 1;
}

int MIDIRoute::addBlocker(Blocker* blocker)
{
    if (!blocker)
        return 0;
    bool first;
    {
        VLockHolder hold(m_blockerLock);
        if (m_blockers.indexOf(blocker) >= 0)
            return 0;
        m_blockers.add(blocker);
        first = m_blockers.getCount() == 1;
    }
    if (first)
        notifyRouter(0);
    return 1;
}

int MIDIRoute::removeBlocker(Blocker* blocker)
{
    bool last;
    {
        VLockHolder hold(m_blockerLock);
        if (!blocker || !m_blockers.remove(blocker))
            return 0;
        last = m_blockers.getCount() == 0;
    }
    if (last)
        notifyRouter(0);
    return 1;
}

int MIDIRoute::hasBlocker(Blocker* blocker) const
{
    VLockHolder hold(m_blockerLock);
    return m_blockers.indexOf(blocker) >= 0;
}

int MIDIRoute::hasBlockers() const
{
    VLockHolder hold(m_blockerLock);
    return m_blockers.getCount() > 0;
}

int MIDIRoute::getBlockerCount() const
{
    VLockHolder hold(m_blockerLock);
    return m_blockers.getCount();
}

int MIDIRoute::isCurrentlyPersistent() const
{
    const int bits = m_properties.load();
    if (bits & notPersistent)
        return 0;
    return !((bits & persistentWhenDisabled) && !(bits & disabled));
}

void MIDIRoute::saveToIni(VIniFile& file, int n) const
{
    file.setString(SECTION_ROUTER, inKey(n), getSourceName());
    file.setString(SECTION_ROUTER, outKey(n), getDestinationName());
}

int MIDIRoute::xmlSave(VXmlElement* parent, VXmlElement*& out) const
{
    out = nullptr;
    MIDIAlias* source = m_source.load();
    MIDIAlias* destination = m_destination.load();
    if (!parent || !source || !destination || !isCurrentlyPersistent())
        return 0;
    VXmlElement* element = new VXmlElement(VString(XML_TAG_ROUTE));
    if (isDisabled())
        element->setAttribute(XML_ATTR_DISABLED, "Y");
    if (isHidden())
        element->setAttribute(XML_ATTR_HIDDEN, "Y");
    VXmlElement* end = nullptr;
    // 0x2: the device stays with the alias settings, not with the route.
    source->xmlSave(element, XML_TAG_FROM, 0x2, end);
    destination->xmlSave(element, XML_TAG_TO, 0x2, end);
    parent->addChildElement(element);
    out = element;
    return 1;
}

VString MIDIRoute::toString(int index) const
{
    if (index < 0)
        index = m_position.load();
    const VString indexText = index >= 0 ? "#" + VString::fromInt(index) : VString("(pending)");
    MIDIAlias* source = m_source.load();
    MIDIAlias* destination = m_destination.load();
    VString text = "Route " + indexText + ": " + aliasText(source) + " -> " + aliasText(destination);
    if (!source || !destination)
        text += " invalid";
    if (isDisabled())
        text += " disabled";
    if (isFeedback())
        text += " FEEDBACK";
    if (isHidden())
        text += " hidden";
    if (hasBlockers())
        text += " undeletable";
    return text;
}

int MIDIRoute::compareWith(const MIDIRoute& other) const
{
    MIDIAlias* source = m_source.load();
    MIDIAlias* destination = m_destination.load();
    MIDIAlias* otherSource = other.m_source.load();
    MIDIAlias* otherDestination = other.m_destination.load();
    if (source && destination && otherSource && otherDestination) {
        const int c = source->compareWith(*otherSource);
        return c != 0 ? c : destination->compareWith(*otherDestination);
    }
    const int a = m_position.load();
    const int b = other.m_position.load();
    return a < b ? -1 : a > b ? 1 : 0;
}

// ---- MIDIAlias, the one question it asks the router ----

int MIDIAlias::isRoutedTo(const MIDIAlias* other) const
{
    if (!other || getType() == aliasTypeNone || other->getType() == aliasTypeNone)
        return 0;
    MIDIRouter* router = g_slot.get();
    return router ? router->isRoutedTo(this, other) : 0;
}

// ---- MIDIRouter ----

MIDIRouter::Listener::~Listener() = default;

MIDIRouter::MIDIRouter()
{
    if (!g_slot.get())
        g_slot.attach(this);
    MIDIAliasManager::instance()->addListener(this);
}

MIDIRouter::~MIDIRouter()
{
    if (MIDIAliasManager::isInstanceAllocated())
        MIDIAliasManager::instance()->removeListener(this);
    m_listeners.clear();
    g_slot.detach(this);
    std::vector<std::shared_ptr<MIDIRoute>> all;
    {
        VLockHolder hold(m_editLock);
        all.swap(m_owned);
        m_routes.clear();
    }
    // Routes go without telling anyone: the router is going. Without the alias manager their
    // aliases are gone already and there is nothing to withdraw from.
    const bool aliasesExist = MIDIAliasManager::isInstanceAllocated();
    for (const std::shared_ptr<MIDIRoute>& route : all) {
        route->m_router.store(nullptr);
        if (!aliasesExist) {
            route->m_source.store(nullptr);
            route->m_destination.store(nullptr);
        }
    }
    retireRoutes(std::move(all));
    reclaimRetired(1);
}

MIDIRouter* MIDIRouter::instance()
{
    if (MIDIRouter* router = g_slot.get())
        return router;
    // The alias manager must be registered with the shutdown registry before the router, so
    // that it is deleted after it: the router's routes hold aliases until they go.
    MIDIAliasManager::instance();
    return g_slot.instance([] { return new MIDIRouter(); });
}

int MIDIRouter::isInstanceAllocated()
{
    return g_slot.get() != nullptr;
}

void MIDIRouter::addListener(Listener* listener)
{
    if (listener)
        m_listeners.addIfMissing(listener);
}

void MIDIRouter::removeListener(Listener* listener)
{
    if (listener && m_listeners.remove(listener))
        m_listeners.waitForReaders();
}

int MIDIRouter::hasListener(Listener* listener) const
{
    return m_listeners.contains(listener);
}

// ---- Batching and notification ----

void MIDIRouter::beginUpdate()
{
    m_updateDepth.fetch_add(1);
}

void MIDIRouter::endUpdate()
{
    int depth = m_updateDepth.load();
    do {
        // An endUpdate without its beginUpdate changes nothing.
        if (depth <= 0)
            return;
    } while (!m_updateDepth.compare_exchange_weak(depth, depth - 1));
    if (depth == 1)
        deliverPending();
}

void MIDIRouter::deliverPending()
{
    while (m_feedbackCheckPending.load() || m_changePending.load()) {
        bool notify = false;
        if (m_feedbackCheckPending.exchange(0) && checkForFeedbackRoutes())
            notify = true;
        if (m_changePending.exchange(0))
            notify = true;
        if (notify) {
            if (m_feedbackCheckPending.exchange(0))
                checkForFeedbackRoutes();
            callListeners();
        }
    }
}

// Inside an update the notification is only recorded. Should the update close between the
// look at the depth and the record, the closing call may have delivered already: deliver
// here then, which the exchanges in deliverPending keep from happening twice.
void MIDIRouter::fireRouterChangeEvent(int withFeedbackCheck)
{
    if (m_updateDepth.load() > 0) {
        if (withFeedbackCheck)
            m_feedbackCheckPending.store(1);
        m_changePending.store(1);
        if (m_updateDepth.load() <= 0)
            deliverPending();
        return;
    }
    if (m_feedbackCheckPending.exchange(0) || withFeedbackCheck)
        checkForFeedbackRoutes();
    callListeners();
}

void MIDIRouter::callListeners()
{
    ListenerList::Reader listeners(m_listeners);
    for (int i = listeners->getCount() - 1; i >= 0; --i) {
        Listener* listener = (*listeners)[i];
        // Removed during this walk (by a listener before it): not called any more.
        if (listeners.isStale() && !m_listeners.contains(listener))
            continue;
        listener->onMIDIRouteListChanged();
    }
}

// ---- Counting and access ----

int MIDIRouter::getCount() const
{
    return m_routes.getCount();
}

// The reader keeps the router's own reference in place until the caller's is taken: a raw
// pointer handed out here would dangle as soon as a reset on another thread let go of the route.
std::shared_ptr<MIDIRoute> MIDIRouter::getRoute(int index) const
{
    RouteList::Reader routes(m_routes);
    if (index < 0 || index >= routes->getCount())
        return nullptr;
    return (*routes)[index]->shared_from_this();
}

namespace {

template <class Test>
int countRoutes(const Vesk::VSnapshotList<MIDIRoute*>& list, Test test)
{
    Vesk::VSnapshotList<MIDIRoute*>::Reader routes(list);
    int n = 0;
    for (int i = 0; i < routes->getCount(); ++i) {
        if (test((*routes)[i]))
            ++n;
    }
    return n;
}

}  // namespace

int MIDIRouter::getCountOfValid() const
{
    return countRoutes(m_routes, [](const MIDIRoute* r) { return r->isValid(); });
}

int MIDIRouter::getCountOfVisible() const
{
    return countRoutes(m_routes, [](const MIDIRoute* r) { return r->isValid() && !r->isHidden(); });
}

int MIDIRouter::getCountOfDeletable() const
{
    return countRoutes(m_routes,
                       [](const MIDIRoute* r) { return r->isValid() && !r->hasBlockers(); });
}

int MIDIRouter::hasValid() const
{
    return getCountOfValid() > 0;
}

int MIDIRouter::hasDeletable() const
{
    return getCountOfDeletable() > 0;
}

int MIDIRouter::indexOf(const MIDIAlias* source, const MIDIAlias* destination) const
{
    if (!source || !destination)
        return -1;
    RouteList::Reader routes(m_routes);
    for (int i = 0; i < routes->getCount(); ++i) {
        const MIDIRoute* r = (*routes)[i];
        if (r->getSource() == source && r->getDestination() == destination)
            return i;
    }
    return -1;
}

int MIDIRouter::exists(const MIDIAlias* source, const MIDIAlias* destination) const
{
    return indexOf(source, destination) >= 0;
}

int MIDIRouter::indexOf(const MIDIRoute* route) const
{
    if (!route)
        return -1;
    RouteList::Reader routes(m_routes);
    for (int i = 0; i < routes->getCount(); ++i) {
        if (*(*routes)[i] == *route)
            return i;
    }
    return -1;
}

int MIDIRouter::exists(const MIDIRoute* route) const
{
    return indexOf(route) >= 0;
}

// ---- Adding, changing, removing ----

int MIDIRouter::addRoute(MIDIAlias* source, MIDIAlias* destination)
{
    if (!source || !destination || source->getType() == aliasTypeNone ||
        destination->getType() == aliasTypeNone)
        return -1;
    return addRouteImpl(new MIDIRoute(source, destination), 0);
}

int MIDIRouter::addRouteImpl(MIDIRoute* route, int mergeProperties)
{
    if (!route)
        return -1;
    if (!route->isValid()) {
        delete route;
        return -1;
    }
    // Holds off a reset on another thread from freeing the added (or the existing) route while
    // this call still registers it.
    RouteList::Reader guard(m_routes);
    beginUpdate();
    int result = -1;
    MIDIRoute* existing = nullptr;
    {
        VLockHolder hold(m_editLock);
        MIDIAlias* source = route->getSource();
        MIDIAlias* destination = route->getDestination();
        {
            RouteList::Reader routes(m_routes);
            for (int i = 0; i < routes->getCount() && !existing; ++i) {
                MIDIRoute* r = (*routes)[i];
                MIDIAlias* s = r->getSource();
                MIDIAlias* d = r->getDestination();
                if (s && d && *s == *source && *d == *destination) {
                    existing = r;
                    result = i;
                }
            }
        }
        if (!existing) {
            result = m_routes.getCount();
            route->m_position.store(result);
            int bits = route->getProperties() | MIDIRoute::requestsOpen;
            bits &= ~MIDIRoute::feedback;
            route->m_properties.store(bits);
            if (isFeedbackRoute(route))
                route->m_properties.fetch_or(MIDIRoute::feedback);
            route->bumpGeneration();
            route->m_router.store(this);
            m_owned.push_back(std::shared_ptr<MIDIRoute>(route));
            m_routes.add(route);
        }
    }
    if (existing) {
        if (mergeProperties) {
            const int taken = MIDIRoute::hidden | MIDIRoute::disabled;
            existing->setProperties((existing->getProperties() & ~taken) |
                                    (route->getProperties() & taken));
        }
        delete route;
    } else {
        route->checkRequesters();
        fireRouterChangeEvent(0);
    }
    endUpdate();
    return result;
}

int MIDIRouter::addRouteImpl(const VString& inputName, const VString& outputName)
{
    return addRouteImpl(new MIDIRoute(inputName, outputName), 0);
}

int MIDIRouter::modifyRoute(MIDIRoute* route, MIDIAlias* source, MIDIAlias* destination)
{
    if (!route) {
        if (source && destination && source->getType() != aliasTypeNone &&
            destination->getType() != aliasTypeNone)
            return addRouteImpl(new MIDIRoute(source, destination), 0);
        return -1;
    }
    if (source == route->getSource() && destination == route->getDestination())
        return route->getPosition();
    if (source && destination) {
        const int other = indexOf(source, destination);
        if (other >= 0) {
            RouteList::Reader routes(m_routes);
            const int at = route->getPosition();
            if (at >= 0 && at < routes->getCount())
                (*routes)[at]->remove(0);
            return other;
        }
    }
    if (source != route->getSource())
        route->setSource(source);
    if (destination != route->getDestination())
        route->setDestination(destination);
    fireRouterChangeEvent(1);
    return route->getPosition();
}

// The index forms hold a reader of the list while they use the route, so that a reset on
// another thread cannot free it under them.
int MIDIRouter::modifyRoute(int index, MIDIAlias* source, MIDIAlias* destination)
{
    RouteList::Reader routes(m_routes);
    MIDIRoute* route = index >= 0 && index < routes->getCount() ? (*routes)[index] : nullptr;
    return modifyRoute(route, source, destination);
}

int MIDIRouter::removeRoute(int index, int force)
{
    RouteList::Reader routes(m_routes);
    MIDIRoute* route = index >= 0 && index < routes->getCount() ? (*routes)[index] : nullptr;
    return route ? route->remove(force) : 0;
}

int MIDIRouter::removeRoute(const MIDIAlias* source, const MIDIAlias* destination, int force)
{
    return removeRoute(indexOf(source, destination), force);
}

void MIDIRouter::removeAll(int force)
{
    beginUpdate();
    {
        // Deletion waits for this reader, so the routes stay while they are detached.
        RouteList::Reader routes(m_routes);
        for (int i = 0; i < routes->getCount(); ++i)
            (*routes)[i]->remove(force);
    }
    endUpdate();
}

void MIDIRouter::setRouteDisabled(int index, int disabled)
{
    RouteList::Reader routes(m_routes);
    MIDIRoute* route = index >= 0 && index < routes->getCount() ? (*routes)[index] : nullptr;
    if (route && route->isValid())
        route->setProperty(MIDIRoute::disabled, disabled ? 1 : 0);
}

// ---- Questions ----

void MIDIRouter::getDestinationAliasesBySourceMidiManagerID(int portIndex, int isInput,
                                                            MIDIAliasList& list) const
{
    list.clear();
    if (portIndex < 0)
        return;
    const int sourceType = isInput ? aliasTypeMidiIn : aliasTypeMidiOut;
    RouteList::Reader routes(m_routes);
    for (int i = 0; i < routes->getCount(); ++i) {
        const MIDIRoute* r = (*routes)[i];
        if (!isFollowed(r))
            continue;
        MIDIAlias* source = r->getSource();
        MIDIAlias* destination = r->getDestination();
        if (source && destination && source->getType() == sourceType &&
            source->getMidiManagerDevIndex() == portIndex)
            list.add(destination);
    }
}

namespace {

// Depth-first reachability over the followed routes; seen keeps a loop that is not (yet)
// marked, as while an update is open, from running in a circle.
bool reaches(const VList<MIDIRoute*>& routes, const MIDIAlias* from, const MIDIAlias* to,
             VList<const MIDIAlias*>& seen)
{
    if (seen.indexOf(from) >= 0)
        return false;
    seen.add(from);
    for (int i = 0; i < routes.getCount(); ++i) {
        const MIDIRoute* r = routes[i];
        if (r->getSource() != from || !isFollowed(r))
            continue;
        const MIDIAlias* next = r->getDestination();
        if (next == to || reaches(routes, next, to, seen))
            return true;
    }
    return false;
}

}  // namespace

int MIDIRouter::isRoutedTo(const MIDIAlias* a, const MIDIAlias* b) const
{
    if (!a || !b)
        return 0;
    if (a == b)
        return 1;
    RouteList::Reader routes(m_routes);
    for (int i = 0; i < routes->getCount(); ++i) {
        const MIDIRoute* r = (*routes)[i];
        if (r->getSource() == a && r->getDestination() == b)
            return 1;
    }
    VList<const MIDIAlias*> seen;
    return reaches(*routes, a, b, seen) ? 1 : 0;
}

int MIDIRouter::isAliasUsed(const MIDIAlias* alias) const
{
    if (!alias)
        return 0;
    RouteList::Reader routes(m_routes);
    for (int i = 0; i < routes->getCount(); ++i) {
        const MIDIRoute* r = (*routes)[i];
        if (r->getSource() == alias || r->getDestination() == alias)
            return 1;
    }
    return 0;
}

// ---- Feedback ----

// A depth-first search that keeps the current path (the aliases whose routes lead here) and
// the aliases already searched to the end. Reaching an alias on the path closes a loop.
// Reaching an alias searched before proves nothing new: had it led back into the path, that
// first search would have found the loop. So the two arms of a diamond that meet again further
// down are no feedback.
int MIDIRouter::searchFeedback(const VList<MIDIRoute*>& routes, MIDIAlias* a, MIDIAliasList& path,
                               MIDIAliasList& done) const
{
    if (!a || a->getType() == aliasTypeNone)
        return 0;
    if (path.indexOf(a) >= 0)
        return 1;
    if (done.indexOf(a) >= 0)
        return 0;
    const int depth = path.getCount();
    for (int i = 0; i < routes.getCount(); ++i) {
        const MIDIRoute* r = routes[i];
        if (r->getSource() != a || !isFollowed(r))
            continue;
        if (path.getCount() == depth)
            path.add(a);
        if (searchFeedback(routes, r->getDestination(), path, done))
            return 1;
    }
    if (path.getCount() > depth)
        path.remove(depth, path.getCount() - depth);
    done.add(a);
    return 0;
}

int MIDIRouter::isFeedbackRoute(const MIDIRoute* route) const
{
    MIDIAliasList path;
    return isFeedbackRoute(route, path);
}

int MIDIRouter::isFeedbackRoute(const MIDIRoute* route, MIDIAliasList& visited) const
{
    visited.clear();
    if (!route)
        return 0;
    MIDIAlias* source = route->getSource();
    MIDIAlias* destination = route->getDestination();
    if (!source || !destination)
        return 0;
    visited.add(source);
    MIDIAliasList done;
    RouteList::Reader routes(m_routes);
    return searchFeedback(*routes, destination, visited, done);
}

int MIDIRouter::checkForFeedbackRoutes()
{
    VLockHolder hold(m_editLock);
    return checkForFeedbackRoutesLocked();
}

int MIDIRouter::checkForFeedbackRoutesLocked()
{
    RouteList::Reader routes(m_routes);
    bool changed = false;
    VList<MIDIRoute*> marked;
    for (int i = 0; i < routes->getCount(); ++i) {
        MIDIRoute* r = (*routes)[i];
        if (!r->isValid())
            continue;
        if (r->isFeedback()) {
            marked.add(r);
            continue;
        }
        if (isFeedbackRoute(r)) {
            r->m_properties.fetch_or(MIDIRoute::feedback);
            changed = true;
        }
    }
    for (int i = 0; i < marked.getCount(); ++i) {
        MIDIRoute* r = marked[i];
        // Not followed by its own search while marked, so the answer is whether the loop it
        // closed still exists.
        if (!isFeedbackRoute(r)) {
            r->m_properties.fetch_and(~MIDIRoute::feedback);
            changed = true;
        }
    }
    return changed ? 1 : 0;
}

int MIDIRouter::hasFeedbackRoutes() const
{
    return countRoutes(m_routes, [](const MIDIRoute* r) { return r->isFeedback(); }) > 0;
}

int MIDIRouter::removeBlocker(MIDIRoute::Blocker* blocker)
{
    if (!blocker)
        return 0;
    int n = 0;
    beginUpdate();
    {
        RouteList::Reader routes(m_routes);
        for (int i = 0; i < routes->getCount(); ++i)
            n += (*routes)[i]->removeBlocker(blocker);
    }
    endUpdate();
    return n;
}

// ---- Clearing ----

void MIDIRouter::clearImpl(int deleteAll)
{
    std::vector<std::shared_ptr<MIDIRoute>> released;
    {
        VLockHolder hold(m_editLock);
        VList<MIDIRoute*> gone;
        m_routes.edit([&gone, deleteAll](VList<MIDIRoute*>& list) {
            int kept = 0;
            for (int i = 0; i < list.getCount(); ++i) {
                MIDIRoute* r = list[i];
                if (!deleteAll && r->hasBlockers()) {
                    r->m_position.store(kept);
                    list[kept++] = r;
                } else {
                    gone.add(r);
                }
            }
            if (kept == list.getCount())
                return false;
            list.remove(kept, list.getCount() - kept);
            return true;
        });
        for (auto it = m_owned.begin(); it != m_owned.end();) {
            if (gone.indexOf(it->get()) >= 0) {
                released.push_back(std::move(*it));
                it = m_owned.erase(it);
            } else {
                ++it;
            }
        }
    }
    retireRoutes(std::move(released));
}

void MIDIRouter::reset()
{
    removeAll(0);
    clearImpl(0);
}

// A route taken out of the list may still be walked by a reader of an older snapshot. Outside
// any walk the caller waits for those readers and lets go of the routes at once; inside one (a
// listener resetting the router) waiting could wait for itself, so they wait for a later call.
void MIDIRouter::retireRoutes(std::vector<std::shared_ptr<MIDIRoute>>&& routes)
{
    if (!routes.empty()) {
        VLockHolder hold(m_retiredLock);
        for (std::shared_ptr<MIDIRoute>& route : routes)
            m_retired.push_back(std::move(route));
    }
    reclaimRetired(0);
}

void MIDIRouter::reclaimRetired(int force)
{
    if (!force && Vesk::VSnapshotReaders::getThreadReaderDepth() > 0)
        return;
    std::vector<std::shared_ptr<MIDIRoute>> releasing;
    {
        VLockHolder hold(m_retiredLock);
        releasing.swap(m_retired);
    }
    if (releasing.empty())
        return;
    if (!force)
        m_routes.waitForReaders();
    for (const std::shared_ptr<MIDIRoute>& route : releasing)
        route->m_router.store(nullptr);
    // Letting go deletes every route nobody else holds, which withdraws its requests and calls
    // out: no lock of ours is held. A route a caller still holds goes with its last reference.
    releasing.clear();
}

// ---- Following the alias manager ----

void MIDIRouter::onMIDIAliasListChanged()
{
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    beginUpdate();
    aliases->beginUpdate();
    {
        RouteList::Reader routes(m_routes);
        for (int i = 0; i < routes->getCount(); ++i) {
            MIDIRoute* r = (*routes)[i];
            MIDIAlias* source = r->getSource();
            MIDIAlias* destination = r->getDestination();
            if (source && destination &&
                (source->getType() == aliasTypeNone || destination->getType() == aliasTypeNone))
                r->remove(0);
        }
    }
    aliases->endUpdate();
    endUpdate();
}

// ---- Persistence ----

void MIDIRouter::loadFromIni(const VIniFile& file)
{
    beginUpdate();
    removeAll(0);
    if (file.hasValue(SECTION_ROUTER, inKey(0))) {
        for (int n = 0;; ++n) {
            MIDIRoute* route = MIDIRoute::createFromIni(file, n);
            if (!route)
                break;
            addRouteImpl(route, 1);
        }
    } else if (file.hasValue(SECTION_ROUTER, ROUTER_INIFILE_XML_ROUTES)) {
        Vesk::XmlDocument document;
        document.setInputText(file.getString(SECTION_ROUTER, ROUTER_INIFILE_XML_ROUTES, VString()));
        VXmlElement* root = document.getDocumentElement(false);
        if (root && root->hasTagName(XML_TAG_ROUTES_ROOT))
            xmlLoad(root, nullptr);
        delete root;
    }
    endUpdate();
}

void MIDIRouter::saveToIni(VIniFile& file) const
{
    VList<MIDIRoute*> saved;
    bool xmlForm = false;
    {
        RouteList::Reader routes(m_routes);
        for (int i = 0; i < routes->getCount(); ++i) {
            MIDIRoute* r = (*routes)[i];
            if (!r->isValid() || !r->isCurrentlyPersistent())
                continue;
            saved.add(r);
            if (r->getSourceType() == aliasTypeMidiOut ||
                r->getDestinationType() == aliasTypeMidiIn ||
                r->hasProperty(MIDIRoute::hidden | MIDIRoute::disabled))
                xmlForm = true;
        }
    }
    if (xmlForm) {
        VXmlElement root{VString(XML_TAG_ROUTES_ROOT)};
        VXmlElement* out = nullptr;
        for (int i = 0; i < saved.getCount(); ++i)
            saved[i]->xmlSave(&root, out);
        file.setString(SECTION_ROUTER, ROUTER_INIFILE_XML_ROUTES,
                       root.createDocument(VString(), true, false, "UTF-8"));
        for (int n = 0; file.hasValue(SECTION_ROUTER, inKey(n)) ||
                        file.hasValue(SECTION_ROUTER, outKey(n));
             ++n) {
            file.deleteValue(SECTION_ROUTER, inKey(n));
            file.deleteValue(SECTION_ROUTER, outKey(n));
        }
        return;
    }
    file.deleteValue(SECTION_ROUTER, ROUTER_INIFILE_XML_ROUTES);
    for (int n = 0; n < saved.getCount(); ++n)
        saved[n]->saveToIni(file, n);
    for (int n = saved.getCount(); file.hasValue(SECTION_ROUTER, inKey(n)); ++n) {
        file.deleteValue(SECTION_ROUTER, inKey(n));
        file.deleteValue(SECTION_ROUTER, outKey(n));
    }
}

int MIDIRouter::xmlLoad(const VXmlElement* element, ErrorMessageCallback* callback)
{
    if (!element)
        return 0;
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    beginUpdate();
    aliases->beginUpdate();
    for (const VXmlElement* child = element->getChildByName(XML_TAG_ROUTE); child;
         child = child->getNextElementWithTagName(XML_TAG_ROUTE))
        addRouteImpl(new MIDIRoute(child, callback), 1);
    aliases->endUpdate();
    endUpdate();
    return 1;
}

int MIDIRouter::xmlLoad(const VXmlElement* parent, const char* tag, ErrorMessageCallback* callback,
                        VXmlElement*& out)
{
    out = parent ? parent->getChildByName(tag) : nullptr;
    return xmlLoad(out, callback);
}

int MIDIRouter::xmlSave(VXmlElement* parent, const char* tag, VXmlElement*& out) const
{
    out = nullptr;
    if (!parent)
        return 0;
    out = xmlSaveRouteList(tag);
    if (!out)
        return 0;
    parent->addChildElement(out);
    return 1;
}

VXmlElement* MIDIRouter::xmlSaveRouteList(const char* tag) const
{
    RouteList::Reader routes(m_routes);
    if (routes->getCount() == 0)
        return nullptr;
    VXmlElement* element = new VXmlElement(VString(tag));
    VXmlElement* out = nullptr;
    for (int i = 0; i < routes->getCount(); ++i)
        (*routes)[i]->xmlSave(element, out);
    return element;
}

}  // namespace Tr
