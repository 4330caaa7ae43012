// The facade at the end of the engine's life: the front end frees the master (the delete
// native), the shutdown registry deletes the facade afterwards, and threads that reach the
// master through the facade (the single-instance listener, message senders) must neither use
// the freed master nor make a new one. A native called after the delete native makes a new
// facade and master, which must work like the first. Each scenario runs in a fresh process:
// freeing the master runs the shutdown registry, which is for good for the other tests.
#include "frontend/qx_highlevel.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "com_vesk_qx_jni_MIDI.h"
#include "com_vesk_qx_jni_QXHighLevel.h"
#include "engine/QXMaster.h"
#include "engine/TrEngine.h"
#include "frontend/vsingleinstance.h"
#include "midi/MidiManager.h"
#include "model/TrParams.h"
#include "system/Utils.h"
#include "system/vnamedpipe.h"
#include "tests/support/eventually.h"
#include "tests/support/fresh_process.h"
#include "tests/support/midi_service_util.h"
#include "tests/support/midi_test_util.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace {

using Tr::QXHighLevel;
using Vesk::VString;
using Vesk::VStringList;

VStringList argsOf(std::initializer_list<const char*> items) {
    VStringList list;
    for (const char* item : items)
        list.add(VString(item));
    return list;
}

// Settings, log and the single-instance FIFO in the test's own folder.
class QXHighLevelTeardownTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        ::mkdir(path("run").c_str(), 0700);
        env.set("XDG_RUNTIME_DIR", path("run"));
        env.set("XDG_CONFIG_HOME", path("config"));
        env.set("XDG_STATE_HOME", path("state"));
    }
    ScopedEnv env;
};

// Holds a later start's command line on the listener thread, in the middle of its parsing,
// until the master has gone or the listener thread was asked to end; notes which came first.
class HoldingListener : public Tr::QXMasterListener {
public:
    explicit HoldingListener(Tr::VSingleInstance* single) : m_single(single) {}
    void QXMaster_parseCommandLineParams(VStringList&) override {
        inside.store(true);
        qxtest::eventually([&] { return !Tr::isQXMasterAllocated() || m_single->isTerminated(); });
        masterLivedOnWhileHeld.store(Tr::isQXMasterAllocated() != 0);
        done.store(true);
    }
    std::atomic<bool> inside{false}, done{false}, masterLivedOnWhileHeld{false};

private:
    Tr::VSingleInstance* m_single;
};

using QXHighLevelTeardownThreads = QXHighLevelTeardownTest;

TEST_F(QXHighLevelTeardownThreads, ALaterStartsCommandLineInHandIsDoneWithTheMasterBeforeItIsFreed) {
    qxtest::inFreshProcess([] {
        QXHighLevel* facade = Tr::getQXHighLevel();
        ASSERT_NE(facade, nullptr);
        Tr::findQXMaster()->setCommandLineArgs(VStringList());
        ASSERT_EQ(facade->shouldStopBecauseOtherInstanceIsRunning(), 0);
        Tr::VSingleInstance* single = Tr::VSingleInstance::getInstance();
        ASSERT_NE(single, nullptr);
        HoldingListener holder(single);
        Tr::TQXMaster::AddListener(&holder);

        // A later start hands over its command line.
        Vesk::VNamedPipe second(Tr::VSingleInstance::fifoPathFor(
            QXHighLevel::buildInstanceId(QXHighLevel::getFullName(), Vesk::getCurrentApplicationPath())));
        ASSERT_EQ(second.open(0), 0);
        const std::vector<unsigned char> message = Tr::SingleInstanceMessages::encode(argsOf({"-noop"}));
        ASSERT_EQ(second.write(message.data(), static_cast<int>(message.size())), static_cast<int>(message.size()));
        ASSERT_TRUE(qxtest::eventually([&] { return holder.inside.load(); }));

        // What the delete native does while the command line is in hand.
        QXHighLevel::freeMaster();
        EXPECT_TRUE(holder.done.load()) << "the listener thread was not waited for";
        EXPECT_TRUE(holder.masterLivedOnWhileHeld.load()) << "the master was freed under the listener thread";
        EXPECT_EQ(Tr::QXMastersMade(), 1u);
        EXPECT_EQ(QXHighLevel::isInstanceAllocated(), 0);
        EXPECT_EQ(Tr::VSingleInstance::getInstance(), nullptr);
        Tr::TQXMaster::RemoveListener(&holder);
    });
}

