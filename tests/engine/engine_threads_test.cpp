// The engine under several threads at once: MIDI delivered on two threads, delayed and
// context-bound actions on the dispatcher with a clock that moves, while another thread edits
// the project, replaces actions or loads projects from the dispatcher thread itself. Run under
// ThreadSanitizer and AddressSanitizer, these show that every walk is safe against the edits.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "actions/qxa_midi.h"
#include "engine/TrEngine.h"
#include "tests/actions/midi_action_test_util.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/thread_test_util.h"

using namespace qxtest;

namespace {

class EngineThreads : public EngineFixture {
protected:
    // Two MIDI threads (one through the internal input, one handing records to the engine as
    // another input would) and a thread that moves the dispatcher's clock, until stopped. The
    // MIDI threads hold back while the dispatcher has plenty to do: the delayed actions are
    // never dropped and would pile up, and a full pool is another test's subject.
    void startTraffic()
    {
        m_threads.emplace_back([this] {
            for (int i = 0; !m_stop.load(); ++i) {
                holdBack();
                char text[16];
                std::snprintf(text, sizeof text, "90 %02X 40", i & 0x7F);
                push(text);
                m_delivered.fetch_add(1);
            }
        });
        m_threads.emplace_back([this] {
            unsigned char bytes[3] = {0x90, 0, 0x41};
            for (int i = 0; !m_stop.load(); ++i) {
                holdBack();
                bytes[1] = static_cast<unsigned char>(i & 0x7F);
                Tr::TIncomingActionParams event;
                Tr::ClearIncomingActionParams(event);
                event.key.invalidate();
                event.type = Tr::ttMidi;
                event.data = bytes;
                event.length = 3;
                engine->HandleIncomingAction(event);
                m_delivered.fetch_add(1);
            }
        });
        m_threads.emplace_back([this] {
            while (!m_stop.load()) {
                testNow().fetch_add(1);
                dispatcher()->Notify();
                std::this_thread::yield();
            }
        });
    }

    void holdBack()
    {
        while (!m_stop.load() && dispatcher()->getImmediateCount() + dispatcher()->getTimedCount() > 100)
            std::this_thread::yield();
    }

    void stopTraffic()
    {
        m_stop = true;
        for (std::thread& t : m_threads)
            t.join();
        m_threads.clear();
        advance(1000);
    }

    // Waits until the traffic has delivered some more messages, so that edits meet it.
    void letTrafficFlow()
    {
        const int seen = m_delivered.load();
        ASSERT_TRUE(eventually([&] { return m_delivered.load() >= seen + 4; }));
    }

    void TearDown() override
    {
        if (!m_threads.empty())
            stopTraffic();
        EngineFixture::TearDown();
    }

