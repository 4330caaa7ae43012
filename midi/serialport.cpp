// SerialPort (parameters, listeners, configuration) and SerialPortManager (enumeration and
// hotplug). The POSIX side is SerialPort::Impl in serialport_posix.cpp.
#include "midi/serialport.h"

#include <string>
#include <vector>

#include "base/vxml.h"
#include "midi/serialport_impl.h"
#include "platform/serial_ports.h"
#include "system/debugout.h"

namespace Tr {

using Vesk::VString;

namespace {

// A changed real port is reopened this long after it was closed.
constexpr unsigned ReconfigurePauseMs = 10;

}  // namespace

// ---- SerialPort ---------------------------------------------------------------------------

SerialPort::SerialPort(DeviceManager* manager, const VString& name, unsigned properties)
    : Device(manager, properties | PropInput | PropOutput, name, VString()), m_impl(new Impl(this)) {}

SerialPort::~SerialPort() {
    delete m_impl;
    m_impl = nullptr;
}

SerialPort* SerialPort::cast(Device* device) {
    if (!device || device->isDestroyed() || device->getType() != SerialPortTypeCode)
        return nullptr;
    return dynamic_cast<SerialPort*>(device);
}

const SerialPort* SerialPort::cast(const Device* device) {
    return cast(const_cast<Device*>(device));
}

void SerialPort::addListener(Listener* listener) {
    if (!listener || isAlias())
        return;
    m_listeners.addIfMissing(listener);
}

void SerialPort::removeListener(Listener* listener) {
    // Waits for a delivery that may still be calling it (unless we are inside one).
    if (m_listeners.remove(listener))
        m_listeners.waitForReaders();
}

bool SerialPort::hasListener(Listener* listener) const {
    Vesk::VSnapshotList<Listener*>::Reader listeners(m_listeners);
    return listeners->indexOf(listener) >= 0;
}

// Hot path: every read of the reader thread.
void SerialPort::onData(const unsigned char* data, int length) {
    Vesk::VSnapshotList<Listener*>::Reader listeners(m_listeners);
    for (int i = 0; i < listeners->getCount(); ++i)
        (*listeners)[i]->onSerialData(*this, data, length);
}

int SerialPort::write(const unsigned char* data, int length) {
    SerialPort* real = cast(getRealDevice());
    if (!real)
        return 0;
    return real->m_impl->write(data, length);
}

int SerialPort::write(const VString& text) {
    return write(reinterpret_cast<const unsigned char*>(text.c_str()), text.length());
}

int SerialPort::flush() {
    SerialPort* real = cast(getRealDevice());
    if (!real)
        return 0;
    return real->m_impl->flush();
}

bool SerialPort::isPortOpen() const { return m_impl->isOpen(); }

int SerialPort::openImpl(int& input, int& output) {
    if (!input && !output)
        return 1;
    if (m_impl->isOpen()) {
        if (input)
            m_impl->inputEnabled.store(1);
        if (output)
            m_impl->outputEnabled.store(1);
        return 1;
    }
    return m_impl->open(input, output);
}

int SerialPort::closeImpl(int& input, int& output) {
    if (!input && !output)
        return 1;
    const State state = getState();
    if (!input && (state == Open || state == InputOpen)) {
        m_impl->outputEnabled.store(0);
        return 1;
    }
    if (!output && (state == Open || state == OutputOpen)) {
        m_impl->inputEnabled.store(0);
        return 1;
    }
    return m_impl->close();
}

void SerialPort::readerGaveUp(unsigned generation) {
    DeviceManager::Change change(getManager());
    if (m_impl->getGeneration() != generation)
        return;
    const State state = getState();
    setState((state == Open || state == OutputOpen) ? Pending : PendingInput);
}

void SerialPort::assign(Device* fresh) {
    const Properties copied = PropInput | PropOutput | PropCopiedOnReturn;
    const Properties theirs = fresh->getProperties() & copied;
    setProperty(copied & ~theirs, 0, 0);
    setProperty(theirs, 1, 0);
    const VString name = fresh->getName();
    const VString display = fresh->getDisplayName();
    setNameLocked(name);
    setDisplayName(display.isEmpty() ? name : display);
    fireStateNotification();
}

void SerialPort::setBufferSize(int size) { m_bufferSize.store(size); }

bool SerialPort::setPortParams(int baudRate, int dataBits, Parity parity, StopBits stopBits,
                               int bufferSize, int commit) {
    bool changed;
    {
        DeviceManager::Change change(getManager());
        changed = baudRate != m_baudRate.load() || dataBits != m_dataBits.load() ||
                  parity != m_parity.load() || stopBits != m_stopBits.load() ||
                  bufferSize != m_bufferSize.load();
        if (changed) {
            if (!isAlias()) {
                const State state = getState();
                int in = 1;
                int out = 1;
                closeImpl(in, out);
                if (state == Open || state == InputOpen || state == OutputOpen)
                    setState(Closed);
            }
            m_baudRate.store(baudRate);
            m_dataBits.store(dataBits);
            m_parity.store(parity);
            m_stopBits.store(stopBits);
            m_bufferSize.store(bufferSize);
            if (isAlias())
                setConfigured(1);
        }
        if (commit) {
            if (isAlias())
                commitConfigToAssignedDeviceRecursively();
            else
                commitConfigToAliasesWithThisAsRealDevice();
        }
    }
    if (changed && !isAlias()) {
        Vesk::sleepMillis(ReconfigurePauseMs);
        commitOpenClose();
    }
    return changed;
}

bool SerialPort::hasDefaultParams() const {
    return m_baudRate.load() == DefaultBaudRate && m_dataBits.load() == DefaultDataBits &&
           m_parity.load() == ParityNone && m_stopBits.load() == StopBitsOne &&
           m_bufferSize.load() == DefaultBufferSize;
}

int SerialPort::saveConfig(Vesk::VXmlElement& element) {
    Device* real = getRealDevice();
    if (real && real != this) {
        if (SerialPort* port = cast(real)) {
            port->saveConfig(element);
            return 1;
        }
    }
    if (isAlias() && !isConfigured())
        return 0;
    if (hasDefaultParams())
        return 0;
    element.setAttribute("BaudRate", m_baudRate.load());
    element.setAttribute("DataBits", m_dataBits.load());
    element.setAttribute("Parity", parity2string(getParity()));
    element.setAttribute("StopBits", stopbits2string(getStopBits()));
    if (m_bufferSize.load() != DefaultBufferSize)
        element.setAttribute("BufferSize", m_bufferSize.load());
    return 1;
}

int SerialPort::loadConfig(const Vesk::VXmlElement& element, int commit) {
    if (!element.hasAttribute("BaudRate"))
        return 0;
    setConfigured(1);
    return setPortParams(element.getIntAttribute("BaudRate", DefaultBaudRate),
                         element.getIntAttribute("DataBits", DefaultDataBits),
                         string2parity(element.getStringAttribute("Parity", "")),
                         string2stopbits(element.getStringAttribute("StopBits", "1")),
                         element.getIntAttribute("BufferSize", DefaultBufferSize), commit)
               ? 1
               : 0;
}

int SerialPort::loadConfig(const Device* from, int commit) {
    const SerialPort* port = cast(from);
    if (!port)
        return 0;
    return setPortParams(port->getBaudRate(), port->getDataBits(), port->getParity(),
                         port->getStopBits(), port->getBufferSize(), commit)
               ? 1
               : 0;
}

VString SerialPort::toString() const {
    static const char* const parities[] = {"none", "odd", "even", "mark", "space"};
    const int parity = m_parity.load();
    const int stopBits = m_stopBits.load();
    const char* parityText = parity < 0 ? parities[0] : parity > 3 ? parities[4] : parities[parity];
    const char* stopText = stopBits == 0 ? "1" : stopBits == 1 ? "1.5" : "2";
    return VString::format("Serial Port%s '%s': %dbit/s, %d data bits, %s stop bits, parity %s",
                           isAlias() ? " Alias" : "", getName().c_str(), m_baudRate.load(),
                           m_dataBits.load(), stopText, parityText);
}

VString SerialPort::parity2string(Parity parity) {
    static const char* const texts[] = {"None", "Odd", "Even", "Mark", "Space"};
    if (parity < ParityNone || parity > ParitySpace)
        return VString("None");
    return VString(texts[parity]);
}

SerialPort::Parity SerialPort::string2parity(const VString& text) {
    const VString lower = text.toLower();
    if (lower.equals("odd") || lower.equals("1"))
        return ParityOdd;
    if (lower.equals("even") || lower.equals("2"))
        return ParityEven;
    if (lower.equals("mark") || lower.equals("3"))
        return ParityMark;
    if (lower.equals("space") || lower.equals("4"))
        return ParitySpace;
    return ParityNone;
}

VString SerialPort::stopbits2string(StopBits stopBits) {
    if (stopBits == StopBitsOneAndHalf)
        return VString("1.5");
    if (stopBits == StopBitsTwo)
        return VString("2");
    return VString("1");
}

SerialPort::StopBits SerialPort::string2stopbits(const VString& text) {
    if (text.equals("1.5"))
        return StopBitsOneAndHalf;
    if (text.equals("2"))
        return StopBitsTwo;
    return StopBitsOne;
}

// ---- SerialPortManager --------------------------------------------------------------------------

SerialPortManager::SerialPortManager()
    : DeviceManager(SerialPortTypeCode, VString("Serial Port"), VString("Serial Port")) {
    HotplugWatcher::instance()->addListener(this);
}

SerialPortManager::~SerialPortManager() {
    if (HotplugWatcher::isInstanceAllocated())
        HotplugWatcher::instance()->removeListener(this);
    // Every reader thread ends before the devices go: a reader may still be reporting a
    // failure through this manager.
    for (int i = 0; i < getCount(); ++i) {
        if (SerialPort* port = dynamic_cast<SerialPort*>(getDeviceAt(i)))
            port->m_impl->shutdown();
    }
}

void SerialPortManager::refreshImpl(Vesk::VOwnedList<Device*>& collection) {
    std::vector<std::string> paths;
    if (!qxplatform::serialPortPaths(paths)) {
        Vesk::EH_out(Vesk::EH_ERROR, "IOServiceGetMatchingServices failed");
        enumerationFailed();
        return;
    }
    for (const std::string& path : paths) {
        if (path.empty())
            continue;
        SerialPort* port = new SerialPort(this, VString(path.c_str()), 0);
        port->setInitialState(Device::Closed);
        collection.add(port);
    }
}

Device* SerialPortManager::createDeviceImpl(const VString& name, unsigned properties) {
    return new SerialPort(this, name, properties);
}

DeviceRouter* SerialPortManager::createRouter() const { return nullptr; }

void SerialPortManager::hotplugOccurred(HotplugWatcher::Type type) {
    if (type == HotplugWatcher::TypeSerialPort || type == HotplugWatcher::TypeAll)
        refresh(1);
}

void SerialPortManager::hotplugPolling(HotplugWatcher::Type type) {
    if (type == HotplugWatcher::TypeSerialPort || type == HotplugWatcher::TypeAll)
        refresh(0);
}

HotplugWatcher::Type SerialPortManager::hotplugGetTypes() { return HotplugWatcher::TypeSerialPort; }

DeviceManager* SerialPortManagerFactory::createDeviceManager() { return new SerialPortManager(); }

SerialPortManagerFactory serialPortManagerFactory;

namespace {

struct SerialPortRegistration {
    SerialPortRegistration() { DeviceTypes::addFactory(&serialPortManagerFactory); }
} serialPortRegistration;

}  // namespace

}  // namespace Tr
