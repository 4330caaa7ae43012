// Engine-wide parameters, logging, statistics, activity bits and the load context; also the
// value forms of TVarOrNumber that read variables through a run's records.
#include "model/TrParams.h"

using Vesk::VString;

namespace Tr {

// ---- TVarOrNumber through a run's records ----

int TVarOrNumber::getValue(const _TOutgoingActionParams& params) const
{
    if (isNumber())
        return getNumber();
    const TGlobalVariables* globals = params.globalParams ? &params.globalParams->globals : nullptr;
    return GetVariable(getVarIndex(), params.locals, globals);
}

VString TVarOrNumber::toString(const _TOutgoingActionParams* params) const
{
    if (isVar() && params == nullptr)
        return getVariableNameFromIndex(getVarIndex());
    return VString::fromInt(isVar() ? getValue(*params) : getNumber());
}

VString TVarOrNumber::toStringMultiNumberFormat(const _TOutgoingActionParams* params) const
{
    if (isVar() && params == nullptr)
        return getVariableNameFromIndex(getVarIndex());
    const int value = isVar() ? getValue(*params) : getNumber();
    return VString::fromInt(value) + " (0x" + VString::toHex(static_cast<unsigned int>(value), 2) + ")";
}

// ---- Records ----

bool IsAlwaysOnPresetName(const VString& name)
{
    return name.equalsIgnoreCase("(always active)") || name.equalsIgnoreCase("[always active]");
}

void ClearIncomingActionParams(TIncomingActionParams& params)
{
    params.type = ttUnknown;
    params.context = 0;
    params.globalParams = nullptr;
    params.value1 = 0;
    params.value2 = 0;
    params.source = nullptr;
    params.text = nullptr;
    params.preset = nullptr;
    params.presetIndex = 0;
    params.translatorIndex = 0;
    params.data = nullptr;
    params.length = 0;
    params.realtime = 0;
    params.passThrough = 0;
    params.retrigger = 0;
    params.repeated = 0;
    params.key.virtualKey = 0;
    params.key.extended = 0;
    params.key.repeat = 0;
    params.key.down = 0;
    params.key.scanCode = 0;
    params.key.unicodeChar = 0;
    ClearLocalVars(params.locals);
}

void ClearLocalVars(TLocalVariables& locals)
{
    for (int& local : locals)
        local = 0;
}

void ClearGlobalVars(TGlobalVariables* globals)
{
    if (globals == nullptr)
        return;
    for (int& global : *globals)
        storeGlobal(global, 0);
}

// ---- Log listener ----

void TDefaultLogListener::OnLogInAction(const VString& text, TTransType, TPresetHandler*, int preset,
                                        int translator)
{
    OnLogMsg(VString::format(SLogIn, preset, translator, text.c_str()));
}

void TDefaultLogListener::OnLogOutAction(const VString& text, TTransType, TPresetHandler*, int preset,
                                         int translator)
{
    OnLogMsg(VString::format(SLogOut, preset, translator, text.c_str()));
}

void TDefaultLogListener::OnLogRule(const VString& text, TPresetHandler*, int preset, int translator, int rule)
{
    OnLogMsg(VString::format(SLogRule, preset, translator, rule + 1, text.c_str()));
}

// ---- Activity bits ----

unsigned int TransType2EventShows(TTransType type, int incoming)
{
    switch (type) {
    case ttMidi:
        return incoming ? esMidiInput : esMidiOutput;
    case ttKeystroke:
        return incoming ? esKeystrokeInput : esKeystrokeOutput;
    case ttMouse:
        return incoming ? esMouseInput : esMouseOutput;
    case ttTimer:
        return incoming ? esTimerInput : esTimerOutput;
    case ttNone:
        return 0;
    case ttWMMessage:
        return incoming ? 0u : static_cast<unsigned int>(esMessageOutput);
    case ttSerialPort:
        return incoming ? esSerialInput : esSerialOutput;
    case ttOSC:
        return incoming ? esOscInput : esOscOutput;
    case ttPreset:
    case ttProject:
    case ttImage:
    case ttExecute:
    case ttLegacy:
    case ttTablet:
    case ttScreen:
    case ttAppleScript:
    case ttMidiPort:
    case ttMidiRouter:
    case ttActiveApplication:
        return incoming ? esOtherIn : esOtherOut;
    default:
        return 0;
    }
}

VString EventShows2String(VEventShows bit)
{
    static const char* const names[] = {
        "Translating",    "MIDI Input",  "MIDI Output",      "MIDI Time Clock", "MIDI Active Sensing",
        "Timer Input",    "Timer Output", "Keystroke Input", "Keystroke Output", "Mouse Input",
        "Mouse Output",   "Message Output", "MIDI Thru",     "Serial Input",    "Serial Output",
        "OSC Input",      "OSC Output",  "Other In",         "Other Out",       "Custom In",
        "Custom Out",
    };
    for (unsigned int i = 0; i < sizeof(names) / sizeof(names[0]); ++i) {
        if (bit == (1u << i))
            return VString(names[i]);
    }
    return VString();
}

int isIncomingState(unsigned int bits)
{
    return (bits & 0xAA0A2u) != 0;
}

int isOutgoingState(unsigned int bits)
{
    return (bits & 0x155D44u) != 0;
}

// ---- Statistics ----

void TTransStats::Reset()
{
    for (std::atomic<int>& counter : m_counters)
        counter.store(0, std::memory_order_relaxed);
}

int TTransStats::get(int index) const
{
    if (index < 0 || index >= CounterCount)
        return 0;
    return m_counters[index].load(std::memory_order_relaxed);
}

void TTransStats::increment(int index)
{
    if (index >= 0 && index < CounterCount)
        m_counters[index].fetch_add(1, std::memory_order_relaxed);
}

// ---- Engine-wide parameters ----

TGlobalTranslateParams::TGlobalTranslateParams()
    : enabled(1), logLines(0), logIncoming(0), logOutgoing(0), logRules(0),
      globals{}, m_project(nullptr), m_engine(nullptr)
{
}

TGlobalTranslateParams::~TGlobalTranslateParams() = default;

void TGlobalTranslateParams::SetProject(TPresetHandler* project)
{
    TPresetHandler* expected = nullptr;
    m_project.compare_exchange_strong(expected, project, std::memory_order_acq_rel);
}

void TGlobalTranslateParams::SetEngine(TTransEngine* engine)
{
    TTransEngine* expected = nullptr;
    m_engine.compare_exchange_strong(expected, engine, std::memory_order_acq_rel);
}

void TGlobalTranslateParams::setEnabled(int value)
{
    // One exchange decides whether the value changed, so two threads switching to the same
    // value announce it once.
    if (enabled.exchange(value, std::memory_order_relaxed) == value)
        return;
    const int count = m_enabledListeners.getCount();
    for (int i = 0; i < count && i < m_enabledListeners.getCount(); ++i)
        m_enabledListeners[i]->OnEngineEnabled(value);
}

void TGlobalTranslateParams::AddEngineEnabledListener(TEngineEnabledListener* listener)
{
    if (listener != nullptr && m_enabledListeners.indexOf(listener) < 0)
        m_enabledListeners.add(listener);
}

void TGlobalTranslateParams::RemoveEngineEnabledListener(TEngineEnabledListener* listener)
{
    m_enabledListeners.remove(listener);
}

void TGlobalTranslateParams::fireShowEvents(void* source, unsigned int bits)
{
    // Hot path (per event): the reader keeps a leaving listener alive until the call returns.
    Vesk::VSnapshotSlot<TShowEventsListener>::Reader listener(showEventsListener);
    if (listener.get())
        listener.get()->OnShowEvents(source, bits);
}

void TGlobalTranslateParams::Log(const VString& text)
{
    if (!logLines.load(std::memory_order_relaxed))
        return;
    Vesk::VSnapshotSlot<TLogListener>::Reader listener(logListener);
    if (listener.get())
        listener.get()->OnLogMsg(text);
}

void TGlobalTranslateParams::LogIn(const VString& text, TIncomingActionParams& params, int force)
{
    Vesk::VSnapshotSlot<TLogListener>::Reader listener(logListener);
    if (listener.get() && (force || logIncoming.load(std::memory_order_relaxed)))
        listener.get()->OnLogInAction(text, params.type, getProject(), params.presetIndex, params.translatorIndex);
}

void TGlobalTranslateParams::LogOut(const VString& text, TTransType type, _TOutgoingActionParams& params,
                                    int force)
{
    Vesk::VSnapshotSlot<TLogListener>::Reader listener(logListener);
    if (listener.get() && (force || logOutgoing.load(std::memory_order_relaxed)))
        listener.get()->OnLogOutAction(text, type, getProject(), params.presetIndex, params.translatorIndex);
}

void TGlobalTranslateParams::LogRule(const VString& text, int rule, TIncomingActionParams& params, int force)
{
    Vesk::VSnapshotSlot<TLogListener>::Reader listener(logListener);
    if (listener.get() && (force || logRules.load(std::memory_order_relaxed)))
        listener.get()->OnLogRule(text, getProject(), params.presetIndex, params.translatorIndex, rule);
}

// ---- Load context ----

VString TranslatorLoadParams::getLocationString() const
{
    if (presetIndex < 0)
        return VString();
    if (translatorIndex < 0)
        return VString::format("PRESET %d", presetIndex);
    if (actionPart >= 0) {
        const char* side = incoming ? "IN" : "OUT";
        if (actionPart == 0)
            return VString::format("%s %d.%d", side, presetIndex, translatorIndex);
        return VString::format("%s %d.%d.%d", side, presetIndex, translatorIndex, actionPart);
    }
    if (ruleIndex >= 0)
        return VString::format("RULE %d.%d:%d", presetIndex, translatorIndex, ruleIndex + 1);
    return VString::format("TRANSLATOR %d.%d", presetIndex, translatorIndex);
}

void TranslatorLoadParams::onMessage(Vesk::ErrorMessageType type, const VString& text)
{
    if (sink == nullptr)
        return;
    const VString location = getLocationString();
    if (location.isEmpty())
        sink->onMessage(type, text);
    else
        sink->onMessage(type, location + " " + text);
}

}  // namespace Tr