// Between the master's end and the facade's (the shutdown registry deletes the facade after
// the master), calls that reach the facade late find no master and make none.
TEST_F(QXHighLevelTeardownTest, LateCallsAfterTheMasterWentMakeNoNewMaster) {
    qxtest::inFreshProcess([] {
        QXHighLevel* facade = Tr::getQXHighLevel();
        ASSERT_NE(facade, nullptr);
        ASSERT_EQ(Tr::QXMastersMade(), 1u);
        delete Tr::findQXMaster();
        ASSERT_EQ(Tr::findQXMaster(), nullptr);

        const struct Case {
            const char* what;
            std::function<void()> call;
        } cases[] = {
            {"a later start's command line", [&] { facade->onInstanceData(argsOf({"-noop"})); }},
            {"a later start without arguments", [&] { facade->onInstanceData(VStringList()); }},
            {"an error message", [&] { facade->onShowMessage("late error", 2); }},
            {"a debug message", [&] { facade->onShowMessage("late detail", 0); }},
            {"closing", [&] { facade->close(); }},
            {"letting go of the master", [&] { facade->detachFromMaster(); }},
            {"the facade's end", [&] { delete facade; }},
        };
        for (const Case& c : cases) {
            c.call();
            EXPECT_EQ(Tr::QXMastersMade(), 1u) << c.what;
            EXPECT_EQ(Tr::findQXMaster(), nullptr) << c.what;
        }
        EXPECT_EQ(QXHighLevel::isInstanceAllocated(), 0);
    });
}

// ---- A second life after the delete native ----

// Another program on the same computer: plays into the library's virtual port of that name
// and records what the port sends.
class VirtualPortPlayer {
public:
    ~VirtualPortPlayer() {
        if (m_client)
            qxplatform::midiClientDispose(m_client);
    }
    // False while the port's two endpoints are not both there.
    bool open(const std::string& port) {
        using namespace qxplatform;
        m_destination = endpointNamed(false, port);
        const MidiEndpointRef source = endpointNamed(true, port);
        if (!m_destination || !source)
            return false;
        return midiClientCreate("player", nullptr, nullptr, &m_client) == kMidiNoError &&
               midiOutputPortCreate(m_client, "out", &m_out) == kMidiNoError &&
               midiInputPortCreate(m_client, "in", &qxtest::ReadRecorder::readProc, &m_heard, &m_in) ==
                   kMidiNoError &&
               midiPortConnectSource(m_in, source, nullptr) == kMidiNoError;
    }
    void play(const std::string& hex) {
        qxtest::PacketListBuilder packets;
        packets.add(0, qxtest::hexBytes(hex));
        qxplatform::midiSend(m_out, m_destination, packets.list());
    }
    std::vector<std::string> heard() {
        std::vector<std::string> texts;
        for (const qxtest::Packet& packet : m_heard.packets())
            texts.push_back(qxtest::hexText(packet.bytes));
        return texts;
    }

private:
    static qxplatform::MidiEndpointRef endpointNamed(bool source, const std::string& name) {
        using namespace qxplatform;
        const int count = source ? midiGetNumberOfSources() : midiGetNumberOfDestinations();
        for (int i = 0; i < count; ++i) {
            const MidiEndpointRef endpoint = source ? midiGetSource(i) : midiGetDestination(i);
            if (qxtest::stringProperty(endpoint, MidiProperty::Name) == name)
                return endpoint;
        }
        return 0;
    }

    qxtest::ReadRecorder m_heard;
    qxplatform::MidiClientRef m_client = 0;
    qxplatform::MidiPortRef m_out = 0, m_in = 0;
    qxplatform::MidiEndpointRef m_destination = 0;
};

