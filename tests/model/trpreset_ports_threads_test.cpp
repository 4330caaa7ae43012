// A preset's default ports and its activation changed from two threads at once, as the front
// end's port editor and the dispatcher's preset switch do; and the project's own default ports
// edited while a load or a close rewrites them. The ports the MIDI manager is asked for must
// follow the state that was set last: an inactive preset keeps no port requested, an active one
// every port it names. A walk over a list that another thread grows reads freed memory
// (AddressSanitizer); unguarded writes race (ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/vinifile.h"
#include "base/vstringlist.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "project_test_util.h"
#include "system/errormessages.h"
#include "tests/support/midi_alias_test_util.h"

using Tr::MIDIAlias;
using Tr::MIDIAliasList;
using Tr::TPresetHandler;
using Tr::TTransList;
using Vesk::VString;

namespace {

constexpr int PortCount = 150;

class PresetPortsThreads : public qxtest::AliasManagerFixture {
public:  // the cases' calls reach the fixture
    void SetUp() override
    {
        AliasManagerFixture::SetUp();
        withMidiManager();
        // No listener of the test's own: the switch and the edit tell theirs on two threads.
        project.reset(new TPresetHandler(&params, nullptr));
        params.SetProject(project.get());
        project->AddPreset(VString("Other"));
        project->AddPreset(VString("Edited"));
        edited = project->GetPreset(1);
        for (int i = 0; i < PortCount; ++i)
            ports.add(in(("In " + std::to_string(i)).c_str()));
    }
    void TearDown() override
    {
        project.reset();
        AliasManagerFixture::TearDown();
    }

    // Runs both calls at once, each on its own thread, released together.
    static void together(const std::function<void()>& first, const std::function<void()>& second)
    {
        std::atomic<int> ready{0};
        auto run = [&](const std::function<void()>& call) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            call();
        };
        std::thread a(run, std::cref(first));
        std::thread b(run, std::cref(second));
        a.join();
        b.join();
    }

    // How many of the ports do not stand as the preset's state says: requested open while the
    // preset is inactive or not named, not requested while it is active and names them, and
    // the preset marked as their user while active (or not while inactive and named).
    int portsOutOfStep()
    {
        int wrong = 0;
        const bool active = edited->IsActive() != 0;
        for (int i = 0; i < ports.getCount(); ++i) {
            MIDIAlias* alias = ports[i];
            const bool named = edited->GetDefaultInPorts().indexOf(alias) >= 0;
            const bool requested = midi->getOpenRequestCount(alias) > 0;
            const bool used = alias->getUserCount() > 0;
            if (requested != (active && named) || used != (!active && named))
                ++wrong;
        }
        return wrong;
    }

    Tr::TGlobalTranslateParams params;
    std::unique_ptr<TPresetHandler> project;
    TTransList* edited = nullptr;
    MIDIAliasList ports;
};

// The front end sets or adds the preset's ports while the dispatcher switches presets; each
// round ends with the switch and the edit done, and the requests must match what they left.
TEST_F(PresetPortsThreads, APresetSwitchBesideAPortEditLeavesThePortsOfTheLastState)
{
    struct Case {
        const char* what;
        bool startsActive;
        bool startsNamed;  // the preset names every port before the round
        std::function<void(PresetPortsThreads&)> edit;
        std::function<void(PresetPortsThreads&)> switchOver;
    };
    const Case cases[] = {
        {"all ports set while switched off", true, false,
         [](PresetPortsThreads& t) { t.edited->SetDefaultInPorts(t.ports); },
         [](PresetPortsThreads& t) { t.project->ChangePresetIndex(0, nullptr); }},
        {"all ports set while switched on", false, false,
         [](PresetPortsThreads& t) { t.edited->SetDefaultInPorts(t.ports); },
         [](PresetPortsThreads& t) { t.project->ChangePresetIndex(1, nullptr); }},
        {"ports added one by one while switched off", true, false,
         [](PresetPortsThreads& t) {
             for (int i = 0; i < t.ports.getCount(); ++i)
                 t.edited->addDefaultPort(t.ports[i]);
         },
         [](PresetPortsThreads& t) { t.edited->SetActive(0); }},
        {"ports removed while switched on", false, true,
         [](PresetPortsThreads& t) { t.edited->SetDefaultInPorts(MIDIAliasList()); },
         [](PresetPortsThreads& t) { t.edited->SetActive(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int roundsOutOfStep = 0;
        for (int round = 0; round < 40; ++round) {
            edited->SetActive(c.startsActive ? 1 : 0);
            edited->SetDefaultInPorts(c.startsNamed ? ports : MIDIAliasList());
            ASSERT_EQ(portsOutOfStep(), 0) << "before round " << round;
            together([&] { c.edit(*this); }, [&] { c.switchOver(*this); });
            if (portsOutOfStep() != 0)
                ++roundsOutOfStep;
        }
        EXPECT_EQ(roundsOutOfStep, 0);
    }
}

// The project's own default ports are edited by the front end while a project load on another
// thread (the dispatcher's execute-file action) closes the project and reads new lists, and the
// engine reads the lists for each event under the structure lock for reading.
TEST_F(PresetPortsThreads, ProjectPortEditsBesideLoadsLeaveTheProjectsPortsRequested)
{
    Vesk::VIniFile file{VString("/tmp/preset_ports_threads.vqxp")};
    MIDIAliasList loadedPorts;
    loadedPorts.add(ports[0]);
    loadedPorts.add(ports[1]);
    file.setInteger(VString("Project"), VString("Version"), 2);
    file.setString(VString("Project"), VString("DefaultInPorts"), loadedPorts.exportToString(Tr::aliasTypeMidiIn));
    Vesk::ErrorMessageCollector sink;

    std::atomic<bool> stop{false};
    std::atomic<int> loads{0};
    std::thread loader([&] {
        while (!stop.load()) {
            if (loads.load() % 2)
                project->Close();
            else
                project->LoadFromIni(file, &sink, 0, 0);
            loads.fetch_add(1);
        }
    });
    std::thread engine([&] {
        while (!stop.load()) {
            Tr::TStructureReadLock hold(project.get());
            // What the MIDI action's port filter does with the list for a message from port 7.
            (void)project->GetDefaultInPorts().containsMidiManagerDevIndex(7);
        }
    });
    // Edits go on until the loader has closed and loaded many times beside them.
    for (int round = 0; round < 200 || (loads.load() < 20 && round < 2000000); ++round) {
        MIDIAlias* alias = ports[2 + round % (PortCount - 2)];
        project->addDefaultPort(alias);
        if (round % 3 == 0)
            project->removeDefaultPort(alias);
        if (round % 50 == 49)
            project->SetDefaultInPorts(MIDIAliasList());
    }
    stop.store(true);
    loader.join();
    engine.join();
    // The last word was a close or a load: the project requests exactly what its lists name.
    for (int i = 0; i < ports.getCount(); ++i) {
        const bool named = project->GetDefaultInPorts().indexOf(ports[i]) >= 0;
        EXPECT_EQ(midi->getOpenRequestCount(ports[i]) > 0, named) << i;
    }
}

}  // namespace
