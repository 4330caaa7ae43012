// The engine on its test bench: a started engine over the MIDI manager with an internal input
// and output (tests/midi/internal_ports_fixture.h), a project loaded from project-file text,
// a message pushed into the input as if it came from a cable, and what the output received.
// The dispatcher runs on a clock the test drives, and flush() waits until it has run
// everything that is due. Action kinds of any registered magic can appear in the project text;
// the engine's own test kinds are in engine_test_kinds.h.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/vinifile.h"
#include "base/vstringlist.h"
#include "engine/TrEngine.h"
#include "midi/MidiDeviceRequester.h"
#include "midi/MidiRouter.h"
#include "model/TrRules.h"
#include "system/errormessages.h"
#include "tests/engine/engine_test_kinds.h"
#include "tests/midi/internal_ports_fixture.h"
#include "tests/support/eventually.h"

namespace qxtest {

// Lines that reached the model's process-wide error handler.
class ErrorLines : public Vesk::ErrorMessageCallback {
public:
    void onMessage(Vesk::ErrorMessageType, const Vesk::VString& text) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_lines.push_back(text.c_str());
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_lines;
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Project-file text, written preset by preset and translator by translator.
class ProjectText {
public:
    ProjectText& preset(const std::string& name, bool active = true)
    {
        m_presets.push_back({name, active, {}});
        return *this;
    }
    // options as the project file stores them; see options() below.
    ProjectText& translator(const std::string& name, const std::string& incoming, const std::string& outgoing,
                            const std::string& options = "Actv01Stop00OutO00")
    {
        m_presets.back().translators.push_back({name, incoming, outgoing, options});
        return *this;
    }
    std::string text() const
    {
        std::string out = "[Project]\nVersion=2\n";
        for (size_t p = 0; p < m_presets.size(); ++p) {
            const Preset& preset = m_presets[p];
            out += "[Preset." + std::to_string(p) + "]\nName=" + preset.name +
                   "\nActive=" + (preset.active ? "1" : "0") + "\n";
            for (size_t t = 0; t < preset.translators.size(); ++t) {
                const Translator& tr = preset.translators[t];
                const std::string n = std::to_string(t);
                out += "Name" + n + "=" + tr.name + "\nIncoming" + n + "=" + tr.incoming + "\nOutgoing" + n + "=" +
                       tr.outgoing + "\nOptions" + n + "=" + tr.options + "\n";
            }
        }
        return out;
    }

private:
    struct Translator {
        std::string name, incoming, outgoing, options;
    };
    struct Preset {
        std::string name;
        bool active;
        std::vector<Translator> translators;
    };
    std::vector<Preset> m_presets;
};

// Action texts of the test kinds, for the project text.
inline std::string In(const char* bytes) { return actionText("EtMI", bytes); }
inline std::string Send(const char* bytes) { return actionText("EtMO", bytes); }
inline std::string Key(const char* label) { return actionText("EtKO", label); }
inline std::string Timer(int id) { return actionText("EtTI", std::to_string(id)); }
inline const char* const NoAction = "None";

// The options field: stop, pass-through ("OutO"), a delay ("250:Millis", "qq:Millis",
// "1:Seconds") and rules in their source form, one per line.
inline std::string options(bool stop = false, bool passThrough = false, const std::string& delay = "",
                           const std::string& rules = "")
{
    std::string text = std::string("Actv01Stop0") + (stop ? "1" : "0") + "OutO0" + (passThrough ? "1" : "0");
    if (!delay.empty())
        text += "Dlay" + delay;
    if (!rules.empty()) {
        Tr::TTransStepMath list;
        EXPECT_TRUE(list.SetCode(Vesk::VString(rules.c_str()), nullptr)) << rules;
        text += list.ExportToString().c_str();
    }
    return text;
}

// The clock the dispatchers of the tests run on; tests move it forward.
inline std::atomic<unsigned int>& testNow()
{
    static std::atomic<unsigned int> now{1000};
    return now;
}
inline unsigned int testClock()
{
    return testNow().load();
}

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Journal::instance().clear();
        Tr::SetGlobalErrorHandler(&errors);
        engine = std::make_unique<Tr::TTransEngine>();
        dispatcher()->setClockForTesting(&testClock);
        dispatcher()->setBeforeWaitHookForTesting(&countWait, &waits);
        keepOpen(pair);
    }

    void TearDown() override
    {
        Tr::MidiManager::instance()->closeAll(&requester);
        Journal::instance().openGate();
        engine.reset();
        Tr::SetGlobalErrorHandler(nullptr);
        Journal::instance().clear();
        if (Tr::MIDIRouter::isInstanceAllocated())
            Tr::MIDIRouter::instance()->removeAll(1);
    }

    // Opens the ports and asks the manager to keep them open, as a project asks for the ports it
    // uses. Ports are opened by request: a port opened without one is closed by the next refresh
    // pass, which any lookup starts once the port list is marked stale (the first project load
    // adds the serial port factory, which does that), so the ports would close mid-test.
    void keepOpen(InternalPair& ports)
    {
        Tr::MidiManager* manager = Tr::MidiManager::instance();
        ASSERT_EQ(manager->open(ports.inAlias(), &requester), 1);
        ASSERT_EQ(manager->open(ports.outAlias(), &requester), 1);
        ports.open();
    }

    Tr::TPresetHandler* project() { return engine->GetPresetHandler(); }
    Tr::TGlobalTranslateParams* params() { return engine->GetGlobalParams(); }
    Tr::TRuntimeDispatcherImpl* dispatcher() { return engine->getRuntimeDispatcherImpl(); }

    // Loads and starts the project; the load reports no problem.
    void load(const ProjectText& text) { load(text.text()); }
    void load(const std::string& text)
    {
        Vesk::VIniFile ini{Vesk::VString("/tmp/engine_test.vqxp")};
        ini.load(Vesk::VStringList(Vesk::VString(text.c_str())));
        Vesk::ErrorMessageCollector problems;
        project()->LoadFromIni(ini, &problems, 0, 1);
        EXPECT_FALSE(problems.hasErrors()) << problems.getText().c_str();
        // The project-opened event and the preset events of the start are behind us.
        flush();
        Journal::instance().clear();
        errors.clear();
    }

    // Pushes the bytes into the internal input, as if they came from a cable.
    void push(const std::string& hex) { pair.push(hex); }
    std::vector<std::string> sent() const { return pair.received.texts(); }

    // Moves the dispatcher's clock and lets it run what became due.
    void advance(unsigned int ms)
    {
        testNow().fetch_add(ms);
        flush();
    }

    // Returns once the dispatcher has run every event queued before the call that is due by
    // now: the thread has passed its wait twice since (once could be the pass it was making).
    void flush()
    {
        const int before = waits.load();
        ASSERT_TRUE(eventually([&] {
            dispatcher()->Notify();
            return waits.load() >= before + 2;
        }));
    }

    int stat(int index) const { return engine->GetGlobalParams()->stats.get(index); }
    // Every statistics counter (the engine never resets them; tests compare before and after).
    std::vector<int> counters() const
    {
        std::vector<int> all;
        for (int i = 0; i < Tr::TTransStats::CounterCount; ++i)
            all.push_back(stat(i));
        return all;
    }

    Tr::MIDIDeviceRequester requester;  // before the pair: still there when the pair goes
    InternalPair pair{"Engine Port"};
    ErrorLines errors;
    std::atomic<int> waits{0};
    std::unique_ptr<Tr::TTransEngine> engine;

private:
    static void countWait(void* counter) { static_cast<std::atomic<int>*>(counter)->fetch_add(1); }
};

}  // namespace qxtest
