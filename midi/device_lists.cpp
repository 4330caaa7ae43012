// Device: requests, opening and closing, alias binding, states and configuration transfer.
#include "midi/device_lists.h"

namespace Tr {

using Vesk::VList;
using Vesk::VString;

namespace {

// Alias chains are followed at most this far, so that a corrupt chain never loops.
constexpr int MaxChainSteps = 49;

bool wantsInput(unsigned mode) { return (mode & Device::ModeSidesMask) != Device::ModeOutput; }
bool wantsOutput(unsigned mode) { return (mode & Device::ModeSidesMask) != Device::ModeInput; }

}  // namespace

// ---- Requester ---------------------------------------------------------------------------

Device::Requester::~Requester() {
    if (!DeviceTypes::isInstanceAllocated())
        return;
    DeviceTypes* types = DeviceTypes::instance();
    types->closeAll(this);
    types->removeUser(this);
}

// ---- Construction and texts --------------------------------------------------------------

Device::Device(DeviceManager* manager, Properties properties, const VString& name,
               const VString& displayName)
    : m_name(name),
      m_displayName(displayName),
      m_state((properties & PropAlias) ? Unassigned : Unplugged),
      m_properties(properties),
      m_manager(manager) {
    if (properties != 0 && m_manager)
        m_manager->onPropertyChanged(this, 0, properties);
}

Device::~Device() = default;

unsigned Device::getType() const { return m_manager->getType(); }

VString Device::getStateString(State state) {
    static const char* const texts[] = {"closed",  "open",    "input open",       "output open",
                                        "unplugged", "pending", "pending (input)", "pending (output)",
                                        "unassigned", "destroyed"};
    if (state < Closed || state > Destroyed)
        return VString();
    return VString(texts[state]);
}

VString Device::getName() const {
    Vesk::VLockHolder hold(m_manager->m_lock);
    return m_name;
}

VString Device::getDisplayName() const {
    Vesk::VLockHolder hold(m_manager->m_lock);
    return m_displayName;
}

VString Device::getBaseName() const {
    Vesk::VLockHolder hold(m_manager->m_lock);
    return m_baseName;
}

int Device::getDuplicateNumber() const {
    Vesk::VLockHolder hold(m_manager->m_lock);
    return m_duplicate;
}

VList<Device::Request> Device::getRequests() const {
    Vesk::VLockHolder hold(m_manager->m_lock);
    return m_requests;
}

int Device::getRequestCount() const {
    Vesk::VLockHolder hold(m_manager->m_lock);
    return m_requests.getCount();
}

int Device::getUserCount() const {
    Vesk::VLockHolder hold(m_manager->m_lock);
    return m_users.getCount();
}

bool Device::isUsed() const {
    Vesk::VLockHolder hold(m_manager->m_lock);
    return m_requests.getCount() > 0 || m_users.getCount() > 0;
}

VString Device::toString() const {
    Vesk::VLockHolder hold(m_manager->m_lock);
    if (m_displayName.isEmpty())
        return m_name;
    if (m_displayName.contains(m_name, 1))
        return m_displayName;
    return m_name + " - " + m_displayName;
}

VString Device::getDescription() const {
    return m_manager->getName() + " " + toString() + ":" + getStateString(getState());
}

VString Device::getTypeString() const { return m_manager->getName(); }

VString Device::getTypeDescription() const { return m_manager->getTypeDescription(); }

int Device::compare(const Device* other) const {
    if (!other)
        return -1;
    const VString mine = getName();
    const VString theirs = other->getName();
    return mine.compareWith(theirs, 1);
}

Device::MatchType Device::matches(const VString& text) const {
    const VString name = getName();
    if (name.isEmpty())
        return MatchNone;
    if (text.equalsIgnoreCase(name))
        return MatchExact;
    if (text.startsWith(name, 1))
        return MatchPrefix;
    if (text.contains(name, 1))
        return MatchContained;
    return MatchNone;
}

bool operator==(const Device& a, const Device& b) { return a.compare(&b) == 0; }
bool operator!=(const Device& a, const Device& b) { return a.compare(&b) != 0; }
bool operator<(const Device& a, const Device& b) { return a.compare(&b) < 0; }
bool operator<=(const Device& a, const Device& b) { return a.compare(&b) <= 0; }
bool operator>(const Device& a, const Device& b) { return a.compare(&b) > 0; }
bool operator>=(const Device& a, const Device& b) { return a.compare(&b) >= 0; }

// ---- Properties and names ----------------------------------------------------------------

void Device::setPropertyBitsLocked(Properties bits, int on) {
    if (on)
        m_properties.fetch_or(bits);
    else
        m_properties.fetch_and(~bits);
}

void Device::setProperty(Properties bits, int on, int notify) {
    DeviceManager::Change change(m_manager);
    if (isDestroyed())
        return;
    const Properties old = m_properties.load();
    const Properties next = on ? (old | bits) : (old & ~bits);
    if (next != old) {
        m_properties.store(next);
        m_manager->onPropertyChanged(this, old, next);
    }
    if (notify)
        fireStateNotificationLocked();
}

void Device::setDisplayName(const VString& displayName) {
    DeviceManager::Change change(m_manager);
    m_displayName = displayName;
    fireStateNotificationLocked();
}

void Device::setNameLocked(const VString& name) {
    Vesk::VLockHolder hold(m_manager->m_lock);
    m_name = name;
}

bool Device::setName(const VString& name) {
    DeviceManager::Change change(m_manager);
    if (!isAlias() || isDestroyed() || name.isEmpty())
        return false;
    if (name.equals(m_name))
        return true;
    if (!name.equalsIgnoreCase(m_name)) {
        for (int i = 0; i < m_manager->m_devices.getCount(); ++i) {
            const Device* d = m_manager->m_devices[i];
            if (d != this && d->isAlias() && !d->isDestroyed() && d->m_name.equalsIgnoreCase(name))
                return false;
        }
    }
    m_name = name;
    fireStateNotificationLocked();
    return true;
}

int Device::ignoreStateChanges(int on) {
    return on ? m_ignoreStateChanges.fetch_add(1) + 1 : m_ignoreStateChanges.fetch_sub(1) - 1;
}

// ---- Notifications and states ------------------------------------------------------------

void Device::fireStateNotification() {
    if (m_manager->isUpdating()) {
        m_properties.fetch_or(PropStateNotificationPending);
        return;
    }
    m_manager->sendStateChanged(this);
}

void Device::fireStateNotificationLocked() {
    // Every change runs inside an update, so the notification waits for its end.
    m_properties.fetch_or(PropStateNotificationPending);
}

void Device::setState(State state) {
    DeviceManager::Change change(m_manager);
    setStateLocked(state);
}

void Device::setStateLocked(State state) {
    if (getState() == state || isDestroyed())
        return;
    m_state.store(state);
    onNewState();
    fireStateNotificationLocked();
    // A destroyed device takes nobody along: deleteThis unbinds its aliases instead.
    if (isAlias() || state == Destroyed)
        return;
    const VList<Device*>& devices = m_manager->m_devices;
    for (int i = 0; i < devices.getCount(); ++i) {
        Device* alias = devices[i];
        if (alias->isAlias() && !alias->isDestroyed() && alias->isAssignedTo(this))
            alias->setStateLocked(state);
    }
}

Device::State Device::chainState() const {
    const Device* d = this;
    for (int step = 0; step < MaxChainSteps && d->isAlias(); ++step) {
        d = d->m_assigned.load();
        if (!d)
            return Unassigned;
    }
    return d->getState();
}

void Device::updateState() {
    DeviceManager::Change change(m_manager);
    if (isAlias() && !isDestroyed())
        setStateLocked(chainState());
}

Device* Device::getRealDevice() const {
    Device* d = const_cast<Device*>(this);
    for (int step = 0; step < MaxChainSteps; ++step) {
        if (!d->isAlias())
            return d;
        d = d->m_assigned.load();
        if (!d)
            return nullptr;
    }
    return d;
}

bool Device::isAssignedTo(Device* device) const {
    const Device* d = m_assigned.load();
    for (int step = 0; step < MaxChainSteps && d; ++step) {
        if (d == device)
            return true;
        if (!d->isAlias())
            return false;
        d = d->m_assigned.load();
    }
    return false;
}

void Device::getAliasDevices(VList<Device*>& list) const {
    m_manager->refreshIfNeverRefreshed();
    Vesk::VLockHolder hold(m_manager->m_lock);
    if (isAlias()) {
        Device* target = m_assigned.load();
        if (!target)
            return;
        target->getAliasDevices(list);
        list.add(target);
        return;
    }
    const VList<Device*>& devices = m_manager->m_devices;
    for (int i = 0; i < devices.getCount(); ++i) {
        Device* d = devices[i];
        if (d->isAlias() && !d->isDestroyed() && d->isAssignedTo(const_cast<Device*>(this)))
            list.add(d);
    }
}

void Device::getAliasesDirectlyAssignedToThis(VList<Device*>& list) const {
    m_manager->refreshIfNeverRefreshed();
    Vesk::VLockHolder hold(m_manager->m_lock);
    const VList<Device*>& devices = m_manager->m_devices;
    for (int i = 0; i < devices.getCount(); ++i) {
        Device* d = devices[i];
        if (d->isAlias() && !d->isDestroyed() && d->m_assigned.load() == this)
            list.add(d);
    }
}

// ---- Requests -----------------------------------------------------------------------------

bool Device::isRequesting(Requester* requester, int& index) const {
    Vesk::VLockHolder hold(m_manager->m_lock);
    for (int i = 0; i < m_requests.getCount(); ++i) {
        if (m_requests[i].requester == requester) {
            index = i;
            return true;
        }
    }
    index = -1;
    return false;
}

bool Device::isRequestedBy(Requester* requester) const {
    int index;
    return isRequesting(requester, index);
}

unsigned Device::requestUnion() const {
    unsigned all = 0;
    bool both = false;
    for (int i = 0; i < m_requests.getCount(); ++i) {
        all |= m_requests[i].mode;
        if ((m_requests[i].mode & ModeSidesMask) == ModeBoth)
            both = true;
    }
    if (both)
        all |= ModeSidesMask;
    if ((all & ModeSidesMask) == ModeSidesMask)
        all &= ~ModeSidesMask;
    return all;
}

int Device::open(Requester* requester, unsigned mode) {
    DeviceManager::Change change(m_manager);
    return openLocked(requester, mode);
}

int Device::openLocked(Requester* requester, unsigned mode) {
    if (!requester || isDestroyed())
        return 0;
    if ((mode & ModeSidesMask) == ModeSidesMask)
        mode &= ~ModeSidesMask;
    int index;
    if (isRequesting(requester, index))
        m_requests[index].mode = mode;
    else
        m_requests.add(Request{requester, mode});

    const unsigned all = requestUnion();
    if (isAlias()) {
        if (Device* target = m_assigned.load())
            return target->openLocked(&m_ownRequester, all);
        return (all & ModePendingUnassigned) ? pendingStep(all) : 0;
    }
    const State state = getState();
    if (state >= Unplugged)
        return (all & ModePendingAbsent) ? pendingStep(all) : 0;

    const bool hasIn = hasProperty(PropInput);
    const bool hasOut = hasProperty(PropOutput);
    const int openIn = wantsInput(all) && hasIn && state != Open && state != InputOpen;
    const int openOut = wantsOutput(all) && hasOut && state != Open && state != OutputOpen;
    if (!openIn && !openOut)
        return 1;
    int in = openIn;
    int out = openOut;
    if (!openImpl(in, out))
        return (all & ModePendingOnFailure) ? pendingStep(all) : 0;
    State next;
    if (openIn && openOut)
        next = Open;
    else if (openIn)
        next = (state == Open || state == OutputOpen || !hasOut) ? Open : InputOpen;
    else
        next = (state == Open || state == InputOpen || !hasIn) ? Open : OutputOpen;
    setStateLocked(next);
    return 1;
}

int Device::pendingStep(unsigned all) {
    const State state = getState();
    const bool hasIn = hasProperty(PropInput);
    const bool hasOut = hasProperty(PropOutput);
    const bool inPending = wantsInput(all) && hasIn && state != Pending && state != PendingInput;
    const bool outPending = wantsOutput(all) && hasOut && state != Pending && state != PendingOutput;
    if (inPending && outPending)
        setStateLocked(Pending);
    else if (inPending)
        setStateLocked((!hasOut || state == PendingOutput) ? Pending : PendingInput);
    else if (outPending)
        setStateLocked((!hasIn || state == PendingInput) ? Pending : PendingOutput);
    return 1;
}

int Device::close(Requester* requester, unsigned mode) {
    DeviceManager::Change change(m_manager);
    return closeLocked(requester, mode);
}

int Device::closeLocked(Requester* requester, unsigned mode) {
    if (!requester || isDestroyed())
        return 0;
    // Low bits 0 or 3 withdraw both sides.
    const bool withdrawIn = wantsInput(mode);
    const bool withdrawOut = wantsOutput(mode);

    int index = -1;
    for (int i = m_requests.getCount() - 1; i >= 0; --i) {
        if (m_requests[i].requester == requester) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return 0;

    Request& request = m_requests[index];
    const unsigned sides = request.mode & ModeSidesMask;
    if (withdrawIn && wantsInput(sides)) {
        if (sides == ModeBoth && !withdrawOut)
            request.mode = (request.mode & ~ModeSidesMask) | ModeOutput;
        else
            m_requests.remove(index, 1);
    } else if (withdrawOut && wantsOutput(sides)) {
        if (sides == ModeBoth)
            request.mode = (request.mode & ~ModeSidesMask) | ModeInput;
        else
            m_requests.remove(index, 1);
    }

    bool stillIn = false;
    bool stillOut = false;
    for (int i = 0; i < m_requests.getCount(); ++i) {
        const unsigned s = m_requests[i].mode & ModeSidesMask;
        if (s == ModeBoth)
            return 1;
        stillIn = stillIn || s == ModeInput;
        stillOut = stillOut || s == ModeOutput;
    }
    if (stillIn && stillOut)
        return 1;
    const bool closeIn = !stillIn;
    const bool closeOut = !stillOut;

    if (isAlias()) {
        if (Device* target = m_assigned.load()) {
            const unsigned closing = (closeIn && closeOut) ? ModeBoth : closeIn ? ModeInput : ModeOutput;
            return target->closeLocked(&m_ownRequester, closing);
        }
        // An unbound alias that was pending for its requests is unassigned again once nobody
        // asks for it; otherwise it would show "pending" until the next refresh.
        if (m_requests.getCount() == 0)
            setStateLocked(chainState());
        return 1;
    }

    const State state = getState();
    if (state >= Unplugged) {
        const bool inClosed = closeIn || !hasProperty(PropInput);
        const bool outClosed = closeOut || !hasProperty(PropOutput);
        if (inClosed && outClosed)
            setStateLocked(Unplugged);
        else if (inClosed)
            setStateLocked((state == Pending || state == PendingOutput) ? PendingOutput : Unplugged);
        else
            setStateLocked((state == Pending || state == PendingInput) ? PendingInput : Unplugged);
        return 1;
    }

    const bool inOpen = state == Open || state == InputOpen;
    const bool outOpen = state == Open || state == OutputOpen;
    int in = closeIn && inOpen;
    int out = closeOut && outOpen;
    if (!in && !out)
        return 1;
    const bool closingIn = in;
    const bool closingOut = out;
    const int result = closeImpl(in, out);
    if (!result)
        return 0;
    if (closingIn && closingOut)
        setStateLocked(Closed);
    else if (closingIn)
        setStateLocked(outOpen ? OutputOpen : Closed);
    else
        setStateLocked(inOpen ? InputOpen : Closed);
    return result;
}

void Device::commitOpenClose() {
    DeviceManager::Change change(m_manager);
    if (isDestroyed())
        return;
    if (m_requests.getCount() > 0) {
        const Request first = m_requests[0];
        openLocked(first.requester, first.mode);
    }
    if (getState() > OutputOpen || m_requests.getCount() == 0) {
        int in = 1;
        int out = 1;
        closeImpl(in, out);
    }
}

bool Device::addUser(Requester* requester) {
    DeviceManager::Change change(m_manager);
    if (!requester || isDestroyed() || m_users.indexOf(requester) >= 0)
        return false;
    m_users.add(requester);
    if (m_users.getCount() == 1)
        fireStateNotificationLocked();
    return true;
}

bool Device::removeUser(Requester* requester) {
    DeviceManager::Change change(m_manager);
    if (!m_users.remove(requester))
        return false;
    if (m_users.getCount() == 0)
        fireStateNotificationLocked();
    return true;
}

// ---- Alias binding --------------------------------------------------------------------------

void Device::withdrawOwnRequest() {
    if (Device* old = m_assigned.load())
        old->closeLocked(&m_ownRequester, ModeBoth);
}

bool Device::setAssignedDevice(Device* target) {
    DeviceManager::Change change(m_manager);
    if (!isAlias() || isDestroyed())
        return false;
    if (target && (target->isAlias() || target->isDestroyed() || target->m_manager != m_manager))
        return false;
    if (m_assigned.load() == target) {
        setStateLocked(chainState());
        return true;
    }
    fireStateNotificationLocked();
    withdrawOwnRequest();
    m_assigned.store(target);
    if (target) {
        const Properties sides = PropInput | PropOutput;
        setPropertyBitsLocked(sides, 0);
        setPropertyBitsLocked(target->getProperties() & sides, 1);
        if (isConfigured())
            commitConfigToAssignedDeviceRecursively();
        if (m_requests.getCount() > 0) {
            const Request first = m_requests[0];
            openLocked(first.requester, first.mode);
        }
        if (getState() > OutputOpen || m_requests.getCount() == 0) {
            int in = 1;
            int out = 1;
            closeImpl(in, out);
        }
    } else {
        // It keeps the configuration it had as its own.
        setConfigured(1);
    }
    setStateLocked(chainState());
    m_manager->fireAliasNotification();
    return true;
}

bool Device::setAssignedDevice(const VString& name) {
    DeviceManager::Change change(m_manager);
    if (!isAlias() || isDestroyed())
        return false;
    const VString trimmed = name.trim();
    if (trimmed.isEmpty())
        return setAssignedDevice(static_cast<Device*>(nullptr));
    Device* target = m_manager->findLocked(trimmed, 1, 0, 1);
    if (!target)
        target = m_manager->createDeviceLocked(trimmed);
    if (!target)
        return false;
    return setAssignedDevice(target);
}

bool Device::deleteThis() {
    DeviceManager::Change change(m_manager);
    if (isDestroyed())
        return true;
    const State state = getState();
    if (!isAlias() && state != Unplugged && state != Unassigned)
        return false;
    setStateLocked(Destroyed);
    if (!isAlias()) {
        // Aliases must not stay bound to a device that no lookup finds any more: they become
        // unassigned and keep their configuration, as if the user had unbound them.
        VList<Device*> bound;
        const VList<Device*>& devices = m_manager->m_devices;
        for (int i = 0; i < devices.getCount(); ++i) {
            Device* d = devices[i];
            if (d->isAlias() && !d->isDestroyed() && d->m_assigned.load() == this)
                bound.add(d);
        }
        for (int i = 0; i < bound.getCount(); ++i)
            bound[i]->setAssignedDevice(static_cast<Device*>(nullptr));
    }
    withdrawOwnRequest();
    m_assigned.store(nullptr);
    m_requests.clear();
    m_users.clear();
    m_duplicate = 0;
    m_manager->fireListNotification();
    return true;
}

// ---- Configuration transfer ----------------------------------------------------------------

void Device::handConfigTo(Device* target, int commit) { target->loadConfig(this, commit); }

bool Device::commitConfigToAssignedDeviceRecursively() {
    DeviceManager::Change change(m_manager);
    Device* target = m_assigned.load();
    if (!target)
        return false;
    if (target == this)
        return true;
    if (!isConfigured())
        return false;
    setConfigured(0);
    target->setConfigured(1);
    handConfigTo(target, target->isAlias() ? 1 : 0);
    return true;
}

bool Device::commitConfigToAliasesWithThisAsRealDevice() {
    DeviceManager::Change change(m_manager);
    VList<Device*> aliases;
    const VList<Device*>& devices = m_manager->m_devices;
    for (int i = 0; i < devices.getCount(); ++i) {
        Device* d = devices[i];
        if (d != this && d->isAlias() && !d->isDestroyed() && d->isAssignedTo(this))
            aliases.add(d);
    }
    for (int i = 0; i < aliases.getCount(); ++i) {
        aliases[i]->setConfigured(0);
        handConfigTo(aliases[i], 0);
        // Taking the device's values is not a configuration of the alias's own.
        aliases[i]->setConfigured(0);
    }
    return aliases.getCount() > 0;
}

}  // namespace Tr
