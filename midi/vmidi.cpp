#include "midi/vmidi.h"

#include <cstring>

#include "midi/MidiAliasManager.h"
#include "system/errormessages.h"
#include "system/singleton.h"

using Vesk::VLockHolder;
using Vesk::VString;
using Vesk::VStringList;

namespace Tr {

const VString SFFPortRemoveFailed("Problem removing virtual MIDI port \"%s\":\r\n%s");
const VString SFFPortAddFailed("Unable to add virtual MIDI port \"%s\":\r\n%s");
const VString SFFOutCouldNotBeOpened("Error opening virtual MIDI OUT device '%s':");
const VString SFInCouldNotBeOpened("Error opening virtual MIDI IN device '%s':");

std::atomic<bool> VMIDIFactory::hadAlreadyBeenDestroyed{false};

namespace {

Vesk::SingletonSlot<VMIDIFactory> g_factory("VMIDIFactory");

constexpr const char* InUseText = "port seems to be in use already.";

// The library's app-id rule, so that the id stored here is the one the library files the
// ports under (bytes from 0x80 dropped, at most 25 characters): with a looser rule the records
// the library returns would not carry the factory's id, and a port's removal would go
// unmarked.
VString validPortId(const VString& id)
{
    return vmidilib::normalizeAppID(id.c_str());
}

// Registered when the library is loaded.
struct VMIDILoad {
    VMIDILoad() { RegisterVMIDIInitializer(); }
} g_load;

} // namespace

// ---- Singleton and configuration ----

VMIDIFactory* VMIDIFactory::instance()
{
    return g_factory.instance([] { return new VMIDIFactory(); });
}

int VMIDIFactory::IsInstanceAllocated()
{
    return g_factory.get() != nullptr;
}

VMIDIFactory::VMIDIFactory()
{
    g_factory.attach(this);
    m_internalSuffix[0] = "Virtual Out";
    m_internalSuffix[1] = "Virtual In";
    setAutoAliasBaseName("Vesk Virtual Port");
    setCreatesAutoAliases(1);
}

VMIDIFactory::~VMIDIFactory()
{
    hadAlreadyBeenDestroyed.store(true);
    g_factory.detach(this);
    if (MidiManager::IsInstanceAllocated())
        MidiManager::instance()->RemoveFactory(this, 0);
}

void VMIDIFactory::SetBasePortID(const VString& id)
{
    {
        VLockHolder hold(m_configLock);
        m_basePortId = validPortId(id);
    }
    resetLastCacheAccess();
    change();
}

VString VMIDIFactory::getBasePortID() const
{
    VLockHolder hold(m_configLock);
    return m_basePortId;
}

void VMIDIFactory::setPublicPortNamePrefix(const VString& inputPrefix, const VString& outputPrefix)
{
    VLockHolder hold(m_configLock);
    m_publicPrefix[1] = inputPrefix;
    m_publicPrefix[0] = outputPrefix;
}

VString VMIDIFactory::getPublicPortNamePrefix(int dir) const
{
    VLockHolder hold(m_configLock);
    return m_publicPrefix[dir ? 1 : 0];
}

void VMIDIFactory::setInternalPortNameSuffix(const VString& inputSuffix, const VString& outputSuffix)
{
    VLockHolder hold(m_configLock);
    m_internalSuffix[1] = inputSuffix;
    m_internalSuffix[0] = outputSuffix;
}

VString VMIDIFactory::getInternalPortNameSuffix(int dir) const
{
    VLockHolder hold(m_configLock);
    return m_internalSuffix[dir ? 1 : 0];
}

void VMIDIFactory::setInternalNameReplacement(const VString& search, const VString& replacement)
{
    VLockHolder hold(m_configLock);
    m_replaceSearch = search;
    m_replaceWith = replacement;
}

void VMIDIFactory::setShortNameMode(int on)
{
    m_shortNameMode.store(on ? 1 : 0);
}

int VMIDIFactory::isShortNameMode() const
{
    return m_shortNameMode.load();
}

void VMIDIFactory::setShortName(const VString& name)
{
    VLockHolder hold(m_configLock);
    m_shortName = name;
}

VString VMIDIFactory::getShortName() const
{
    VLockHolder hold(m_configLock);
    return m_shortName;
}

int VMIDIFactory::isLibAvailable()
{
    return VMIDI_isLibAvailable() && VMIDI_IsBusInstalled();
}

// ---- Names ----

VString VMIDIFactory::addPublicNameDecoration(int dir, const VString& name) const
{
    if (name.isEmpty())
        return name;
    const VString prefix = getPublicPortNamePrefix(dir);
    if (prefix.isEmpty() || name.startsWith(prefix))
        return name;
    return prefix + name;
}

VString VMIDIFactory::removePublicNameDecoration(int dir, const VString& name) const
{
    const VString prefix = getPublicPortNamePrefix(dir);
    VString result = name;
    if (prefix.isNotEmpty() && result.startsWith(prefix))
        result = result.substr(prefix.length());
    const char* word = dir ? "From " : "To ";
    if (result.startsWith(word))
        result = result.substr(static_cast<int>(std::strlen(word)));
    return result;
}

VString VMIDIFactory::addInternalNameDecoration(int dir, const VString& name) const
{
    if (name.isEmpty())
        return name;
    const VString suffix = getInternalPortNameSuffix(dir).trim();
    if (suffix.isEmpty() || name.endsWith(suffix))
        return name;
    return name + " " + suffix;
}

VString VMIDIFactory::removeInternalNameDecoration(int dir, const VString& name) const
{
    const VString suffix = getInternalPortNameSuffix(dir).trim();
    if (suffix.isEmpty())
        return name;
    const VString tail = " " + suffix;
    if (name.endsWith(tail))
        return name.substr(0, name.length() - tail.length());
    return name;
}

VString VMIDIFactory::GetInternalNameFromPublicName(int dir, const VString& publicName) const
{
    if (publicName.isEmpty())
        return publicName;
    VString name = addInternalNameDecoration(dir, removePublicNameDecoration(dir ? 0 : 1, publicName));
    VString search, replacement;
    {
        VLockHolder hold(m_configLock);
        search = m_replaceSearch;
        replacement = m_replaceWith;
    }
    if (search.isNotEmpty())
        name = name.replaceOnce(search, replacement);
    return name;
}

VString VMIDIFactory::getPublicNameFromInternalName(int dir, const VString& internalName) const
{
    if (internalName.isEmpty())
        return internalName;
    return addPublicNameDecoration(dir ? 0 : 1, removeInternalNameDecoration(dir, internalName));
}

VString VMIDIFactory::GetPublicNameByVMIDIIndex(int dir, int index, VString* uniqueName, VString* serial)
{
    _VMIDI_PORT_INFO info;
    info.version = VMIDI_VERSION;
    if (VMIDI_GetPortInfo(getBasePortID().c_str(), index, &info) != VMIDI_OK)
        return VString();
    if (!Tr::VMIDI_IsInfoValid(dir, &info))
        return VString();
    if (uniqueName)
        *uniqueName = VString(info.uniqueName);
    if (serial)
        *serial = VString::toHex(static_cast<unsigned int>(info.id), 8);
    return VString(dir ? info.outputName : info.inputName);
}

// ---- Factory slots ----

VString VMIDIFactory::GetTypeName(int direction) const
{
    return direction ? "VMIDI Input" : "VMIDI Output";
}

int VMIDIFactory::GetNumDevs(int)
{
    return VMIDI_GetPortCount(getBasePortID().c_str());
}

void VMIDIFactory::recreateCache(int direction, Vesk::VList<MidiDeviceDescriptor*>& list)
{
    for (int i = 0; i < list.getCount(); ++i)
        delete list[i];
    list.clear();
    expireMarkings();
    const int count = GetNumDevs(direction);
    for (int i = 0; i < count; ++i) {
        if (MidiDeviceDescriptor* descriptor = CreateDescriptor(direction, i))
            list.add(descriptor);
    }
}

MidiDeviceDescriptor* VMIDIFactory::CreateDescriptor(int dir, int index)
{
    VString uniqueName, serial;
    const VString publicName = GetPublicNameByVMIDIIndex(dir, index, &uniqueName, &serial);
    if (publicName.isEmpty())
        return nullptr;
    // A port whose removal has begun is gone for the rest of the system at once.
    if (isMarkedRemoved(publicName, dir))
        return nullptr;
    return new MidiDeviceDescriptor(this, dir, index, GetInternalNameFromPublicName(dir, publicName),
                                    serial, uniqueName, publicName, VString());
}

void VMIDIFactory::GetPublicDeviceNameList(int direction, VStringList& out)
{
    expireMarkings();
    MidiDeviceFactory::GetPublicDeviceNameList(direction, out);
    const int dir = direction ? 1 : 0;
    VLockHolder hold(m_markLock);
    out.add(m_removed.names[dir]);
    out.add(m_added.names[dir]);
}

MidiDeviceBase* VMIDIFactory::CreateDevice(MidiDeviceDescriptor* descriptor)
{
    if (!descriptor)
        return nullptr;
    MidiDeviceDescriptor* clone = descriptor->Clone();
    if (!clone)
        return nullptr;
    if (clone->isInput())
        return new TVMidiInput(clone);
    return new TVMidiOutput(clone);
}

// ---- Markings ----

void VMIDIFactory::expireLocked(Marks& marks, unsigned int now)
{
    // Unsigned difference: right across the clock's wrap.
    if (marks.marked && now - marks.time > m_markingLifetimeMs.load()) {
        marks.names[0].clear();
        marks.names[1].clear();
        marks.marked = false;
        marks.time = 0;
    }
}

unsigned int VMIDIFactory::markingNow() const
{
    const MarkingClock clock = m_markingClock.load();
    return clock ? clock() : Vesk::getMilliTime();
}

void VMIDIFactory::expireMarkings()
{
    const unsigned int now = markingNow();
    VLockHolder hold(m_markLock);
    expireLocked(m_removed, now);
    expireLocked(m_added, now);
}

void VMIDIFactory::mark(const VString& name, int dir, bool removed)
{
    if (name.isEmpty())
        return;
    const int d = dir ? 1 : 0;
    const unsigned int now = markingNow();
    {
        VLockHolder hold(m_markLock);
        Marks& into = removed ? m_removed : m_added;
        Marks& other = removed ? m_added : m_removed;
        into.time = now;
        into.marked = true;
        if (into.names[d].indexOf(name) < 0)
            into.names[d].add(name);
        if (other.names[d].remove(name, 0)) {
            other.time = now;
            other.marked = true;
        }
    }
    resetLastCacheAccess();
    change();
}

void VMIDIFactory::markPortAsAdded(const VString& name, int dir)
{
    mark(name, dir, false);
}

void VMIDIFactory::markPortAsRemoved(const VString& name, int dir)
{
    mark(name, dir, true);
}

bool VMIDIFactory::isMarkedRemoved(const VString& name, int dir)
{
    VLockHolder hold(m_markLock);
    return m_removed.names[dir ? 1 : 0].indexOf(name) >= 0;
}

void VMIDIFactory::getMarkedNames(int dir, bool removed, VStringList& out)
{
    expireMarkings();
    VLockHolder hold(m_markLock);
    out.clear();
    out.add((removed ? m_removed : m_added).names[dir ? 1 : 0]);
}

void VMIDIFactory::prepareToRemovePort(const _VMIDI_PORT_INFO& info)
{
    const VString app(info.appId);
    if (app.isNotEmpty() && !app.equals(getBasePortID()))
        return;
    if (!MidiManager::IsInstanceAllocated() || !::VMIDI_IsInfoValid(&info))
        return;
    if (info.flags & VMIDI_FLAG_SOURCE)
        markPortAsRemoved(VString(info.inputName), 0);
    if (info.flags & VMIDI_FLAG_DESTINATION)
        markPortAsRemoved(VString(info.outputName), 1);
}

// ---- Port management ----

bool VMIDIFactory::removePort(int index, const _VMIDI_PORT_INFO& info, int showErrors)
{
    VString name(info.inputName);
    if (name.isEmpty())
        name = VString(info.outputName);
    const unsigned int before = Vesk::getMilliTime();
    prepareToRemovePort(info);
    const unsigned int took = Vesk::getMilliTime() - before;
    // A record's index goes stale when a port before it goes first (callers remove in the
    // order of unique names, which is not the list order once ids pass 9999): removing by
    // the stale index would take another port or none.
    _VMIDI_PORT_INFO now;
    now.version = VMIDI_VERSION;
    if (index >= 0 && (VMIDI_GetPortInfo(info.appId, index, &now) != VMIDI_OK || now.id != info.id))
        index = -1;
    if (index < 0 || took >= 51) {
        // The list may have changed meanwhile: find the port again by its name.
        index = VMIDI_GetPortIndexByName(info.appId, name.c_str());
        if (index < 0)
            return true;
    }
    const int rc = VMIDI_RemovePort(info.appId, index);
    if (rc == VMIDI_OK || rc == VMIDI_ERR_NO_SUCH_PORT)
        return true;
    if (showErrors)
        Vesk::ErrorMessages::errors(SFFPortRemoveFailed, name.c_str(), VMIDI_GetErrorString(rc));
    return false;
}

bool VMIDIFactory::removePort(int index, int showErrors)
{
    if (index < 0)
        return false;
    _VMIDI_PORT_INFO info;
    info.version = VMIDI_VERSION;
    if (VMIDI_GetPortInfo(getBasePortID().c_str(), index, &info) != VMIDI_OK)
        return false;
    return removePort(index, info, showErrors);
}

bool VMIDIFactory::removePort(const VString& name, int showErrors)
{
    const VString base = getBasePortID();
    const VString inName = addPublicNameDecoration(1, name);
    const VString outName = addPublicNameDecoration(0, name);
    const int first = VMIDI_GetPortIndexByName(base.c_str(), inName.c_str());
    bool removed = first >= 0 && removePort(first, showErrors);
    const int second = VMIDI_GetPortIndexByName(base.c_str(), outName.c_str());
    if (second >= 0 && !(first == second && removed))
        removed = removePort(second, showErrors) || removed;
    return removed;
}

void VMIDIFactory::removeAllPorts(int showErrors)
{
    for (int i = getPortCount() - 1; i >= 0; --i)
        removePort(i, showErrors);
}

bool VMIDIFactory::addPort(const VString& inputName, const VString& outputName, int showErrors)
{
    const VString input = addPublicNameDecoration(1, inputName);
    const VString output = addPublicNameDecoration(0, outputName);
    const VString key = input.isNotEmpty() ? input : output;
    const VString base = getBasePortID();
    if (VMIDI_GetPortIndexByName(base.c_str(), key.c_str()) >= 0)
        return true;
    markPortAsAdded(input, 0);
    markPortAsAdded(output, 1);
    const int rc = VMIDI_AddPort(base.c_str(), input.c_str(), output.c_str(), nullptr);
    resetLastCacheAccess();
    change();
    if (MidiManager::IsInstanceAllocated())
        MidiManager::instance()->RefreshDevListAsync(20);
    if (rc != VMIDI_OK) {
        if (showErrors)
            Vesk::ErrorMessages::errors(SFFPortAddFailed, key.c_str(), VMIDI_GetErrorString(rc));
        return false;
    }
    return true;
}

bool VMIDIFactory::addPort(const VString& name, int showErrors)
{
    return addPort(name, name, showErrors);
}

int VMIDIFactory::getPortCount()
{
    const VString base = getBasePortID();
    if (base.isEmpty())
        return 0;
    const int count = VMIDI_GetPortCount(base.c_str());
    return count < 0 ? 0 : count;
}

int VMIDIFactory::getPortIndex(const VString& inputName, const VString& outputName)
{
    if (inputName.isEmpty() && outputName.isEmpty())
        return -1;
    const VString input = addPublicNameDecoration(1, inputName);
    const VString output = addPublicNameDecoration(0, outputName);
    const int flags = (input.isNotEmpty() ? VMIDI_FLAG_SOURCE : 0) |
                      (output.isNotEmpty() ? VMIDI_FLAG_DESTINATION : 0);
    const VString base = getBasePortID();
    const int count = VMIDI_GetPortCount(base.c_str());
    for (int i = 0; i < count; ++i) {
        _VMIDI_PORT_INFO info;
        info.version = VMIDI_VERSION;
        if (VMIDI_GetPortInfo(base.c_str(), i, &info) != VMIDI_OK || info.flags != flags)
            continue;
        if (input.isNotEmpty() && !input.equals(info.inputName))
            continue;
        if (output.isNotEmpty() && !output.equals(info.outputName))
            continue;
        return i;
    }
    return -1;
}

bool VMIDIFactory::createLoopbackRoute(const VString& publicInputName, const VString& publicOutputName)
{
    const VString inName = GetInternalNameFromPublicName(1, publicInputName);
    const VString outName = GetInternalNameFromPublicName(0, publicOutputName);
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    MIDIAlias* from = aliases->getAliasByName(inName, aliasTypeMidiIn, 1);
    MIDIAlias* to = aliases->getAliasByName(outName, aliasTypeMidiOut, 1);
    if (!from || !to)
        return false;
    MIDIRouter* router = MIDIRouter::instance();
    int index = router->indexOf(from, to);
    if (index < 0)
        index = router->addRoute(from, to);
    const std::shared_ptr<MIDIRoute> route = router->getRoute(index);
    if (!route)
        return false;
    route->addBlocker(this);
    route->setProperty(MIDIRoute::notPersistent, 1);
    return true;
}

bool VMIDIFactory::removeLoopbackRoute(const VString& publicInputName, const VString& publicOutputName)
{
    const VString inName = GetInternalNameFromPublicName(1, publicInputName);
    const VString outName = GetInternalNameFromPublicName(0, publicOutputName);
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    MIDIAlias* from = aliases->getAliasByName(inName, aliasTypeMidiIn, 0);
    MIDIAlias* to = aliases->getAliasByName(outName, aliasTypeMidiOut, 0);
    if (!from || !to || !MIDIRouter::isInstanceAllocated())
        return false;
    MIDIRouter* router = MIDIRouter::instance();
    const int index = router->indexOf(from, to);
    const std::shared_ptr<MIDIRoute> route = router->getRoute(index);
    if (!route)
        return false;
    route->removeBlocker(this);
    return router->removeRoute(index, 0) != 0;
}

// ---- Devices ----

TVMidiOutput::~TVMidiOutput()
{
    Close();
}

int TVMidiOutput::OpenImpl(Vesk::VStringList* errors)
{
    VMIDIFactory* factory = VMIDIFactory::instance();
    const MidiDeviceDescriptor* descriptor = GetDescriptor();
    VMIDI_HANDLE_TYPE* handle = nullptr;
    const int rc = VMIDI_Connect(factory->getBasePortID().c_str(), descriptor ? descriptor->getDeviceId() : -1,
                                 VMIDI_MODE_SEND, nullptr, nullptr, &handle);
    const int ok = VMIDICheck(static_cast<unsigned>(rc), errors,
                              VString::format(SFFOutCouldNotBeOpened, GetName().c_str()), 1);
    if (ok)
        setHandle(handle);
    return ok;
}

int TVMidiOutput::CloseImpl(void* handle)
{
    // Disconnected also when the factory has gone first (the shutdown registry deletes it
    // before the MIDI manager): the library does not depend on it.
    return VMIDI_Disconnect(static_cast<VMIDI_HANDLE_TYPE*>(handle), VMIDI_MODE_SEND) == VMIDI_OK;
}

qxplatform::MidiEndpointRef TVMidiOutput::getServiceEndpoint() const
{
    // The handle names a port of the library only while the library lists it.
    vmidilib::Manager::Reader list(vmidilib::vmidi.ports());
    const vmidilib::PortEntry* entry = vmidilib::Manager::findEntry(*list, getHandle());
    return entry ? entry->port->source.load() : 0;
}

// Hot path: every message the application sends to a virtual port.
int TVMidiOutput::send(const MIDIMessage& message)
{
    return VMIDI_Send(static_cast<VMIDI_HANDLE_TYPE*>(getHandle()),
                      const_cast<unsigned char*>(message.data), message.length) == VMIDI_OK;
}

TVMidiInput::~TVMidiInput()
{
    Close();
}

int TVMidiInput::OpenImpl(Vesk::VStringList* errors)
{
    setTimestampBase(Vesk::getMilliTime());
    VMIDIFactory* factory = VMIDIFactory::instance();
    const MidiDeviceDescriptor* descriptor = GetDescriptor();
    VMIDI_HANDLE_TYPE* handle = nullptr;
    const int rc = VMIDI_Connect(factory->getBasePortID().c_str(), descriptor ? descriptor->getDeviceId() : -1,
                                 VMIDI_MODE_RECEIVE, &TVMidiInput::vmidiCallback, this, &handle);
    const int ok = VMIDICheck(static_cast<unsigned>(rc), errors,
                              VString::format(SFInCouldNotBeOpened, GetName().c_str()), 1);
    if (ok)
        setHandle(handle);
    return ok;
}

int TVMidiInput::CloseImpl(void* handle)
{
    // Also when the factory has gone first: a port left connected would call this input's
    // callback after the input was freed. Once this returns the callback is not called for
    // this input again.
    return VMIDI_Disconnect(static_cast<VMIDI_HANDLE_TYPE*>(handle), VMIDI_MODE_RECEIVE) == VMIDI_OK;
}

qxplatform::MidiEndpointRef TVMidiInput::getServiceEndpoint() const
{
    vmidilib::Manager::Reader list(vmidilib::vmidi.ports());
    const vmidilib::PortEntry* entry = vmidilib::Manager::findEntry(*list, getHandle());
    return entry ? entry->port->destination.load() : 0;
}

// Hot path: runs on the service's receive thread for every packet of the port.
int TVMidiInput::vmidiCallback(VMIDI_HANDLE_TYPE*, unsigned char* data, int length, void* userData)
{
    auto* input = static_cast<TVMidiInput*>(userData);
    MIDIMessage message(data, length, input->getTimestamp());
    return input->parseAndDispatch(message);
}

void VMIDI_MMInit::onMidiManagerInited()
{
    MidiManager::instance()->AddFactory(VMIDIFactory::instance(), 0);
}

void RegisterVMIDIInitializer()
{
    static const bool registered = [] {
        MidiManager::AddInitializer(new VMIDI_MMInit());
        return true;
    }();
    (void)registered;
}

// ---- Free functions ----

void InitMidiManagerVirtualPortID(const VString& id)
{
    VMIDIFactory::instance()->SetBasePortID(id);
}

void MakeValidPortID(VString& id)
{
    id = validPortId(id);
}

int CanInstallVirtualMidiPorts()
{
    return 1;
}

void SetVMIDI_InputPortNamePrefix(const VString& prefix)
{
    VMIDIFactory* f = VMIDIFactory::instance();
    f->setPublicPortNamePrefix(prefix, f->getPublicPortNamePrefix(0));
}

VString GetVMIDI_InputPortNamePrefix()
{
    return VMIDIFactory::instance()->getPublicPortNamePrefix(1);
}

void SetVMIDI_OutputPortNamePrefix(const VString& prefix)
{
    VMIDIFactory* f = VMIDIFactory::instance();
    f->setPublicPortNamePrefix(f->getPublicPortNamePrefix(1), prefix);
}

VString GetVMIDI_OutputPortNamePrefix()
{
    return VMIDIFactory::instance()->getPublicPortNamePrefix(0);
}

void SetVMIDI_VirtualInputPortNameSuffix(const VString& suffix)
{
    VMIDIFactory* f = VMIDIFactory::instance();
    f->setInternalPortNameSuffix(suffix, f->getInternalPortNameSuffix(0));
}

VString GetVMIDI_VirtualInputPortNameSuffix()
{
    return VMIDIFactory::instance()->getInternalPortNameSuffix(1);
}

void SetVMIDI_VirtualOutputPortNameSuffix(const VString& suffix)
{
    VMIDIFactory* f = VMIDIFactory::instance();
    f->setInternalPortNameSuffix(f->getInternalPortNameSuffix(1), suffix);
}

VString GetVMIDI_VirtualOutputPortNameSuffix()
{
    return VMIDIFactory::instance()->getInternalPortNameSuffix(0);
}

int VMIDI_IsInfoValid(int dir, const _VMIDI_PORT_INFO* info)
{
    if (!info)
        return 0;
    if (dir)
        return (info->flags & VMIDI_FLAG_DESTINATION) && info->outputName[0];
    return (info->flags & VMIDI_FLAG_SOURCE) && info->inputName[0];
}

VString getVMIDIError(int code, const VString& context, int inUseHint)
{
    const VString text = code == 9 && inUseHint ? VString(InUseText) : VString(VMIDI_GetErrorString(code));
    if (context.isEmpty())
        return text;
    return context + "\r\n" + text;
}

int VMIDICheck(unsigned code, VStringList* errors, const VString& context, int inUseHint)
{
    if (code == 0)
        return 1;
    if (errors)
        errors->add(getVMIDIError(static_cast<int>(code), context, inUseHint));
    return 0;
}

} // namespace Tr

int VMIDI_IsInfoValid(const _VMIDI_PORT_INFO* info)
{
    if (!info)
        return 0;
    switch (info->flags) {
    case 1:
        return info->inputName[0] != 0;
    case 2:
        return info->outputName[0] != 0;
    case 3:
        return info->inputName[0] != 0 && info->outputName[0] != 0;
    default:
        return 1;
    }
}