// Middle C from the first virtual port comes back from it as the E above.
const char* const kTranslatingProject =
    "[Project]\n"
    "Version=2\n"
    "DefaultInPorts=MIDA00010018Vesk Zintra 1 Virtual In\n"
    "DefaultOutPorts=MIDA00010019Vesk Zintra 1 Virtual Out\n"
    "[Preset.0]\n"
    "Name=Up\n"
    "Active=1\n"
    "Name0=C to E\n"
    "Incoming0=MID1903Cpp\n"
    "Outgoing0=MID19040pp\n"
    "Options0=Actv01Stop00OutO00\n";

// One life of the engine as the front end leads it through the natives (the command line
// given straight to the master: the native that stores it converts a Java array): made with
// one virtual port, started, the project loaded; then a note played into the port must come
// back translated.
void liveOnceAndTranslate(const std::string& project) {
    Java_com_vesk_qx_jni_QXHighLevel_nCreate(nullptr, nullptr, nullptr);
    Tr::TQXMaster* master = Tr::findQXMaster();
    ASSERT_NE(master, nullptr);
    Java_com_vesk_qx_jni_MIDI_setVirtualMidiUseShortNames(nullptr, nullptr, JNI_FALSE);
    master->SetCommandlineArgs(argsOf({"-vmidi", "1"}));
    Java_com_vesk_qx_jni_QXHighLevel_parseCommandLineArgs(nullptr, nullptr);
    Java_com_vesk_qx_jni_QXHighLevel_parseSettings(nullptr, nullptr);
    ASSERT_EQ(Java_com_vesk_qx_jni_QXHighLevel_nInit(nullptr, nullptr), QXHighLevel::stInitialised);
    Java_com_vesk_qx_jni_QXHighLevel_start(nullptr, nullptr);
    master->SetProjectFilename(project.c_str(), 1);
    ASSERT_EQ(master->LoadProject(), 1);

    // The project asks for the port's two sides; they open once the manager has listed them.
    ASSERT_TRUE(qxtest::eventually([] {
        Tr::MidiManager* midi = Tr::MidiManager::instance();
        const Tr::MidiManagerDev* in = midi->GetDevDescriptor(VString("Vesk Zintra 1 Virtual In"), 1);
        const Tr::MidiManagerDev* out = midi->GetDevDescriptor(VString("Vesk Zintra 1 Virtual Out"), 0);
        return in && in->IsOpen() && out && out->IsOpen();
    })) << "the project's virtual port did not open";
    VirtualPortPlayer player;
    ASSERT_TRUE(player.open("Vesk Zintra 1")) << "no virtual port \"Vesk Zintra 1\" to play into";
    player.play("90 3C 64");
    const bool translated =
        qxtest::eventually([&] { return player.heard() == std::vector<std::string>{"90 40 64"}; });
    const Tr::TTransStats& stats = master->getEngine()->GetGlobalParams()->stats;
    EXPECT_TRUE(translated) << "heard " << ::testing::PrintToString(player.heard()) << "; the engine handled "
                            << stats.get(Tr::TTransStats::EventsHandled) << " events, matched "
                            << stats.get(Tr::TTransStats::TranslatorsMatched) << ", started "
                            << stats.get(Tr::TTransStats::ActionsStarted);
}

TEST_F(QXHighLevelTeardownTest, AMasterMadeAfterTheDeleteNativeTranslatesAVirtualPortsMessage) {
    const std::string project = path("translating.vqxp");
    std::ofstream(project) << kTranslatingProject;
    qxtest::inFreshProcess([&] {
        {
            SCOPED_TRACE("first master");
            ASSERT_NO_FATAL_FAILURE(liveOnceAndTranslate(project));
        }
        Java_com_vesk_qx_jni_QXHighLevel_delete(nullptr, nullptr);
        ASSERT_EQ(Tr::findQXMaster(), nullptr);
        ASSERT_EQ(QXHighLevel::isInstanceAllocated(), 0);
        {
            SCOPED_TRACE("second master");
            ASSERT_NO_FATAL_FAILURE(liveOnceAndTranslate(project));
        }
        EXPECT_EQ(Tr::QXMastersMade(), 2u);
        Java_com_vesk_qx_jni_QXHighLevel_delete(nullptr, nullptr);
    });
}

}  // namespace
