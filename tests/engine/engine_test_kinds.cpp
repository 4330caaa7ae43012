#include "engine_test_kinds.h"

#include <chrono>
#include <sstream>
#include <stdexcept>

#include "midi/MidiManager.h"
#include "model/TrParams.h"
#include "model/TrVariables.h"
#include "system/exception.h"
#include "tests/support/eventually.h"
#include "tests/support/thread_test_util.h"

namespace qxtest {

namespace {

enum Kind { MidiIn, Retrigger, Thrower, TimerIn, PresetIn, ProjectIn, MidiOut, KeyOut, ProjectOut, SetupOut };

struct KindInfo {
    const char* magic;
    Tr::TTransType type;
    int flags;    // 1 incoming, 2 outgoing
    int context;  // outgoing context
};

const KindInfo kinds[] = {
    {"EtMI", Tr::ttMidi, 1, 0},        {"EtRT", Tr::ttMidi, 1, 0},    {"EtTH", Tr::ttMidi, 1, 0},
    {"EtTI", Tr::ttTimer, 1, 0},       {"EtPI", Tr::ttPreset, 1, 0},  {"EtJI", Tr::ttProject, 1, 0},
    {"EtMO", Tr::ttMidi, 2, 0},        {"EtKO", Tr::ttKeystroke, 2, 1}, {"EtJO", Tr::ttProject, 2, 0},
    {"EtXO", Tr::ttExecute, 2, 3},
};
constexpr int KindCount = sizeof(kinds) / sizeof(kinds[0]);

template <int K>
Tr::TTransAction* create(int incoming)
{
    return new EngineTestAction(incoming, K);
}

struct Registrar {
    Registrar()
    {
        const Tr::TTransActionCreateProc procs[] = {&create<0>, &create<1>, &create<2>, &create<3>, &create<4>,
                                                    &create<5>, &create<6>, &create<7>, &create<8>, &create<9>};
        static_assert(sizeof(procs) / sizeof(procs[0]) == KindCount, "one create procedure per kind");
        for (int k = 0; k < KindCount; ++k) {
            Tr::_tagTTransActionDescriptor d = {static_cast<int>(sizeof(d)), kinds[k].magic, procs[k], kinds[k].type,
                                                kinds[k].flags};
            Tr::RegisterTransAction(d);
        }
    }
} registrar;

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    std::string word;
    while (in >> word)
        out.push_back(word);
    return out;
}

ActionRun runOf(const std::string& label, const Tr::_TOutgoingActionParams& params)
{
    ActionRun run;
    run.label = label;
    run.thread = std::this_thread::get_id();
    run.tid = currentTid();
    if (params.locals) {
        for (int i = 0; i < 10; ++i)
            run.locals[i] = (*params.locals)[i];
    }
    run.preset = params.preset;
    run.presetIndex = params.presetIndex;
    run.translatorIndex = params.translatorIndex;
    return run;
}

ActionRun eventOf(const std::string& label, const Tr::TIncomingActionParams& params)
{
    ActionRun run;
    run.label = label;
    run.thread = std::this_thread::get_id();
    run.tid = currentTid();
    for (int i = 0; i < 10; ++i)
        run.locals[i] = params.locals[i];
    run.preset = params.preset;
    run.presetIndex = params.presetIndex;
    run.translatorIndex = params.translatorIndex;
    run.value1 = params.value1;
    run.value2 = params.value2;
    run.text = params.text ? params.text : "";
    return run;
}

}  // namespace

// ---- Journal ----

Journal& Journal::instance()
{
    static Journal* journal = new Journal;
    return *journal;
}

void Journal::add(const ActionRun& run)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_runs.push_back(run);
}

std::vector<ActionRun> Journal::runs() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_runs;
}

std::vector<std::string> Journal::labels() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    std::vector<std::string> out;
    for (const ActionRun& run : m_runs)
        out.push_back(run.label);
    return out;
}

int Journal::count(const std::string& label) const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    int n = 0;
    for (const ActionRun& run : m_runs)
        n += run.label == label;
    return n;
}

void Journal::clear()
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_runs.clear();
        m_hook = nullptr;
    }
    openGate();
}

void Journal::closeGate()
{
    std::lock_guard<std::mutex> hold(m_gateMutex);
    m_gateOpen = false;
}

void Journal::openGate()
{
    std::lock_guard<std::mutex> hold(m_gateMutex);
    m_gateOpen = true;
    m_gateChanged.notify_all();
}

