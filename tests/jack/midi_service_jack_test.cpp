// The MIDI service on a real JACK server, with the programs jackd2 ships as the outside peers.
// These tests need the private server the test command starts (QX_JACK_TEST_SERVER names it)
// and skip without one. The server runs without real-time rights and may miss cycles on a busy
// machine; where a missed cycle can lose an event, a test sends again until a bound of seconds
// and then checks what arrived, in order. JACK's real-time and notification threads, the
// backend's thread and the sending threads meet in every test, so the suites end in Threads and
// run under ThreadSanitizer too.
#include "platform/midi_service_jack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <jack/jack.h>

#include "tests/support/eventually.h"
#include "tests/support/jack_probe.h"
#include "tests/support/jack_test_util.h"
#include "tests/support/midi_service_util.h"

using namespace qxplatform;
using qxtest::ChildProcess;
using qxtest::FrameProbe;
using qxtest::JackPeer;
using qxtest::PacketListBuilder;
using qxtest::ReadRecorder;
using qxtest::ReportedErrors;
using qxtest::ScopedMidiClient;
using qxtest::connectPorts;
using qxtest::eventually;
using qxtest::stringProperty;

namespace {

// Generous bounds: on a loaded machine a server without real-time rights is slow to settle,
// and a JACK client (jackd2's programs, or ours) can take many seconds to open.
constexpr unsigned kSettleMs = 60000;

using Bytes = std::vector<std::uint8_t>;

std::string unique(const std::string& stem) {
    static int counter = 0;
    return stem + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// The servers of their own keep one name across runs (see below), so two test programs on one
// machine (a soak beside a build's tests) would share them: each holds this lock, over every
// process of the user, while its server runs.
class OwnServerLock {
public:
    OwnServerLock() {
        const char* tmp = getenv("TMPDIR");
        const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qx-test-own-jack-servers-" +
                                 std::to_string(getuid()) + ".lock";
        m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd >= 0)
            flock(m_fd, LOCK_EX);
    }
    ~OwnServerLock() {
        if (m_fd >= 0)
            close(m_fd);
    }
    OwnServerLock(const OwnServerLock&) = delete;
    OwnServerLock& operator=(const OwnServerLock&) = delete;

private:
    int m_fd = -1;
};

// The listed endpoint whose display name (the JACK full name) is `name`, 0 when none.
MidiEndpointRef listed(bool sources, const std::string& name) {
    const int count = sources ? midiGetNumberOfSources() : midiGetNumberOfDestinations();
    for (int i = 0; i < count; ++i) {
        const MidiEndpointRef e = sources ? midiGetSource(i) : midiGetDestination(i);
        if (stringProperty(e, MidiProperty::DisplayName) == name)
            return e;
    }
    return 0;
}

// The messages jack_midi_dump printed, one per line ("  704: 80 3c 40 note off ...").
std::vector<Bytes> dumped(const std::string& output) {
    std::vector<Bytes> messages;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::istringstream words(line.substr(colon + 1));
        std::string word;
        Bytes bytes;
        while (words >> word && word.size() == 2 && std::isxdigit(word[0]) && std::isxdigit(word[1]))
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
        if (!bytes.empty())
            messages.push_back(bytes);
    }
    return messages;
}

// Whether `part` occurs in `all` as consecutive messages.
bool containsRun(const std::vector<Bytes>& all, const std::vector<Bytes>& part) {
    return std::search(all.begin(), all.end(), part.begin(), part.end()) != all.end();
}

// One note of the probe through a road and back: the frames it took, when it came back within
// the bound and no cycle was reported late on the way (a missed cycle can lose or delay a note
// on any road; such a trip tells nothing and is left out).
std::optional<jack_nframes_t> cleanTrip(FrameProbe& probe, int number, jack_nframes_t frame) {
    const int xruns = probe.xruns();
    jack_nframes_t sent = 0, arrived = 0;
    if (!probe.play(number, frame, &sent) ||
        !eventually([&] { return probe.arrival(number, &arrived); }, 2000) || probe.xruns() != xruns)
        return std::nullopt;
    return arrived - sent;
}

// A packet list of one probe note with the stamp.
PacketListBuilder noteList(int number, MidiTimeStamp stamp) {
    PacketListBuilder list;
    list.add(stamp, FrameProbe::bytesOf(number));
    return list;
}

// Counts setup changes and removed endpoints, as the hotplug watcher and the manager hear them.
struct Notifications {
    std::atomic<int> setupChanges{0};
    std::atomic<int> removed{0};
    static void proc(const MidiNotification* n, void* refCon) {
        auto* self = static_cast<Notifications*>(refCon);
        if (n->messageId == kMidiMsgSetupChanged)
            ++self->setupChanges;
        if (n->messageId == kMidiMsgObjectRemoved)
            ++self->removed;
    }
};

class MidiServiceJackThreads : public ::testing::Test {
protected:
    void SetUp() override {
        server = qxtest::jackTestServer();
        if (server.empty())
            GTEST_SKIP() << "no private JACK server: QX_JACK_TEST_SERVER is unset (tools/test starts one)";
        if (!midiJackAvailable())
            GTEST_SKIP() << "this build has no JACK backend";
        // The peers started by the tests meet the same server.
        setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
        // A server was promised: one that does not answer is a failure, not a reason to skip.
        // It refuses new clients for a moment while it clears away one that went without
        // closing (a peer of an earlier test): the backend tries again within the bound.
        ASSERT_TRUE(eventually([&] { return useJack() && midiJackStats(backend).connected; }, kSettleMs))
            << "the JACK server \"" << server << "\" does not answer";
    }
    void TearDown() override {
        EXPECT_EQ(midiServiceUseBackend(midiCreateInProcessBackend()), kMidiNoError);
        EXPECT_TRUE(midiTestFlush());
    }

