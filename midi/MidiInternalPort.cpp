#include "midi/MidiInternalPort.h"

#include <cstring>
#include <mutex>

#include "midi/MidiManager.h"
#include "system/singleton.h"
#include "system/vsnapshot.h"

using Vesk::VLockHolder;
using Vesk::VString;

namespace Tr {

namespace {

Vesk::SingletonSlot<MidiInternalPortFactory> g_factorySlot("MidiInternalPortFactory");

std::atomic<int> g_internalPortSerial{0};

// Every internal input descriptor in existence, clones included (g_internalInputPorts). A short
// lock guards the list; nothing is called out while it is held.
struct InputPortRegistry {
    std::mutex mutex;
    Vesk::VList<MidiInternalInPortDescriptor*> list;
};

InputPortRegistry& g_internalInputPorts()
{
    // Made on first use and never freed: descriptors in static objects may outlive any order
    // of static destruction.
    static InputPortRegistry* registry = new InputPortRegistry();
    return *registry;
}

// sendMessage loads an input and parses on the caller's thread; an input being destroyed
// waits until every sendMessage that could have loaded it has left.
Vesk::VSnapshotReaders g_sendReaders;
std::mutex g_sendAdvanceMutex;
thread_local int t_sendDepth = 0;

struct SendUse {
    int slot;
    SendUse() : slot(g_sendReaders.enter()) { ++t_sendDepth; }
    ~SendUse()
    {
        --t_sendDepth;
        g_sendReaders.leave(slot);
    }
};

void waitForSenders()
{
    // Inside a sendMessage on this thread (a listener closing the port) waiting would wait
    // for itself; the call that is inside holds its own reference to the input's memory only
    // until it returns, and the device is then closed, so nothing more is parsed.
    if (t_sendDepth > 0)
        return;
    unsigned target;
    {
        std::lock_guard<std::mutex> hold(g_sendAdvanceMutex);
        target = g_sendReaders.getEpoch() + 2;
    }
    for (int round = 0;; ++round) {
        {
            std::lock_guard<std::mutex> hold(g_sendAdvanceMutex);
            while (static_cast<int>(target - g_sendReaders.getEpoch()) > 0 &&
                   g_sendReaders.tryAdvance()) {
            }
            if (static_cast<int>(target - g_sendReaders.getEpoch()) <= 0)
                return;
        }
        Vesk::sleepMillis(round < 8 ? 0 : 1);
    }
}

int nextSerial()
{
    return ++g_internalPortSerial;
}

// The same registered port: same direction and device id (ids are unique in the process).
bool samePort(const MidiDeviceDescriptor& a, const MidiDeviceDescriptor& b)
{
    return a.isInput() == b.isInput() && a.getDeviceId() == b.getDeviceId();
}

class MidiInternalPort_MMInit : public MidiManagerInitializer {
public:
    void onMidiManagerInited() override
    {
        MidiManager::instance()->AddFactory(MidiInternalPortFactory::instance(), 0);
    }
};

} // namespace

void RegisterMidiInternalPortInitializer()
{
    static const bool registered = [] {
        MidiManager::AddInitializer(new MidiInternalPort_MMInit());
        return true;
    }();
    (void)registered;
}

namespace {

struct MidiInternalPortLoad {
    MidiInternalPortLoad()
    {
        g_internalInputPorts();
        RegisterMidiInternalPortInitializer();
    }
} g_internalPortLoad;

void setInputRefuse(MidiDeviceBase* device, int on)
{
    if (auto* input = dynamic_cast<MidiInternalInput*>(device))
        input->setRefuseOpening(on);
}
void setInputFailing(MidiDeviceBase* device, int on)
{
    if (auto* input = dynamic_cast<MidiInternalInput*>(device))
        input->setFailingModeForTesting(on);
}
void setOutputRefuse(MidiDeviceBase* device, int on)
{
    if (auto* output = dynamic_cast<MidiInternalOutput*>(device))
        output->setRefuseOpening(on);
}
void setOutputFailing(MidiDeviceBase* device, int on)
{
    if (auto* output = dynamic_cast<MidiInternalOutput*>(device))
        output->setFailing(on);
}

void applyToManagerPorts(const MidiDeviceDescriptor& port, void (*apply)(MidiDeviceBase*, int),
                         int on)
{
    if (MidiManager::IsInstanceAllocated())
        MidiManager::instance()->applyToMatchingDevices(port.isInput(), port, apply, on);
}

} // namespace

MidiInternalPortListener::~MidiInternalPortListener() = default;

// ---- Output descriptor ----

MidiInternalOutPortDescriptor::MidiInternalOutPortDescriptor()
{
    set(nullptr, VString());
}

MidiInternalOutPortDescriptor::MidiInternalOutPortDescriptor(MidiInternalPortListener* listener,
                                                             const VString& name,
                                                             const VString& manufacturer,
                                                             const VString& interfaceId)
{
    set(listener, name, manufacturer, interfaceId);
}

void MidiInternalOutPortDescriptor::set(MidiInternalPortListener* listener, const VString& name,
                                        const VString& manufacturer, const VString& interfaceId)
{
    int id = getDeviceId();
    if (id <= 0)
        id = nextSerial();
    AssignFrom(MidiDeviceDescriptor(MidiInternalPortFactory::instance(), 0, id, name,
                                    VString::format("%08X", id), interfaceId, VString(),
                                    manufacturer));
    m_listener = listener;
}

MidiDeviceDescriptor* MidiInternalOutPortDescriptor::Clone() const
{
    return new MidiInternalOutPortDescriptor(*this);
}

void MidiInternalOutPortDescriptor::disallowOpeningForTesting(int on)
{
    applyToManagerPorts(*this, setOutputRefuse, on);
}

void MidiInternalOutPortDescriptor::setFailingForTesting(int on)
{
    applyToManagerPorts(*this, setOutputFailing, on);
}

// ---- Input descriptor ----

MidiInternalInPortDescriptor::MidiInternalInPortDescriptor()
{
    set(VString());
    std::lock_guard<std::mutex> hold(g_internalInputPorts().mutex);
    g_internalInputPorts().list.add(this);
}

MidiInternalInPortDescriptor::MidiInternalInPortDescriptor(const VString& name,
                                                           const VString& manufacturer,
                                                           const VString& interfaceId)
{
    set(name, manufacturer, interfaceId);
    std::lock_guard<std::mutex> hold(g_internalInputPorts().mutex);
    g_internalInputPorts().list.add(this);
}

MidiInternalInPortDescriptor::MidiInternalInPortDescriptor(const MidiInternalInPortDescriptor& other)
    : MidiDeviceDescriptor(other), m_input(other.m_input.load())
{
    std::lock_guard<std::mutex> hold(g_internalInputPorts().mutex);
    g_internalInputPorts().list.add(this);
}

MidiInternalInPortDescriptor::~MidiInternalInPortDescriptor()
{
    std::lock_guard<std::mutex> hold(g_internalInputPorts().mutex);
    g_internalInputPorts().list.remove(this);
}

void MidiInternalInPortDescriptor::set(const VString& name, const VString& manufacturer,
                                       const VString& interfaceId)
{
    int id = getDeviceId();
    if (id <= 0)
        id = nextSerial();
    AssignFrom(MidiDeviceDescriptor(MidiInternalPortFactory::instance(), 1, id, name,
                                    VString::format("%08X", id), interfaceId, VString(),
                                    manufacturer));
}

MidiDeviceDescriptor* MidiInternalInPortDescriptor::Clone() const
{
    return new MidiInternalInPortDescriptor(*this);
}

int MidiInternalInPortDescriptor::sendMessage(const MIDIMessage& message)
{
    SendUse use;
    MidiInternalInput* input = m_input.load();
    if (!input)
        return 0;
    return input->parseAndDispatch(message) >= 0 ? 1 : 0;
}

MidiInputBase* MidiInternalInPortDescriptor::getMidiInputBase() const
{
    return m_input.load();
}

void MidiInternalInPortDescriptor::disallowOpeningForTesting(int on)
{
    applyToManagerPorts(*this, setInputRefuse, on);
}

void MidiInternalInPortDescriptor::setFailingForTesting(int on)
{
    applyToManagerPorts(*this, setInputFailing, on);
}

// ---- Factory ----

MidiInternalPortFactory* MidiInternalPortFactory::instance()
{
    return g_factorySlot.instance([] { return new MidiInternalPortFactory(); });
}

int MidiInternalPortFactory::IsInstanceAllocated()
{
    return g_factorySlot.get() != nullptr;
}

MidiInternalPortFactory::MidiInternalPortFactory() : m_type(DefaultType), m_name("Internal")
{
    if (!g_factorySlot.get())
        g_factorySlot.attach(this);
}

MidiInternalPortFactory::MidiInternalPortFactory(unsigned int type, const VString& name, int add)
    : m_type(type), m_name(name)
{
    if (add)
        MidiManager::instance()->AddFactory(this, 1);
}

MidiInternalPortFactory::~MidiInternalPortFactory()
{
    g_factorySlot.detach(this);
    if (MidiManager::IsInstanceAllocated())
        MidiManager::instance()->RemoveFactory(this, 0);
    {
        std::lock_guard<std::mutex> hold(g_internalInputPorts().mutex);
        const auto& list = g_internalInputPorts().list;
        for (int i = 0; i < list.getCount(); ++i) {
            MidiInternalInput* input = list[i]->m_input.load();
            if (!input)
                continue;
            MidiDeviceBase::DescriptorUse own(*input);
            if (own && own->getFactory() == this)
                list[i]->m_input.store(nullptr);
        }
    }
    VLockHolder hold(getFactoryLock());
    m_outPorts.clear();
    m_inPorts.clear();
}

void MidiInternalPortFactory::changed(int refresh)
{
    resetLastCacheAccess();
    change();
    if (refresh && MidiManager::IsInstanceAllocated())
        MidiManager::instance()->RefreshDevList(0, 1);
}

int MidiInternalPortFactory::registerOutPort(MidiInternalOutPortDescriptor& port, int refresh)
{
    int index;
    {
        VLockHolder hold(getFactoryLock());
        index = IndexOf(port);
        if (index >= 0)
            return index;
        auto* copy = static_cast<MidiInternalOutPortDescriptor*>(port.Clone());
        copy->setFactory(this);
        m_outPorts.add(copy);
        index = m_outPorts.getCount() - 1;
    }
    changed(refresh);
    return index;
}

int MidiInternalPortFactory::registerInPort(MidiInternalInPortDescriptor& port, int refresh)
{
    int index;
    {
        VLockHolder hold(getFactoryLock());
        index = IndexOf(port);
        if (index >= 0)
            return index;
        auto* copy = static_cast<MidiInternalInPortDescriptor*>(port.Clone());
        copy->setFactory(this);
        m_inPorts.add(copy);
        index = m_inPorts.getCount() - 1;
    }
    changed(refresh);
    return index;
}

void MidiInternalPortFactory::unregisterPort(MidiDeviceDescriptor& port, int refresh)
{
    {
        VLockHolder hold(getFactoryLock());
        const int index = IndexOf(port);
        if (index < 0)
            return;
        if (port.isInput())
            m_inPorts.remove(index, 1);
        else
            m_outPorts.remove(index, 1);
    }
    changed(refresh);
}

int MidiInternalPortFactory::isPortRegistered(const MidiDeviceDescriptor& port)
{
    return IndexOf(port) >= 0;
}

int MidiInternalPortFactory::IndexOf(const MidiDeviceDescriptor& port)
{
    VLockHolder hold(getFactoryLock());
    if (port.isInput()) {
        for (int i = 0; i < m_inPorts.getCount(); ++i)
            if (samePort(*m_inPorts[i], port))
                return i;
    } else {
        for (int i = 0; i < m_outPorts.getCount(); ++i)
            if (samePort(*m_outPorts[i], port))
                return i;
    }
    return -1;
}

void MidiInternalPortFactory::recreateCache(int direction, Vesk::VList<MidiDeviceDescriptor*>& list)
{
    VLockHolder hold(getFactoryLock());
    for (int i = 0; i < list.getCount(); ++i)
        delete list[i];
    list.clear();
    if (direction) {
        for (int i = 0; i < m_inPorts.getCount(); ++i)
            list.add(m_inPorts[i]->Clone());
    } else {
        for (int i = 0; i < m_outPorts.getCount(); ++i)
            list.add(m_outPorts[i]->Clone());
    }
}

int MidiInternalPortFactory::GetNumDevs(int direction)
{
    VLockHolder hold(getFactoryLock());
    return direction ? m_inPorts.getCount() : m_outPorts.getCount();
}

VString MidiInternalPortFactory::GetTypeName(int direction) const
{
    return m_name + (direction ? " Input" : " Output");
}

MidiDeviceBase* MidiInternalPortFactory::CreateDevice(MidiDeviceDescriptor* descriptor)
{
    if (!descriptor)
        return nullptr;
    if (descriptor->isInput())
        return new MidiInternalInput(descriptor->Clone());
    return new MidiInternalOutput(descriptor->Clone());
}

// ---- Input device ----

MidiInternalInput::MidiInternalInput(MidiDeviceDescriptor* descriptor) : MidiInputBase(descriptor)
{
}

MidiInternalInput::~MidiInternalInput()
{
    Close();
    // Close disconnected every descriptor, but a sendMessage may have loaded this input just
    // before: it must leave before the memory goes.
    {
        std::lock_guard<std::mutex> hold(g_internalInputPorts().mutex);
        const auto& list = g_internalInputPorts().list;
        for (int i = 0; i < list.getCount(); ++i) {
            MidiInternalInput* self = this;
            list[i]->m_input.compare_exchange_strong(self, nullptr);
        }
    }
    waitForSenders();
}

void MidiInternalInput::setFailingModeForTesting(int on)
{
    if (on) {
        DataListener* listener = getDataListener();
        if (listener) {
            m_parked.store(listener);
            setDataListener(nullptr);
        }
    } else if (DataListener* parked = m_parked.exchange(nullptr)) {
        setDataListener(parked);
    }
}

int MidiInternalInput::OpenImpl(Vesk::VStringList*)
{
    if (m_refuseOpening.load())
        return 0;
    DescriptorUse own(*this);
    if (!own)
        return 0;
    int matched = 0;
    {
        std::lock_guard<std::mutex> hold(g_internalInputPorts().mutex);
        const auto& list = g_internalInputPorts().list;
        for (int i = 0; i < list.getCount(); ++i) {
            // Same port: the duplicate index a factory numbering gives equal names is not
            // part of the identity here, so equal names do not keep a port from opening.
            if (list[i]->getFactory() == own->getFactory() && samePort(*list[i], *own)) {
                list[i]->m_input.store(this);
                matched = 1;
            }
        }
    }
    if (matched)
        setHandle(this);
    return matched;
}

int MidiInternalInput::CloseImpl(void*)
{
    std::lock_guard<std::mutex> hold(g_internalInputPorts().mutex);
    const auto& list = g_internalInputPorts().list;
    for (int i = 0; i < list.getCount(); ++i) {
        MidiInternalInput* self = this;
        list[i]->m_input.compare_exchange_strong(self, nullptr);
    }
    return 1;
}

// ---- Output device ----

MidiInternalOutput::MidiInternalOutput(MidiDeviceDescriptor* descriptor)
    : MidiOutputBase(descriptor)
{
}

MidiInternalOutput::~MidiInternalOutput()
{
    Close();
    delete[] m_pending;
    delete[] m_work;
}

int MidiInternalOutput::OpenImpl(Vesk::VStringList*)
{
    if (m_refuseOpening.load())
        return 0;
    setHandle(this);
    return 1;
}

int MidiInternalOutput::CloseImpl(void*)
{
    VLockHolder hold(m_pendingLock);
    m_pendingLength = 0;
    m_pendingBytes.store(0);
    return 1;
}

// Hot path: one message from the manager's output step.
int MidiInternalOutput::send(const MIDIMessage& message)
{
    if (m_failing.load() || !isOpen() || !message.data || message.length <= 0)
        return 0;
    // Held until the listener returns: a refresh may give the device a new descriptor
    // meanwhile, and the listener is handed this one.
    DescriptorUse descriptor(*this);
    auto* port = dynamic_cast<MidiInternalOutPortDescriptor*>(descriptor.get());
    if (!port || !port->getListener())
        return 0;
    if (m_depth.fetch_add(1) > 0) {
        // Another send is inside (the listener's reaction, or another thread): queue.
        queue(message);
    } else {
        sendPendingMessages();
        port->getListener()->onInternalPortMessage(*port, message);
        sendPendingMessages();
    }
    // A send that queued while the deliverer was leaving would wait for the next send: who
    // brings the depth back to 0 delivers what is left, unless another call took over.
    int previous = m_depth.fetch_sub(1);
    while (previous == 1 && m_pendingBytes.load() > 0) {
        bool delivered = false;
        if (m_depth.fetch_add(1) == 0) {
            sendPendingMessages();
            delivered = true;
        }
        previous = m_depth.fetch_sub(1);
        // What is still queued after a full delivery (pass limit) waits for the next send.
        if (delivered)
            break;
    }
    return 1;
}

void MidiInternalOutput::queue(const MIDIMessage& message)
{
    VLockHolder hold(m_pendingLock);
    if (m_pendingLength + message.length > m_pendingCapacity) {
        const int grow = message.length > PendingGrowth ? message.length : PendingGrowth;
        const int capacity = m_pendingLength + grow;
        auto* block = new (std::nothrow) unsigned char[capacity];
        if (!block)
            return;  // dropped: no memory for the queue
        if (m_pendingLength)
            std::memcpy(block, m_pending, m_pendingLength);
        delete[] m_pending;
        m_pending = block;
        m_pendingCapacity = capacity;
    }
    std::memcpy(m_pending + m_pendingLength, message.data, message.length);
    m_pendingLength += message.length;
    m_pendingBytes.store(m_pendingLength);
}

bool MidiInternalOutput::handOn(const unsigned char* bytes, int count)
{
    if (!isOpen())
        return false;
    DescriptorUse descriptor(*this);
    auto* port = dynamic_cast<MidiInternalOutPortDescriptor*>(descriptor.get());
    if (!port || !port->getListener())
        return false;
    MIDIMessage message(bytes, count);
    port->getListener()->onInternalPortMessage(*port, message);
    return isOpen();
}

// Runs only in the delivering call (depth taken from 0), so the work buffer is its own.
void MidiInternalOutput::sendPendingMessages()
{
    for (int pass = 0; pass < MaxPendingPasses; ++pass) {
        if (m_pendingBytes.load() == 0 || !isOpen())
            return;
        int length;
        {
            VLockHolder hold(m_pendingLock);
            length = m_pendingLength;
            // The work buffer holds the pending bytes, then (behind them) the collected message.
            if (2 * length > m_workCapacity) {
                auto* block = new (std::nothrow) unsigned char[2 * length + 65];
                if (!block)
                    return;
                delete[] m_work;
                m_work = block;
                m_workCapacity = 2 * length + 65;
            }
            std::memcpy(m_work, m_pending, length);
            m_pendingLength = 0;
            m_pendingBytes.store(0);
        }
        // No running status and no message lengths: a message is a status byte and the data
        // bytes after it; real-time bytes go on alone at once; F7 ends a message.
        unsigned char* collected = m_work + length;
        int count = 0;
        for (int i = 0; i < length; ++i) {
            const unsigned char b = m_work[i];
            if (b < 0x80) {
                collected[count++] = b;
            } else if (b >= 0xF8) {
                if (!handOn(&m_work[i], 1))
                    return;
            } else if (b == 0xF7) {
                collected[count++] = b;
                if (!handOn(collected, count))
                    return;
                count = 0;
            } else {
                if (count > 0 && !handOn(collected, count))
                    return;
                count = 0;
                collected[count++] = b;
            }
        }
        if (count > 0 && !handOn(collected, count))
            return;
    }
}

} // namespace Tr
