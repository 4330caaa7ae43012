// The actions that change the set-up on their test bench: a master object of their own (the
// trackers queue their events into the master's engine), the MIDI manager running with an
// internal input and output kept open, a project loaded from project-file text, and what the
// output received. Translators react by sending MIDI to that output, so a test sees which
// triggers fired.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "actions/qxa_midi.h"
#include "base/vinifile.h"
#include "base/vstringlist.h"
#include "engine/QXMaster.h"
#include "engine/TrEngine.h"
#include "midi/MidiRouter.h"
#include "system/Utils.h"
#include "system/errormessages.h"
#include "system/vtimer.h"
#include "tests/midi/internal_ports_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace qxtest {

// One translator of a project text: its incoming and outgoing action texts.
struct TranslatorText {
    std::string incoming;
    std::string outgoing;
};

inline std::string projectText(const std::vector<TranslatorText>& translators)
{
    std::string out = "[Project]\nVersion=2\n[Preset.0]\nName=P\nActive=1\n";
    for (size_t t = 0; t < translators.size(); ++t) {
        const std::string n = std::to_string(t);
        out += "Name" + n + "=T" + n + "\nIncoming" + n + "=" + translators[t].incoming + "\nOutgoing" + n + "=" +
               translators[t].outgoing + "\nOptions" + n + "=Actv01Stop00OutO00\n";
    }
    return out;
}

// The master's listener list is made by the first AddListener and, once a master has been
// freed, never again (a process frees its master only when it ends). Tests free a master each,
// so the list is made while the program loads, before any of them runs.
inline const bool masterListenerListMade = [] {
    static Tr::QXMasterListener placeholder;
    Tr::TQXMaster::AddListener(&placeholder);
    Tr::TQXMaster::RemoveListener(&placeholder);
    return true;
}();

class ActionEngineFixture : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        env.set("XDG_CONFIG_HOME", path("config"));
        env.set("XDG_STATE_HOME", path("state"));
        master = new Tr::TQXMaster;
        Tr::TQXMaster::setInstanceForTesting(master);
        Tr::MidiManager* manager = Tr::MidiManager::instance();
        ASSERT_EQ(manager->open(pair.inAlias(), &requester), 1);
        ASSERT_EQ(manager->open(pair.outAlias(), &requester), 1);
        pair.open();
    }

    void TearDown() override
    {
        // The project's actions leave their trackers with the project.
        engine()->GetPresetHandler()->Close();
        Tr::MidiManager::instance()->closeAll(&requester);
        Tr::TQXMaster::setInstanceForTesting(nullptr);
        delete master;
        if (Tr::MIDIRouter::isInstanceAllocated())
            Tr::MIDIRouter::instance()->removeAll(1);
        TempFolderTest::TearDown();
    }

    Tr::TTransEngine* engine() { return master->getEngine(); }

    void load(const std::vector<TranslatorText>& translators)
    {
        Vesk::VIniFile ini{Vesk::VString(path("test.vqxp").c_str())};
        ini.load(Vesk::VStringList(Vesk::VString(projectText(translators).c_str())));
        Vesk::ErrorMessageCollector problems;
        engine()->GetPresetHandler()->LoadFromIni(ini, &problems, 0, 1);
        EXPECT_FALSE(problems.hasErrors()) << problems.getText().c_str();
    }

    // The text of an outgoing MIDI action that sends the bytes to the pair's output.
    std::string sendText(const char* bytes)
    {
        Tr::TTransMidiAction action(0);
        Tr::TranslatorLoadParams silent;
        action.setRawMIDI(Vesk::VString(bytes), silent);
        action.AddAlias(pair.outAlias());
        return action.exportToString().c_str();
    }

    // The text of an incoming MIDI action that the bytes arriving at the pair's input trigger.
    std::string receiveText(const char* bytes)
    {
        Tr::TTransMidiAction action(1);
        Tr::TranslatorLoadParams silent;
        action.setRawMIDI(Vesk::VString(bytes), silent);
        action.AddAlias(pair.inAlias());
        return action.exportToString().c_str();
    }

    std::vector<std::string> sent() const { return pair.received.texts(); }
    // Waits until the output received exactly these messages (in this order).
    bool sentBecomes(const std::vector<std::string>& expected)
    {
        const bool ok = eventually([&] { return sent() == expected; });
        if (!ok) {
            std::string got;
            for (const auto& s : sent())
                got += "[" + s + "]";
            Tr::TGlobalTranslateParams* p = engine()->GetGlobalParams();
            ADD_FAILURE() << "sent " << got << " events " << p->stats.get(0) << " matched " << p->stats.get(1)
                          << " started " << p->stats.get(2);
        }
        return ok;
    }

    ScopedEnv env;
    Tr::MIDIDeviceRequester requester;
    InternalPair pair{"Action Port"};
    Tr::TQXMaster* master = nullptr;
};

}  // namespace qxtest
