// The MIDI action's data: the kind table, the two message parts and their parsing, the port
// list with its requests, copies, comparison and the registration with the action registry.
#include "actions/qxa_midi.h"

#include <cstring>
#include <memory>
#include <new>

#include "base/vstringlist.h"
#include "midi/MidiManager.h"
#include "midi/MidiNames.h"

using Vesk::VString;

namespace Tr {

const VString MidiMessageMagic("MID1");
const VString MidiMessageMagic2("MID2");
const VString MidiMessageMagic3("MID3");
const VString MidiDescriptionMagic("MIDD");
const VString TAG_MIDI_HEADER("MIDI");
const VString TAG_MIDI_DESCRIPTION("Description");
const VString TAG_MIDI_PORTS("Ports");
const VString TAG_MIDI_RAW_MESSAGE("Raw");
const VString TAG_MIDI_SIMPLE_MESSAGE("Simple");
const VString TAG_MIDI_SIMPLE_CHANNEL("Channel");
const VString TAG_MIDI_SIMPLE_VALUE1("Value1");
const VString TAG_MIDI_SIMPLE_VALUE2("Value2");
const VString SFNotAVariable("\"%s\" is not a valid variable.");
const VString SInvalidMidiMessage("invalid MIDI message");
const VString SNoMidiOutDev("[port closed]");

namespace {

// One row of the kind table.
struct KindInfo {
    const char* display;
    const char* xml;
    const char* value1;  // null: the kind has no value 1
    const char* value2;  // null: no value 2
    bool channel;
};

const KindInfo kinds[] = {
    {"", "", nullptr, nullptr, false},
    {"Note Off", "NoteOff", "note", "velocity", true},
    {"Note On", "NoteOn", "note", "velocity", true},
    {"Polyphonic Key Pressure", "PolyphonicKeyPressure", "note", "pressure", true},
    {"Control Change", "ControlChange", "CC#", "value", true},
    {"Program Change", "ProgramChange", "program", nullptr, true},
    {"Channel Pressure", "ChannelPressure", "pressure", nullptr, true},
    {"Pitch Bend", "PitchBend", "bend", nullptr, true},
    {"System Exclusive", "SystemExclusive", nullptr, nullptr, false},
    {"MTC Quarter Frame", "MTCQuarterFrame", "message type", "value", false},
    {"Song Position Pointer", "SongPosition", "song position", nullptr, false},
    {"Song Select", "SongSelect", "song#", nullptr, false},
    {"Tune Request", "TuneRequest", nullptr, nullptr, false},
    {"Timing Clock", "TimingClock", nullptr, nullptr, false},
    {"Start Sequence", "Start", nullptr, nullptr, false},
    {"Continue Sequence", "Continue", nullptr, nullptr, false},
    {"Stop Sequence", "Stop", nullptr, nullptr, false},
    {"Active Sensing", "ActiveSensing", nullptr, nullptr, false},
    {"Reset", "Reset", nullptr, nullptr, false},
    {"Control Change (14-bit)", "ControlChange14", "CC#", "value", true},
    {"Bank Change", "BankChange", "bank#", "program", true},
    {"NRPN 7-bit", "NRPN7", "value", nullptr, true},
    {"NRPN 14-bit", "NRPN14", "value", nullptr, true},
    {"NRPN Data Increment", "NRPNDataInc", nullptr, nullptr, true},
    {"NRPN Data Decrement", "NRPNDataDec", nullptr, nullptr, true},
    {"RPN 7-bit", "RPN7", "value", nullptr, true},
    {"RPN 14-bit", "RPN14", "value", nullptr, true},
    {"RPN Data Increment", "RPNDataInc", nullptr, nullptr, true},
    {"RPN Data Decrement", "RPNDataDec", nullptr, nullptr, true},
    {"HUI", "HUI", "type", nullptr, false},
    {"MPE", "MPE", "zone size", nullptr, true},
};
static_assert(sizeof(kinds) / sizeof(kinds[0]) == TTransMidiAction::stLast + 1, "one row per kind");

const KindInfo& kindInfo(int kind)
{
    return kind >= 1 && kind <= TTransMidiAction::stLast ? kinds[kind] : kinds[0];
}

uint32_t directionMask(int incoming)
{
    return incoming ? TTransMidiAction::sfIncomingMask : TTransMidiAction::sfOutgoingMask;
}

}  // namespace

// ---- Kind table ----

VString TTransMidiAction::SimpleType2Text(int kind)
{
    return VString(kindInfo(kind).display);
}

VString TTransMidiAction::SimpleType2XML(int kind)
{
    return VString(kindInfo(kind).xml);
}

TTransMidiAction::SimpleType TTransMidiAction::SimpleTypeFromXML(const VString& name)
{
    return SimpleTypeFromXML(name.c_str(), name.length());
}

TTransMidiAction::SimpleType TTransMidiAction::SimpleTypeFromXML(const char* name, int length)
{
    if (length <= 0)
        return stNone;
    for (int kind = 1; kind <= stLast; ++kind) {
        const char* xml = kinds[kind].xml;
        // The first byte rules out most kinds without a call (a load asks this per action).
        if (xml[0] == name[0] && std::strncmp(name, xml, static_cast<size_t>(length)) == 0 && xml[length] == 0)
            return static_cast<SimpleType>(kind);
    }
    return stNone;
}

VString TTransMidiAction::SimpleTypeValue1Name(int kind)
{
    const char* name = kindInfo(kind).value1;
    return VString(name ? name : "");
}

VString TTransMidiAction::SimpleTypeValue2Name(int kind)
{
    const char* name = kindInfo(kind).value2;
    return VString(name ? name : "");
}

int TTransMidiAction::SimpleTypeHasChannel(int kind)
{
    return kindInfo(kind).channel ? 1 : 0;
}

int TTransMidiAction::SimpleTypeHasValue1(int kind)
{
    return kindInfo(kind).value1 ? 1 : 0;
}

int TTransMidiAction::SimpleTypeHasValue2(int kind)
{
    return kindInfo(kind).value2 ? 1 : 0;
}

int TTransMidiAction::SimpleTypeIsRPNorNRPN(int kind)
{
    return kind >= stNRPN7 && kind <= stRPNDataDec;
}

int TTransMidiAction::SimpleTypeIsRPNorNRPN_Abs(int kind)
{
    return kind == stNRPN7 || kind == stNRPN14 || kind == stRPN7 || kind == stRPN14;
}

int TTransMidiAction::SimpleTypeIsRPNorNRPN_Rel(int kind)
{
    return kind == stNRPNDataInc || kind == stNRPNDataDec || kind == stRPNDataInc || kind == stRPNDataDec;
}

// ---- SimpleMIDI: data ----

TTransMidiAction::SimpleMIDI::SimpleMIDI(int incoming, SimpleType kind, const TVarOrNumber& channelValue,
                                         const TVarOrNumber& value1Value, const TVarOrNumber& value2Value,
                                         uint8_t parameterMSB, uint8_t parameterLSB, uint32_t flagWord,
                                         int channelVar, int value1Var, int value2Var)
    : type(kind), channelVariable(channelVar), value1Variable(value1Var), value2Variable(value2Var),
      flags(flagWord & directionMask(incoming))
{
    if (SimpleTypeHasChannel(kind))
        channel = channelValue;
    if (SimpleTypeHasValue1(kind))
        value1 = value1Value;
    if (SimpleTypeHasValue2(kind))
        value2 = value2Value;
    if (SimpleTypeIsRPNorNRPN(kind)) {
        paramMSB = parameterMSB;
        paramLSB = parameterLSB;
    } else if (kind == stMPE) {
        // The MPE configuration message is RPN 0/6.
        paramMSB = 0;
        paramLSB = 6;
    }
}

void TTransMidiAction::SimpleMIDI::init(const SimpleMIDI& other)
{
    if (&other == this)
        return;
    type = other.type;
    channel = other.channel;
    value1 = other.value1;
    value2 = other.value2;
    channelVariable = other.channelVariable;
    value1Variable = other.value1Variable;
    value2Variable = other.value2Variable;
    flags = other.flags;
    paramMSB = other.paramMSB;
    paramLSB = other.paramLSB;
    pendingController = other.pendingController;
    receivedMSB = other.receivedMSB;
    receivedLSB = other.receivedLSB;
    partialChannel = other.partialChannel;
}

int TTransMidiAction::SimpleMIDI::equals(const SimpleMIDI& other) const
{
    if (type != other.type || (flags & 0xFFFF) != (other.flags & 0xFFFF))
        return 0;
    // Two parameter-number actions for different parameters describe different messages.
    if (SimpleTypeIsRPNorNRPN(type) && (paramMSB != other.paramMSB || paramLSB != other.paramLSB))
        return 0;
    if (SimpleTypeHasChannel(type)) {
        if (!channel.equals(other.channel))
            return 0;
        if ((flags & sfSetChannelVariable) && channelVariable != other.channelVariable)
            return 0;
    }
    if (SimpleTypeHasValue1(type)) {
        if (!value1.equals(other.value1))
            return 0;
        if ((flags & sfSetValue1Variable) && value1Variable != other.value1Variable)
            return 0;
    }
    if (SimpleTypeHasValue2(type)) {
        if (!value2.equals(other.value2))
            return 0;
        if ((flags & sfSetValue2Variable) && value2Variable != other.value2Variable)
            return 0;
    }
    return 1;
}

void TTransMidiAction::SimpleMIDI::sanityCheck(int incoming, Vesk::ErrorMessageCallback& params)
{
    if (type == stMPE) {
        paramMSB = 0;
        paramLSB = 6;
    }
    // One field: its any flag, its set-variable flag, its variable, its value and the texts.
    struct Field {
        bool present;
        uint32_t anyBit;
        uint32_t setBit;
        int variable;
        TVarOrNumber& value;
        const char* valueName;  // null for the channel
        const char* cannotSet;
        const char* notGiven;
    };
    // The value names are looked up only for a message: every action of a project's load comes here.
    Field fields[] = {
        {SimpleTypeHasChannel(type) != 0, sfAnyChannel, sfSetChannelVariable, channelVariable, channel, nullptr,
         "Cannot set variable to channel in outgoing action", "Variable to set channel is not given."},
        {SimpleTypeHasValue1(type) != 0, sfAnyValue1, sfSetValue1Variable, value1Variable, value1, "1",
         "Cannot set variable to value 1 in outgoing action", "Variable to set to value1 is not specified."},
        {SimpleTypeHasValue2(type) != 0, sfAnyValue2, sfSetValue2Variable, value2Variable, value2, "2",
         "Cannot set variable to value 2 in outgoing action", "Variable to set to value 2 is not specified."},
    };
    for (Field& field : fields) {
        if (!field.present)
            continue;
        if (!incoming && (flags & field.anyBit)) {
            if (field.valueName == nullptr)
                params.info(VString("Cannot send to any channel."));
            else
                params.info(VString::format("Cannot send and set a variable to %s.",
                                            (field.valueName[0] == '1' ? SimpleTypeValue1Name(type)
                                                                       : SimpleTypeValue2Name(type))
                                                .c_str()));
            flags &= ~field.anyBit;
        }
        if (!incoming && (flags & field.setBit)) {
            params.info(VString(field.cannotSet));
            flags &= ~field.setBit;
        }
        if ((flags & field.setBit) && !isValidVariableIndex(field.variable)) {
            params.warning(VString(field.notGiven));
            flags &= ~field.setBit;
        }
        if (flags & field.anyBit)
            field.value.clear();
    }
}

// ---- RawMIDI: pattern ----

TTransMidiAction::RawMIDI::~RawMIDI()
{
    freeBlock();
}

void TTransMidiAction::RawMIDI::freeBlock()
{
    delete[] m_block;
    m_block = nullptr;
    m_varIndex = nullptr;
    m_pairs = nullptr;
    m_pattern = nullptr;
    m_buffer = nullptr;
    m_count = 0;
    setFill(0);
    m_outVarCount = 0;
}

void TTransMidiAction::RawMIDI::setFill(int fill)
{
    if ((m_fill > 0) != (fill > 0))
        partialMatches.fetch_add(fill > 0 ? 1 : -1, std::memory_order_acq_rel);
    m_fill = fill;
}

void TTransMidiAction::RawMIDI::clear()
{
    freeBlock();
}

int TTransMidiAction::RawMIDI::getVarCount(const VString& compactText)
{
    return getVarCount(compactText.c_str(), compactText.length());
}

int TTransMidiAction::RawMIDI::getVarCount(const char* compact, int length)
{
    const int count = length / 2;
    int variables = 0;
    for (int i = 0; i < count; ++i) {
        if (VString::parseHexChar(compact[2 * i]) < 0 || VString::parseHexChar(compact[2 * i + 1]) < 0)
            ++variables;
    }
    return variables;
}

int TTransMidiAction::RawMIDI::init(const VString& text, int incoming, Vesk::ErrorMessageCallback& params)
{
    m_text = text;
    // The compact form only lives here: made in a buffer, not as a string (a project load reads
    // thousands of patterns).
    const int textLength = text.length();
    char onStack[256];
    std::unique_ptr<char[]> onHeap(textLength >= static_cast<int>(sizeof(onStack))
                                       ? new char[static_cast<size_t>(textLength) + 1]
                                       : nullptr);
    char* compact = onHeap ? onHeap.get() : onStack;
    const int length = RawMIDIRemoveFormatting(text.c_str(), textLength, 1, &m_hasFormatting, compact);
    if (length % 2 != 0) {
        params.error(SInvalidMidiMessage);
        return 0;
    }
    freeBlock();
    const int count = length / 2;
    if (count == 0)
        return 1;
    const int variables = incoming ? 0 : getVarCount(compact, length);
    const size_t ints = static_cast<size_t>(count) + 2 * static_cast<size_t>(variables);
    uint8_t* block = new (std::nothrow) uint8_t[ints * sizeof(int) + 2 * static_cast<size_t>(count)];
    if (block == nullptr) {
        params.error(VString("Out of memory"));
        return 0;
    }
    m_block = block;
    m_varIndex = reinterpret_cast<int*>(block);
    m_pairs = m_varIndex + count;
    m_pattern = block + ints * sizeof(int);
    m_buffer = m_pattern + count;
    m_count = count;
    int pairs = 0;
    for (int i = 0; i < count; ++i) {
        // A pair is a variable name first, then two hex digits ("ab" is a byte: variable names
        // start with g..z).
        // Both characters of the pair are there: the name of the two (getVariableIndexStr0).
        const int variable = getVariableIndex(compact + 2 * i);
        if (variable >= 0) {
            m_varIndex[i] = variable;
            m_pattern[i] = 0;
            if (!incoming) {
                m_pairs[2 * pairs] = variable;
                m_pairs[2 * pairs + 1] = i;
                ++pairs;
            }
            continue;
        }
        const int high = VString::parseHexChar(compact[2 * i]);
        const int low = VString::parseHexChar(compact[2 * i + 1]);
        if (high < 0 || low < 0) {
            params.errors(SFNotAVariable.c_str(), VString(compact + 2 * i, 2).c_str());
            freeBlock();
            return 0;
        }
        m_varIndex[i] = -1;
        m_pattern[i] = static_cast<uint8_t>(high * 16 + low);
    }
    m_outVarCount = pairs;
    return 1;
}

int TTransMidiAction::RawMIDI::equals(const RawMIDI& other) const
{
    return m_text.equalsIgnoreCase(other.m_text) ? 1 : 0;
}

int TTransMidiAction::RawMIDI::getFillCount()
{
    std::lock_guard<std::mutex> hold(m_stateLock);
    return m_fill;
}

// ---- The action ----

TTransMidiAction::TTransMidiAction(int incoming) : TTransAction(incoming) {}

TTransMidiAction::~TTransMidiAction()
{
    deleteSimple();
    deleteRaw();
    // The requester's destructor withdraws the port requests.
}

TTransAction* TTransMidiAction::CreateProc(int incoming)
{
    return new TTransMidiAction(incoming);
}

void TTransMidiAction::init() {}

TTransType TTransMidiAction::getActionType()
{
    return ttMidi;
}

int TTransMidiAction::getOutgoingContext()
{
    return 0;
}

int TTransMidiAction::getProperties()
{
    return 3;
}

void TTransMidiAction::deleteSimple()
{
    delete m_simple;
    m_simple = nullptr;
}

void TTransMidiAction::deleteRaw()
{
    delete m_raw;
    m_raw = nullptr;
}

// A new part takes the values as given; a rewritten part drops what the kind does not have
// and is checked (silently), as the front end's editors rely on.
int TTransMidiAction::setSimpleMIDI(SimpleType kind, const TVarOrNumber& channel, const TVarOrNumber& value1,
                                    const TVarOrNumber& value2, uint8_t parameterMSB, uint8_t parameterLSB,
                                    uint32_t flags, int channelVariable, int value1Variable, int value2Variable)
{
    deleteRaw();
    const int incoming = getDirection();
    if (m_simple == nullptr) {
        m_simple = new SimpleMIDI(incoming, kind, channel, value1, value2, parameterMSB, parameterLSB, flags,
                                  channelVariable, value1Variable, value2Variable);
        return 0;
    }
    SimpleMIDI& s = *m_simple;
    s.type = kind;
    const bool hasChannel = SimpleTypeHasChannel(kind);
    const bool hasValue1 = SimpleTypeHasValue1(kind);
    const bool hasValue2 = SimpleTypeHasValue2(kind);
    s.channel = hasChannel ? channel : TVarOrNumber();
    s.channelVariable = hasChannel ? channelVariable : -1;
    s.value1 = hasValue1 ? value1 : TVarOrNumber();
    s.value1Variable = hasValue1 ? value1Variable : -1;
    s.value2 = hasValue2 ? value2 : TVarOrNumber();
    s.value2Variable = hasValue2 ? value2Variable : -1;
    const bool parameter = SimpleTypeIsRPNorNRPN(kind);
    s.paramMSB = parameter ? parameterMSB : 0;
    s.paramLSB = parameter ? parameterLSB : 0;
    s.flags = flags & directionMask(incoming);
    // The state bits are gone with the mask; the state fields go with them.
    s.pendingController = s.receivedMSB = s.receivedLSB = s.partialChannel = 0;
    TranslatorLoadParams silent;
    s.sanityCheck(incoming, silent);
    return 0;
}

int TTransMidiAction::setRawMIDI(const VString& text, TranslatorLoadParams& params)
{
    deleteSimple();
    if (m_raw == nullptr)
        m_raw = new RawMIDI();
    return m_raw->init(text, getDirection(), params);
}

int TTransMidiAction::setRawMIDI(const uint8_t* bytes, int length, TranslatorLoadParams& params)
{
    return setRawMIDI(VString::toHexDump(bytes, length), params);
}

VString TTransMidiAction::getRawMIDIString() const
{
    return m_raw ? m_raw->getText() : VString();
}

int TTransMidiAction::getSimpleType() const
{
    return m_simple ? m_simple->type : stNone;
}

TVarOrNumber TTransMidiAction::getSimpleChannel() const
{
    return m_simple ? m_simple->channel : TVarOrNumber();
}

TVarOrNumber TTransMidiAction::getSimpleValue1() const
{
    return m_simple ? m_simple->value1 : TVarOrNumber();
}

TVarOrNumber TTransMidiAction::getSimpleValue2() const
{
    return m_simple ? m_simple->value2 : TVarOrNumber();
}

int TTransMidiAction::getSimpleParamMSB() const
{
    return m_simple ? m_simple->paramMSB : 0;
}

int TTransMidiAction::getSimpleParamLSB() const
{
    return m_simple ? m_simple->paramLSB : 0;
}

uint32_t TTransMidiAction::getSimpleFlags() const
{
    return m_simple ? m_simple->flags : 0;
}

int TTransMidiAction::getSimpleSetChannelVariableIndex() const
{
    return m_simple ? m_simple->channelVariable : -1;
}

int TTransMidiAction::getSimpleSetValue1VariableIndex() const
{
    return m_simple ? m_simple->value1Variable : -1;
}

int TTransMidiAction::getSimpleSetValue2VariableIndex() const
{
    return m_simple ? m_simple->value2Variable : -1;
}

void TTransMidiAction::clear()
{
    ClearAliasList();
    m_description = VString();
    deleteSimple();
    deleteRaw();
}

// ---- Ports ----

void TTransMidiAction::onAliasListChanged()
{
    if (MidiManager::IsInstanceAllocated())
        MidiManager::instance()->setOpenAliases(this, m_ports);
}

void TTransMidiAction::GetAliasList(MIDIAliasList& out, int append) const
{
    if (!append)
        out.clear();
    out.addAll(m_ports);
}

void TTransMidiAction::GetAliasStringList(Vesk::VStringList& out, int append) const
{
    if (!append)
        out.clear();
    for (int i = 0; i < m_ports.getCount(); ++i)
        out.add(m_ports[i]->getName());
}

void TTransMidiAction::SetAliasList(const MIDIAliasList& list)
{
    m_ports.assignFrom(list);
    onAliasListChanged();
}

void TTransMidiAction::SetAliasStringList(const Vesk::VStringList& names)
{
    MIDIAliasList list;
    MIDIAliasManager* manager = MIDIAliasManager::instance();
    for (int i = 0; i < names.getCount(); ++i)
        list.add(manager->getAliasByName(names[i], GetAliasType(), 1));
    SetAliasList(list);
}

int TTransMidiAction::AddAlias(MIDIAlias* alias)
{
    if (alias == nullptr || alias->getType() != GetAliasType() || m_ports.indexOf(alias) >= 0)
        return 0;
    m_ports.add(alias);
    onAliasListChanged();
    return 1;
}

int TTransMidiAction::RemoveAlias(MIDIAlias* alias)
{
    if (alias == nullptr || alias->getType() != GetAliasType() || m_ports.indexOf(alias) < 0)
        return 0;
    m_ports.remove(alias);
    onAliasListChanged();
    return 1;
}

void TTransMidiAction::ClearAliasList()
{
    if (m_ports.getCount() == 0)
        return;
    m_ports.clear();
    onAliasListChanged();
}

// ---- Copies and comparison ----

void TTransMidiAction::assignImpl(TTransAction& other)
{
    auto* source = dynamic_cast<TTransMidiAction*>(&other);
    if (source == nullptr || source == this)
        return;
    if (source->m_raw) {
        if (m_raw == nullptr)
            m_raw = new RawMIDI();
        TranslatorLoadParams silent;
        m_raw->init(source->m_raw->getText(), getDirection(), silent);
    } else {
        deleteRaw();
    }
    if (source->m_simple) {
        if (m_simple == nullptr)
            m_simple = new SimpleMIDI();
        m_simple->init(*source->m_simple);
    } else {
        deleteSimple();
    }
    m_description = source->m_description;
    m_ports.assignFrom(source->m_ports);
    onAliasListChanged();
}

TTransAction* TTransMidiAction::cloneImpl()
{
    auto* copy = new TTransMidiAction(getDirection());
    copy->assign(*this);
    return copy;
}

int TTransMidiAction::equals(const TTransMidiAction& other) const
{
    if (getDirection() != other.getDirection() || !m_description.equals(other.m_description))
        return 0;
    if (!m_ports.equals(other.m_ports, 1))
        return 0;
    if (m_simple && other.m_simple)
        return m_simple->equals(*other.m_simple);
    if (m_raw && other.m_raw)
        return m_raw->equals(*other.m_raw);
    return !m_simple && !other.m_simple && !m_raw && !other.m_raw;
}

// ---- Registration ----

void RegisterMidiActionKind()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    // All three magics make the same class, which reads every form.
    for (const char* magic : {"MID1", "MID2", "MID3"}) {
        _tagTTransActionDescriptor descriptor{static_cast<int>(sizeof(_tagTTransActionDescriptor)), magic,
                                              &TTransMidiAction::CreateProc, ttMidi, 3};
        RegisterTransAction(descriptor);
    }
}

namespace {
// Registers while the library loads.
struct MidiAction_Initializer {
    MidiAction_Initializer() { RegisterMidiActionKind(); }
} midiActionInitializer;
}  // namespace

}  // namespace Tr
