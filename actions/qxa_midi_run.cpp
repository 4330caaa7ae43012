// The MIDI action at run time: deciding whether an incoming message matches (capturing parts of
// it into variables) and building and sending the outgoing message. Everything here is the
// MIDI hot path: it runs per message on the delivering thread (or the dispatcher's), allocates
// nothing unless a log line is written (or a raw pattern with variables is longer than the
// stack buffer), and holds no lock while it calls out (logging, sending).
#include <cstring>
#include <memory>
#include <new>

#include "actions/qxa_midi.h"
#include "midi/MidiBase.h"
#include "midi/MidiManager.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"

using Vesk::VString;

namespace Tr {

using SimpleMIDI = TTransMidiAction::SimpleMIDI;
using RawMIDI = TTransMidiAction::RawMIDI;

namespace {

constexpr uint32_t DataBits = TTransMidiAction::sfStateDataMSB | TTransMidiAction::sfStateDataLSB;
constexpr uint32_t ParamBits = TTransMidiAction::sfStateParamMSB | TTransMidiAction::sfStateParamLSB;

TGlobalVariables* globalsOf(TGlobalTranslateParams* params)
{
    return params ? &params->globals : nullptr;
}

// Whether a log line would be taken: checked first so that no text is built for nothing.
bool incomingLogOn(const TIncomingActionParams& params)
{
    TGlobalTranslateParams* global = params.globalParams;
    return global && global->logIncoming.load(std::memory_order_relaxed) &&
           global->logListener.load(std::memory_order_acquire);
}

bool outgoingLogOn(const _TOutgoingActionParams& params)
{
    TGlobalTranslateParams* global = params.globalParams;
    return global && global->logOutgoing.load(std::memory_order_relaxed) &&
           global->logListener.load(std::memory_order_acquire);
}

// Hands the message to the ports (null: every open output); 0 when no port took it or there
// is no MIDI manager.
int sendToPorts(const MIDIAliasList* ports, const MIDIMessage& message)
{
    if (!MidiManager::IsInstanceAllocated())
        return 0;
    MidiManager* manager = MidiManager::instance();
    return ports ? manager->sendMessage(*ports, message) : manager->sendMessageAllDevs(message);
}

// The status byte of the one-byte system kinds 12..18.
int systemStatusOf(int kind)
{
    static const uint8_t statuses[] = {0xF6, 0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF};
    return statuses[kind - TTransMidiAction::stTuneRequest];
}

}  // namespace

// ---- The action ----

const MIDIAliasList* TTransMidiAction::inputFilter(const TIncomingActionParams& params) const
{
    if (m_ports.getCount() > 0)
        return &m_ports;
    if (params.preset && params.preset->GetDefaultInPorts().getCount() > 0)
        return &params.preset->GetDefaultInPorts();
    TPresetHandler* project = params.globalParams ? params.globalParams->getProject() : nullptr;
    return project ? &project->GetDefaultInPorts() : nullptr;
}

const MIDIAliasList* TTransMidiAction::outputPorts(const _TOutgoingActionParams& params) const
{
    if (m_ports.getCount() > 0)
        return &m_ports;
    if (params.preset && params.preset->GetDefaultOutPorts().getCount() > 0)
        return &params.preset->GetDefaultOutPorts();
    TPresetHandler* project = params.globalParams ? params.globalParams->getProject() : nullptr;
    if (project && project->GetDefaultOutPorts().getCount() > 0)
        return &project->GetDefaultOutPorts();
    return nullptr;
}

int TTransMidiAction::matches(TIncomingActionParams& params)
{
    // A message from a port outside the filter never reaches the parts, so it cannot disturb a
    // half-received message.
    const MIDIAliasList* filter = inputFilter(params);
    if (filter && filter->getCount() > 0 && !filter->containsMidiManagerDevIndex(params.value1))
        return 0;
    if (m_raw)
        return m_raw->matches(params);
    if (m_simple)
        return m_simple->matches(params);
    return 0;
}

void TTransMidiAction::getMidiTriggerStatuses(TMidiStatusSet& statuses)
{
    if (m_raw) {
        // A chunk of a longer message may start with a data byte, and a message that does not
        // fit may end a half-reassembled one: every message has to reach a pattern that holds
        // part of one. That is the time it is counted in midiPartialMatches, and the engine
        // then walks every translator; otherwise only a message that starts with the
        // pattern's first byte can match or change it.
        if (m_raw->getCount() > 0) {
            if (m_raw->getVariableAt(0) >= 0)
                statuses.addAll();
            else
                statuses.add(m_raw->getBytes()[0]);
        }
        return;
    }
    if (m_simple)
        m_simple->getTriggerStatuses(statuses);
}

void TTransMidiAction::getMidiTriggerDataBytes(TMidiStatusSet& dataBytes)
{
    if (m_simple) {
        m_simple->getTriggerDataBytes(dataBytes);
    } else if (m_raw && m_raw->getCount() >= 2 && m_raw->getVariableAt(1) < 0) {
        // A pattern that holds nothing refuses a message of two bytes or more whose second
        // byte differs from its fixed second byte, and keeps nothing of it (see above).
        const int second = m_raw->getBytes()[1];
        if (second < 0x80)
            dataBytes.add(second);
    } else {
        dataBytes.addAll();
    }
}

void SimpleMIDI::getTriggerDataBytes(TMidiStatusSet& dataBytes)
{
    uint32_t flagWord = 0;
    {
        std::lock_guard<std::mutex> hold(m_stateLock);
        flagWord = flags;
    }
    // The kinds of one message whose first value is the first data byte, compared with a fixed
    // number: no other data byte can match. The stateful kinds see every controller.
    switch (type) {
    case stNoteOff:
    case stNoteOn:
    case stPolyPressure:
    case stControlChange:
    case stProgramChange:
    case stChannelPressure:
        if (TTransMidiAction::SimpleTypeHasValue1(type) && !(flagWord & sfAnyValue1) && value1.isNumber()) {
            const int v = value1.getNumber();
            if (v >= 0 && v <= 127)
                dataBytes.add(v);
            return;
        }
        break;
    default:
        break;
    }
    dataBytes.addAll();
}

void SimpleMIDI::getTriggerStatuses(TMidiStatusSet& statuses)
{
    uint32_t flagWord = 0;
    {
        // The flag word also holds the partial-match state, which matching threads change.
        std::lock_guard<std::mutex> hold(m_stateLock);
        flagWord = flags;
    }
    const SimpleMIDI& s = *this;
    // The status byte(s) of a channel kind: one channel when it is a fixed number in range.
    // The stateful kinds test the channel before they touch their state, so a message of
    // another channel leaves it alone.
    auto channelStatus = [&](int status) {
        if (!(flagWord & sfAnyChannel) && s.channel.isNumber() && s.channel.getNumber() >= 0 &&
            s.channel.getNumber() <= 15)
            statuses.add(status | s.channel.getNumber());
        else
            statuses.addChannels(status);
    };
    switch (s.type) {
    case stNone:
        return;
    case stNoteOff:
        // A Note On with velocity 0 is a Note Off.
        channelStatus(0x80);
        channelStatus(0x90);
        return;
    case stNoteOn:
        channelStatus(0x90);
        return;
    case stPolyPressure:
        channelStatus(0xA0);
        return;
    case stControlChange:
    case stControlChange14:
    case stNRPN7:
    case stNRPN14:
    case stNRPNDataInc:
    case stNRPNDataDec:
    case stRPN7:
    case stRPN14:
    case stRPNDataInc:
    case stRPNDataDec:
    case stMPE:
        channelStatus(0xB0);
        return;
    case stBankChange:
        channelStatus(0xB0);
        channelStatus(0xC0);
        return;
    case stProgramChange:
        channelStatus(0xC0);
        return;
    case stChannelPressure:
        channelStatus(0xD0);
        return;
    case stPitchBend:
        channelStatus(0xE0);
        return;
    case stSystemExclusive:
        statuses.add(0xF0);
        return;
    case stMTCQuarterFrame:
        statuses.add(0xF1);
        return;
    case stSongPosition:
        statuses.add(0xF2);
        return;
    case stSongSelect:
        statuses.add(0xF3);
        return;
    case stTuneRequest:
    case stTimingClock:
    case stStart:
    case stContinue:
    case stStop:
    case stActiveSensing:
    case stReset:
        statuses.add(systemStatusOf(s.type));
        return;
    case stHUI:
        statuses.add(0x90);
        return;
    }
    // A kind this list does not know yet: any message.
    statuses.addAll();
}

int TTransMidiAction::execute(_TOutgoingActionParams& params)
{
    if (m_raw == nullptr && m_simple == nullptr)
        return 0;
    const MIDIAliasList* ports = outputPorts(params);
    return m_raw ? m_raw->execute(ports, params) : m_simple->execute(ports, params);
}

// ---- Simple part: matching ----

int SimpleMIDI::valuesMatch(uint32_t flagWord, int value1Now, int value2Now,
                            const TIncomingActionParams& params) const
{
    const TGlobalVariables* globals = globalsOf(params.globalParams);
    // The 14-bit controller compares its controller number inside its state machine.
    if (TTransMidiAction::SimpleTypeHasValue1(type) && type != stControlChange14 && !(flagWord & sfAnyValue1) &&
        value1Now != value1.getValue(&params.locals, globals))
        return 0;
    if (TTransMidiAction::SimpleTypeHasValue2(type) && !(flagWord & sfAnyValue2) &&
        value2Now != value2.getValue(&params.locals, globals))
        return 0;
    return 1;
}

void SimpleMIDI::storeVariables(uint32_t flagWord, int channelNow, int value1Now, int value2Now,
                                TIncomingActionParams& params) const
{
    TGlobalVariables* globals = globalsOf(params.globalParams);
    if (TTransMidiAction::SimpleTypeHasChannel(type) && (flagWord & sfSetChannelVariable))
        SetVariable(channelVariable, channelNow, &params.locals, globals);
    if (TTransMidiAction::SimpleTypeHasValue1(type) && (flagWord & sfSetValue1Variable))
        SetVariable(value1Variable, value1Now, &params.locals, globals);
    if (TTransMidiAction::SimpleTypeHasValue2(type) && (flagWord & sfSetValue2Variable))
        SetVariable(value2Variable, value2Now, &params.locals, globals);
}

int SimpleMIDI::matches(TIncomingActionParams& params)
{
    const uint8_t* d = params.data;
    const int size = params.length;
    if (d == nullptr || size <= 0)
        return 0;
    const int status = d[0];
    const int high = status & 0xF0;
    const int ch = status & 0x0F;
    const TGlobalVariables* globals = globalsOf(params.globalParams);

    switch (type) {
    case stControlChange14:
    case stBankChange:
    case stNRPN7:
    case stNRPN14:
    case stNRPNDataInc:
    case stNRPNDataDec:
    case stRPN7:
    case stRPN14:
    case stRPNDataInc:
    case stRPNDataDec:
    case stMPE:
        return matchesWithState(params, ch);
    default:
        break;
    }

    // The kinds of one message keep no state: their fields only change under the project's
    // structure lock held for writing, so they are read here without a lock of their own.
    int v1 = 0;
    int v2 = 0;
    switch (type) {
    case stNoteOff:
        // A Note On with velocity 0 is a Note Off.
        if (size != 3 || !(high == 0x80 || (high == 0x90 && d[2] == 0)))
            return 0;
        v1 = d[1];
        v2 = d[2];
        break;
    case stNoteOn:
        if (size != 3 || high != 0x90 || d[2] == 0)
            return 0;
        v1 = d[1];
        v2 = d[2];
        break;
    case stPolyPressure:
    case stControlChange:
        if (size != 3 || high != (type == stPolyPressure ? 0xA0 : 0xB0))
            return 0;
        v1 = d[1];
        v2 = d[2];
        break;
    case stProgramChange:
    case stChannelPressure:
        if (size != 2 || high != (type == stProgramChange ? 0xC0 : 0xD0))
            return 0;
        v1 = d[1];
        break;
    case stPitchBend:
        if (size != 3 || high != 0xE0)
            return 0;
        v1 = d[1] | (d[2] << 7);
        if (!(flags & sfPitchBendUnipolar))
            v1 -= 8192;
        break;
    case stMTCQuarterFrame:
        if (size != 2 || status != 0xF1)
            return 0;
        v1 = d[1] >> 4;
        v2 = d[1] & 0x0F;
        break;
    case stSongPosition:
        if (size != 3 || status != 0xF2)
            return 0;
        v1 = d[1] | (d[2] << 7);
        break;
    case stSongSelect:
        if (size != 2 || status != 0xF3)
            return 0;
        v1 = d[1];
        break;
    case stTuneRequest:
    case stTimingClock:
    case stStart:
    case stContinue:
    case stStop:
    case stActiveSensing:
    case stReset:
        if (size != 1 || status != systemStatusOf(type))
            return 0;
        if (incomingLogOn(params))
            params.globalParams->LogIn(TTransMidiAction::SimpleType2Text(type), params, 0);
        return 1;
    case stHUI: {
        if (size != 3 || status != 0x90 || d[1] != 0)
            return 0;
        const int v = value1.getValue(&params.locals, globals);
        const bool any = (flags & sfAnyValue1) != 0;
        if (!((v == 0 && d[2] == 0) || (v != 0 && d[2] == 0x7F) || (any && (d[2] == 0 || d[2] == 0x7F))))
            return 0;
        const int captured = any ? (d[2] != 0 ? 1 : 0) : v;
        if (flags & sfSetValue1Variable)
            SetVariable(value1Variable, captured, &params.locals, globalsOf(params.globalParams));
        if (incomingLogOn(params))
            params.globalParams->LogIn(getDisplayText(-1, captured, 0), params, 0);
        return 1;
    }
    default:
        return 0;
    }

    if (TTransMidiAction::SimpleTypeHasChannel(type) && !(flags & sfAnyChannel) &&
        ch != channel.getValue(&params.locals, globals))
        return 0;
    if (!valuesMatch(flags, v1, v2, params))
        return 0;
    storeVariables(flags, ch, v1, v2, params);
    if (incomingLogOn(params))
        params.globalParams->LogIn(getDisplayText(ch, v1, v2), params, 0);
    return 1;
}

int SimpleMIDI::matchesWithState(TIncomingActionParams& params, int ch)
{
    const uint8_t* d = params.data;
    const int size = params.length;
    const int high = d[0] & 0xF0;
    // Messages a kind never looks at leave its state alone.
    if (type == stBankChange) {
        if (!((size == 3 && high == 0xB0) || (size == 2 && high == 0xC0)))
            return 0;
    } else if (size != 3 || high != 0xB0) {
        return 0;
    }
    // The MPE configuration lives on the first (lower zone) or last (upper zone) channel.
    if (type == stMPE && ch != 0 && ch != 15)
        return 0;

    Completion done;
    uint32_t flagWord = 0;
    VString logText;
    {
        // Another input may be in the middle of this action's state machine on another thread:
        // the state is read and advanced by one message at a time. Nothing is called out here.
        std::lock_guard<std::mutex> hold(m_stateLock);
        if (!(flags & sfAnyChannel) && ch != channel.getValue(&params.locals, globalsOf(params.globalParams)))
            return 0;
        int complete = 0;
        if (type == stControlChange14)
            complete = advance14BitController(params, ch, done);
        else if (type == stBankChange)
            complete = advanceBankChange(params, ch, done);
        else
            complete = advanceParameterNumber(params, ch, done);
        if (!complete)
            return 0;
        flagWord = flags;
        if (!valuesMatch(flagWord, done.value1, done.value2, params))
            return 0;
        // The text reads the parameter number, which a learning template changes as it goes.
        if (incomingLogOn(params))
            logText = getDisplayText(ch, done.value1, done.value2);
    }
    storeVariables(flagWord, ch, done.value1, done.value2, params);
    if (logText.isNotEmpty())
        params.globalParams->LogIn(logText, params, 0);
    return 1;
}

int SimpleMIDI::advance14BitController(const TIncomingActionParams& params, int ch, Completion& out)
{
    const uint8_t* d = params.data;
    const int k = d[1];
    bool first = false;
    int controller = 0;
    if (flags & sfAnyValue1) {
        if (k <= 31) {
            first = true;
            controller = k;
        } else if (k <= 63) {
            controller = k - 32;
        } else {
            flags &= ~DataBits;
            return 0;
        }
    } else {
        const int h = value1.getValue(&params.locals, globalsOf(params.globalParams));
        if (h < 0 || h > 31)
            return 0;
        if (k == h) {
            first = true;
        } else if (k != h + 32) {
            flags &= ~DataBits;
            return 0;
        }
        controller = h;
    }
    const bool completing = !first && (flags & sfStateDataMSB);
    if (completing && (((flags & sfAnyChannel) && ch != partialChannel) ||
                       ((flags & sfAnyValue1) && controller != pendingController)))
        return 0;
    flags &= ~DataBits;
    if (!completing) {
        if (first) {
            receivedMSB = d[2];
            flags |= sfStateDataMSB;
        } else {
            receivedLSB = d[2];
            flags |= sfStateDataLSB;
        }
        pendingController = static_cast<uint8_t>(controller);
        partialChannel = static_cast<uint8_t>(ch);
        return 0;
    }
    out.value1 = controller;
    out.value2 = receivedMSB * 128 + d[2];
    return 1;
}

int SimpleMIDI::advanceBankChange(const TIncomingActionParams& params, int ch, Completion& out)
{
    const uint8_t* d = params.data;
    if (params.length == 3) {
        const int controller = d[1];
        if (controller != 0x00 && controller != 0x20) {
            flags &= ~DataBits;
            return 0;
        }
        const bool isMSB = controller == 0x00;
        const bool otherHalf = (flags & (isMSB ? sfStateDataLSB : sfStateDataMSB)) != 0;
        if (!(otherHalf && (!(flags & sfAnyChannel) || ch == partialChannel))) {
            flags &= ~DataBits;
            partialChannel = static_cast<uint8_t>(ch);
        }
        if (isMSB) {
            receivedMSB = d[2];
            flags |= sfStateDataMSB;
        } else {
            receivedLSB = d[2];
            flags |= sfStateDataLSB;
        }
        return 0;
    }
    // A program change completes the bank selected before it; the bank stays selected.
    if ((flags & sfAnyChannel) && ch != partialChannel)
        return 0;
    if (!(flags & sfStateDataMSB)) {
        flags &= ~DataBits;
        return 0;
    }
    out.value1 = receivedMSB * 128 + receivedLSB;
    out.value2 = d[1];
    return 1;
}

int SimpleMIDI::advanceParameterNumber(const TIncomingActionParams& params, int ch, Completion& out)
{
    const uint8_t* d = params.data;
    const bool nrpn = type >= stNRPN7 && type <= stNRPNDataDec;
    const int selectMSB = nrpn ? 0x63 : 0x65;
    const int selectLSB = selectMSB - 1;
    int dataController = 0x06;
    if (type == stNRPNDataInc || type == stRPNDataInc)
        dataController = 0x60;
    else if (type == stNRPNDataDec || type == stRPNDataDec)
        dataController = 0x61;
    const bool fourteen = type == stNRPN14 || type == stRPN14;
    const int controller = d[1];
    const int value = d[2];

    if (flags & sfLearnParameter) {
        if (controller == selectMSB)
            paramMSB = static_cast<uint8_t>(value);
        else if (controller == selectLSB)
            paramLSB = static_cast<uint8_t>(value);
    }
    if (controller == selectMSB) {
        flags &= ~(DataBits | sfStateParamMSB);
        if (value != paramMSB)
            flags &= ~sfStateParamLSB;
    } else if (controller == selectLSB) {
        flags &= ~(DataBits | sfStateParamLSB);
        if (value != paramLSB)
            flags &= ~sfStateParamMSB;
    }
    bool valid = (flags & ParamBits) && (!(flags & sfAnyChannel) || ch == partialChannel);
    if ((flags & sfAnyChannel) && (flags & ParamBits) && ch != partialChannel) {
        flags &= ~sfStateMask;
        valid = false;
    }
    // The null parameter (an RPN select with 7F) ends the selection.
    if (valid && (controller == 0x64 || controller == 0x65) && value == 0x7F) {
        flags &= ~(DataBits | (controller == 0x64 ? sfStateParamLSB : sfStateParamMSB));
        return 0;
    }
    if (controller == selectMSB && value == paramMSB) {
        flags |= sfStateParamMSB;
        if (!valid)
            partialChannel = static_cast<uint8_t>(ch);
    } else if (controller == selectLSB && value == paramLSB) {
        flags |= sfStateParamLSB;
        if (!valid)
            partialChannel = static_cast<uint8_t>(ch);
    } else if (valid && (flags & ParamBits) == ParamBits) {
        if (controller == dataController) {
            if (type == stMPE && value > 15)
                return 0;
            receivedMSB = static_cast<uint8_t>(value);
            flags |= sfStateDataMSB;
        } else if (fourteen && controller == 0x26) {
            receivedLSB = static_cast<uint8_t>(value);
            flags |= sfStateDataLSB;
        }
    }
    const uint32_t needed = fourteen ? (ParamBits | DataBits) : (ParamBits | sfStateDataMSB);
    if ((flags & needed) != needed)
        return 0;
    out.value1 = fourteen ? receivedMSB * 128 + receivedLSB : receivedMSB;
    // The parameter stays selected, so the next data entry for it matches again.
    flags &= ~DataBits;
    return 1;
}

// ---- Simple part: sending ----

int SimpleMIDI::execute(const MIDIAliasList* ports, _TOutgoingActionParams& params)
{
    if (type < 1 || type > stLast)
        return 0;
    const int channelValue = channel.getValue(params);
    const int ch = channelValue & 0x0F;
    const int x = value1.getValue(params);
    const int y = value2.getValue(params);
    // Data bytes carry 7 bits: a value of 128 or more must not put a status byte into the
    // receiver's stream.
    auto data = [](int v) { return static_cast<uint8_t>(v & 0x7F); };
    uint8_t bytes[18];
    int n = 0;
    auto put = [&](int b) { bytes[n++] = static_cast<uint8_t>(b); };
    auto controlChange = [&](int controller, int value) {
        put(0xB0 | ch);
        put(data(controller));
        put(data(value));
    };
    switch (type) {
    case stNoteOff:
    case stNoteOn:
    case stPolyPressure:
    case stControlChange: {
        static const uint8_t statuses[] = {0x80, 0x90, 0xA0, 0xB0};
        put(statuses[type - stNoteOff] | ch);
        put(data(x));
        put(data(y));
        break;
    }
    case stProgramChange:
    case stChannelPressure:
        put((type == stProgramChange ? 0xC0 : 0xD0) | ch);
        put(data(x));
        break;
    case stPitchBend: {
        const int bend = (flags & sfPitchBendUnipolar) ? x : x + 8192;
        put(0xE0 | ch);
        put(bend & 0x7F);
        put((bend >> 7) & 0x7F);
        break;
    }
    case stSystemExclusive:
        return 0;
    case stMTCQuarterFrame:
        put(0xF1);
        put(((x << 4) & 0x70) | (y & 0x0F));
        break;
    case stSongPosition:
        put(0xF2);
        put(x & 0x7F);
        put((x >> 7) & 0x7F);
        break;
    case stSongSelect:
        put(0xF3);
        put(data(x));
        break;
    case stTuneRequest:
    case stTimingClock:
    case stStart:
    case stContinue:
    case stStop:
    case stActiveSensing:
    case stReset:
        put(systemStatusOf(type));
        break;
    case stControlChange14:
        controlChange(x, y >> 7);
        controlChange(x + 32, y);
        break;
    case stBankChange:
        controlChange(0x00, x >> 7);
        controlChange(0x20, x);
        put(0xC0 | ch);
        put(data(y));
        break;
    case stNRPN7:
    case stNRPN14:
    case stNRPNDataInc:
    case stNRPNDataDec:
    case stRPN7:
    case stRPN14:
    case stRPNDataInc:
    case stRPNDataDec: {
        const bool nrpn = type <= stNRPNDataDec;
        controlChange(nrpn ? 0x63 : 0x65, paramMSB);
        controlChange(nrpn ? 0x62 : 0x64, paramLSB);
        if (type == stNRPN14 || type == stRPN14) {
            controlChange(0x06, x >> 7);
            controlChange(0x26, x);
        } else if (type == stNRPNDataInc || type == stRPNDataInc) {
            controlChange(0x60, 0);
        } else if (type == stNRPNDataDec || type == stRPNDataDec) {
            controlChange(0x61, 0);
        } else {
            controlChange(0x06, x);
        }
        if (flags & sfResetAfterSending) {
            controlChange(0x65, 0x7F);
            controlChange(0x64, 0x7F);
        }
        break;
    }
    case stHUI:
        put(0x90);
        put(0x00);
        put(x != 0 ? 0x7F : 0x00);
        break;
    case stMPE: {
        // The zone is the first channel (lower zone) or the last (upper zone); the zone size
        // is 0..15 channels. Anything else is no MPE configuration and is not sent.
        const int status = (channelValue | 0xB0) & 0xFF;
        if ((status != 0xB0 && status != 0xBF) || (x & 0xF0) != 0)
            return 0;
        put(status);
        put(0x79);
        put(0x00);
        put(status);
        put(0x64);
        put(0x06);
        put(status);
        put(0x65);
        put(0x00);
        put(status);
        put(0x06);
        put(data(x));
        break;
    }
    default:
        return 0;
    }
    const MIDIMessage message(bytes, n);
    const int sent = sendToPorts(ports, message);
    if (outgoingLogOn(params)) {
        VString text = getDisplayText(ch, x, y);
        if (!sent)
            text += " " + SNoMidiOutDev;
        params.globalParams->LogOut(text, ttMidi, params, 0);
    }
    return sent;
}

// ---- Raw part ----

int RawMIDI::matches(TIncomingActionParams& params)
{
    const uint8_t* d = params.data;
    const int size = params.length;
    if (m_count == 0 || d == nullptr || size <= 0)
        return 0;
    VString logText;
    {
        // The reassembly buffer is shared by every thread that delivers to this action; one
        // message at a time advances it. Only the event's own variables are written meanwhile.
        std::lock_guard<std::mutex> hold(m_stateLock);
        int fill = m_fill;
        // A chunk that cannot follow what is buffered: keep the longest tail that starts with
        // a status byte and leaves room for the chunk, else start over.
        if (fill > 0 && fill + size > m_count) {
            if (size == m_count) {
                fill = 0;
            } else if (size < m_count) {
                int k = 1;
                while (k < fill && !(fill - k + size <= m_count && (m_buffer[k] & 0x80)))
                    ++k;
                if (k < fill) {
                    std::memmove(m_buffer, m_buffer + k, static_cast<size_t>(fill - k));
                    fill -= k;
                } else {
                    fill = 0;
                }
            }
        }
        bool equal = fill + size <= m_count;
        for (int i = 0; equal && i < size; ++i) {
            const int position = fill + i;
            if (m_varIndex[position] < 0 && m_pattern[position] != d[i])
                equal = false;
        }
        if (!equal) {
            // A short channel message, or the end of a System Exclusive message when the
            // pattern is one, ends whatever was being reassembled.
            if (fill > 0 && ((size <= 3 && d[0] < 0xF0) || (m_pattern[0] == 0xF0 && m_varIndex[0] < 0 &&
                                                            d[size - 1] == 0xF7)))
                fill = 0;
            setFill(fill);
            return 0;
        }
        const uint8_t* message = d;
        if (!(fill == 0 && size == m_count)) {
            std::memcpy(m_buffer + fill, d, static_cast<size_t>(size));
            fill += size;
            if (fill < m_count) {
                setFill(fill);
                return 0;
            }
            message = m_buffer;
            fill = 0;
        }
        setFill(fill);
        TGlobalVariables* globals = globalsOf(params.globalParams);
        bool hasVariables = false;
        for (int i = 0; i < m_count; ++i) {
            if (m_varIndex[i] >= 0) {
                SetVariable(m_varIndex[i], message[i], &params.locals, globals);
                hasVariables = true;
            }
        }
        if (incomingLogOn(params)) {
            logText = getLogText(message, m_count);
            if (hasVariables) {
                logText += ", ";
                for (int i = 0; i < m_count; ++i) {
                    if (m_varIndex[i] >= 0)
                        logText += VString::format(" %s=0x%02X", getVariableNameFromIndex(m_varIndex[i]).c_str(),
                                                   message[i]);
                }
            }
        }
    }
    if (logText.isNotEmpty())
        params.globalParams->LogIn(logText, params, 0);
    return 1;
}

void RawMIDI::buildOutgoing(uint8_t* out, _TOutgoingActionParams& params) const
{
    std::memcpy(out, m_pattern, static_cast<size_t>(m_count));
    TGlobalVariables* globals = globalsOf(params.globalParams);
    for (int i = 0; i < m_outVarCount; ++i) {
        const int variable = m_pairs[2 * i];
        const int position = m_pairs[2 * i + 1];
        out[position] = static_cast<uint8_t>(GetVariable(variable, params.locals, globals) & 0xFF);
    }
    // Walk the messages of the pattern to know which positions hold data bytes. A variable
    // where a status byte is due keeps its 8 bits (it may well be the status).
    int expected = 0;     // data bytes still due for the current message
    int runningLength = 0;  // length of the current channel message, for running status
    bool sysex = false;
    for (int i = 0; i < m_count; ++i) {
        uint8_t b = out[i];
        if (m_varIndex[i] >= 0 && (sysex || expected > 0)) {
            b &= 0x7F;
            out[i] = b;
        }
        if (b >= 0xF8)
            continue;  // real-time bytes may stand anywhere
        if (b & 0x80) {
            sysex = b == 0xF0;
            if (b == 0xF0 || b == 0xF7) {
                expected = 0;
                runningLength = 0;
                continue;
            }
            const int length = ShortMidiMessageLength(b);
            expected = length > 0 ? length - 1 : 0;
            runningLength = b < 0xF0 ? length : 0;
            continue;
        }
        if (sysex)
            continue;
        if (expected > 0)
            --expected;
        else if (runningLength > 1)
            expected = runningLength - 2;  // running status: this was the first data byte
    }
}

int RawMIDI::execute(const MIDIAliasList* ports, _TOutgoingActionParams& params)
{
    if (m_count == 0)
        return 0;
    const uint8_t* bytes = m_pattern;
    // Two threads may send this action at once (the MIDI thread and the dispatcher): the
    // bytes with the values of this call's variables are built in a buffer of the call, never
    // in the pattern itself.
    uint8_t stackBuffer[StackBufferSize];
    std::unique_ptr<uint8_t[]> heapBuffer;
    if (m_outVarCount > 0) {
        uint8_t* work = stackBuffer;
        if (m_count > StackBufferSize) {
            heapBuffer.reset(new (std::nothrow) uint8_t[m_count]);
            if (!heapBuffer)
                return 0;
            work = heapBuffer.get();
        }
        buildOutgoing(work, params);
        bytes = work;
    }
    const MIDIMessage message(bytes, m_count);
    const int sent = sendToPorts(ports, message);
    if (outgoingLogOn(params)) {
        VString text = getLogText(bytes, m_count);
        if (!sent) {
            if (ports)
                text += " to " + ports->getCommaSeparatedString() + ": " + SNoMidiOutDev;
            else
                text += " to project ports " + SNoMidiOutDev;
        }
        params.globalParams->LogOut(text, ttMidi, params, 0);
    }
    return sent;
}

}  // namespace Tr