    bool useJack() {
        MidiJackOptions options;
        options.clientName = qxtest::ownJackClientName();
        options.serverName = server;
        backend = midiCreateJackBackend(options);
        return midiServiceUseBackend(backend) == kMidiNoError;
    }
    std::string ourPort(MidiEndpointRef endpoint) { return midiJackPortName(backend, endpoint); }

    std::string server;
    std::shared_ptr<MidiServiceBackend> backend;
};

// jack_midiseq's loop of 12000 frames: C4 from 0 for 3000 frames, D#4 from 6000 for 3000.
const std::vector<Bytes> kLoop = {{0x90, 60, 64}, {0x80, 60, 64}, {0x90, 63, 64}, {0x80, 63, 64}};
std::vector<std::string> sequencer(const std::string& name) {
    return {"jack_midiseq", name, "12000", "0", "60", "3000", "6000", "63", "3000"};
}

TEST_F(MidiServiceJackThreads, OtherClientsPortsAreListedWithNamesAndStableIdsAndVanishWhenTheyQuit) {
    Notifications heard;
    ScopedMidiClient watcher("watcher", &Notifications::proc, &heard);
    const std::string seqName = unique("qxseq");
    const std::string dumpName = unique("qxdump");
    JackPeer seq(sequencer(seqName));
    JackPeer dump({"jack_midi_dump", dumpName});

    MidiEndpointRef source = 0, destination = 0;
    ASSERT_TRUE(eventually([&] {
        seq.keepRunning();
        dump.keepRunning();
        source = listed(true, seqName + ":out");
        destination = listed(false, dumpName + ":input");
        return source && destination;
    }, kSettleMs)) << seq.history() << dump.history();
    EXPECT_EQ(stringProperty(source, MidiProperty::Name), "out");
    EXPECT_EQ(stringProperty(source, MidiProperty::Model), seqName);
    EXPECT_EQ(stringProperty(destination, MidiProperty::Name), "input");
    MidiStatus status = 0;
    EXPECT_EQ(stringProperty(source, MidiProperty::Manufacturer, &status), std::nullopt);
    EXPECT_EQ(status, kMidiUnknownProperty);
    std::int32_t speed = 0;
    ASSERT_EQ(midiObjectGetIntegerProperty(source, MidiProperty::MaxSysExSpeed, &speed), kMidiNoError);
    EXPECT_EQ(speed, 4194304);
    MidiEntityRef entity = 0;
    MidiDeviceRef device = 0;
    ASSERT_EQ(midiEndpointGetEntity(source, &entity), kMidiNoError);
    ASSERT_EQ(midiEntityGetDevice(entity, &device), kMidiNoError);
    EXPECT_EQ(stringProperty(device, MidiProperty::Name), seqName);
    std::int32_t sourceId = 0, destinationId = 0;
    ASSERT_EQ(midiObjectGetIntegerProperty(source, MidiProperty::UniqueId, &sourceId), kMidiNoError);
    ASSERT_EQ(midiObjectGetIntegerProperty(destination, MidiProperty::UniqueId, &destinationId),
              kMidiNoError);
    EXPECT_NE(sourceId, destinationId);
    // Our own ports are the virtual endpoints, never listed a second time as outside ones.
    for (int i = 0; i < midiGetNumberOfSources(); ++i) {
        const auto name = stringProperty(midiGetSource(i), MidiProperty::DisplayName);
        EXPECT_NE(name.value_or("").rfind(midiJackClientName(backend) + ":", 0), 0u);
    }

    // A backend started again (as in the next run of the program) gives the port the same id.
    ASSERT_EQ(midiServiceUseBackend(midiCreateInProcessBackend()), kMidiNoError);
    ASSERT_TRUE(eventually([&] { return useJack() && midiJackStats(backend).connected; }, kSettleMs));
    ASSERT_TRUE(eventually([&] { return (source = listed(true, seqName + ":out")) != 0; }, kSettleMs));
    std::int32_t again = 0;
    ASSERT_EQ(midiObjectGetIntegerProperty(source, MidiProperty::UniqueId, &again), kMidiNoError);
    EXPECT_EQ(again, sourceId);

    // The sequencer quits: its port leaves the lists, and the clients hear of it.
    ASSERT_TRUE(midiTestFlush());
    const int removedBefore = heard.removed.load();
    const int changesBefore = heard.setupChanges.load();
    seq.stop();
    EXPECT_TRUE(eventually([&] { return listed(true, seqName + ":out") == 0; }, kSettleMs));
    EXPECT_TRUE(eventually([&] { return heard.removed.load() > removedBefore; }, kSettleMs));
    EXPECT_TRUE(eventually([&] { return heard.setupChanges.load() > changesBefore; }, kSettleMs));
    EXPECT_NE(listed(false, dumpName + ":input"), 0u);
}

