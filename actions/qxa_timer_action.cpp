// The timer action: its data, text forms, display text, matching and execution, and its
// registration with the action registry.
#include <atomic>
#include <cstring>

#include "actions/qxa_timer.h"
#include "engine/TrEngine.h"

using Vesk::VString;

namespace Tr {

const VString SCorruptTimerConfiguration("Corrupt timer configuration.");

namespace {

const char* const TimerMagic = "Tim0";
const char* const TimerStartMagic = "TimS";
const char* const TimerKillMagic = "TimK";
const char* const TimerTriggerMagic = "TimT";

// The one manager implementation, when it exists.
TTTManager* existingTimerManager()
{
    return IsTransTimerManagerAllocated() ? static_cast<TTTManager*>(GetTransTimerManager()) : nullptr;
}

// Whether a log line would be taken: checked first so that no text is built for nothing.
bool timerOutgoingLogOn(const _TOutgoingActionParams& params)
{
    TGlobalTranslateParams* global = params.globalParams;
    return global && global->logOutgoing.load(std::memory_order_relaxed) &&
           global->logListener.load(std::memory_order_acquire);
}

// Reads one value of the start form at the 0-based position; the characters taken, 0 when
// there is neither a variable name nor a number.
int readTimerValue(const VString& text, int pos, TVarOrNumber& out)
{
    return out.parse(text, pos);
}

// A separator ':' at pos with at least one character after it.
bool timerSeparatorAt(const VString& text, int pos)
{
    return pos + 1 < text.length() && text[pos] == ':';
}

}  // namespace

// ---- Construction ----

TTransTimerAction::TTransTimerAction(int incoming)
    : TTransTimerAction(incoming, VString(), ttStartTimer, TVarOrNumber(1000), TVarOrNumber(1000), TVarOrNumber(10))
{
}

TTransTimerAction::TTransTimerAction(int incoming, const VString& name, TTransTimerType type,
                                     const TVarOrNumber& initialDelay, const TVarOrNumber& repeatDelay,
                                     const TVarOrNumber& repetitions)
    : TTransAction(incoming),
      m_initialDelay(initialDelay),
      m_repeatDelay(repeatDelay),
      m_repetitions(repetitions),
      m_type(type)
{
    SetName(name);
}

TTransTimerAction::TTransTimerAction(int incoming, const VString& name, TTransTimerType type)
    : TTransTimerAction(incoming, name, type, TVarOrNumber(0), TVarOrNumber(0), TVarOrNumber(0))
{
}

// A running timer of the name keeps running.
TTransTimerAction::~TTransTimerAction() = default;

TTransAction* TTransTimerAction::CreateProc(int incoming)
{
    return new TTransTimerAction(incoming);
}

void TTransTimerAction::SetName(const VString& name)
{
    m_name = name.trim();
    m_nameId = GetTransTimerManager()->MapNameToID(m_name, 1);
}

void TTransTimerAction::Set(int, const VString& name, TTransTimerType type, const TVarOrNumber& initialDelay,
                            const TVarOrNumber& repeatDelay, const TVarOrNumber& repetitions)
{
    Stop();
    SetName(name);
    m_initialDelay = initialDelay;
    m_repeatDelay = repeatDelay;
    m_repetitions = repetitions;
    m_type = type;
}

void TTransTimerAction::assignImpl(TTransAction& other)
{
    auto* source = dynamic_cast<TTransTimerAction*>(&other);
    if (source == nullptr || source == this)
        return;
    SetName(source->m_name);
    m_initialDelay = source->m_initialDelay;
    m_repeatDelay = source->m_repeatDelay;
    m_repetitions = source->m_repetitions;
    m_type = source->m_type;
}

TTransAction* TTransTimerAction::cloneImpl()
{
    return new TTransTimerAction(getDirection(), m_name, m_type, m_initialDelay, m_repeatDelay, m_repetitions);
}

void TTransTimerAction::init() {}

// ---- Text forms ----

VString GetTimerTriggerExportString(const VString& name)
{
    return VString(TimerMagic) + TimerTriggerMagic + EncodeString(name);
}

VString GetTimerKillerExportString(const VString& name)
{
    return VString(TimerMagic) + TimerKillMagic + EncodeString(name);
}

VString TTransTimerAction::exportToStringImpl()
{
    switch (m_type) {
    case ttKillTimer:
        return GetTimerKillerExportString(m_name);
    case ttTimerTrigger:
        return GetTimerTriggerExportString(m_name);
    default:
        return VString(TimerMagic) + TimerStartMagic + EncodeString(m_name) + varOrNumberToString(m_repetitions) +
               ":" + varOrNumberToString(m_initialDelay) + ":" + varOrNumberToString(m_repeatDelay);
    }
}

int TTransTimerAction::importFromStringImpl(const VString& text, TranslatorLoadParams& params)
{
    // Everything is read into locals first: a text that fails leaves the action as it was.
    const int length = text.length();
    if (length <= 8 || !text.startsWith(TimerMagic)) {
        params.error(SCorruptTimerConfiguration);
        return 0;
    }
    // The kind's four characters, compared in place (the text is longer than eight).
    auto kindIs = [&text](const char* magic) { return std::strncmp(text.c_str() + 4, magic, 4) == 0; };
    VString name;
    if (kindIs(TimerKillMagic) || kindIs(TimerTriggerMagic)) {
        const int taken = DecodeString(text, 9, name);
        SetName(name);
        m_type = kindIs(TimerKillMagic) ? ttKillTimer : ttTimerTrigger;
        return 8 + taken;
    }
    TVarOrNumber repetitions, initial, repeat;
    if (kindIs(TimerStartMagic)) {
        int pos = 8 + DecodeString(text, 9, name);
        int taken = readTimerValue(text, pos, repetitions);
        bool ok = taken > 0;
        pos += taken;
        if (ok && (ok = timerSeparatorAt(text, pos))) {
            taken = readTimerValue(text, ++pos, initial);
            ok = taken > 0;
            pos += taken;
        }
        if (ok && (ok = timerSeparatorAt(text, pos))) {
            taken = readTimerValue(text, ++pos, repeat);
            ok = taken > 0;
            pos += taken;
        }
        if (!ok) {
            params.error(SCorruptTimerConfiguration);
            return 0;
        }
        SetName(name);
        m_repetitions = repetitions;
        m_initialDelay = initial;
        m_repeatDelay = repeat;
        m_type = ttStartTimer;
        return pos;
    }
    // The older form, read but never written: the name right after the magic, then
    // repetitions, initial delay and repeat delay in four hexadecimal digits each. The type
    // stays as it is.
    const int taken = DecodeString(text, 5, name);
    const int pos = 4 + taken;
    unsigned int fields[3] = {0, 0, 0};
    bool ok = length - pos >= 12;
    for (int i = 0; ok && i < 3; ++i)
        ok = text.parseHex(fields[i], pos + 4 * i, 4, true);
    if (!ok) {
        params.error(SCorruptTimerConfiguration);
        return 0;
    }
    SetName(name);
    m_repetitions = TVarOrNumber(static_cast<int>(fields[0]));
    m_initialDelay = TVarOrNumber(static_cast<int>(fields[1]));
    m_repeatDelay = TVarOrNumber(static_cast<int>(fields[2]));
    return taken + 16;
}

VString TTransTimerAction::getDisplayTextImpl()
{
    const VString repetitions = varOrNumberToString(m_repetitions);
    const VString initial = varOrNumberToString(m_initialDelay);
    const VString repeat = varOrNumberToString(m_repeatDelay);
    switch (m_type) {
    case ttKillTimer:
        return VString::format("Kill timer \"%s\"", m_name.c_str());
    case ttTimerTrigger:
        return VString::format("On timer \"%s\"", m_name.c_str());
    default:
        break;
    }
    if (m_repetitions.isNumber() && m_repetitions.getNumber() == 1)
        return VString::format("One-shot timer \"%s\": %s ms delay", m_name.c_str(), initial.c_str());
    if (m_repetitions.isNumber() && m_repetitions.getNumber() <= 0)
        return VString::format("Periodic timer \"%s\": %s ms (initial delay: %s ms)", m_name.c_str(), repeat.c_str(),
                               initial.c_str());
    return VString::format("Timer %s times \"%s\": %s ms (initial delay: %s ms)", repetitions.c_str(),
                           m_name.c_str(), repeat.c_str(), initial.c_str());
}

// ---- Running ----

// Hot path: every timer event while the project has timer triggers.
int TTransTimerAction::matches(TIncomingActionParams& params)
{
    if (params.type != ttTimer || static_cast<unsigned int>(params.value1) != m_nameId)
        return 0;
    TGlobalTranslateParams* global = params.globalParams;
    if (global && global->logIncoming.load(std::memory_order_relaxed) &&
        global->logListener.load(std::memory_order_acquire))
        global->LogIn(getDisplayText(), params, 0);
    return 1;
}

int TTransTimerAction::startInManager(const TLocalVariables& locals, const TGlobalVariables& globals)
{
    TTTManager* manager = existingTimerManager();
    return manager ? manager->Start(*this, locals, globals) : 0;
}

int TTransTimerAction::ExecuteTest(_TOutgoingActionParams& params)
{
    if (existingTimerManager() == nullptr)
        return 0;
    switch (m_type) {
    case ttKillTimer:
        Stop();
        return 1;
    case ttStartTimer: {
        static const TGlobalVariables noGlobals = {};
        TLocalVariables noLocals = {};
        return startInManager(params.locals ? *params.locals : noLocals, noGlobals);
    }
    default:
        return 0;
    }
}

int TTransTimerAction::execute(_TOutgoingActionParams& params)
{
    // Outside the engine (no engine-wide parameters) it behaves as the editor's test run.
    if (params.globalParams == nullptr)
        return ExecuteTest(params);
    if (m_type == ttTimerTrigger)
        return 0;

    int done = 1;
    if (m_type == ttKillTimer) {
        Stop();
    } else {
        TLocalVariables noLocals = {};
        const TLocalVariables& locals = params.locals ? *params.locals : noLocals;
        TTransEngine* engine = params.globalParams->getEngine();
        bool direct = m_repetitions.equalsNumber(1) && m_initialDelay.equalsNumber(0) && engine != nullptr;
        if (direct) {
            Stop();
            // A busy dispatcher would hold the trigger up: the timer thread fires it instead.
            TRuntimeDispatcher* dispatcher = engine->getRuntimeDispatcher();
            direct = dispatcher == nullptr || dispatcher->GetUtilizationPercent() <= 74;
        }
        if (direct) {
            // One firing at once needs no timer: the trigger goes straight to the dispatcher.
            m_pendingTriggerEngine.store(engine->getEngineId(), std::memory_order_release);
            TIncomingActionParams trigger;
            ClearIncomingActionParams(trigger);
            trigger.key.invalidate();
            trigger.type = ttTimer;
            trigger.context = 0;
            trigger.value1 = static_cast<int>(m_nameId);
            done = engine->HandleIncomingActionAsync(trigger, 0) ? 1 : 0;
        } else {
            done = startInManager(locals, params.globalParams->globals);
        }
    }
    // A refused start did nothing worth a log line; the caller learns of it from the result.
    if (done && timerOutgoingLogOn(params))
        params.globalParams->LogOut(getDisplayText(), ttTimer, params, 0);
    return done;
}

void TTransTimerAction::Stop()
{
    if (TTTManager* manager = existingTimerManager()) {
        if (m_nameId != 0)
            manager->Stop(m_nameId);
    }
    // Reaches the engine only while it lives (a standalone action outlives the engines it ran in).
    if (const unsigned long long engine = m_pendingTriggerEngine.exchange(0, std::memory_order_acq_rel))
        TTransEngine::RemoveQueuedIncoming(engine, ttTimer, static_cast<int>(m_nameId));
}

// ---- Registration ----

void RegisterTimerActionKind()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    _tagTTransActionDescriptor descriptor{static_cast<int>(sizeof(_tagTTransActionDescriptor)), TimerMagic,
                                          &TTransTimerAction::CreateProc, ttTimer, 3};
    RegisterTransAction(descriptor);
}

namespace {
// Registers while the library loads.
struct TimerAction_Initializer {
    TimerAction_Initializer() { RegisterTimerActionKind(); }
} timerActionInitializer;
}  // namespace

}  // namespace Tr
