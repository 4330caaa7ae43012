// The JACK ports of the library's own client as virtual endpoints come and go. libjack walks a
// client's port list on its notification thread without a lock after every graph change (any
// client's), and unregistering a port frees its place in that list at once: the library never
// unregisters a port while its client is active. A disposed endpoint's port is disconnected,
// renamed out of the way and handed to the next endpoint of its direction.
// These tests need the private server the test command starts (QX_JACK_TEST_SERVER) and skip
// without one. The churn test runs QX_JACK_CHURN_SECONDS seconds (5 by default); runs of a
// minute or more on a server with a short period (the README's JACK section says how) showed
// the crash of a library that unregistered its ports.
#include "platform/midi_service_jack.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <jack/jack.h>

#include "tests/support/eventually.h"
#include "tests/support/jack_probe.h"
#include "tests/support/jack_test_util.h"
#include "tests/support/midi_service_util.h"

using namespace qxplatform;
using qxtest::FrameProbe;
using qxtest::PacketListBuilder;
using qxtest::ReadRecorder;
using qxtest::ScopedMidiClient;
using qxtest::eventually;
using qxtest::stringProperty;

namespace {

constexpr unsigned kSettleMs = 60000;

std::string uniqueName(const std::string& stem) {
    static int counter = 0;
    return stem + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// A JACK client of the test's own. On a loaded machine opening one can fail or take seconds:
// it is tried again within the bound.
jack_client_t* openClient(const std::string& name, const std::string& server) {
    jack_client_t* client = nullptr;
    eventually([&] {
        jack_status_t status{};
        client = jack_client_open(name.c_str(),
                                  static_cast<jack_options_t>(JackNoStartServer | JackServerName | JackUseExactName),
                                  &status, server.c_str());
        return client != nullptr;
    }, kSettleMs);
    return client;
}

// Reads the server's port table through an inactive client: names, identities and connections
// of ports, as any other program sees them.
class PortTable {
public:
    explicit PortTable(const std::string& server) : m_client(openClient(uniqueName("qxtable"), server)) {}
    ~PortTable() {
        if (m_client)
            jack_client_close(m_client);
    }
    PortTable(const PortTable&) = delete;
    PortTable& operator=(const PortTable&) = delete;

    bool isOpen() const { return m_client != nullptr; }
    jack_client_t* client() const { return m_client; }
    // The full names of the client's MIDI ports.
    std::vector<std::string> portsOf(const std::string& clientName) const {
        std::vector<std::string> names;
        const std::string prefix = clientName + ":";
        if (const char** all = jack_get_ports(m_client, nullptr, JACK_DEFAULT_MIDI_TYPE, 0)) {
            for (const char** n = all; *n; ++n) {
                if (std::string(*n).rfind(prefix, 0) == 0)
                    names.emplace_back(*n);
            }
            jack_free(all);
        }
        return names;
    }
    // The port's identity, which a rename keeps; 0 when no port has the name.
    jack_uuid_t uuidOf(const std::string& fullName) const {
        jack_port_t* port = jack_port_by_name(m_client, fullName.c_str());
        return port ? jack_port_uuid(port) : 0;
    }
    // The full name of the port with that identity among the client's, "" when none.
    std::string nameOf(const std::string& clientName, jack_uuid_t uuid) const {
        for (const std::string& n : portsOf(clientName)) {
            if (uuidOf(n) == uuid)
                return n;
        }
        return "";
    }
    std::vector<std::string> connectionsOf(const std::string& fullName) const {
        std::vector<std::string> names;
        jack_port_t* port = jack_port_by_name(m_client, fullName.c_str());
        if (!port)
            return names;
        if (const char** all = jack_port_get_all_connections(m_client, port)) {
            for (const char** n = all; *n; ++n)
                names.emplace_back(*n);
            jack_free(all);
        }
        return names;
    }
    // A request a loaded server does not answer in time is made again, within the bound.
    bool connect(const std::string& from, const std::string& to) const {
        return eventually([&] {
            const int rc = jack_connect(m_client, from.c_str(), to.c_str());
            return rc == 0 || rc == EEXIST;
        }, kSettleMs);
    }

private:
    jack_client_t* m_client;
};

// An active client with an output port "out" and an input port "in", and no process callback.
// It never unregisters a port while active, so libjack's walks of its own list are safe.
class PeerClient {
public:
    explicit PeerClient(const std::string& server) : m_name(uniqueName("qxpeer")) {
        m_client = openClient(m_name, server);
        if (!m_client)
            return;
        m_out = jack_port_register(m_client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        m_in = jack_port_register(m_client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        m_active = m_out && m_in && jack_activate(m_client) == 0;
    }
    ~PeerClient() {
        if (!m_client)
            return;
        jack_deactivate(m_client);
        jack_client_close(m_client);
    }
    PeerClient(const PeerClient&) = delete;
    PeerClient& operator=(const PeerClient&) = delete;

    bool isActive() const { return m_active; }
    jack_client_t* client() const { return m_client; }
    std::string outName() const { return m_name + ":out"; }
    std::string inName() const { return m_name + ":in"; }

private:
    std::string m_name;
    jack_client_t* m_client = nullptr;
    jack_port_t* m_out = nullptr;
    jack_port_t* m_in = nullptr;
    bool m_active = false;
};

// Changes the server's graph as fast as it answers, on a thread of its own: the peer connects
// and disconnects its two ports, and an inactive client (whose notifications libjack leaves
// alone) registers and unregisters one. After each change the server sends the library's
// client a latency notification, which walks its port list.
class GraphChurn {
public:
    GraphChurn(const PeerClient& peer, const std::string& server)
        : m_peer(peer), m_registrar(openClient(uniqueName("qxchurn"), server)) {
        m_thread = std::thread([this] { run(); });
    }
    ~GraphChurn() {
        m_stop.store(true);
        m_thread.join();
        if (m_registrar)
            jack_client_close(m_registrar);
    }
    GraphChurn(const GraphChurn&) = delete;
    GraphChurn& operator=(const GraphChurn&) = delete;

    bool isOpen() const { return m_registrar != nullptr; }
    std::uint64_t changes() const { return m_changes.load(); }

private:
    void run() {
        const std::string out = m_peer.outName(), in = m_peer.inName();
        while (!m_stop.load() && m_registrar) {
            if (jack_connect(m_peer.client(), out.c_str(), in.c_str()) == 0)
                ++m_changes;
            if (jack_disconnect(m_peer.client(), out.c_str(), in.c_str()) == 0)
                ++m_changes;
            if (jack_port_t* port = jack_port_register(m_registrar, "churn", JACK_DEFAULT_MIDI_TYPE,
                                                       JackPortIsOutput, 0)) {
                ++m_changes;
                if (jack_port_unregister(m_registrar, port) == 0)
                    ++m_changes;
            }
        }
    }

    const PeerClient& m_peer;
    jack_client_t* m_registrar;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_changes{0};
    std::thread m_thread;
};

class MidiServiceJackPortsThreads : public ::testing::Test {
protected:
    void SetUp() override {
        server = qxtest::jackTestServer();
        if (server.empty())
            GTEST_SKIP() << "no private JACK server: QX_JACK_TEST_SERVER is unset (tools/test starts one)";
        if (!midiJackAvailable())
            GTEST_SKIP() << "this build has no JACK backend";
        setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
        ASSERT_TRUE(eventually([&] {
            MidiJackOptions options;
            options.clientName = "qx-ports";
            options.serverName = server;
            backend = midiCreateJackBackend(options);
            return midiServiceUseBackend(backend) == kMidiNoError && midiJackStats(backend).connected;
        }, kSettleMs)) << "the JACK server \"" << server << "\" does not answer";
        ours = midiJackClientName(backend);
    }
    void TearDown() override {
        EXPECT_EQ(midiServiceUseBackend(midiCreateInProcessBackend()), kMidiNoError);
        EXPECT_TRUE(midiTestFlush());
    }

    // A virtual source, or a destination with the recorder as its read procedure's.
    MidiEndpointRef create(MidiClientRef client, bool source, const std::string& name) {
        MidiEndpointRef endpoint = 0;
        const MidiStatus status =
            source ? midiSourceCreate(client, name.c_str(), &endpoint)
                   : midiDestinationCreate(client, name.c_str(), &ReadRecorder::readProc, &recorder, &endpoint);
        return status == kMidiNoError ? endpoint : 0;
    }
    std::string portOf(MidiEndpointRef endpoint) { return midiJackPortName(backend, endpoint); }

    std::string server;
    std::shared_ptr<MidiServiceBackend> backend;
    std::string ours;  // the library's client name
    ReadRecorder recorder;
};

std::vector<std::string> retiredAmong(const std::vector<std::string>& names, const std::string& client) {
    std::vector<std::string> retired;
    for (const std::string& n : names) {
        if (n.rfind(client + ":retired ", 0) == 0)
            retired.push_back(n);
    }
    return retired;
}

bool allDistinct(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) == names.end();
}

struct DirectionCase {
    const char* what;
    bool source;
};
const DirectionCase kDirections[] = {{"virtual source", true}, {"virtual destination", false}};

// A disposed endpoint's port stays with the library: cut from what it was connected to and
// renamed, it is the port the next endpoint of its direction gets, under that endpoint's name.
TEST_F(MidiServiceJackPortsThreads, ADisposedEndpointsPortIsRenamedAndDisconnectedAndTheNextEndpointOfItsDirectionReusesIt) {
    PortTable table(server);
    ASSERT_TRUE(table.isOpen());
    PeerClient peer(server);
    ASSERT_TRUE(peer.isActive());
    ScopedMidiClient client;
    for (const DirectionCase& c : kDirections) {
        SCOPED_TRACE(c.what);
        const MidiEndpointRef first = create(client.ref, c.source, "First");
        ASSERT_NE(first, 0u);
        const std::string firstName = ours + ":First";
        ASSERT_EQ(portOf(first), firstName);
        const jack_uuid_t uuid = table.uuidOf(firstName);
        ASSERT_NE(uuid, 0u);
        const std::string other = c.source ? peer.inName() : peer.outName();
        ASSERT_TRUE(c.source ? table.connect(firstName, other) : table.connect(other, firstName));
        ASSERT_TRUE(eventually([&] { return table.connectionsOf(firstName).size() == 1; }, kSettleMs));

        ASSERT_EQ(midiEndpointDispose(first), kMidiNoError);
        // (A rename that a loaded server refused is made again by the backend's thread.)
        std::string retired;
        EXPECT_TRUE(eventually([&] {
            retired = table.nameOf(ours, uuid);
            return retired.rfind(ours + ":retired ", 0) == 0;
        }, kSettleMs)) << retired;
        EXPECT_EQ(table.uuidOf(firstName), 0u) << "the name went with the endpoint";
        EXPECT_TRUE(eventually([&] { return table.connectionsOf(retired).empty(); }, kSettleMs));
        EXPECT_TRUE(eventually([&] { return table.connectionsOf(other).empty(); }, kSettleMs));

        const MidiEndpointRef second = create(client.ref, c.source, "Second");
        ASSERT_NE(second, 0u);
        EXPECT_EQ(portOf(second), ours + ":Second");
        EXPECT_EQ(table.nameOf(ours, uuid), ours + ":Second");
        EXPECT_TRUE(table.connectionsOf(ours + ":Second").empty());
        ASSERT_EQ(midiEndpointDispose(second), kMidiNoError);
    }
    // One port per direction however often endpoints came and went.
    EXPECT_EQ(table.portsOf(ours).size(), 2u);
}

// JACK itself lets two ports of a client share a name when one is renamed onto the other's:
// the library never does that, neither when it puts a port aside nor when it hands one out.
TEST_F(MidiServiceJackPortsThreads, ARetiredPortNeverTakesTheNameOfAnotherPortAndAReusedOneTakesItsEndpointsName) {
    PortTable table(server);
    ASSERT_TRUE(table.isOpen());
    ScopedMidiClient client;
    // An endpoint named as a retired port would be.
    const MidiEndpointRef lookalike = create(client.ref, true, "retired 1");
    ASSERT_NE(lookalike, 0u);
    const jack_uuid_t lookalikeUuid = table.uuidOf(ours + ":retired 1");
    ASSERT_NE(lookalikeUuid, 0u);
    const MidiEndpointRef a = create(client.ref, true, "A");
    ASSERT_NE(a, 0u);
    const jack_uuid_t aUuid = table.uuidOf(ours + ":A");
    ASSERT_EQ(midiEndpointDispose(a), kMidiNoError);
    EXPECT_TRUE(eventually([&] { return table.uuidOf(ours + ":A") == 0; }, kSettleMs));
    std::vector<std::string> names = table.portsOf(ours);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_TRUE(allDistinct(names)) << ::testing::PrintToString(names);
    EXPECT_EQ(table.uuidOf(ours + ":retired 1"), lookalikeUuid);

    // The next source asks for the name the retired port has now: it gets the port and keeps
    // the name, without a suffix.
    std::string spareName;
    for (const std::string& n : names) {
        if (table.uuidOf(n) == aUuid)
            spareName = n.substr(ours.size() + 1);
    }
    ASSERT_FALSE(spareName.empty());
    const MidiEndpointRef b = create(client.ref, true, spareName);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(portOf(b), ours + ":" + spareName);
    EXPECT_EQ(table.uuidOf(ours + ":" + spareName), aUuid);
    names = table.portsOf(ours);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_TRUE(allDistinct(names)) << ::testing::PrintToString(names);
}

// What a disposed source had queued never leaves through its port under the next source: the
// note queued for later sits ahead of everything sent after it on the same queue, so a note of
// the next source arriving first shows that the old one is gone.
TEST_F(MidiServiceJackPortsThreads, AReusedPortSendsNoneOfTheMessagesItsLastEndpointLeftQueued) {
    PortTable table(server);
    ASSERT_TRUE(table.isOpen());
    FrameProbe probe(uniqueName("qxprobe"), server);
    ASSERT_TRUE(probe.isOpen());
    ScopedMidiClient client;
    const MidiEndpointRef old = create(client.ref, true, "Old");
    ASSERT_NE(old, 0u);
    const jack_uuid_t uuid = table.uuidOf(portOf(old));
    const int queued = 0;
    PacketListBuilder later;
    // Due in 1.9 s: later than a disposal takes, yet not so far ahead that it would go at once.
    later.add(midiHostTime() + 1900000000ULL, FrameProbe::bytesOf(queued));
    ASSERT_EQ(midiReceived(old, later.list()), kMidiNoError);
    ASSERT_EQ(midiEndpointDispose(old), kMidiNoError);

    const MidiEndpointRef next = create(client.ref, true, "Next");
    ASSERT_NE(next, 0u);
    ASSERT_EQ(table.uuidOf(portOf(next)), uuid);
    ASSERT_TRUE(table.connect(portOf(next), probe.inName()));
    int number = 1;
    int arrived = -1;
    ASSERT_TRUE(eventually([&] {
        const int note = number++;
        PacketListBuilder now;
        now.add(0, FrameProbe::bytesOf(note));
        EXPECT_EQ(midiReceived(next, now.list()), kMidiNoError);
        jack_nframes_t at = 0;
        if (!eventually([&] { return probe.arrival(note, &at); }, 300))
            return false;
        arrived = note;
        return true;
    }, kSettleMs));
    EXPECT_EQ(probe.arrivals(queued), 0) << "note " << arrived << " came after the old source's note";
}

// A port put aside carries nothing: a source disposed while it was sending leaves its last
// cycle's events in the port's buffer, and a program that connects to the retired port (a
// patchbay, a user) must not hear them again and again.
TEST_F(MidiServiceJackPortsThreads, ARetiredSourcesPortCarriesNothingToWhatConnectsToIt) {
    PortTable table(server);
    ASSERT_TRUE(table.isOpen());
    FrameProbe probe(uniqueName("qxprobe"), server);
    ASSERT_TRUE(probe.isOpen());
    ScopedMidiClient client;
    const MidiEndpointRef busy = create(client.ref, true, "Busy");
    ASSERT_NE(busy, 0u);
    const jack_uuid_t uuid = table.uuidOf(portOf(busy));
    ASSERT_TRUE(table.connect(portOf(busy), probe.inName()));
    ASSERT_TRUE(eventually([&] { return table.connectionsOf(portOf(busy)).size() == 1; }, kSettleMs));
    // Notes 1..999, one every 4 ms from 0.2 s on: every cycle of the next 4 s writes some.
    const MidiTimeStamp start = midiHostTime() + 200000000ULL;
    for (int note = 1; note < 1000; ++note) {
        PacketListBuilder list;
        list.add(start + static_cast<MidiTimeStamp>(note) * 4000000ULL, FrameProbe::bytesOf(note));
        ASSERT_EQ(midiReceived(busy, list.list()), kMidiNoError);
    }
    jack_nframes_t at = 0;
    ASSERT_TRUE(eventually([&] { return probe.arrival(1, &at); }, kSettleMs));
    ASSERT_EQ(midiEndpointDispose(busy), kMidiNoError);
    std::string retired;
    ASSERT_TRUE(eventually([&] {
        retired = table.nameOf(ours, uuid);
        return retired.rfind(ours + ":retired ", 0) == 0 && table.connectionsOf(retired).empty();
    }, kSettleMs)) << retired;
    auto total = [&] {
        int sum = 0;
        for (int note = 1; note < 1000; ++note)
            sum += probe.arrivals(note);
        return sum;
    };
    // A few cycles of the probe's pass, so that nothing of the old connection is on its way.
    for (int cycle = 0; cycle < 4; ++cycle)
        ASSERT_TRUE(probe.play(1000, 0, &at));
    const int before = total();
    ASSERT_TRUE(table.connect(retired, probe.inName()));
    ASSERT_TRUE(eventually([&] { return table.connectionsOf(retired).size() == 1; }, kSettleMs));
    for (int cycle = 0; cycle < 8; ++cycle)
        ASSERT_TRUE(probe.play(1000, 0, &at));
    EXPECT_EQ(total(), before) << "the retired port repeats its last endpoint's events";
}

// Endpoints made and disposed as fast as the server answers while another client changes the
// graph without pause: the library's client survives (a library that unregistered the ports
// crashed in libjack's notification thread), holds no more ports than it ever used at once, and
// every one of them keeps a name of its own.
TEST_F(MidiServiceJackPortsThreads, EndpointsChurningWhileAnotherClientChurnsTheGraphNeverCrashTheClientOrPileUpPorts) {
    const char* setting = getenv("QX_JACK_CHURN_SECONDS");
    const int seconds = setting && std::atoi(setting) > 0 ? std::atoi(setting) : 5;
    PortTable table(server);
    ASSERT_TRUE(table.isOpen());
    PeerClient peer(server);
    ASSERT_TRUE(peer.isActive());
    MidiEndpointRef peerOut = 0, peerIn = 0;
    ASSERT_TRUE(eventually([&] {
        for (int i = 0; i < midiGetNumberOfSources(); ++i) {
            if (stringProperty(midiGetSource(i), MidiProperty::DisplayName) == peer.outName())
                peerOut = midiGetSource(i);
        }
        for (int i = 0; i < midiGetNumberOfDestinations(); ++i) {
            if (stringProperty(midiGetDestination(i), MidiProperty::DisplayName) == peer.inName())
                peerIn = midiGetDestination(i);
        }
        return peerOut && peerIn;
    }, kSettleMs));
    GraphChurn churn(peer, server);
    ASSERT_TRUE(churn.isOpen());

    ScopedMidiClient client;
    MidiPortRef input = 0, output = 0;
    ASSERT_EQ(midiInputPortCreate(client.ref, "in", &ReadRecorder::readProc, &recorder, &input), kMidiNoError);
    ASSERT_EQ(midiOutputPortCreate(client.ref, "out", &output), kMidiNoError);
    // Up to this many endpoints of each direction live at once; a "from" port (an input port
    // connected to the peer's output) and a "to" port (sends to the peer's input) besides.
    constexpr std::size_t kLive = 48;
    std::vector<MidiEndpointRef> live[2];
    std::mt19937 random(20240611);
    bool listening = false;
    std::uint64_t made = 0, disposed = 0, refused = 0;
    // The time asked for, and at least enough turns for ports to be handed on.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // A server that refused every request for good ends the test rather than hanging it.
    const auto giveUp = end + std::chrono::minutes(2);
    while ((std::chrono::steady_clock::now() < end || disposed < 2 * kLive) &&
           std::chrono::steady_clock::now() < giveUp) {
        const int direction = static_cast<int>(random() % 2);
        std::vector<MidiEndpointRef>& endpoints = live[direction];
        const bool grow = endpoints.size() < kLive / 2 || (endpoints.size() < kLive && random() % 2);
        if (grow) {
            // A loaded server may not answer the request in time: the endpoint is refused.
            const MidiEndpointRef e = create(client.ref, direction == 0, "Churn " + std::to_string(made + refused));
            if (!e) {
                ++refused;
                continue;
            }
            endpoints.push_back(e);
            ++made;
        } else {
            const std::size_t at = random() % endpoints.size();
            if (direction == 0) {
                // Something left queued on it goes with it.
                PacketListBuilder list;
                list.add(midiHostTime() + 1000000000ULL, {0x90, 60, 1});
                EXPECT_EQ(midiReceived(endpoints[at], list.list()), kMidiNoError);
            }
            ASSERT_EQ(midiEndpointDispose(endpoints[at]), kMidiNoError);
            endpoints.erase(endpoints.begin() + static_cast<std::ptrdiff_t>(at));
            ++disposed;
        }
        if (random() % 8 == 0) {
            listening = !listening;
            EXPECT_EQ(listening ? midiPortConnectSource(input, peerOut, nullptr)
                                : midiPortDisconnectSource(input, peerOut),
                      kMidiNoError);
        }
        if (random() % 16 == 0) {
            PacketListBuilder list;
            list.add(0, {0x90, 61, 1});
            midiSend(output, peerIn, list.list());  // refused while a loaded server makes the port
        }
    }
    EXPECT_TRUE(eventually([&] { return churn.changes() > 0; }, kSettleMs));
    if (listening) {
        EXPECT_EQ(midiPortDisconnectSource(input, peerOut), kMidiNoError);
    }
    for (auto& endpoints : live) {
        for (MidiEndpointRef e : endpoints)
            EXPECT_EQ(midiEndpointDispose(e), kMidiNoError);
    }
    EXPECT_GE(disposed, 2 * kLive) << refused << " requests refused";
    std::vector<std::string> names = table.portsOf(ours);
    EXPECT_LE(names.size(), 2 * kLive + 2) << made << " endpoints made";
    EXPECT_TRUE(allDistinct(names)) << ::testing::PrintToString(names);
    // Every port but the one sending to the peer is put aside by now, under a name of its own
    // (a rename that a loaded server refused is tried again).
    const std::string toPeer = ours + ":to " + peer.inName();
    EXPECT_TRUE(eventually([&] {
        names = table.portsOf(ours);
        names.erase(std::remove(names.begin(), names.end(), toPeer), names.end());
        return retiredAmong(names, ours).size() == names.size() && allDistinct(names);
    }, kSettleMs)) << ::testing::PrintToString(names);
    std::cout << "[ churn    ] " << seconds << " s: " << made << " endpoints made (" << refused
              << " refused), " << disposed << " disposed, " << churn.changes() << " graph changes by the other clients, "
              << names.size() << " ports kept\n";
}

}  // namespace