void Journal::waitAtGate()
{
    std::unique_lock<std::mutex> hold(m_gateMutex);
    ++m_blocked;
    // Bounded: a test that forgets to open the gate fails instead of hanging.
    m_gateChanged.wait_for(hold, std::chrono::milliseconds(4 * BoundMs), [this] { return m_gateOpen; });
    --m_blocked;
}

void Journal::setHook(std::function<void(const Tr::_TOutgoingActionParams&)> hook)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_hook = std::move(hook);
}

void Journal::callHook(const Tr::_TOutgoingActionParams& params)
{
    std::function<void(const Tr::_TOutgoingActionParams&)> hook;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        hook = m_hook;
    }
    if (hook)
        hook(params);
}

// ---- The kinds ----

Tr::TTransAction* EngineTestAction::cloneImpl()
{
    auto* copy = new EngineTestAction(getDirection(), kind);
    copy->data = data;
    return copy;
}

Vesk::VString EngineTestAction::exportToStringImpl()
{
    return Vesk::VString(kinds[kind].magic) + Tr::EncodeString(data);
}

int EngineTestAction::importFromStringImpl(const Vesk::VString& text, Tr::TranslatorLoadParams&)
{
    return 4 + Tr::DecodeString(text, 5, data);
}

Tr::TTransType EngineTestAction::getActionType()
{
    return kinds[kind].type;
}

int EngineTestAction::getOutgoingContext()
{
    return kinds[kind].context;
}

int EngineTestAction::getProperties()
{
    return kinds[kind].flags;
}

int EngineTestAction::matches(Tr::TIncomingActionParams& params)
{
    const std::string text = data.c_str();
    switch (kind) {
    case MidiIn: {
        if (text != "*") {
            const std::vector<std::string> bytes = words(text);
            if (params.length < static_cast<int>(bytes.size()))
                return 0;
            for (size_t i = 0; i < bytes.size(); ++i) {
                if (params.data[i] != std::stoi(bytes[i], nullptr, 16))
                    return 0;
            }
        }
        params.locals[0] = params.length > 1 ? params.data[1] : 0;
        params.locals[1] = params.length > 2 ? params.data[2] : 0;
        return 1;
    }
    case Retrigger: {
        // oo counts the calls on this event: 0 before the first.
        const int call = params.repeated ? params.locals[0] + 1 : 1;
        params.locals[0] = call;
        if (call <= std::stoi(text))
            params.retrigger = 1;
        Journal::instance().add(eventOf("retrigger " + std::to_string(call), params));
        return call % 2;
    }
    case Thrower:
        if (text.rfind("tr:", 0) == 0)
            throw Tr::Exception(text.substr(3).c_str());
        if (text.rfind("std:", 0) == 0)
            throw std::runtime_error(text.substr(4));
        throw 42;
    case TimerIn:
        if (params.value1 != std::stoi(text))
            return 0;
        Journal::instance().add(eventOf(text, params));
        return 1;
    case PresetIn:
    case ProjectIn:
        Journal::instance().add(eventOf(text, params));
        return 1;
    default:
        return 0;
    }
}

int EngineTestAction::execute(Tr::_TOutgoingActionParams& params)
{
    const std::string text = data.c_str();
    switch (kind) {
    case MidiOut: {
        unsigned char bytes[16];
        int length = 0;
        for (const std::string& word : words(text)) {
            const int index = Tr::getVariableIndex(word.c_str());
            int value = 0;
            if (word.size() == 2 && index >= 0 && !isxdigit(static_cast<unsigned char>(word[0])))
                value = Tr::GetVariable(index, params.locals, &params.globalParams->globals);
            else
                value = std::stoi(word, nullptr, 16);
            if (length < 16)
                bytes[length++] = static_cast<unsigned char>(value);
        }
        Tr::MIDIMessage message(bytes, length);
        return Tr::MidiManager::instance()->sendMessageAllDevs(message) ? 1 : 0;
    }
    case KeyOut:
        Journal::instance().add(runOf(text, params));
        if (text == "block")
            Journal::instance().waitAtGate();
        if (text == "throw:tr")
            throw Tr::Exception("key action failed");
        if (text == "throw:std")
            throw std::runtime_error("not an engine exception");
        return 1;
    case ProjectOut:
        Journal::instance().add(runOf(text, params));
        if (text == "on" || text == "off")
            params.globalParams->setEnabled(text == "on" ? 1 : 0);
        return 1;
    case SetupOut:
        Journal::instance().add(runOf(text, params));
        Journal::instance().callHook(params);
        return 1;
    default:
        return 0;
    }
}

std::string actionText(const char* magic, const std::string& data)
{
    return std::string(magic) + Tr::EncodeString(Vesk::VString(data.c_str())).c_str();
}

}  // namespace qxtest
