// Action kinds for the engine's tests, registered while the test program loads. Their text is
// the magic followed by an encoded data text (Tr::EncodeString), so projects name them in the
// project file like any kind:
//   "EtMI" MIDI trigger (type 1, incoming): matches a message that starts with the data's hex
//          bytes ("*" any message); oo := second byte, pp := third byte of the message.
//   "EtRT" MIDI trigger that asks to be run again on the same message: "<n>" requests n repeats;
//          oo := the number of the call (1, 2, ...); the calls with odd numbers match.
//   "EtTH" MIDI trigger that throws when it is asked: "tr:<text>" Tr::Exception, "std:<text>"
//          std::runtime_error, anything else an int.
//   "EtTI" timer trigger (type 4, incoming): matches an event whose first integer is the data.
//   "EtPI" preset trigger (type 5), "EtJI" project trigger (type 6): match every event of
//          their type and write it to the journal.
//   "EtMO" MIDI send (type 1, outgoing, context 0): the data is hex bytes and variable names
//          ("91 oo pp"); sends them to every open MIDI output (and writes no journal).
//   "EtKO" keystroke stand-in (type 2, outgoing, context 1): writes its run to the journal;
//          data "block" waits on the journal's gate, "throw:tr" / "throw:std" throw.
//   "EtJO" project action (type 6, outgoing, context 0): writes its run to the journal; data
//          "on" / "off" switches translation on or off.
//   "EtXO" set-up changing stand-in (type 10, outgoing, context 3): writes its run and then
//          calls the journal's hook, if one is set.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/TrAction.h"
#include "model/TrTypes.h"

namespace qxtest {

// One run of an outgoing test action, or one event a recording trigger saw.
struct ActionRun {
    std::string label;  // the action's data
    std::thread::id thread;
    int tid = 0;  // the kernel's id of that thread
    int locals[10] = {};
    Tr::TTransList* preset = nullptr;
    int presetIndex = -1;
    int translatorIndex = -1;
    // Triggers only: the event's fields.
    int value1 = 0;
    int value2 = 0;
    std::string text;
};

// What the test kinds did, process-wide; any thread. Tests clear it in their fixture.
class Journal {
public:
    static Journal& instance();

    void add(const ActionRun& run);
    std::vector<ActionRun> runs() const;
    std::vector<std::string> labels() const;
    int count(const std::string& label) const;
    void clear();

    // "block" actions wait here until the gate opens (or a generous bound passes); blocked()
    // counts those waiting now.
    void closeGate();
    void openGate();
    void waitAtGate();
    int blocked() const { return m_blocked.load(); }

    // Called by "EtXO" after it wrote its run, on the thread that runs it.
    void setHook(std::function<void(const Tr::_TOutgoingActionParams&)> hook);
    void callHook(const Tr::_TOutgoingActionParams& params);

private:
    mutable std::mutex m_mutex;
    std::vector<ActionRun> m_runs;
    std::function<void(const Tr::_TOutgoingActionParams&)> m_hook;
    std::mutex m_gateMutex;
    std::condition_variable m_gateChanged;
    bool m_gateOpen = true;
    std::atomic<int> m_blocked{0};
};

class EngineTestAction : public Tr::TTransAction {
public:
    EngineTestAction(int incoming, int kind) : TTransAction(incoming), kind(kind) {}

    Vesk::VString data;
    const int kind;  // index into the kind table

    Tr::TTransAction* cloneImpl() override;
    Vesk::VString getDisplayTextImpl() override { return "Engine test " + data; }
    Vesk::VString exportToStringImpl() override;
    int importFromStringImpl(const Vesk::VString& text, Tr::TranslatorLoadParams& params) override;
    void init() override {}
    int matches(Tr::TIncomingActionParams& params) override;
    int execute(Tr::_TOutgoingActionParams& params) override;
    Tr::TTransType getActionType() override;
    int getOutgoingContext() override;
    int getProperties() override;
};

// The stored text of a test action: magic and encoded data.
std::string actionText(const char* magic, const std::string& data);

}  // namespace qxtest