TEST_F(MidiServiceJackThreads, ANoteSequenceFromJackMidiseqReachesAVirtualDestinationIntactAndInOrder) {
    ScopedMidiClient client;
    ReadRecorder recorder;
    MidiEndpointRef destination = 0;
    ASSERT_EQ(midiDestinationCreate(client.ref, "Notes In", &ReadRecorder::readProc, &recorder,
                                    &destination),
              kMidiNoError);
    const std::string port = ourPort(destination);
    EXPECT_EQ(port, midiJackClientName(backend) + ":Notes In");
    const std::string seqName = unique("qxseq");
    JackPeer seq(sequencer(seqName));
    ASSERT_TRUE(eventually([&] {
        seq.keepRunning();
        return listed(true, seqName + ":out") != 0;
    }, kSettleMs)) << seq.history();
    ASSERT_TRUE(connectPorts(seqName + ":out", port));

    // The sequencer loops for as long as it runs. A cycle our client misses can lose an event,
    // so the test waits (up to the bound) for two whole loops in a row, and checks that every
    // message that did arrive is intact and comes in the loop's order.
    auto messages = [&] {
        std::vector<Bytes> all;
        for (const qxtest::Packet& p : recorder.packets())
            all.push_back(p.bytes);
        return all;
    };
    std::vector<Bytes> twoLoops;
    for (int i = 0; i < 8; ++i)
        twoLoops.push_back(kLoop[static_cast<std::size_t>(i) % 4]);
    EXPECT_TRUE(eventually([&] {
        const auto all = messages();
        for (std::size_t start = 0; start < 4; ++start) {
            std::vector<Bytes> run(twoLoops.begin() + static_cast<long>(start), twoLoops.end());
            run.insert(run.end(), twoLoops.begin(), twoLoops.begin() + static_cast<long>(start));
            if (containsRun(all, run))
                return true;
        }
        return false;
    }, kSettleMs));
    const auto all = messages();
    std::size_t previous = kLoop.size();
    for (const Bytes& m : all) {
        const auto at = std::find(kLoop.begin(), kLoop.end(), m);
        ASSERT_NE(at, kLoop.end()) << "a message arrived damaged";
        const auto index = static_cast<std::size_t>(at - kLoop.begin());
        if (previous < kLoop.size()) {
            EXPECT_NE(index, previous) << "a message arrived twice";
        }
        previous = index;
    }
    EXPECT_EQ(midiJackStats(backend).droppedIn, 0u);
}

TEST_F(MidiServiceJackThreads, MessagesPublishedOnAVirtualSourceArePrintedByJackMidiDump) {
    ScopedMidiClient client;
    MidiEndpointRef source = 0;
    ASSERT_EQ(midiSourceCreate(client.ref, "Notes Out", &source), kMidiNoError);
    const std::string dumpName = unique("qxdump");
    JackPeer dump({"jack_midi_dump", dumpName});
    ASSERT_TRUE(eventually([&] {
        dump.keepRunning();
        return listed(false, dumpName + ":input") != 0;
    }, kSettleMs)) << dump.history();
    ASSERT_TRUE(connectPorts(ourPort(source), dumpName + ":input"));

    // Three messages with stamps 1 ms apart: one event each, in their order. Sent again
    // until the dump shows them (a missed cycle can lose a round), at most for the bound.
    const std::vector<Bytes> sent = {{0xB0, 7, 100}, {0xC0, 5}, {0x90, 64, 1}};
    EXPECT_TRUE(eventually([&] {
        PacketListBuilder list;
        const MidiTimeStamp now = midiHostTime();
        for (std::size_t i = 0; i < sent.size(); ++i)
            list.add(now + i * 1000000, sent[i]);
        EXPECT_EQ(midiReceived(source, list.list()), kMidiNoError);
        return eventually([&] { return containsRun(dumped(dump.output()), sent); }, 300);
    }, kSettleMs)) << dump.output();
    EXPECT_GE(midiJackStats(backend).eventsOut, 3u);
}

TEST_F(MidiServiceJackThreads, SendingToAnOutsideDestinationAndConnectingAnInputPortAreJackConnections) {
    const std::string dumpName = unique("qxdump");
    const std::string seqName = unique("qxseq");
    JackPeer dump({"jack_midi_dump", dumpName});
    JackPeer seq(sequencer(seqName));
    MidiEndpointRef destination = 0, source = 0;
    ASSERT_TRUE(eventually([&] {
        dump.keepRunning();
        seq.keepRunning();
        destination = listed(false, dumpName + ":input");
        source = listed(true, seqName + ":out");
        return destination && source;
    }, kSettleMs));
    ScopedMidiClient client;
    MidiPortRef output = 0, input = 0;
    ReadRecorder recorder;
    ASSERT_EQ(midiOutputPortCreate(client.ref, "out", &output), kMidiNoError);
    ASSERT_EQ(midiInputPortCreate(client.ref, "in", &ReadRecorder::readProc, &recorder, &input),
              kMidiNoError);

    const Bytes message = {0xE0, 0x12, 0x34};
    EXPECT_TRUE(eventually([&] {
        PacketListBuilder list;
        list.add(0, message);
        // A send whose JACK connection the loaded server refused fails; the next one tries again.
        midiSend(output, destination, list.list());
        return eventually([&] { return containsRun(dumped(dump.output()), {message}); }, 300);
    }, kSettleMs)) << dump.output();
    std::string connections;
    ASSERT_TRUE(qxtest::jackList({"-c", dumpName + ":input"}, &connections));
    EXPECT_NE(connections.find(midiJackClientName(backend) + ":to " + dumpName + ":input"),
              std::string::npos) << connections;

    // Connecting the input port to the sequencer connects a port of ours to it in JACK.
    ASSERT_EQ(midiPortConnectSource(input, source, nullptr), kMidiNoError);
    const std::string from = midiJackClientName(backend) + ":from " + seqName + ":out";
    ASSERT_TRUE(qxtest::jackList({"-c", seqName + ":out"}, &connections));
    EXPECT_NE(connections.find(from), std::string::npos) << connections;
    EXPECT_TRUE(eventually([&] {
        for (const qxtest::Packet& p : recorder.packets()) {
            if (std::find(kLoop.begin(), kLoop.end(), p.bytes) == kLoop.end())
                return false;
        }
        return recorder.packets().size() >= 4;
    }, kSettleMs));
    ASSERT_EQ(midiPortDisconnectSource(input, source), kMidiNoError);
    ASSERT_TRUE(qxtest::jackList({"-c", seqName + ":out"}, &connections));
    EXPECT_EQ(connections.find(from), std::string::npos) << connections;
}

