// Serial MIDI: the factory of exposed serial devices, its descriptors, and the input and output
// devices that carry MIDI over a serial port.
#include "midi/serialmidi.h"

#include "base/vinifile.h"
#include "base/vstringlist.h"
#include "base/vxml.h"
#include "midi/MidiManager.h"
#include "system/singleton.h"
#include "system/vthread.h"

using Vesk::VIniFile;
using Vesk::VList;
using Vesk::VString;
using Vesk::VStringList;
using Vesk::VXmlElement;

namespace Tr {

const char SerialMIDIManufacturer[] = "Vesk";
const char SerialMIDISection[] = "SerialMIDI";
const char SerialMIDIPortsKey[] = "Ports";

namespace {

const char TagSerialMIDI[] = "SerialMIDI";
const char TagAlias[] = "Alias";
const char TagDevice[] = "Device";
const char AttrName[] = "Name";

Vesk::SingletonSlot<SerialMIDIFactory> g_serialFactorySlot("SerialMIDIFactory");

// Raises the ignore counters of the exposed device and of the serial port behind it for the
// time of one open or close, so that the state notifications this causes are dropped while
// those about every other device still arrive.
class IgnoreOwnChanges {
public:
    IgnoreOwnChanges(Device* device, Device* port) : m_device(device), m_port(port == device ? nullptr : port)
    {
        if (m_device)
            m_device->ignoreStateChanges(1);
        if (m_port)
            m_port->ignoreStateChanges(1);
    }
    ~IgnoreOwnChanges()
    {
        if (m_port)
            m_port->ignoreStateChanges(0);
        if (m_device)
            m_device->ignoreStateChanges(0);
    }
    IgnoreOwnChanges(const IgnoreOwnChanges&) = delete;
    IgnoreOwnChanges& operator=(const IgnoreOwnChanges&) = delete;

private:
    Device* m_device;
    Device* m_port;
};

// Whether a notification about the device is one to drop: the factory-wide switch, or the
// device's own counter while a serial MIDI device opens or closes it.
bool ignoring(const Device* device)
{
    if (SerialMIDIFactory* factory = g_serialFactorySlot.get())
        return factory->ignoresStateOf(device);
    return device && device->isIgnoringStateChanges();
}

void refreshManagerNow()
{
    if (MidiManager::IsInstanceAllocated())
        MidiManager::instance()->RefreshDevList(1, 1);
}

void refreshManagerLater(int delayMs)
{
    if (MidiManager::IsInstanceAllocated())
        MidiManager::instance()->RefreshDevListAsync(delayMs);
}

// Closing and reopening on the new port happens through the MIDI manager on the factory's timer
// thread, outside the notification walk that told us.
void scheduleMove()
{
    SerialMIDIFactory::instance()->scheduleAliasUpdate();
}

// The old port of a re-bound alias closes before the alias notification arrives, so a device
// may hear of the loss first: it closes as lost, and when its alias leads to another port now,
// the deferred alias update (which reopens pending ports too) moves it there.
template <class D>
void closeAsLost(D* self, Device* exposed, Device* oldPort)
{
    self->unexpectedlyClosed();
    SerialPort* now = exposed ? SerialPort::cast(exposed->getRealDevice()) : nullptr;
    if (now && now != oldPort)
        scheduleMove();
}

Device* exposedDeviceOf(MidiDeviceDescriptor* descriptor)
{
    auto* serial = dynamic_cast<SerialMIDIPortDescriptor*>(descriptor);
    return serial ? serial->getDevice() : nullptr;
}

// Adds the factory to a MIDI manager made after it (a manager adds factories when it is
// initialised; the factory itself adds itself only to the manager that exists when it is made).
class SerialMIDI_MMInit : public MidiManagerInitializer {
public:
    void onMidiManagerInited() override
    {
        if (SerialMIDIFactory* factory = g_serialFactorySlot.get())
            MidiManager::instance()->AddFactory(factory, 0);
    }
};

std::atomic<bool> g_initializerRegistered{false};

struct SerialMIDILoad {
    SerialMIDILoad() { RegisterSerialMIDIInitializer(); }
} g_serialMidiLoad;

}  // namespace

void RegisterSerialMIDIInitializer()
{
    if (!g_initializerRegistered.exchange(true))
        MidiManager::AddInitializer(new SerialMIDI_MMInit());
}

// ---- SerialMIDIPortDescriptor --------------------------------------------------------------------

SerialMIDIPortDescriptor::SerialMIDIPortDescriptor(int direction, Device* device, const VString& name)
    : m_device(device)
{
    const VString deviceName = device ? device->getName() : VString();
    const VString own = name.isEmpty() ? deviceName : name;
    const int id = device ? device->getIndex() : -1;
    AssignFrom(MidiDeviceDescriptor(SerialMIDIFactory::instance(), direction ? 1 : 0, id, own,
                                    VString::format("%08X", static_cast<unsigned>(id)), VString(),
                                    VString(), VString(SerialMIDIManufacturer)));
    m_customName = own.equals(deviceName) ? 0 : 1;
}

SerialMIDIPortDescriptor::~SerialMIDIPortDescriptor() = default;

MidiDeviceDescriptor* SerialMIDIPortDescriptor::Clone() const
{
    // A copy carries every base field and the device; it calls nothing, so enumeration can
    // clone under the factory lock.
    return new SerialMIDIPortDescriptor(*this);
}

SerialPort* SerialMIDIPortDescriptor::getResolvedSerialPort() const
{
    return m_device ? SerialPort::cast(m_device->getRealDevice()) : nullptr;
}

int SerialMIDIPortDescriptor::checkForNameChange()
{
    if (m_customName || !m_device)
        return 0;
    const VString current = m_device->getName();
    if (current.isEmpty() || current.equals(GetRawName()))
        return 0;
    MidiDeviceFactory::setMidiDeviceDescriptorName(this, current);
    return 1;
}

// ---- SerialMIDIFactory: lifecycle --------------------------------------------------------------

std::atomic<bool> SerialMIDIFactory::hadAlreadyBeenDestroyed{false};

SerialMIDIFactory* SerialMIDIFactory::instance()
{
    bool made = false;
    SerialMIDIFactory* factory = g_serialFactorySlot.instance([&made] {
        made = true;
        return new SerialMIDIFactory();
    });
    // Added outside the slot's mutex: the manager's initializers look at the slot.
    if (made)
        MidiManager::instance()->AddFactory(factory, 0);
    return factory;
}

int SerialMIDIFactory::IsInstanceAllocated() { return g_serialFactorySlot.get() != nullptr; }

SerialMIDIFactory::SerialMIDIFactory() : m_aliasTimer(this, 1, 0, VString("SerialMIDI alias update"), 0)
{
    m_aliasTimer.setInitialDelay(0);
}

SerialMIDIFactory::~SerialMIDIFactory()
{
    hadAlreadyBeenDestroyed.store(true);
    m_aliasTimer.stop(1);
    if (m_listening.exchange(false) && DeviceTypes::isInstanceAllocated())
        DeviceTypes::instance()->removeListener(Type, this);
    g_serialFactorySlot.detach(this);
    if (MidiManager::IsInstanceAllocated())
        MidiManager::instance()->RemoveFactory(this, 0);
    Vesk::VLockHolder hold(m_listLock);
    m_inputs.clear();
    m_outputs.clear();
}

// ---- SerialMIDIFactory: enumeration ------------------------------------------------------------

void SerialMIDIFactory::recreateCache(int direction, VList<MidiDeviceDescriptor*>& list)
{
    // Enumeration runs under the factory lock (and often the manager's): only look here, and
    // reopen moved ports on the timer thread.
    if (checkAliasAssignments(false))
        scheduleAliasUpdate();
    list.clearAndDelete();
    Vesk::VLockHolder hold(m_listLock);
    const auto& exposedList = exposed(direction);
    for (int i = 0; i < exposedList.getCount(); ++i) {
        SerialMIDIPortDescriptor* descriptor = exposedList[i];
        if (descriptor && descriptor->getDevice())
            list.add(descriptor->Clone());
    }
}

VString SerialMIDIFactory::GetTypeName(int direction) const
{
    return VString(direction ? "SerialMIDI IN" : "SerialMIDI OUT");
}

MidiDeviceBase* SerialMIDIFactory::CreateDevice(MidiDeviceDescriptor* descriptor)
{
    if (!descriptor || descriptor->GetType() != Type)
        return nullptr;
    MidiDeviceDescriptor* clone = descriptor->Clone();
    if (!clone)
        return nullptr;
    if (clone->isInput())
        return new SerialMIDIInput(clone);
    return new SerialMIDIOutput(clone);
}

// ---- SerialMIDIFactory: exposure ---------------------------------------------------------------

int SerialMIDIFactory::indexOfLocked(int direction, const Device* device) const
{
    const auto& list = direction ? m_inputs : m_outputs;
    for (int i = 0; i < list.getCount(); ++i) {
        if (list[i] && list[i]->getDevice() == device)
            return i;
    }
    return -1;
}

bool SerialMIDIFactory::exposeDirection(int direction, Device* device, const VString& name)
{
    {
        Vesk::VLockHolder hold(m_listLock);
        const int index = indexOfLocked(direction, device);
        if (index >= 0 && (name.isEmpty() || name.equals(exposed(direction)[index]->GetName())))
            return false;
    }
    // Made outside the list lock: the descriptor asks the device model for the name.
    auto* descriptor = new SerialMIDIPortDescriptor(direction, device, name);
    Vesk::VLockHolder hold(m_listLock);
    auto& list = exposed(direction);
    const int index = indexOfLocked(direction, device);
    if (index >= 0)
        list.remove(index, 1);
    list.add(descriptor);
    return true;
}

bool SerialMIDIFactory::addDevice(Device* device, const VString& name)
{
    if (!device || device->getType() != Type)
        return false;
    bool changed = false;
    if (device->hasProperty(Device::PropInput))
        changed = exposeDirection(1, device, name) || changed;
    if (device->hasProperty(Device::PropOutput))
        changed = exposeDirection(0, device, name) || changed;
    if (!changed)
        return false;
    device->setProperty(Device::PropExposedAsMidi, 1, 1);
    device->addUser(this);
    resetLastCacheAccess();
    change();
    refreshManagerNow();
    syncListening();
    return true;
}

void SerialMIDIFactory::withdrawLeftRequests(const VList<Device*>& devices)
{
    if (devices.getCount() == 0 || !MidiManager::IsInstanceAllocated())
        return;
    MidiManager* manager = MidiManager::instance();
    if (!manager->isListRefreshed())
        return;
    for (int isIn = 0; isIn <= 1; ++isIn) {
        const int count = manager->GetDevCount(isIn);
        for (int index = 0; index < count; ++index) {
            MidiManagerDev* record = manager->GetDevDescriptor(index, isIn);
            if (!record || record->GetType() != Type)
                continue;
            MidiManagerDev::DeviceUse use(*record);
            if (auto* input = dynamic_cast<SerialMIDIInput*>(use.get())) {
                if (devices.indexOf(input->getExposedDevice()) >= 0)
                    input->withdrawRequestIfClosed();
            } else if (auto* output = dynamic_cast<SerialMIDIOutput*>(use.get())) {
                if (devices.indexOf(output->getExposedDevice()) >= 0)
                    output->withdrawRequestIfClosed();
            }
        }
    }
}

bool SerialMIDIFactory::removeDevice(Device* device)
{
    if (!device || device->hasProperty(Device::PropKeepMidiExposure))
        return false;
    bool found = false;
    {
        Vesk::VLockHolder hold(m_listLock);
        for (int direction = 1; direction >= 0; --direction) {
            auto& list = exposed(direction);
            for (int i = list.getCount() - 1; i >= 0; --i) {
                if (list[i] && list[i]->getDevice() == device) {
                    list.remove(i, 1);
                    found = true;
                }
            }
        }
    }
    if (!found)
        return false;
    onPortRemoved(device, 0);
    VList<Device*> hidden;
    hidden.add(device);
    withdrawLeftRequests(hidden);
    return true;
}

void SerialMIDIFactory::removeAll()
{
    VList<Device*> released;
    {
        Vesk::VLockHolder hold(m_listLock);
        for (int direction = 1; direction >= 0; --direction) {
            auto& list = exposed(direction);
            for (int i = list.getCount() - 1; i >= 0; --i) {
                Device* device = list[i] ? list[i]->getDevice() : nullptr;
                if (device && device->hasProperty(Device::PropKeepMidiExposure))
                    continue;
                if (device && released.indexOf(device) < 0)
                    released.add(device);
                list.remove(i, 1);
            }
        }
    }
    if (released.getCount() == 0)
        return;
    for (int i = 0; i < released.getCount(); ++i) {
        released[i]->removeUser(this);
        released[i]->setProperty(Device::PropExposedAsMidi, 0, 1);
    }
    resetLastCacheAccess();
    change();
    refreshManagerNow();
    syncListening();
    withdrawLeftRequests(released);
}

void SerialMIDIFactory::onPortRemoved(Device* device, int delayMs)
{
    if (device) {
        device->removeUser(this);
        device->setProperty(Device::PropExposedAsMidi, 0, 1);
    }
    announceChange(delayMs > 0 ? delayMs : -1);
    syncListening();
}

void SerialMIDIFactory::announceChange(int delayMs)
{
    resetLastCacheAccess();
    change();
    if (delayMs < 0)
        refreshManagerNow();
    else
        refreshManagerLater(delayMs);
}

void SerialMIDIFactory::updateAliasAssignments() { checkAliasAssignments(true); }

void SerialMIDIFactory::scheduleAliasUpdate() { m_aliasTimer.start(); }

void SerialMIDIFactory::onTimer(Vesk::VTimer* timer)
{
    (void)timer;
    updateAliasAssignments();
}

bool SerialMIDIFactory::checkAliasAssignments(bool reopen)
{
    if (!MidiManager::IsInstanceAllocated())
        return false;
    MidiManager* manager = MidiManager::instance();
    // Before its first refresh no port is open, and a lookup would refresh: from enumeration,
    // under the factory lock, that would take the manager's lock in the wrong order.
    if (!manager->isListRefreshed())
        return false;
    bool found = false;
    for (int isIn = 0; isIn <= 1; ++isIn) {
        const int count = manager->GetDevCount(isIn);
        for (int index = 0; index < count; ++index) {
            MidiManagerDev* record = manager->GetDevDescriptor(index, isIn);
            if (!record || record->GetType() != Type || (!record->IsOpen() && !record->IsPending()))
                continue;
            bool moved = false;
            {
                MidiManagerDev::DeviceUse use(*record);
                Device* device = nullptr;
                SerialPort* resolved = nullptr;
                if (auto* input = dynamic_cast<SerialMIDIInput*>(use.get())) {
                    device = input->getExposedDevice();
                    resolved = input->getResolvedSerialPort();
                } else if (auto* output = dynamic_cast<SerialMIDIOutput*>(use.get())) {
                    device = output->getExposedDevice();
                    resolved = output->getResolvedSerialPort();
                }
                moved = device && SerialPort::cast(device->getRealDevice()) != resolved;
            }
            if (!moved)
                continue;
            found = true;
            if (!reopen)
                return true;
            // The use has ended: reopening may replace the record's device.
            manager->ReOpen(index, isIn);
            manager->fireDeviceStateChange(index, isIn);
        }
    }
    return found;
}

int SerialMIDIFactory::totalExposed() const
{
    Vesk::VLockHolder hold(m_listLock);
    return m_inputs.getCount() + m_outputs.getCount();
}

int SerialMIDIFactory::getExposedCount(int direction) const
{
    Vesk::VLockHolder hold(m_listLock);
    return direction ? m_inputs.getCount() : m_outputs.getCount();
}

Device* SerialMIDIFactory::getExposedDevice(int direction, int index) const
{
    Vesk::VLockHolder hold(m_listLock);
    const auto& list = direction ? m_inputs : m_outputs;
    if (index < 0 || index >= list.getCount() || !list[index])
        return nullptr;
    return list[index]->getDevice();
}

bool SerialMIDIFactory::isExposed(const Device* device) const
{
    Vesk::VLockHolder hold(m_listLock);
    return device && (indexOfLocked(1, device) >= 0 || indexOfLocked(0, device) >= 0);
}

VString SerialMIDIFactory::getExposedName(const Device* device, int direction) const
{
    Vesk::VLockHolder hold(m_listLock);
    const int index = indexOfLocked(direction, device);
    if (index < 0)
        return VString();
    return (direction ? m_inputs : m_outputs)[index]->GetName();
}

void SerialMIDIFactory::syncListening()
{
    m_listenDirty.store(true);
    for (;;) {
        if (m_listenApplying.exchange(true))
            return;  // the applying thread looks again before it leaves
        while (m_listenDirty.exchange(false)) {
            const bool want = totalExposed() > 0;
            if (want && !m_listening.load()) {
                DeviceTypes::instance()->addListener(Type, this);
                m_listening.store(true);
            } else if (!want && m_listening.load()) {
                if (DeviceTypes::isInstanceAllocated())
                    DeviceTypes::instance()->removeListener(Type, this);
                m_listening.store(false);
            }
        }
        m_listenApplying.store(false);
        if (!m_listenDirty.load())
            return;
    }
}

// ---- SerialMIDIFactory: the project section ----------------------------------------------------

void SerialMIDIFactory::loadFromIniFile(const VIniFile& ini)
{
    const VString text = ini.getString(VString(SerialMIDISection), VString(SerialMIDIPortsKey), VString());
    int loaded = 0;
    if (!text.isEmpty()) {
        Vesk::XmlDocument document;
        document.setInputText(text);
        VXmlElement* root = document.getDocumentElement();
        loaded = xmlLoad(root);
        delete root;
    }
    if (!loaded)
        removeAll();
}

int SerialMIDIFactory::xmlLoad(const VXmlElement* element)
{
    if (!element)
        return 0;
    const VXmlElement* set = element->hasTagName(TagSerialMIDI) ? element : element->getChildByName(TagSerialMIDI);
    if (!set)
        return 0;
    DeviceManager* manager = DeviceTypes::instance()->getDeviceManager(Type);
    if (!manager)
        return 0;
    // A name the enumeration has not seen yet becomes a placeholder that stays unplugged (and is
    // never opened) until the enumeration lists it; enumerate first so that present ports are
    // found as what they are.
    if (!manager->hasBeenRefreshed())
        manager->refresh(1);

    VList<Device*> collected;
    for (int i = 0; i < set->getNumChildElements(); ++i) {
        const VXmlElement* child = set->getChildElement(i);
        if (!child)
            continue;
        const bool isAlias = child->hasTagName(TagAlias);
        if (!isAlias && !child->hasTagName(TagDevice))
            continue;
        const VString name = child->getStringAttribute(AttrName).trim();
        if (name.isEmpty())
            continue;
        if (Device* device = manager->getOrCreate(name, isAlias ? 1 : 0, 0))
            collected.add(device);
    }

    VList<Device*> exposedInputs;
    {
        Vesk::VLockHolder hold(m_listLock);
        for (int i = 0; i < m_inputs.getCount(); ++i)
            exposedInputs.add(m_inputs[i] ? m_inputs[i]->getDevice() : nullptr);
    }
    for (int i = exposedInputs.getCount() - 1; i >= 0; --i) {
        Device* device = exposedInputs[i];
        const int at = collected.indexOf(device);
        if (device && at >= 0)
            collected.remove(at, 1);
        else if (device)
            removeDevice(device);
    }
    // In the file's order, so that loading and saving again keeps the order of the ports.
    for (int i = 0; i < collected.getCount(); ++i)
        addDevice(collected[i], VString());
    return 1;
}

void SerialMIDIFactory::saveToIniFile(VIniFile& ini)
{
    if (getExposedCount(1) == 0) {
        ini.deleteValue(VString(SerialMIDISection), VString(SerialMIDIPortsKey));
        return;
    }
    VXmlElement root(VString("root"));
    VXmlElement* element = xmlSave(root);
    const VString text = element->createDocument(VString(), true, false, "UTF-8");
    if (!text.isEmpty())
        ini.setString(VString(SerialMIDISection), VString(SerialMIDIPortsKey), text);
}

VXmlElement* SerialMIDIFactory::xmlSave(VXmlElement& parent)
{
    VList<Device*> devices;
    {
        Vesk::VLockHolder hold(m_listLock);
        for (int i = 0; i < m_inputs.getCount(); ++i)
            devices.add(m_inputs[i] ? m_inputs[i]->getDevice() : nullptr);
    }
    auto* element = new VXmlElement(VString(TagSerialMIDI));
    for (int i = 0; i < devices.getCount(); ++i) {
        Device* device = devices[i];
        if (!device || device->isHidden() || device->isDestroyed())
            continue;
        auto* child = new VXmlElement(VString(device->isAlias() ? TagAlias : TagDevice));
        child->setAttribute(AttrName, device->getName());
        element->addChildElement(child);
        // Marks the device's configuration for the project's device-configuration sections.
        device->setProperty(Device::PropSaveConfig, 1, 0);
    }
    parent.addChildElement(element);
    return element;
}

// ---- SerialMIDIFactory: ignore switch and device-model reactions -------------------------------

int SerialMIDIFactory::ignoreStateChanges(int on)
{
    return on ? m_ignoreCounter.fetch_add(1) + 1 : m_ignoreCounter.fetch_sub(1) - 1;
}

bool SerialMIDIFactory::ignoresStateOf(const Device* device) const
{
    return m_ignoreCounter.load() != 0 || (device && device->isIgnoringStateChanges());
}

void SerialMIDIFactory::onDeviceListChanged(unsigned typeCode)
{
    if (typeCode != Type || m_ignoreCounter.load() != 0)
        return;
    VList<Device*> destroyed;
    {
        Vesk::VLockHolder hold(m_listLock);
        for (int direction = 1; direction >= 0; --direction) {
            auto& list = exposed(direction);
            for (int i = list.getCount() - 1; i >= 0; --i) {
                Device* device = list[i] ? list[i]->getDevice() : nullptr;
                if (!device || !device->isDestroyed())
                    continue;
                if (destroyed.indexOf(device) < 0)
                    destroyed.add(device);
                list.remove(i, 1);
            }
        }
    }
    for (int i = 0; i < destroyed.getCount(); ++i) {
        destroyed[i]->removeUser(this);
        destroyed[i]->setProperty(Device::PropExposedAsMidi, 0, 1);
    }
    syncListening();
    announceChange(RefreshDelayMs);
}

void SerialMIDIFactory::onDeviceStateChanged(Device* device)
{
    if (!device || ignoresStateOf(device) || device->getType() != Type ||
        !device->hasProperty(Device::PropExposedAsMidi))
        return;
    {
        Vesk::VLockHolder hold(m_listLock);
        for (int i = 0; i < m_inputs.getCount(); ++i)
            m_inputs[i]->checkForNameChange();
        for (int i = 0; i < m_outputs.getCount(); ++i)
            m_outputs[i]->checkForNameChange();
    }
    announceChange(RefreshDelayMs);
}

void SerialMIDIFactory::onDeviceAliasAssignmentsChanged(unsigned typeCode)
{
    if (typeCode == Type)
        scheduleAliasUpdate();
}

// ---- SerialMIDIInput ---------------------------------------------------------------------------

SerialMIDIInput::SerialMIDIInput(MidiDeviceDescriptor* descriptor)
    : MidiInputBase(descriptor), m_device(exposedDeviceOf(descriptor))
{
}

SerialMIDIInput::~SerialMIDIInput() { Close(); }

int SerialMIDIInput::OpenImpl(VStringList* errors)
{
    SerialMIDIFactory::instance();
    if (!m_device) {
        if (errors)
            errors->add(VString::format("cannot open serial MIDI input '%s'.", GetName().c_str()));
        return 0;
    }
    SerialPort* port = SerialPort::cast(m_device->getRealDevice());
    m_port.store(port);
    IgnoreOwnChanges ignore(m_device, port);
    // The request stays when the device cannot open now: the device model opens it as soon as
    // the port is present, and the MIDI manager's retry finds it open then.
    m_device->open(this, Device::ModeInput);
    const Device::State state = m_device->getState();
    if (port && (state == Device::Open || state == Device::InputOpen)) {
        setTimestampBase(Vesk::getMilliTime());
        setHandle(m_device);
        port->addListener(this);
        DeviceTypes::instance()->addListener(SerialMIDIFactory::Type, this);
        return 1;
    }
    if (errors)
        errors->add(VString::format("cannot open serial MIDI input '%s'.", m_device->getName().c_str()));
    return 0;
}

int SerialMIDIInput::CloseImpl(void* handle)
{
    (void)handle;
    SerialPort* port = m_port.exchange(nullptr);
    IgnoreOwnChanges ignore(m_device, port);
    if (DeviceTypes::isInstanceAllocated())
        DeviceTypes::instance()->removeListener(SerialMIDIFactory::Type, this);
    if (port)
        port->removeListener(this);
    if (m_device)
        m_device->close(this, Device::ModeBoth);
    return 1;
}

// Hot path: runs on the port's reader thread for every read; no allocation, no lock.
void SerialMIDIInput::onSerialData(SerialPort& port, const unsigned char* data, int length)
{
    (void)port;
    if (!data || length <= 0)
        return;
    const MIDIMessage chunk(data, length, 0, nullptr);
    parseAndDispatch(chunk);
}

void SerialMIDIInput::onDeviceListChanged(unsigned typeCode) { (void)typeCode; }

void SerialMIDIInput::onDeviceStateChanged(Device* device)
{
    if (!device || !isOpen() || device != m_port.load() || ignoring(device))
        return;
    switch (device->getState()) {
        case Device::Open:
        case Device::InputOpen:
        case Device::Pending:
        case Device::PendingInput:
            return;
        default:
            lostPort(device);
    }
}

void SerialMIDIInput::withdrawRequestIfClosed()
{
    // The device lock is not needed: Device's requests are guarded by its manager, and an open
    // that races with this belongs to a port nobody lists any more.
    if (!isOpen() && m_device)
        m_device->close(this, Device::ModeBoth);
}

void SerialMIDIInput::lostPort(Device* port) { closeAsLost(this, m_device, port); }

void SerialMIDIInput::onDeviceAliasAssignmentsChanged(unsigned typeCode)
{
    if (typeCode != SerialMIDIFactory::Type || !isOpen() || !m_device)
        return;
    SerialPort* now = SerialPort::cast(m_device->getRealDevice());
    SerialPort* old = m_port.load();
    if (now == old)
        return;
    if (old)
        old->removeListener(this);
    if (!now)
        unexpectedlyClosed();
    else
        scheduleMove();
}

// ---- SerialMIDIOutput --------------------------------------------------------------------------

SerialMIDIOutput::SerialMIDIOutput(MidiDeviceDescriptor* descriptor)
    : MidiOutputBase(descriptor), m_device(exposedDeviceOf(descriptor))
{
}

SerialMIDIOutput::~SerialMIDIOutput() { Close(); }

int SerialMIDIOutput::OpenImpl(VStringList* errors)
{
    SerialMIDIFactory::instance();
    if (!m_device) {
        if (errors)
            errors->add(VString::format("cannot open serial MIDI output '%s'.", GetName().c_str()));
        return 0;
    }
    SerialPort* port = SerialPort::cast(m_device->getRealDevice());
    m_port.store(port);
    IgnoreOwnChanges ignore(m_device, port);
    m_device->open(this, Device::ModeOutput);
    const Device::State state = m_device->getState();
    if (port && (state == Device::Open || state == Device::OutputOpen)) {
        setHandle(m_device);
        DeviceTypes::instance()->addListener(SerialMIDIFactory::Type, this);
        return 1;
    }
    if (errors)
        errors->add(VString::format("cannot open serial MIDI output '%s'.", m_device->getName().c_str()));
    return 0;
}

int SerialMIDIOutput::CloseImpl(void* handle)
{
    (void)handle;
    SerialPort* port = m_port.exchange(nullptr);
    IgnoreOwnChanges ignore(m_device, port);
    if (DeviceTypes::isInstanceAllocated())
        DeviceTypes::instance()->removeListener(SerialMIDIFactory::Type, this);
    if (m_device)
        m_device->close(this, Device::ModeBoth);
    return 1;
}

int SerialMIDIOutput::send(const MIDIMessage& message)
{
    if (!isOpen() || !message.data || message.length <= 0)
        return 0;
    SerialPort* port = m_port.load();
    if (!port)
        return 0;
    // Only a complete write is a sent message: -1 (an error) and a short write (the port closed
    // meanwhile) would otherwise count as success.
    const int written = port->write(message.data, message.length);
    return written == message.length ? written : 0;
}

void SerialMIDIOutput::onDeviceListChanged(unsigned typeCode) { (void)typeCode; }

void SerialMIDIOutput::onDeviceStateChanged(Device* device)
{
    if (!device || !isOpen() || device != m_port.load() || ignoring(device))
        return;
    switch (device->getState()) {
        case Device::Open:
        case Device::OutputOpen:
        case Device::Pending:
        case Device::PendingOutput:
            return;
        default:
            lostPort(device);
    }
}

void SerialMIDIOutput::withdrawRequestIfClosed()
{
    if (!isOpen() && m_device)
        m_device->close(this, Device::ModeBoth);
}

void SerialMIDIOutput::lostPort(Device* port) { closeAsLost(this, m_device, port); }

void SerialMIDIOutput::onDeviceAliasAssignmentsChanged(unsigned typeCode)
{
    (void)typeCode;
    if (!isOpen() || !m_device)
        return;
    SerialPort* now = SerialPort::cast(m_device->getRealDevice());
    if (now == m_port.load())
        return;
    if (!now)
        unexpectedlyClosed();
    else
        scheduleMove();
}

}  // namespace Tr
