// Helpers for the tests of the MIDI action: building simple and raw actions in one line, feeding
// messages to an incoming action the way the engine does, and recording log lines and the
// messages of the load context.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "actions/qxa_midi.h"
#include "model/TrParams.h"
#include "system/errormessages.h"
#include "tests/support/midi_test_util.h"

namespace qxtest {

using Tr::TTransMidiAction;
using Tr::TVarOrNumber;
using Kind = TTransMidiAction::SimpleType;

// A variable reference by name ("pp", "ga").
inline TVarOrNumber var(const char* name)
{
    return TVarOrNumber(TVarOrNumber::Variable, Tr::getVariableIndex(name));
}

// The fields of a simple part, defaults all neutral.
struct Simple {
    Kind kind = TTransMidiAction::stNone;
    TVarOrNumber channel = 0;
    TVarOrNumber value1 = 0;
    TVarOrNumber value2 = 0;
    int msb = 0;
    int lsb = 0;
    uint32_t flags = 0;
    const char* channelVar = nullptr;
    const char* value1Var = nullptr;
    const char* value2Var = nullptr;
};

inline int varIndex(const char* name)
{
    return name ? Tr::getVariableIndex(name) : -1;
}

inline std::unique_ptr<TTransMidiAction> simpleAction(int incoming, const Simple& s)
{
    std::unique_ptr<TTransMidiAction> action(new TTransMidiAction(incoming));
    action->setSimpleMIDI(s.kind, s.channel, s.value1, s.value2, static_cast<uint8_t>(s.msb),
                          static_cast<uint8_t>(s.lsb), s.flags, varIndex(s.channelVar), varIndex(s.value1Var),
                          varIndex(s.value2Var));
    return action;
}

inline std::unique_ptr<TTransMidiAction> rawAction(int incoming, const char* text)
{
    std::unique_ptr<TTransMidiAction> action(new TTransMidiAction(incoming));
    Tr::TranslatorLoadParams silent;
    action->setRawMIDI(Vesk::VString(text), silent);
    return action;
}

// Collects what a loader reports, one "ERROR: ..." / "WARNING: ..." / "INFO: ..." line each.
class Messages : public Vesk::ErrorMessageCallback {
public:
    void onMessage(Vesk::ErrorMessageType type, const Vesk::VString& text) override
    {
        static const char* prefixes[] = {"ERROR: ", "WARNING: ", "INFO: ", "DEBUG: "};
        const int index = static_cast<int>(type);
        lines.push_back(std::string(index >= 0 && index < 4 ? prefixes[index] : "") + text.c_str());
    }
    std::vector<std::string> lines;
};

// Records the log lines of incoming and outgoing actions.
class ActionLog : public Tr::TLogListener {
public:
    void OnLogMsg(const Vesk::VString& text) override { add("MSG " + std::string(text.c_str())); }
    void OnLogInAction(const Vesk::VString& text, Tr::TTransType, Tr::TPresetHandler*, int, int) override
    {
        add("IN " + std::string(text.c_str()));
    }
    void OnLogOutAction(const Vesk::VString& text, Tr::TTransType, Tr::TPresetHandler*, int, int) override
    {
        add("OUT " + std::string(text.c_str()));
    }
    void OnLogRule(const Vesk::VString&, Tr::TPresetHandler*, int, int, int) override {}

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_lines;
    }
    bool has(const std::string& line) const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        for (const std::string& l : m_lines)
            if (l == line)
                return true;
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_lines.clear();
    }

private:
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_lines.push_back(line);
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// One incoming MIDI event as the engine hands it to matches: from the input port `port`
// (-1 none), with the event's locals and the engine-wide parameters.
struct Event {
    explicit Event(Tr::TGlobalTranslateParams* globals, int port = -1) : port(port), globals(globals) {}

    // Feeds the message (hex text) and returns matches' result; the locals start at 0.
    int feed(TTransMidiAction& action, const std::string& hex)
    {
        bytes = hexBytes(hex);
        Tr::ClearIncomingActionParams(params);
        params.key.invalidate();
        params.type = Tr::ttMidi;
        params.globalParams = globals;
        params.value1 = port;
        params.preset = preset;
        params.data = bytes.data();
        params.length = static_cast<int>(bytes.size());
        return action.matches(params);
    }
    int local(const char* name) const { return params.locals[Tr::getVariableIndex(name)]; }

    int port;
    Tr::TGlobalTranslateParams* globals;
    Tr::TTransList* preset = nullptr;  // the preset being tried
    Bytes bytes;
    Tr::TIncomingActionParams params{};
};

// The record of an outgoing run with its own locals.
struct Sending {
    explicit Sending(Tr::TGlobalTranslateParams* globals, Tr::TTransList* preset = nullptr)
    {
        Tr::ClearLocalVars(locals);
        params.globalParams = globals;
        params.translatorIndex = 0;
        params.translator = nullptr;
        params.presetIndex = 0;
        params.preset = preset;
        params.locals = &locals;
    }
    void set(const char* name, int value) { locals[Tr::getVariableIndex(name)] = value; }

    Tr::TLocalVariables locals;
    Tr::_TOutgoingActionParams params{};
};

}  // namespace qxtest