TEST_F(MidiServiceJackThreads, ConnectionsBetweenOtherClientsAreSetupChanges) {
    Notifications heard;
    ScopedMidiClient watcher("watcher", &Notifications::proc, &heard);
    const std::string dumpName = unique("qxdump");
    const std::string seqName = unique("qxseq");
    JackPeer dump({"jack_midi_dump", dumpName});
    JackPeer seq(sequencer(seqName));
    ASSERT_TRUE(eventually([&] {
        dump.keepRunning();
        seq.keepRunning();
        return listed(false, dumpName + ":input") && listed(true, seqName + ":out");
    }, kSettleMs));
    ASSERT_TRUE(midiTestFlush());
    const int before = heard.setupChanges.load();
    ASSERT_TRUE(connectPorts(seqName + ":out", dumpName + ":input"));
    EXPECT_TRUE(eventually([&] { return heard.setupChanges.load() > before; }, kSettleMs));
}

TEST_F(MidiServiceJackThreads, ARenamedOutsidePortKeepsItsEndpointAndIdAndIsASetupChange) {
    Notifications heard;
    ScopedMidiClient watcher("watcher", &Notifications::proc, &heard);
    // A peer of our own making: jackd2's programs cannot rename their ports.
    const std::string peerName = unique("qxpeer");
    jack_status_t status{};
    jack_client_t* peer = jack_client_open(peerName.c_str(),
                                           static_cast<jack_options_t>(JackNoStartServer | JackServerName |
                                                                       JackUseExactName),
                                           &status, server.c_str());
    ASSERT_NE(peer, nullptr);
    jack_port_t* port = jack_port_register(peer, "before", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(jack_activate(peer), 0);
    MidiEndpointRef source = 0;
    ASSERT_TRUE(eventually([&] { return (source = listed(true, peerName + ":before")) != 0; }, kSettleMs));
    std::int32_t id = 0;
    ASSERT_EQ(midiObjectGetIntegerProperty(source, MidiProperty::UniqueId, &id), kMidiNoError);
    ASSERT_TRUE(midiTestFlush());
    const int before = heard.setupChanges.load();

    ASSERT_EQ(jack_port_rename(peer, port, "after"), 0);
    EXPECT_TRUE(eventually([&] { return listed(true, peerName + ":after") == source; }, kSettleMs));
    EXPECT_EQ(stringProperty(source, MidiProperty::Name), "after");
    std::int32_t idAfter = 0;
    ASSERT_EQ(midiObjectGetIntegerProperty(source, MidiProperty::UniqueId, &idAfter), kMidiNoError);
    EXPECT_EQ(idAfter, id);
    EXPECT_TRUE(eventually([&] { return heard.setupChanges.load() > before; }, kSettleMs));
    jack_client_close(peer);
    EXPECT_TRUE(eventually([&] { return listed(true, peerName + ":after") == 0; }, kSettleMs));
}

TEST_F(MidiServiceJackThreads, APairOfVirtualEndpointsOfOneNameGetsTwoJackPorts) {
    ScopedMidiClient client;
    ReadRecorder recorder;
    MidiEndpointRef source = 0, destination = 0;
    ASSERT_EQ(midiSourceCreate(client.ref, "Pair", &source), kMidiNoError);
    ASSERT_EQ(midiDestinationCreate(client.ref, "Pair", &ReadRecorder::readProc, &recorder, &destination),
              kMidiNoError);
    const std::string prefix = midiJackClientName(backend) + ":";
    EXPECT_EQ(ourPort(source), prefix + "Pair");
    EXPECT_EQ(ourPort(destination), prefix + "Pair in");
    std::string ports;
    ASSERT_TRUE(qxtest::jackList({"-t", prefix + "Pair"}, &ports));
    EXPECT_NE(ports.find("raw midi"), std::string::npos) << ports;
    // Disposing frees the JACK port's name (the port is kept, renamed, for the next one).
    ASSERT_EQ(midiEndpointDispose(source), kMidiNoError);
    ASSERT_TRUE(qxtest::jackList({}, &ports));
    EXPECT_EQ(ports.find(prefix + "Pair\n"), std::string::npos) << ports;
    ASSERT_EQ(midiSourceCreate(client.ref, "Pair", &source), kMidiNoError);
    EXPECT_EQ(ourPort(source), prefix + "Pair");
}

TEST_F(MidiServiceJackThreads, AThruConnectionBetweenJackPortsPassesEachNoteOnInTheCycleItArrivedInAtItsFrame) {
    FrameProbe probe(unique("qxprobe"), server);
    ASSERT_TRUE(probe.isOpen());
    ScopedMidiClient client;
    ReadRecorder recorder;
    MidiEndpointRef destination = 0, source = 0;
    ASSERT_EQ(midiDestinationCreate(client.ref, "Thru In", &ReadRecorder::readProc, &recorder, &destination),
              kMidiNoError);
    ASSERT_EQ(midiSourceCreate(client.ref, "Thru Out", &source), kMidiNoError);
    MidiThruConnectionRef thru = 0;
    ASSERT_EQ(midiThruConnectionCreate(destination, source, 0, &thru), kMidiNoError);
    ASSERT_TRUE(connectPorts(probe.outName(), ourPort(destination)));
    ASSERT_TRUE(connectPorts(ourPort(source), probe.inName()));

    // Every note keeps its frame: it is back exactly one period later (the loop through the
    // probe's own cycle, as through any in-graph pass-through client), never at the start of
    // whatever cycle comes next.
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
    // The destination's read procedure heard every note as well.
    EXPECT_TRUE(eventually([&] { return recorder.packets().size() >= 4; }));
    EXPECT_EQ(midiJackStats(backend).droppedOut, 0u);
}

TEST_F(MidiServiceJackThreads, AMessageStampedForLaterHoldsUpOnlyTheMessagesBehindItOnItsOwnPort) {
    FrameProbe probe(unique("qxprobe"), server);
    ASSERT_TRUE(probe.isOpen());
    ScopedMidiClient client;
    MidiEndpointRef later = 0, now = 0;
    ASSERT_EQ(midiSourceCreate(client.ref, "Later", &later), kMidiNoError);
    ASSERT_EQ(midiSourceCreate(client.ref, "Now", &now), kMidiNoError);
    ASSERT_TRUE(connectPorts(ourPort(later), probe.inName()));
    ASSERT_TRUE(connectPorts(ourPort(now), probe.inName()));

    // A note stamped 1.5 s ahead on one port (as a long SysEx paced at the cable rate stamps
    // the next message), then one for now on the same port and one on another. The note for now
    // on the other port goes out at once, in a cycle before the one that takes the note for
    // later; had it waited for that note, it would come in the same cycle at the earliest. How
    // many frames lie between the two is not checked: a server without real-time rights that
    // misses cycles counts fewer frames than the clock passes. A cycle missed under load can
    // lose a note, and a stall of our cycles as long as the 1.5 s can bring the two into one
    // cycle: the three are sent again until a round shows it, within the bound. Its own port
    // keeps the order the notes were sent in, in every round.
    const jack_nframes_t period = probe.period();
    auto cycleOf = [period](jack_nframes_t frame) { return frame - frame % period; };
    int number = 0;
    EXPECT_TRUE(eventually([&] {
        const int ahead = number++, behind = number++, other = number++;
        const MidiTimeStamp stamp = midiHostTime();
        EXPECT_EQ(midiReceived(later, noteList(ahead, stamp + 1500000000ULL).list()), kMidiNoError);
        EXPECT_EQ(midiReceived(later, noteList(behind, stamp).list()), kMidiNoError);
        EXPECT_EQ(midiReceived(now, noteList(other, stamp).list()), kMidiNoError);
        jack_nframes_t a = 0, b = 0, o = 0;
        if (!eventually([&] {
                return probe.arrival(ahead, &a) && probe.arrival(behind, &b) && probe.arrival(other, &o);
            }))
            return false;
        EXPECT_GE(static_cast<std::int32_t>(b - a), 0);
        return static_cast<std::int32_t>(cycleOf(a) - cycleOf(o)) > 0;
    }, kSettleMs)) << "the note for now never went out before the other port's note for later";
}

TEST_F(MidiServiceJackThreads, EveryPortCarriesItsMessagesHoweverManyPortsTheLibraryHas) {
    FrameProbe probe(unique("qxprobe"), server);
    ASSERT_TRUE(probe.isOpen());
    // So many ports keep a loaded server busy: should it drop the library's client meanwhile
    // (too slow to answer it), the library connects again and makes the ports anew.
    int number = 0;
    EXPECT_TRUE(eventually([&] {
        if (!midiJackStats(backend).connected && !(useJack() && midiJackStats(backend).connected))
            return false;
        ScopedMidiClient client;
        std::vector<MidiEndpointRef> sources(1030);
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (midiSourceCreate(client.ref, ("Many " + std::to_string(i)).c_str(), &sources[i]) != kMidiNoError)
                return false;
        }
        if (!connectPorts(ourPort(sources.back()), probe.inName()))
            return false;
        return eventually([&] {
            const int note = number++;
            EXPECT_EQ(midiReceived(sources.back(), noteList(note, 0).list()), kMidiNoError);
            jack_nframes_t at = 0;
            return eventually([&] { return probe.arrival(note, &at); }, 300) ||
                   !midiJackStats(backend).connected;
        }, kSettleMs) && midiJackStats(backend).connected;
    }, 3 * kSettleMs));
    EXPECT_EQ(midiJackStats(backend).droppedOut, 0u);
}

