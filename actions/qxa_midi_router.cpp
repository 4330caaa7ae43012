// The MIDI router action ("MRte"): text form, display texts and the route changes.
#include "actions/qxa_midi_router.h"

#include "midi/MidiAliasManager.h"
#include "midi/MidiRouter.h"
#include "model/TrParams.h"
#include "model/TrVariables.h"

using Vesk::VString;

namespace Tr {

const VString S_WrongMIDIRouterAction("corrupt MIDI Router action");

namespace {

const char MidiRouterMagic[] = "MRte";

// "o" for an alias that exists and is not an input alias, else "i".
const char* routerDirectionOf(MIDIAlias* alias)
{
    return alias && alias->getType() != aliasTypeMidiIn ? "o" : "i";
}

VString routerAliasName(MIDIAlias* alias)
{
    return alias ? alias->getName() : VString();
}

}  // namespace

QXA_MIDIRouter::QXA_MIDIRouter(int incoming) : TTransAction(incoming) {}

QXA_MIDIRouter::QXA_MIDIRouter(TypeOut operation, MIDIAlias* source, MIDIAlias* target)
    : TTransAction(0), m_operation(operation), m_source(source), m_target(target)
{
}

QXA_MIDIRouter::~QXA_MIDIRouter() = default;

TTransAction* QXA_MIDIRouter::CreateProc(int incoming)
{
    return new QXA_MIDIRouter(incoming);
}

void QXA_MIDIRouter::setOutgoing(TypeOut operation, MIDIAlias* source, MIDIAlias* target)
{
    if (isIncoming())
        return;
    m_operation = operation;
    m_source = source;
    m_target = target;
}

VString QXA_MIDIRouter::getPortName(MIDIAlias* alias, const VString& fallback)
{
    if (!alias)
        return fallback;
    return (alias->getType() == aliasTypeMidiIn ? "IN " : "OUT ") + alias->getName();
}

void QXA_MIDIRouter::assignImpl(TTransAction& other)
{
    auto* source = dynamic_cast<QXA_MIDIRouter*>(&other);
    if (!source)
        return;
    m_operation = source->m_operation;
    m_source = source->m_source;
    m_target = source->m_target;
}

TTransAction* QXA_MIDIRouter::cloneImpl()
{
    return new QXA_MIDIRouter(static_cast<TypeOut>(m_operation), m_source, m_target);
}

VString QXA_MIDIRouter::getDisplayTextImpl()
{
    static const char* const formats[] = {"Add MIDI Route: %s --> %s", "Remove MIDI Route: %s --> %s",
                                          "Enable MIDI Route: %s --> %s", "Disable MIDI Route: %s --> %s"};
    if (m_operation < 0 || m_operation > 3)
        return VString();
    return VString::format(formats[m_operation], getPortName(m_source, "(none)").c_str(),
                           getPortName(m_target, "(none)").c_str());
}

VString QXA_MIDIRouter::exportToStringImpl()
{
    if (isIncoming())
        return VString();
    VString text(MidiRouterMagic);
    text += VString::toHex(static_cast<unsigned int>(m_operation & 0xFF), 2);
    text += routerDirectionOf(m_source);
    text += EncodeString(routerAliasName(m_source));
    text += routerDirectionOf(m_target);
    text += EncodeString(routerAliasName(m_target));
    return text;
}

int QXA_MIDIRouter::importFromStringImpl(const VString& text, TranslatorLoadParams& params)
{
    if (isIncoming())
        return 0;
    m_source = nullptr;
    m_target = nullptr;
    unsigned int operation = 0;
    if (text.length() <= 8 || !text.startsWith(MidiRouterMagic) || !text.parseHex(operation, 4, 2, true) ||
        operation > 3) {
        params.error(S_WrongMIDIRouterAction);
        return 0;
    }
    m_operation = static_cast<int>(operation);
    // One alias: its direction character, then (with a direction) its encoded name from the
    // 0-based position pos; the position after what was read.
    auto readAlias = [&](int pos, MIDIAlias*& out, bool& hadDirection) {
        const char direction = pos < text.length() ? text.charAt(pos) : 0;
        hadDirection = direction == 'i' || direction == 'o';
        if (!hadDirection)
            return pos + 1;
        VString name;
        pos += 1 + DecodeString(text, pos + 2, name);
        if (name.isNotEmpty())
            out = MIDIAliasManager::instance()->getAliasByName(
                name, direction == 'i' ? aliasTypeMidiIn : aliasTypeMidiOut, 1);
        return pos;
    };
    bool sourceDirection = false;
    bool targetDirection = false;
    // Without a source direction the target's direction follows at once, at position 7.
    const int pos = readAlias(6, m_source, sourceDirection);
    return readAlias(pos, m_target, targetDirection);
}

int QXA_MIDIRouter::execute(_TOutgoingActionParams& params)
{
    TGlobalTranslateParams* globals = params.globalParams;
    if (!m_source || !m_target) {
        if (globals)
            globals->LogOut("ERROR: no MIDI ports set.", ttMidiRouter, params, 1);
        return 0;
    }
    MIDIRouter* router = MIDIRouter::instance();
    const int index = router->indexOf(m_source, m_target);
    const char* suffix = "";
    switch (m_operation) {
    case AddRoute:
        if (index < 0) {
            if (router->addRoute(m_source, m_target) < 0)
                return 0;
        } else {
            suffix = " (route already existed)";
        }
        break;
    case RemoveRoute:
        if (index < 0)
            suffix = " (route did not exist)";
        else if (!router->removeRoute(index, 0))
            return 0;
        break;
    case EnableRoute:
    case DisableRoute: {
        std::shared_ptr<MIDIRoute> route = index >= 0 ? router->getRoute(index) : nullptr;
        if (!route) {
            if (globals)
                globals->LogOut(VString::format("ERROR: %s: route does not exist", getDisplayText().c_str()),
                                ttMidiRouter, params, 1);
            return 0;
        }
        const bool disable = m_operation == DisableRoute;
        if (route->isDisabled() != disable)
            route->setProperty(MIDIRoute::disabled, disable ? 1 : 0);
        else
            suffix = disable ? " (was already disabled)" : " (was already enabled)";
        break;
    }
    default:
        return 0;
    }
    if (globals && globals->logOutgoing.load(std::memory_order_relaxed))
        globals->LogOut(getDisplayText() + suffix, ttMidiRouter, params, 0);
    return 1;
}

// ---- Registration ----

void RegisterMidiRouterActionKind()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    RegisterTransAction(_tagTTransActionDescriptor{static_cast<int>(sizeof(_tagTTransActionDescriptor)),
                                                   MidiRouterMagic, &QXA_MIDIRouter::CreateProc, ttMidiRouter, 2});
}

namespace {
struct MidiRouterAction_Initializer {
    MidiRouterAction_Initializer() { RegisterMidiRouterActionKind(); }
} midiRouterActionInitializer;
}  // namespace

}  // namespace Tr
