// The MIDI manager over the JACK backend, end to end: the library's virtual ports are JACK
// ports that jackd2's programs play into and listen to, and other clients' ports are the
// manager's platform ports. Needs the private server the test command starts (skips without).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "midi/MidiManager.h"
#include "midi/vmidi.h"
#include "midi/vmidi2_osx.h"
#include "platform/midi_service_jack.h"
#include "tests/midi/internal_ports_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/jack_probe.h"
#include "tests/support/midi_alias_test_util.h"
#include "tests/support/jack_test_util.h"
#include "tests/support/midi_service_util.h"

using namespace Tr;
using namespace qxplatform;
using qxtest::FrameProbe;
using qxtest::JackPeer;
using qxtest::connectPorts;
using qxtest::eventually;

namespace {

// A JACK client on a loaded machine without real-time rights can take many seconds to open.
constexpr unsigned kSettleMs = 60000;

std::string unique(const std::string& stem) {
    static int counter = 0;
    return stem + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

MidiEndpointRef endpointNamed(bool source, const std::string& name) {
    const int n = source ? midiGetNumberOfSources() : midiGetNumberOfDestinations();
    for (int i = 0; i < n; ++i) {
        const MidiEndpointRef e = source ? midiGetSource(i) : midiGetDestination(i);
        if (qxtest::stringProperty(e, MidiProperty::Name) == name)
            return e;
    }
    return 0;
}

// One note of the probe through the library and back: the frames it took, when it came back
// within the bound and no cycle was reported late on the way (such a trip tells nothing).
std::optional<jack_nframes_t> cleanTrip(FrameProbe& probe, int number, jack_nframes_t frame) {
    const int xruns = probe.xruns();
    jack_nframes_t sent = 0, arrived = 0;
    if (!probe.play(number, frame, &sent) ||
        !eventually([&] { return probe.arrival(number, &arrived); }, 2000) || probe.xruns() != xruns)
        return std::nullopt;
    return arrived - sent;
}

// Sends each incoming message straight back to one output port.
class Replier : public MIDIMessageListener {
public:
    Replier(MidiManager* manager, int index) : m_manager(manager), m_index(index) {}
    void onMIDIMessage(MIDIAlias*, MIDIMessage& message, int& cont) override {
        m_manager->sendMessage(m_index, message);
        cont = 0;
    }

private:
    MidiManager* m_manager;
    int m_index;
};

class MidiManagerJack : public ::testing::Test {
protected:
    void SetUp() override {
        server = qxtest::jackTestServer();
        if (server.empty())
            GTEST_SKIP() << "no private JACK server: QX_JACK_TEST_SERVER is unset (tools/test starts one)";
        if (!midiJackAvailable())
            GTEST_SKIP() << "this build has no JACK backend";
        setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
        MidiJackOptions options;
        options.clientName = qxtest::ownJackClientName();
        options.serverName = server;
        // The server refuses new clients for a moment while it clears away one that went
        // without closing (a peer of an earlier test): the backend tries again.
        ASSERT_TRUE(eventually([&] {
            backend = midiCreateJackBackend(options);
            return midiServiceUseBackend(backend) == kMidiNoError && midiJackStats(backend).connected;
        }, kSettleMs)) << "the JACK server \"" << server << "\" does not answer";
        MidiManager::instance();
        factory = VMIDIFactory::instance();
        savedBase = factory->getBasePortID();
        factory->SetBasePortID("JkTest");
    }
    void TearDown() override {
        if (!factory)
            return;
        VMIDI_RemovePort("JkTest", -1);
        factory->SetBasePortID(savedBase);
        EXPECT_EQ(midiServiceUseBackend(midiCreateInProcessBackend()), kMidiNoError);
    }

    // A virtual port pair of the library, open, with the probe playing into its input and
    // listening to its output.
    void bridge(const char* name, MidiManager* manager, FrameProbe& probe, int* inIndex, int* outIndex) {
        ASSERT_EQ(VMIDI_AddPort("JkTest", name, name, nullptr), VMIDI_OK);
        manager->RefreshDevList(1, 1);
        *inIndex = manager->GetInDevIndexByName((std::string(name) + " Virtual In").c_str(), MidiManager::TypeVirtual);
        *outIndex = manager->GetOutDevIndexByName((std::string(name) + " Virtual Out").c_str(), MidiManager::TypeVirtual);
        ASSERT_GE(*inIndex, 0);
        ASSERT_GE(*outIndex, 0);
        ASSERT_EQ(manager->open(manager->GetDeviceAlias(*inIndex, 1), &requester), 1);
        ASSERT_EQ(manager->open(manager->GetDeviceAlias(*outIndex, 0), &requester), 1);
        ASSERT_TRUE(eventually([&] {
            return manager->GetDevDescriptor(*inIndex, 1)->IsOpen() && manager->GetDevDescriptor(*outIndex, 0)->IsOpen();
        }, kSettleMs));
        const std::string destination = midiJackPortName(backend, endpointNamed(false, name));
        const std::string source = midiJackPortName(backend, endpointNamed(true, name));
        ASSERT_FALSE(destination.empty());
        ASSERT_FALSE(source.empty());
        ASSERT_TRUE(connectPorts(probe.outName(), destination));
        ASSERT_TRUE(connectPorts(source, probe.inName()));
    }

    std::string server;
    std::shared_ptr<MidiServiceBackend> backend;
    VMIDIFactory* factory = nullptr;
    Vesk::VString savedBase;
    qxtest::TestRequester requester;
};

TEST_F(MidiManagerJack, ANoteSequenceFromJackMidiseqReachesTheManagersInputListenerInOrder) {
    qxtest::RunningManager running;
    MidiManager* manager = running.manager;
    const std::string seqName = unique("qxseq");
    JackPeer seq({"jack_midiseq", seqName, "12000", "0", "60", "3000", "6000", "63", "3000"});
    // The manager lists the sequencer's port as a platform input once it refreshes.
    EXPECT_TRUE(eventually([&] {
        seq.keepRunning();
        manager->ClearFactoryCaches();
        manager->RefreshDevList(1, 1);
        const int index = manager->GetInDevIndexByName((seqName + ":out").c_str(), MidiManager::TypeCoreMIDI);
        MidiManagerDev* record = index >= 0 ? manager->GetDevDescriptor(index, 1) : nullptr;
        return record && record->Exists();
    }, kSettleMs));

    ASSERT_EQ(VMIDI_AddPort("JkTest", "Jk Bridge", "Jk Bridge", nullptr), VMIDI_OK);
    manager->RefreshDevList(1, 1);
    const int inIndex = manager->GetInDevIndexByName("Jk Bridge Virtual In", MidiManager::TypeVirtual);
    ASSERT_GE(inIndex, 0);
    qxtest::RecordingListener listener;
    manager->addGlobalInputListener(&listener);
    // Requested, as the engine asks for its ports: every JACK change makes the manager refresh
    // its lists, and a refresh pass keeps requested ports open (it may close and reopen them).
    qxtest::TestRequester requester;
    ASSERT_EQ(manager->open(manager->GetDeviceAlias(inIndex, 1), &requester), 1);
    ASSERT_TRUE(eventually([&] { return manager->GetDevDescriptor(inIndex, 1)->IsOpen() != 0; }, kSettleMs));
    const std::string ours = midiJackPortName(backend, endpointNamed(false, "Jk Bridge"));
    ASSERT_FALSE(ours.empty());
    ASSERT_TRUE(connectPorts(seqName + ":out", ours));


    // A cycle missed under load can lose an event: wait, up to the bound, for two whole loops
    // in a row; every message that arrived must be one of the loop's, never twice running.
    const std::vector<std::string> loop = {"90 3C 40", "80 3C 40", "90 3F 40", "80 3F 40"};
    EXPECT_TRUE(eventually([&] {
        const std::vector<std::string> heard = listener.texts();
        for (std::size_t start = 0; start < loop.size(); ++start) {
            std::vector<std::string> run;
            for (std::size_t i = 0; i < 8; ++i)
                run.push_back(loop[(start + i) % loop.size()]);
            if (std::search(heard.begin(), heard.end(), run.begin(), run.end()) != heard.end())
                return true;
        }
        return false;
    }, kSettleMs));
    const std::vector<std::string> heard = listener.texts();
    for (std::size_t i = 0; i < heard.size(); ++i) {
        EXPECT_NE(std::find(loop.begin(), loop.end(), heard[i]), loop.end()) << heard[i];
        if (i > 0) {
            EXPECT_NE(heard[i], heard[i - 1]);
        }
    }
    manager->closeAll(&requester);
    manager->removeGlobalInputListener(&listener);
}

// JACK's real-time thread, the backend's and the receive thread meet in these: they run under
// ThreadSanitizer too.
class MidiManagerJackThreads : public MidiManagerJack {};

TEST_F(MidiManagerJackThreads, AThruRouteBetweenVirtualPortsAnswersInTheCycleTheNoteArrivedInAtItsFrame) {
    qxtest::RunningManager running;
    MidiManager* manager = running.manager;
    FrameProbe probe(unique("qxprobe"), server);
    ASSERT_TRUE(probe.isOpen());
    int in = -1, out = -1;
    ASSERT_NO_FATAL_FAILURE(bridge("Jk Route", manager, probe, &in, &out));
    MIDIRouter* router = MIDIRouter::instance();
    const int route = router->addRoute(manager->GetDeviceAlias(in, 1), manager->GetDeviceAlias(out, 0));
    ASSERT_GE(route, 0);

    // Exactly one period, the loop through the probe's own cycle, whatever the note's frame.
    const jack_nframes_t period = probe.period();
    int number = 0;
    for (const jack_nframes_t frame : {jack_nframes_t{1}, jack_nframes_t{17}, period / 2, period - 1}) {
        std::optional<jack_nframes_t> trip;
        // On a loaded machine a cycle of the library can run late without the server reporting
        // it: the note then comes back a period later, never earlier. Play again until one is
        // in time.
        EXPECT_TRUE(eventually([&] {
            trip = cleanTrip(probe, number++, frame);
            return trip && *trip <= period;  // an early one ends the wait as well
        }, kSettleMs)) << "frame " << frame;
        EXPECT_EQ(trip.value_or(0), period) << "frame " << frame;
    }
    router->removeRoute(route, 1);
    manager->closeAll(&requester);
}

TEST_F(MidiManagerJackThreads, AListenersAnswerLeavesOnePeriodAfterItsNoteArrivedAtTheSameFrame) {
    qxtest::RunningManager running;
    MidiManager* manager = running.manager;
    FrameProbe probe(unique("qxprobe"), server);
    ASSERT_TRUE(probe.isOpen());
    int in = -1, out = -1;
    ASSERT_NO_FATAL_FAILURE(bridge("Jk Reply", manager, probe, &in, &out));
    Replier replier(manager, out);
    manager->addGlobalInputListener(&replier);

    // The answer keeps the note's arrival time: it leaves one period after the note came in,
    // at the note's frame, so the trip takes exactly two periods. An answer the receive thread
    // made too late for that comes later, never earlier; the probe plays again until one is
    // in time.
    const jack_nframes_t period = probe.period();
    int number = 0;
    for (const jack_nframes_t frame : {jack_nframes_t{1}, jack_nframes_t{17}, period / 2, period - 1}) {
        std::optional<jack_nframes_t> trip;
        EXPECT_TRUE(eventually([&] {
            trip = cleanTrip(probe, number++, frame);
            return trip && *trip <= 2 * period;  // an early one ends the wait as well
        }, kSettleMs)) << "frame " << frame;
        EXPECT_EQ(trip.value_or(0), 2 * period) << "frame " << frame;
    }
    manager->removeGlobalInputListener(&replier);
    manager->closeAll(&requester);
}

TEST_F(MidiManagerJack, AMessageSentToTheVirtualOutputIsPrintedByJackMidiDump) {
    qxtest::RunningManager running;
    MidiManager* manager = running.manager;
    ASSERT_EQ(VMIDI_AddPort("JkTest", "Jk Speaker", "Jk Speaker", nullptr), VMIDI_OK);
    manager->RefreshDevList(1, 1);
    const int outIndex = manager->GetOutDevIndexByName("Jk Speaker Virtual Out", MidiManager::TypeVirtual);
    ASSERT_GE(outIndex, 0);
    qxtest::TestRequester requester;
    ASSERT_EQ(manager->open(manager->GetDeviceAlias(outIndex, 0), &requester), 1);
    const std::string dumpName = unique("qxdump");
    JackPeer dump({"jack_midi_dump", dumpName});
    const std::string ours = midiJackPortName(backend, endpointNamed(true, "Jk Speaker"));
    ASSERT_FALSE(ours.empty());
    ASSERT_TRUE(eventually([&] {
        dump.keepRunning();
        for (int i = 0; i < midiGetNumberOfDestinations(); ++i) {
            if (qxtest::stringProperty(midiGetDestination(i), MidiProperty::DisplayName) == dumpName + ":input")
                return true;
        }
        return false;
    }, kSettleMs)) << dump.history();
    ASSERT_TRUE(connectPorts(ours, dumpName + ":input"));
    // Sent again until the dump prints it: a missed cycle can lose one, and a refresh pass
    // can have the port closed for a moment.
    const unsigned char cc[] = {0xB3, 0x4A, 0x21};
    EXPECT_TRUE(eventually([&] {
        manager->sendMessage(outIndex, MIDIMessage(cc, 3));
        return eventually([&] { return dump.output().find("b3 4a 21") != std::string::npos; }, 300);
    }, kSettleMs)) << dump.output();
    manager->closeAll(&requester);
}

}  // namespace