// A ring far too small for a burst: the messages that do not fit are counted and reported
// (at most one report a second), and the library goes on.
TEST_F(MidiServiceJackThreads, AFullRingIsCountedAndReportedNeverACrash) {
    ReportedErrors errors;
    ASSERT_EQ(midiServiceUseBackend(midiCreateInProcessBackend()), kMidiNoError);
    MidiJackOptions options;
    options.clientName = qxtest::ownJackClientName();
    options.serverName = server;
    options.ringBytes = 1024;
    ASSERT_TRUE(eventually([&] {
        backend = midiCreateJackBackend(options);
        return midiServiceUseBackend(backend) == kMidiNoError && midiJackStats(backend).connected;
    }, kSettleMs));
    ScopedMidiClient client;
    MidiEndpointRef source = 0;
    ASSERT_EQ(midiSourceCreate(client.ref, "Burst", &source), kMidiNoError);
    PacketListBuilder note;
    ASSERT_TRUE(note.add(0, {0x90, 60, 1}));
    // The process thread empties the ring once a period; a burst fills it long before.
    for (int i = 0; i < 1000000 && midiJackStats(backend).droppedOut == 0; ++i)
        ASSERT_EQ(midiReceived(source, note.list()), kMidiNoError);
    // A SysEx longer than the whole ring can never pass.
    Bytes sysex(4000, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    PacketListBuilder large(8192);
    ASSERT_TRUE(large.add(0, sysex));
    const std::uint64_t droppedBefore = midiJackStats(backend).droppedOut;
    ASSERT_EQ(midiReceived(source, large.list()), kMidiNoError);
    EXPECT_EQ(midiJackStats(backend).droppedOut, droppedBefore + 1);
    EXPECT_GT(droppedBefore, 0u);
    EXPECT_TRUE(eventually([&] { return errors.count("events dropped") >= 1; }, kSettleMs));
    // Still running: what fits goes out.
    const std::uint64_t sent = midiJackStats(backend).eventsOut;
    EXPECT_TRUE(eventually([&] {
        midiReceived(source, note.list());
        return midiJackStats(backend).eventsOut > sent;
    }, kSettleMs));
}

// A server that does not take the client at first. libjack puts a client's notification socket
// at /dev/shm/jack_<client>_<uid>_0, named after the client and the user alone (the server's own
// socket sits beside it, after the server): a folder there keeps a client of that name from
// opening, as another client of the name opening on another server at the same moment does.
TEST_F(MidiServiceJackThreads, AServerThatDoesNotTakeTheClientAtFirstIsAskedAgainAndANeverIsSaidOnce) {
    const std::string uid = std::to_string(getuid());
    struct stat info {};
    if (stat(("/dev/shm/jack_" + server + "_" + uid + "_0").c_str(), &info) != 0)
        GTEST_SKIP() << "this libjack keeps its sockets elsewhere than /dev/shm";
    struct Case {
        const char* what;
        bool freed;  // the socket's place is freed a second later
    };
    for (const Case& c : {Case{"freed a second later", true}, Case{"never freed", false}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(midiServiceUseBackend(midiCreateInProcessBackend()), kMidiNoError);
        MidiJackOptions options;
        options.clientName = unique("qxrefused");
        options.serverName = server;
        const std::string place = "/dev/shm/jack_" + options.clientName + "_" + uid + "_0";
        ASSERT_EQ(mkdir(place.c_str(), 0700), 0);
        std::thread freeing;
        if (c.freed) {
            freeing = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                rmdir(place.c_str());
            });
        }
        ReportedErrors errors;
        const auto refused = midiCreateJackBackend(options);
        EXPECT_EQ(midiServiceUseBackend(refused), kMidiNoError);
        if (freeing.joinable())
            freeing.join();
        rmdir(place.c_str());
        EXPECT_EQ(midiJackStats(refused).connected, c.freed);
        EXPECT_EQ(midiJackClientName(refused).empty(), !c.freed);
        // The library runs on, and a refusal it gave up on is said once, never as a missing server.
        ScopedMidiClient client;
        MidiEndpointRef source = 0;
        ASSERT_EQ(midiSourceCreate(client.ref, "After", &source), kMidiNoError);
        EXPECT_EQ(midiJackPortName(refused, source).empty(), !c.freed);
        EXPECT_EQ(errors.count("the JACK server does not take the client"), c.freed ? 0 : 1);
        EXPECT_EQ(errors.count("no JACK server answers"), 0);
    }
}

