// The MIDI port action ("MIPo") and its tracker: text form, display texts, matching of port
// events, the port changes of the outgoing action, and the port notifications of the MIDI
// manager turned into incoming events.
#include "actions/qxa_midi_port.h"

#include "engine/TrEngine.h"
#include "midi/MidiAliasManager.h"
#include "model/TrVariables.h"

using Vesk::VString;

namespace Tr {

const VString S_WrongMIDIPortAction("corrupt MIDI port action");
const VString S_MIDIPortAssignEmpty("port to be assigned is empty");

namespace {

const char MidiPortMagic[] = "MIPo";

// "INPUT" for an input alias, "OUTPUT" for any other.
const char* portWordOf(MIDIAlias* alias)
{
    return alias && alias->getType() == aliasTypeMidiIn ? "INPUT" : "OUTPUT";
}

}  // namespace

// ---- Tracker ----

QXA_MIDIPortTracker _globalQXA_MIDIPortTracker;

QXA_MIDIPortTracker::QXA_MIDIPortTracker() = default;

QXA_MIDIPortTracker::~QXA_MIDIPortTracker()
{
    shutDownTracker();
    unregisterListeners();
}

void QXA_MIDIPortTracker::onChange()
{
    if (!isEmptyLocked())
        registerListeners();
    else
        unregisterListeners();
}

void QXA_MIDIPortTracker::registerListeners()
{
    if (!m_midiRegistered.load() && MidiManager::IsInstanceAllocated()) {
        MidiManager* manager = MidiManager::instance();
        manager->AddDeviceControlListener(this);
        manager->addDiscoveryListener(this);
        m_midiRegistered.store(1);
    }
    if (!m_masterRegistered.load() && isQXMasterAllocated()) {
        TQXMaster::AddListener(this);
        m_masterRegistered.store(1);
    }
}

void QXA_MIDIPortTracker::unregisterListeners()
{
    if (m_midiRegistered.exchange(0) && MidiManager::IsInstanceAllocated()) {
        // Both removals wait for a notification in progress on another thread.
        MidiManager* manager = MidiManager::instance();
        manager->RemoveDeviceControlListener(this);
        manager->removeDiscoveryListener(this);
    }
    // The master's list is process-wide and outlives every master: leaving it is always safe.
    if (m_masterRegistered.exchange(0))
        TQXMaster::RemoveListener(this);
}

void QXA_MIDIPortTracker::postEvent(int event, int index, int isIn)
{
    TIncomingActionParams params;
    ClearIncomingActionParams(params);
    params.key.invalidate();
    params.type = ttMidiPort;
    params.context = 1;
    params.value1 = ((isIn ? aliasTypeMidiIn : aliasTypeMidiOut) << 16) | event;
    params.value2 = index;
    queueIntoMasterEngine(params);
}

void QXA_MIDIPortTracker::onAfterOpenMidiDevice(int index, int isIn)
{
    postEvent(QXA_MIDIPort::Open, index, isIn);
}

void QXA_MIDIPortTracker::onAfterCloseMidiDevice(int index, int isIn)
{
    postEvent(QXA_MIDIPort::Close, index, isIn);
}

void QXA_MIDIPortTracker::onMidiDeviceStateChange(int index, int isIn)
{
    if (!MidiManager::IsInstanceAllocated())
        return;
    MidiManagerDev* record = MidiManager::instance()->GetDevDescriptor(index, isIn);
    if (record && record->Exists() && record->IsPending() && !record->IsOpen())
        postEvent(QXA_MIDIPort::OpenError, index, isIn);
}

void QXA_MIDIPortTracker::onMIDIPortDiscovered(MidiManager*, int index, int isIn)
{
    postEvent(QXA_MIDIPort::PlugIn, index, isIn);
}

void QXA_MIDIPortTracker::onMIDIPortVanished(MidiManager*, int index, int isIn)
{
    postEvent(QXA_MIDIPort::Unplug, index, isIn);
}

void QXA_MIDIPortTracker::QXMaster_projectStarted(const VString&)
{
    if (!MidiManager::IsInstanceAllocated())
        return;
    MidiManager* manager = MidiManager::instance();
    for (int isIn = 0; isIn <= 1; ++isIn) {
        const int count = manager->GetDevCount(isIn);
        for (int index = 0; index < count; ++index) {
            MidiManagerDev* record = manager->GetDevDescriptor(index, isIn);
            if (record && record->Exists())
                postEvent(QXA_MIDIPort::PlugIn, index, isIn);
        }
    }
}

// ---- Action ----

QXA_MIDIPort::QXA_MIDIPort(int incoming) : TTransAction(incoming)
{
    if (incoming)
        _globalQXA_MIDIPortTracker.addAction(this);
}

QXA_MIDIPort::QXA_MIDIPort(TypeIn kind, MIDIAlias* port) : TTransAction(1), m_kind(kind), m_port(port)
{
    _globalQXA_MIDIPortTracker.addAction(this);
}

QXA_MIDIPort::QXA_MIDIPort(TypeOut kind, MIDIAlias* port, const VString& target)
    : TTransAction(0), m_kind(kind), m_port(port), m_target(target)
{
}

QXA_MIDIPort::~QXA_MIDIPort()
{
    if (isIncoming())
        _globalQXA_MIDIPortTracker.removeAction(this);
}

TTransAction* QXA_MIDIPort::CreateProc(int incoming)
{
    return new QXA_MIDIPort(incoming);
}

void QXA_MIDIPort::setIncoming(TypeIn kind, MIDIAlias* port)
{
    if (!isIncoming())
        return;
    m_kind = kind;
    m_port = port;
}

void QXA_MIDIPort::setOutgoing(TypeOut kind, MIDIAlias* port, const VString& target)
{
    if (isIncoming())
        return;
    m_kind = kind;
    m_port = port;
    m_target = target;
}

VString QXA_MIDIPort::inType2string(int kind)
{
    static const char* const words[] = {"plug in", "unplug", "open", "close", "open error"};
    return kind >= 0 && kind < 5 ? VString(words[kind]) : VString();
}

VString QXA_MIDIPort::getPortName(MIDIAlias* alias, const VString& fallback)
{
    return alias ? alias->getName() : fallback;
}

void QXA_MIDIPort::assignImpl(TTransAction& other)
{
    auto* source = dynamic_cast<QXA_MIDIPort*>(&other);
    if (!source)
        return;
    m_kind = source->m_kind;
    m_port = source->m_port;
    m_target = source->m_target;
}

TTransAction* QXA_MIDIPort::cloneImpl()
{
    if (isIncoming())
        return new QXA_MIDIPort(static_cast<TypeIn>(m_kind), m_port);
    return new QXA_MIDIPort(static_cast<TypeOut>(m_kind), m_port, m_target);
}

VString QXA_MIDIPort::getDisplayTextImpl()
{
    const char* word = m_port ? portWordOf(m_port) : "port";
    const VString name = getPortName(m_port, "(none)");
    if (isIncoming()) {
        static const char* const formats[] = {"Plugged in MIDI %s \"%s\"", "Unplugged MIDI %s \"%s\"",
                                              "Opened MIDI %s \"%s\"", "Closed MIDI %s \"%s\"",
                                              "Open Error: MIDI %s \"%s\""};
        if (m_kind < 0 || m_kind > 4)
            return VString();
        return VString::format(formats[m_kind], word, name.c_str());
    }
    switch (m_kind) {
    case Assign: {
        const VString target = m_target.isEmpty() ? VString("(none)") : m_target;
        return VString::format("Assign MIDI %s alias \"%s\" to \"%s\"", word, name.c_str(), target.c_str());
    }
    case Unassign:
        return VString::format("Unassign MIDI %s alias \"%s\"", word, name.c_str());
    case Restart:
        return VString::format("Restart MIDI %s \"%s\"", word, name.c_str());
    default:
        return VString();
    }
}

VString QXA_MIDIPort::exportToStringImpl()
{
    VString text(MidiPortMagic);
    text += VString::toHex(static_cast<unsigned int>(m_kind & 0xFF), 2);
    text += (m_port && m_port->getType() != aliasTypeMidiIn) ? "o" : "i";
    text += EncodeString(getPortName(m_port, VString()));
    if (!isIncoming() && m_kind == Assign)
        text += EncodeString(m_target);
    return text;
}

int QXA_MIDIPort::importFromStringImpl(const VString& text, TranslatorLoadParams& params)
{
    m_port = nullptr;
    m_target = VString();
    unsigned int kind = 0;
    const int limit = isIncoming() ? 5 : 3;
    const char direction = text.length() > 6 ? text.charAt(6) : 0;
    if (text.length() <= 8 || !text.startsWith(MidiPortMagic) || !text.parseHex(kind, 4, 2, true) ||
        static_cast<int>(kind) >= limit || (direction != 'i' && direction != 'o')) {
        params.error(S_WrongMIDIPortAction);
        return 0;
    }
    m_kind = static_cast<int>(kind);
    VString name;
    int pos = 7 + DecodeString(text, 8, name);
    if (name.isNotEmpty())
        m_port = MIDIAliasManager::instance()->getAliasByName(
            name, direction == 'i' ? aliasTypeMidiIn : aliasTypeMidiOut, 1);
    if (!isIncoming() && m_kind == Assign) {
        if (name.isEmpty())
            params.error(S_MIDIPortAssignEmpty);
        pos += DecodeString(text, pos + 1, m_target);
    }
    return pos;
}

int QXA_MIDIPort::matches(TIncomingActionParams& params)
{
    if (!m_port)
        return 0;
    const int direction = (params.value1 >> 16) & 0xFFFF;
    const int event = params.value1 & 0xFFFF;
    if (direction != m_port->getType() || event != m_kind)
        return 0;
    const int index = m_port->getMidiManagerDevIndex();
    if (index < 0 || params.value2 != index)
        return 0;
    TGlobalTranslateParams* globals = params.globalParams;
    if (globals && globals->logIncoming.load(std::memory_order_relaxed))
        globals->LogIn(getDisplayText(), params, 0);
    return 1;
}

int QXA_MIDIPort::execute(_TOutgoingActionParams& params)
{
    TGlobalTranslateParams* globals = params.globalParams;
    auto fail = [&](const VString& text) {
        if (globals)
            globals->LogOut(text, ttMidiPort, params, 1);
        return 0;
    };
    if (!m_port)
        return fail("ERROR: no MIDI port set.");
    const char* word = portWordOf(m_port);
    const VString name = m_port->getName();
    int result = 0;
    switch (m_kind) {
    case Restart:
        if (!MidiManager::instance()->restartPort(m_port))
            return fail(VString::format("ERROR: cannot restart MIDI %s '%s'.", word, name.c_str()));
        result = 1;
        break;
    case Unassign:
        result = MIDIAliasManager::instance()->setAliasDevice(m_port, VString());
        break;
    case Assign: {
        if (m_target.isEmpty())
            return fail(VString::format("ERROR: cannot assign MIDI %s '%s', no target port specified.", word,
                                        name.c_str()));
        // An alias that carries the name of the port it is bound to is that port's own alias:
        // rebinding it would make the port's name stand for another port.
        const int index = m_port->getMidiManagerDevIndex();
        MidiManagerDev* record =
            index >= 0 ? MidiManager::instance()->GetDevDescriptor(index, m_port->getType() == aliasTypeMidiIn)
                       : nullptr;
        const VString portName = record ? record->GetName() : VString();
        if (portName.isNotEmpty() && name.equalsIgnoreCase(portName) && !m_target.equals(portName))
            return fail(VString::format("ERROR: cannot override MIDI %s '%s' because it is a MIDI device.", word,
                                        name.c_str()));
        result = MIDIAliasManager::instance()->setAliasDevice(m_port, m_target);
        break;
    }
    default:
        return 0;
    }
    if (result && globals && globals->logOutgoing.load(std::memory_order_relaxed))
        globals->LogOut(getDisplayText(), ttMidiPort, params, 0);
    return result;
}

// ---- Registration ----

void RegisterMidiPortActionKind()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    RegisterTransAction(_tagTTransActionDescriptor{static_cast<int>(sizeof(_tagTTransActionDescriptor)),
                                                   MidiPortMagic, &QXA_MIDIPort::CreateProc, ttMidiPort, 3});
}

namespace {
struct MidiPortAction_Initializer {
    MidiPortAction_Initializer() { RegisterMidiPortActionKind(); }
} midiPortActionInitializer;
}  // namespace

}  // namespace Tr
