// The front end's captures at the master's close and at the facade's end: key recording edits an
// action of the engine's project on the capture's thread, and MIDI learn posts records into the
// facade's queue on the MIDI threads. Both are stopped, each waiting for a call in progress,
// before the engine or the facade goes; before that a key could take the structure lock of a
// freed project and a MIDI message could post into a freed queue (AddressSanitizer). Each
// scenario runs in a fresh process: the master and the facade go for good.
#include "frontend/qx_highlevel.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "actions/qxa_midi_capture.h"
#include "com_vesk_qx_jni_TTransMidiAction.h"
#include "engine/QXMaster.h"
#include "engine/TrEngine.h"
#include "frontend/keyaction_recorder.h"
#include "input/qxa_keystroke.h"
#include "model/TrNoneAction.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"
#include "platform/input_events.h"
#include "system/input_capture_mac.h"
#include "tests/midi/internal_ports_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/fresh_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"
#include "tests/support/thread_test_util.h"

namespace {

using namespace Tr;
using qxtest::eventually;

constexpr unsigned kMacA = 0;  // the macOS key code of A

void pushKey(bool down)
{
    qxplatform::InputEvent event;
    event.type = down ? qxplatform::kKeyDown : qxplatform::kKeyUp;
    event.keyKind = down ? qxplatform::kRawKeyDown : qxplatform::kRawKeyUp;
    event.keyCode = kMacA;
    event.unicode = 'a';
    qxplatform::pushInputEventForTesting(event);
}

bool keyCaptureRuns() { return MsgCaptureManager::instance()->isStarted(MsgCaptureManager::KEYBOARD); }

// Repeats work on a thread of its own until stopped, and counts the rounds.
class Repeating {
public:
    explicit Repeating(std::function<void()> work)
        : m_thread([this, work] {
              while (!m_stop.load()) {
                  work();
                  rounds.fetch_add(1);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    ~Repeating()
    {
        m_stop.store(true);
        m_thread.join();
    }
    std::atomic<int> rounds{0};

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class QXHighLevelCloseThreads : public TempFolderTest {
protected:
    // Key capture starts the message-queue thread: on a loaded machine it may take longer than
    // the product's start limit.
    qxtest::ScopedMsgQueueStartWait startWait;
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ::mkdir(path("run").c_str(), 0700);
        env.set("XDG_RUNTIME_DIR", path("run"));
        env.set("XDG_CONFIG_HOME", path("config"));
        env.set("XDG_STATE_HOME", path("state"));
    }
    ScopedEnv env;
};

// How the front end lets go: the master's close (the facade stays), or the facade's end
// without a close of the master.
const struct Ending {
    const char* what;
    void (*end)(QXHighLevel* facade);
} endings[] = {
    {"the master's close", [](QXHighLevel* facade) { facade->close(); }},
    {"the facade's end", [](QXHighLevel* facade) { delete facade; }},
};

// Keys are being recorded into an action of the master's project when the front end lets go:
// recording stops (after the key in progress) before the project goes.
TEST_F(QXHighLevelCloseThreads, KeyRecordingStopsBeforeTheProjectGoes)
{
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.what);
        qxtest::inFreshProcess([&] {
            QXHighLevel* facade = getQXHighLevel();
            TQXMaster* master = findQXMaster();
            ASSERT_NE(master, nullptr);
            TPresetHandler* project = master->getEngine()->GetPresetHandler();
            project->AddPreset("Main");
            auto* translator = new TTransMsg;
            translator->MakeDefaultOptions();
            translator->SetInActionDirect(new TTransNoneAction(1), TTransMsg::rtDrop, 0);
            auto* recorded = new TTransKeyAction(0);
            recorded->SetKeyType(tkPhysical);
            translator->SetOutActionDirect(recorded, TTransMsg::rtDrop, 0);
            project->GetPreset(0)->Add(translator);

            KeyActionKeyListener::startCapture(recorded);
            ASSERT_TRUE(keyCaptureRuns());
            Repeating typing([] {
                pushKey(true);
                pushKey(false);
            });
            ASSERT_TRUE(eventually([&] {
                TStructureReadLock hold(project);
                return recorded->GetKeySequence().getStoredCount() > 0;
            }));

            ending.end(facade);
            EXPECT_EQ(keyActionKeyListener, nullptr);
            EXPECT_FALSE(keyCaptureRuns());
            // Keys typed afterwards reach nobody.
            const int typed = typing.rounds.load();
            ASSERT_TRUE(eventually([&] { return typing.rounds.load() >= typed + 5; }));
            EXPECT_TRUE(qxplatform::waitForCaptureIdleForTesting());
        });
    }
}

// MIDI learn runs with messages arriving when the front end lets go: it stops (after the
// message being delivered) before the facade and its queue go.
TEST_F(QXHighLevelCloseThreads, MidiLearnStopsBeforeTheFacadesQueueGoes)
{
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.what);
        qxtest::inFreshProcess([&] {
            QXHighLevel* facade = getQXHighLevel();
            ASSERT_NE(findQXMaster(), nullptr);
            qxtest::InternalPair pair("Learn Port");
            pair.open();
            Java_com_vesk_qx_jni_TTransMidiAction_nStartCapture(nullptr, nullptr);
            MIDICapture* capture = MIDICapture::get(0);
            ASSERT_NE(capture, nullptr);
            ASSERT_EQ(capture->isStarted(), 1);
            Repeating playing([&] { pair.push("90 3C 64"); });
            ASSERT_TRUE(eventually([&] { return capture->getCapturedCount() > 0; }));

            ending.end(facade);
            EXPECT_EQ(capture->isStarted(), 0);
            // Messages arriving afterwards capture nothing.
            const int captured = capture->getCapturedCount();
            const int played = playing.rounds.load();
            ASSERT_TRUE(eventually([&] { return playing.rounds.load() >= played + 5; }));
            EXPECT_EQ(capture->getCapturedCount(), captured);
        });
    }
}

}  // namespace