// Needs no server: a name no server answers to.
TEST(MidiServiceJackWithoutServer, SaysSoOnceAndRunsWithVirtualEndpointsInsideTheProcess) {
    if (!midiJackAvailable())
        GTEST_SKIP() << "this build has no JACK backend";
    ReportedErrors errors;
    MidiJackOptions options;
    options.serverName = unique("qx-nobody-");
    auto backend = midiCreateJackBackend(options);
    const int sources = midiGetNumberOfSources();
    ASSERT_EQ(midiServiceUseBackend(backend), kMidiNoError);
    EXPECT_FALSE(midiJackStats(backend).connected);
    EXPECT_EQ(errors.count("no JACK server answers"), 1);
    EXPECT_EQ(errors.count(options.serverName), 1);
    EXPECT_EQ(midiGetNumberOfSources(), sources);
    {
        ScopedMidiClient client;
        ReadRecorder recorder;
        MidiEndpointRef source = 0;
        MidiPortRef input = 0;
        ASSERT_EQ(midiSourceCreate(client.ref, "Alone", &source), kMidiNoError);
        ASSERT_EQ(midiInputPortCreate(client.ref, "in", &ReadRecorder::readProc, &recorder, &input),
                  kMidiNoError);
        ASSERT_EQ(midiPortConnectSource(input, source, nullptr), kMidiNoError);
        PacketListBuilder list;
        list.add(1, {0x90, 1, 2});
        ASSERT_EQ(midiReceived(source, list.list()), kMidiNoError);
        ASSERT_TRUE(midiTestFlush());
        EXPECT_EQ(recorder.packets(), qxtest::packetsOf(list.list()));
        EXPECT_EQ(midiJackPortName(backend, source), "");
    }
    EXPECT_EQ(errors.count("no JACK server answers"), 1);
    EXPECT_EQ(midiServiceUseBackend(midiCreateInProcessBackend()), kMidiNoError);
}