    static Tr::TTransMsg* translator(const std::string& in, const std::string& out, const std::string& opts)
    {
        auto* t = new Tr::TTransMsg();
        t->CreateOption(Vesk::VString(in.c_str()), Vesk::VString(out.c_str()), Vesk::VString(opts.c_str()));
        return t;
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_delivered{0};
    std::vector<std::thread> m_threads;
};

ProjectText busyPreset(ProjectText text, const std::string& name)
{
    return text.preset(name)
        .translator("send", In("90"), Send("91 oo pp"))
        .translator("key", In("90"), Key("key"))
        .translator("delayed", In("90"), Key("delayed"), options(false, false, "1:Millis"))
        .translator("setup", In("90"), actionText("EtXO", "setup"), options(false, true));
}

}  // namespace

TEST_F(EngineThreads, PresetsDeletedRenamedAndSwitchedWhileMidiAndQueuedActionsFlow)
{
    ProjectText text;
    for (int p = 0; p < 4; ++p)
        text = busyPreset(text, "P" + std::to_string(p));
    load(text);
    startTraffic();

    for (int i = 0; i < 120; ++i) {
        letTrafficFlow();
        const int count = project()->GetCount();
        switch (i % 6) {
        case 0: {
            project()->AddPreset(Vesk::VString(("N" + std::to_string(i)).c_str()));
            Tr::TTransList* added = project()->GetPreset(project()->GetCount() - 1);
            added->Add(translator(In("90"), Key("delayed"), options(false, false, "2:Millis")));
            added->Add(translator(In("90"), actionText("EtXO", "setup"), options()));
            break;
        }
        case 1:
            if (count > 1)
                project()->DelPreset(i % count);
            break;
        case 2:
            project()->GetPreset(i % count)->Rename(Vesk::VString(("R" + std::to_string(i)).c_str()));
            break;
        case 3:
            project()->ChangePresetIndex(i % count, nullptr);
            break;
        case 4:
            project()->GetPreset(i % count)->Delete(0, 1);
            break;
        case 5:
            project()->MovePreset(0, count - 1, 1);
            project()->GetPreset(i % count)->SetActive(1);
            break;
        }
    }
    stopTraffic();

    EXPECT_GT(Journal::instance().count("key"), 0);
    EXPECT_GT(Journal::instance().count("delayed"), 0);
    EXPECT_GT(Journal::instance().count("setup"), 0);
    // Every queued action found its translator in a preset of the project when it ran.
    for (const ActionRun& run : Journal::instance().runs()) {
        ASSERT_NE(run.preset, nullptr) << run.label;
        ASSERT_GE(run.presetIndex, 0) << run.label;
        ASSERT_GE(run.translatorIndex, 0) << run.label;
    }
    EXPECT_TRUE(errors.lines().empty());
}

TEST_F(EngineThreads, OutgoingActionsReplacedWhileTheirQueuedRunsFlow)
{
    load(busyPreset(ProjectText(), "Main"));
    startTraffic();
    for (int i = 0; i < 200; ++i) {
        letTrafficFlow();
        Tr::TStructureWriteLock lock(project());
        Tr::TTransList* preset = project()->GetPreset(0);
        for (int t = 1; t < preset->GetCount(); ++t) {
            Tr::TTransMsg* translator = preset->GetTransMsg(t);
            translator->SetOutActionDirect(translator->GetOutAction()->clone(), Tr::TTransMsg::rtDrop, 0);
        }
    }
    stopTraffic();
    EXPECT_GT(Journal::instance().count("delayed"), 0);
    EXPECT_TRUE(errors.lines().empty());
}

TEST_F(EngineThreads, ProjectsLoadedFromTheDispatcherThreadWhileMidiFlows)
{
    const ProjectText text = busyPreset(ProjectText(), "Main")
                                 .preset("Loader")
                                 .translator("load", In("90"), actionText("EtXO", "load"));
    load(text);
    constexpr int Loads = 20;
    std::atomic<int> loads{0};
    const std::string content = text.text();
    Journal::instance().setHook([&](const Tr::_TOutgoingActionParams& out) {
        if (out.preset->GetName().equals("Loader") && loads.load() < Loads) {
            Vesk::VIniFile ini{Vesk::VString("/tmp/engine_threads_test.vqxp")};
            ini.load(Vesk::VStringList(Vesk::VString(content.c_str())));
            project()->LoadFromIni(ini, nullptr, 0, 1);
            loads.fetch_add(1);
        }
    });
    startTraffic();
    if (!eventually([&] { return loads.load() >= Loads; }, 6 * BoundMs)) {
        // Stuck on the structure lock: ending the test would hang as well.
        std::fprintf(stderr, "loading projects from the dispatcher thread hangs (%d loads)\n", loads.load());
        std::abort();
    }
    stopTraffic();
    EXPECT_EQ(project()->GetCount(), 2);
    EXPECT_TRUE(errors.lines().empty());
}

// The translator index is rebuilt by every edit of the project while MIDI flows through it:
// incoming MIDI actions edited in place and replaced, translators added and deleted, presets
// added, deleted and switched. Afterwards the index is current and walks like the full walk.
TEST_F(EngineThreads, TranslatorIndexRebuiltByEditsWhileMidiFlows)
{
    ProjectText text;
    for (int p = 0; p < 3; ++p)
        text.preset("P" + std::to_string(p))
            .translator("edited", "MID190ppqq", "MID1A0ppqq")
            .translator("kept", "MID1B007pp", "MID1A100pp");
    load(text);
    startTraffic();
    const char* const patterns[] = {"90 pp qq", "B0 07 pp", "80 pp qq"};
    for (int i = 0; i < 120; ++i) {
        letTrafficFlow();
        pair.received.clear();  // what was sent is not this test's subject; it would pile up
        const int count = project()->GetCount();
        Tr::TTransList* preset = project()->GetPreset(i % count);
        switch (i % 6) {
        case 0: {
            // In place, as an editor does: under the write lock, then announced.
            Tr::TTransMsg* edited;
            {
                Tr::TStructureWriteLock lock(project());
                edited = preset->GetTransMsg(0);
                Tr::TranslatorLoadParams silent;
                ASSERT_TRUE(static_cast<TTransMidiAction*>(edited->GetInAction())
                                ->setRawMIDI(Vesk::VString(patterns[i % 3]), silent));
            }
            edited->fireNotification();
            break;
        }
        case 1: {
            // Replaced as an editor does: under the write lock, since a MIDI thread may be
            // matching the old action right now; announced once the lock is released.
            Tr::TTransMsg* replaced = preset->GetTransMsg(0);
            {
                Tr::TStructureWriteLock lock(project());
                replaced->SetInActionDirect(rawAction(1, patterns[(i + 1) % 3]).release(), Tr::TTransMsg::rtDrop,
                                            0);
            }
            replaced->fireNotification();
            break;
        }
        case 2:
            preset->Add(translator("MID190ppqq", "MID1A2ppqq", options()));
            break;
        case 3:
            if (preset->GetCount() > 2)
                preset->Delete(preset->GetCount() - 1, 1);
            break;
        case 4:
            if (count > 4) {
                project()->DelPreset(count - 1);
            } else {
                project()->AddPreset(Vesk::VString(("N" + std::to_string(i)).c_str()));
                project()->GetPreset(count)->Add(translator("MID1B007pp", "MID1A3pp00", options()));
            }
            break;
        case 5:
            if (i % count > 0)
                preset->SetActive(preset->IsActive() ? 0 : 1);
            break;
        }
    }
    stopTraffic();
    EXPECT_TRUE(errors.lines().empty());

    ASSERT_TRUE(engine->isTranslatorIndexCurrent());
    const std::vector<std::string> messages = {"90 3C 40", "B0 07 11", "80 3C 00", "91 3C 40"};
    std::vector<std::string> walked[2];
    for (int used = 1; used >= 0; --used) {
        engine->setTranslatorIndexUsed(used);
        pair.received.clear();
        for (const std::string& message : messages)
            push(message);
        walked[used] = sent();
    }
    engine->setTranslatorIndexUsed(1);
    EXPECT_FALSE(walked[1].empty());
    EXPECT_EQ(walked[1], walked[0]);
}

// A set-up changing action (a project load, say) runs on the dispatcher without the structure
// lock and may take long; the engine deleted meanwhile lets it finish before it frees the
// parameters and the project the action still uses, however short the dispatcher's stop wait.
TEST_F(EngineThreads, AnEngineDeletedWhileItsDispatcherRunsASetUpActionWaitsForTheAction)
{
    load(ProjectText().preset("Main").translator("slow", In("90"), actionText("EtXO", "slow")));
    ScopedEndWait shortWait(50);
    std::atomic<bool> running{false};
    std::atomic<bool> deleted{false};
    std::atomic<bool> finished{false};
    Journal::instance().setHook([&](const Tr::_TOutgoingActionParams& out) {
        running.store(true);
        // Holds on until the engine is gone; an engine that waits for the action never goes,
        // and the action goes on after a while.
        eventually([&] { return deleted.load(); }, 20 * 50);
        out.globalParams->Log(Vesk::VString("still running"));
        finished.store(true);
    });
    push("90 01 02");
    ASSERT_TRUE(eventually([&] { return running.load(); }));
    std::thread deleter([&] {
        engine.reset();
        deleted.store(true);
    });
    deleter.join();
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(Journal::instance().count("slow"), 1);
    Journal::instance().setHook(nullptr);
}
