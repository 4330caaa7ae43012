// An engine on the test bench of the actions: a started engine over the MIDI manager with an
// internal input and output, a project loaded from project-file text in a temporary folder,
// MIDI pushed into the input as if it came from a cable, what the output received, and the
// log lines of the actions. flush() waits until the dispatcher has run what was queued.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/vinifile.h"
#include "base/vstringlist.h"
#include "engine/TrEngine.h"
#include "midi/MidiDeviceRequester.h"
#include "model/TrPreset.h"
#include "tests/actions/midi_action_test_util.h"
#include "tests/midi/internal_ports_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_folder.h"

namespace qxtest {

// The MID1 text of a raw pattern ("90 3C pp" -> "MID1903Cpp"): an incoming one matches on any
// input, an outgoing one sends to every open output.
inline std::string rawMidi(const std::string& pattern)
{
    std::string compact;
    for (char c : pattern)
        if (c != ' ')
            compact += c;
    return "MID1" + compact;
}

// The length-prefixed text of action strings.
inline std::string encoded(const std::string& text)
{
    return Tr::EncodeString(Vesk::VString(text.c_str())).c_str();
}

// Project-file text, preset by preset and translator by translator.
class ActionProject {
public:
    ActionProject& preset(const std::string& name, bool active = true)
    {
        m_text += "[Preset." + std::to_string(m_presets++) + "]\nName=" + name + "\nActive=" + (active ? "1" : "0") +
                  "\n";
        m_translators = 0;
        return *this;
    }
    ActionProject& translator(const std::string& incoming, const std::string& outgoing)
    {
        const std::string n = std::to_string(m_translators++);
        m_text += "Name" + n + "=t" + n + "\nIncoming" + n + "=" + incoming + "\nOutgoing" + n + "=" + outgoing +
                  "\nOptions" + n + "=Actv01Stop00OutO00\n";
        return *this;
    }
    std::string text() const { return "[Project]\nVersion=2\n" + m_text; }

private:
    std::string m_text;
    int m_presets = 0;
    int m_translators = 0;
};

class EngineActionFixture : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        engine = std::make_unique<Tr::TTransEngine>();
        dispatcher()->setBeforeWaitHookForTesting(&countWait, &waits);
        params()->logListener.store(&log);
        Tr::MidiManager* manager = Tr::MidiManager::instance();
        ASSERT_EQ(manager->open(pair.inAlias(), &requester), 1);
        ASSERT_EQ(manager->open(pair.outAlias(), &requester), 1);
        pair.open();
    }

    void TearDown() override
    {
        Tr::MidiManager::instance()->closeAll(&requester);
        engine.reset();
        TempFolderTest::TearDown();
    }

    Tr::TPresetHandler* project() { return engine->GetPresetHandler(); }
    Tr::TGlobalTranslateParams* params() { return engine->GetGlobalParams(); }
    Tr::TRuntimeDispatcherImpl* dispatcher() { return engine->getRuntimeDispatcherImpl(); }

    // Loads and starts the project as the file projectFile in the test's folder; the load
    // reports no problem. The log starts empty afterwards.
    void load(const ActionProject& text, const std::string& projectFile = "project.vqxp")
    {
        Vesk::VIniFile ini{Vesk::VString(path(projectFile).c_str())};
        ini.load(Vesk::VStringList(Vesk::VString(text.text().c_str())));
        Vesk::ErrorMessageCollector problems;
        project()->LoadFromIni(ini, &problems, 0, 1);
        EXPECT_FALSE(problems.hasErrors()) << problems.getText().c_str();
        flush();
        log.clear();
    }

    void push(const std::string& hex) { ASSERT_EQ(pair.push(hex), 1) << hex; }
    std::vector<std::string> sent() const { return pair.received.texts(); }

    // Returns once the dispatcher has run every event queued before the call: the thread has
    // passed its wait twice since (once could be the pass it was making).
    void flush()
    {
        const int before = waits.load();
        ASSERT_TRUE(eventually([&] {
            dispatcher()->Notify();
            return waits.load() >= before + 2;
        }));
    }

    // The active flags of the presets, one character each ("101").
    std::string activeFlags()
    {
        std::string flags;
        for (int i = 0; i < project()->GetCount(); ++i)
            flags += project()->GetPreset(i)->IsActive() ? '1' : '0';
        return flags;
    }

    void setLogging(bool incoming, bool outgoing)
    {
        params()->logIncoming.store(incoming ? 1 : 0);
        params()->logOutgoing.store(outgoing ? 1 : 0);
    }

    Tr::MIDIDeviceRequester requester;  // before the pair: still there when the pair goes
    InternalPair pair{"Action Port"};
    ActionLog log;
    std::atomic<int> waits{0};
    std::unique_ptr<Tr::TTransEngine> engine;

private:
    static void countWait(void* counter) { static_cast<std::atomic<int>*>(counter)->fetch_add(1); }
};

}  // namespace qxtest