TEST(MidiServiceJackSelection, TheSettingNamesTheBackendAndRefusesOtherNames) {
    EXPECT_EQ(midiServiceSelectBackend("alsa"), kMidiInvalidParameter);
    EXPECT_EQ(midiServiceSelectBackend(nullptr), kMidiInvalidParameter);
    EXPECT_STREQ(midiServiceBackend()->name(), "in-process");
    qxtest::ScopedMidiClient client;
    MidiPortRef port = 0;
    ASSERT_EQ(midiOutputPortCreate(client.ref, "busy", &port), kMidiNoError);
    EXPECT_EQ(midiServiceSelectBackend("jack"), kMidiNotPermitted);
    ASSERT_EQ(midiPortDispose(port), kMidiNoError);
    setenv("QX_MIDI_BACKEND", "jack", 1);
    EXPECT_STREQ(midiCreateBackendFromEnvironment()->name(), "jack");
    setenv("QX_MIDI_BACKEND", "in-process", 1);
    EXPECT_STREQ(midiCreateBackendFromEnvironment()->name(), "in-process");
    unsetenv("QX_MIDI_BACKEND");
    EXPECT_STREQ(midiCreateBackendFromEnvironment()->name(), "in-process");
    EXPECT_EQ(midiServiceSelectBackend("in-process"), kMidiNoError);
    EXPECT_STREQ(midiServiceBackend()->name(), "in-process");
}

// A server of its own, killed under the library.
TEST(MidiServiceJackServerDeathThreads, AServerThatDiesLeavesTheLibraryRunningWithoutOutsidePorts) {
    if (qxtest::jackTestServer().empty())
        GTEST_SKIP() << "no private JACK server: QX_JACK_TEST_SERVER is unset (tools/test starts one)";
    if (!midiJackAvailable())
        GTEST_SKIP() << "this build has no JACK backend";
    // JACK frees a killed server's registry entry only when a server of the same name starts:
    // a fresh name on every run (tools/test names its server after its process) would fill the
    // registry (eight servers) for good after a few runs, so this name stays the same.
    const std::string name = "qx-test-dying";
    OwnServerLock ownServer;
    ChildProcess jackd({"jackd", "--no-realtime", "-n", name, "-d", "dummy", "-p", "1024"});
    ASSERT_TRUE(jackd.started());
    MidiJackOptions options;
    options.clientName = qxtest::ownJackClientName();
    options.serverName = name;
    std::shared_ptr<MidiServiceBackend> backend;
    ASSERT_TRUE(eventually([&] {
        backend = midiCreateJackBackend(options);
        // Each failed try says so once; the collector below starts after them.
        return midiServiceUseBackend(backend) == kMidiNoError && midiJackStats(backend).connected;
    }, kSettleMs));
    ReportedErrors errors;
    const std::string seqName = unique("qxseq");
    JackPeer seq(sequencer(seqName), {"JACK_DEFAULT_SERVER=" + name});
    ASSERT_TRUE(eventually([&] {
        seq.keepRunning();
        return listed(true, seqName + ":out") != 0;
    }, kSettleMs)) << seq.history();
    ScopedMidiClient client;
    MidiEndpointRef source = 0;
    ASSERT_EQ(midiSourceCreate(client.ref, "Survivor", &source), kMidiNoError);

    jackd.stop(SIGKILL);
    EXPECT_TRUE(eventually([&] { return !midiJackStats(backend).connected; }, kSettleMs));
    EXPECT_TRUE(eventually([&] { return listed(true, seqName + ":out") == 0; }, kSettleMs));
    EXPECT_EQ(errors.count("the JACK server has gone"), 1);

    // The library goes on: its virtual endpoints work inside the process.
    ReadRecorder recorder;
    MidiPortRef input = 0;
    ASSERT_EQ(midiInputPortCreate(client.ref, "in", &ReadRecorder::readProc, &recorder, &input),
              kMidiNoError);
    ASSERT_EQ(midiPortConnectSource(input, source, nullptr), kMidiNoError);
    PacketListBuilder list;
    list.add(1, {0x90, 1, 2});
    ASSERT_EQ(midiReceived(source, list.list()), kMidiNoError);
    ASSERT_TRUE(midiTestFlush());
    EXPECT_EQ(recorder.packets(), qxtest::packetsOf(list.list()));
    MidiEndpointRef another = 0;
    EXPECT_EQ(midiDestinationCreate(client.ref, "Later", &ReadRecorder::readProc, &recorder, &another),
              kMidiNoError);
    EXPECT_EQ(errors.count("the JACK server has gone"), 1);
    ASSERT_EQ(midiClientDispose(client.ref), kMidiNoError);
    client.ref = 0;
    EXPECT_EQ(midiServiceUseBackend(midiCreateInProcessBackend()), kMidiNoError);
}

// A server of its own, paused under the library: every request to it waits until it resumes.
TEST(MidiServiceJackStoppedServerThreads, ASendNeverWaitsForARequestToTheServer) {
    if (qxtest::jackTestServer().empty())
        GTEST_SKIP() << "no private JACK server: QX_JACK_TEST_SERVER is unset (tools/test starts one)";
    if (!midiJackAvailable())
        GTEST_SKIP() << "this build has no JACK backend";
    const std::string name = "qx-test-stopped";  // one name across runs, as for the dying server
    OwnServerLock ownServer;
    ChildProcess jackd({"jackd", "--no-realtime", "-n", name, "-d", "dummy", "-p", "1024"});
    ASSERT_TRUE(jackd.started());
    MidiJackOptions options;
    options.clientName = qxtest::ownJackClientName();
    options.serverName = name;
    std::shared_ptr<MidiServiceBackend> backend;
    ASSERT_TRUE(eventually([&] {
        backend = midiCreateJackBackend(options);
        return midiServiceUseBackend(backend) == kMidiNoError && midiJackStats(backend).connected;
    }, kSettleMs));
    const std::string dumpName = unique("qxdump");
    JackPeer dump({"jack_midi_dump", dumpName}, {"JACK_DEFAULT_SERVER=" + name});
    MidiEndpointRef outside = 0;
    ASSERT_TRUE(eventually([&] {
        dump.keepRunning();
        return (outside = listed(false, dumpName + ":input")) != 0;
    }, kSettleMs)) << dump.history();
    ScopedMidiClient client;
    MidiEndpointRef source = 0;
    MidiPortRef output = 0;
    ASSERT_EQ(midiSourceCreate(client.ref, "Busy", &source), kMidiNoError);
    ASSERT_EQ(midiOutputPortCreate(client.ref, "out", &output), kMidiNoError);

    jackd.signal(SIGSTOP);
    // Another thread makes a port meanwhile: that request waits for the server.
    ReadRecorder recorder;
    MidiEndpointRef blocked = 0;
    std::thread creator([&] {
        midiDestinationCreate(client.ref, "Blocked", &ReadRecorder::readProc, &recorder, &blocked);
    });
    // Give the request a moment to be under way (only whether a waiting send is caught depends
    // on it, never the outcome of a send that does not wait).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // A message on a virtual source, and the first one to an outside destination (whose port
    // of ours the server has yet to make): neither waits.
    std::atomic<int> sent{0};
    std::thread sender([&] {
        EXPECT_EQ(midiReceived(source, noteList(1, 0).list()), kMidiNoError);
        ++sent;
        EXPECT_EQ(midiSend(output, outside, noteList(2, 0).list()), kMidiNoError);
        ++sent;
    });
    EXPECT_TRUE(eventually([&] { return sent.load() == 2; })) << "a send waited for the paused server";
    jackd.signal(SIGCONT);
    sender.join();
    creator.join();
    // The port the first send asked for is made once the server answers, and what waited for
    // it goes out: the dump shows it, or, when a loaded machine made the resumed server throw the
    // dump out for the cycles it missed, the library counts both notes written. A server that
    // threw the library itself out leaves nothing to check.
    EXPECT_TRUE(eventually([&] {
        const MidiJackStats stats = midiJackStats(backend);
        return dumped(dump.output()).size() >= 1 || stats.eventsOut >= 2 || !stats.connected;
    }, kSettleMs)) << dump.output();
    ASSERT_EQ(midiClientDispose(client.ref), kMidiNoError);
    client.ref = 0;
    EXPECT_EQ(midiServiceUseBackend(midiCreateInProcessBackend()), kMidiNoError);
}

// The same backend started again once its server is back (the server of its own is killed and
// started again under the same name).
TEST(MidiServiceJackServerDeathThreads, TheBackendStartedAgainAfterItsServerCameBackConnectsAgain) {
    if (qxtest::jackTestServer().empty())
        GTEST_SKIP() << "no private JACK server: QX_JACK_TEST_SERVER is unset (tools/test starts one)";
    if (!midiJackAvailable())
        GTEST_SKIP() << "this build has no JACK backend";
    const std::string name = "qx-test-dying";
    OwnServerLock ownServer;
    auto jackd = std::make_unique<ChildProcess>(
        std::vector<std::string>{"jackd", "--no-realtime", "-n", name, "-d", "dummy", "-p", "1024"});
    ASSERT_TRUE(jackd->started());
    MidiJackOptions options;
    options.clientName = qxtest::ownJackClientName();
    options.serverName = name;
    const std::shared_ptr<MidiServiceBackend> backend = midiCreateJackBackend(options);
    ASSERT_TRUE(eventually([&] {
        return midiServiceUseBackend(backend) == kMidiNoError && midiJackStats(backend).connected;
    }, kSettleMs));
    jackd->stop(SIGKILL);
    ASSERT_TRUE(eventually([&] { return !midiJackStats(backend).connected; }, kSettleMs));

    jackd = std::make_unique<ChildProcess>(
        std::vector<std::string>{"jackd", "--no-realtime", "-n", name, "-d", "dummy", "-p", "1024"});
    ASSERT_TRUE(jackd->started());
    // Its thread of the first start still runs; starting again must end it first.
    EXPECT_TRUE(eventually([&] {
        return midiServiceUseBackend(backend) == kMidiNoError && midiJackStats(backend).connected;
    }, kSettleMs));
    const std::string seqName = unique("qxseq");
    JackPeer seq(sequencer(seqName), {"JACK_DEFAULT_SERVER=" + name});
    EXPECT_TRUE(eventually([&] {
        seq.keepRunning();
        return listed(true, seqName + ":out") != 0;
    }, kSettleMs)) << seq.history();
    EXPECT_EQ(midiServiceUseBackend(midiCreateInProcessBackend()), kMidiNoError);
}

}  // namespace
