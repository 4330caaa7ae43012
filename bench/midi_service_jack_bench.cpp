// The MIDI service's JACK backend on a real JACK server (the one QX_JACK_TEST_SERVER or
// JACK_DEFAULT_SERVER names when it answers, else a private jackd with the dummy driver at 256
// frames that this program starts and stops).
// - Round trip: an outside JACK client sends a note and times, in frames, until it comes back.
//   "JackLoopWithoutLibrary": its output connected straight to its own input. "JackRoundTrip-
//   ThroughLibrary": through a virtual destination of the library, whose read procedure
//   publishes it on a virtual source connected back to the client (destination -> read
//   procedure -> midiReceived -> source; a thru route of the MIDI router will take the same
//   road). "JackThroughLibraryToAnotherClient": the same road ending at a second client, which
//   JACK runs after the library in the same cycle. Counters: frames and periods per round
//   trip. The library hands each message from JACK's real-time thread to the service's
//   receive thread and back, so it leaves one period later than it came (a second period in
//   the loop back to the sender, which JACK runs as a graph with a cycle).
// - Throughput: messages per second published on one virtual source and read by an outside
//   client, sent as fast as the sender can until the first one is dropped (ring or port buffer
//   full), and the dropped ones.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/midi_service.h"
#include "platform/midi_service_jack.h"

#if __has_include(<jack/jack.h>)
#include <jack/jack.h>
#include <fcntl.h>
#include <jack/midiport.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace qxplatform;

namespace {

constexpr int kBenchPeriod = 256;

// The server the benchmarks use, started here when none answers. Empty when none can be had.
std::string benchServer() {
    static std::string name = [] {
        for (const char* variable : {"QX_JACK_TEST_SERVER", "JACK_DEFAULT_SERVER"}) {
            const char* given = getenv(variable);
            if (!given || !*given)
                continue;
            jack_status_t status{};
            if (jack_client_t* probe = jack_client_open("qx-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                                        &status, given)) {
                jack_client_close(probe);
                return std::string(given);
            }
        }
        std::string own = "qx-bench-" + std::to_string(getpid());
        static std::string period = std::to_string(kBenchPeriod);
        std::string args[] = {"jackd", "--no-realtime", "-n", own, "-d", "dummy", "-p", period};
        char* argv[] = {&args[0][0], &args[1][0], &args[2][0], &args[3][0], &args[4][0],
                        &args[5][0], &args[6][0], &args[7][0], nullptr};
        static pid_t pid = -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid, "jackd", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return std::string();
        atexit([] {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        });
        for (int i = 0; i < 200; ++i) {
            jack_status_t status{};
            if (jack_client_t* probe = jack_client_open("qx-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                                        &status, own.c_str())) {
                jack_client_close(probe);
                return own;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::string();
    }();
    return name;
}

// An outside client with one MIDI output and one input. Its process callback sends one note
// when asked and notes the frame times of sending and of arrival; it counts what arrives.
struct Peer {
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;
    std::atomic<bool> sendRequest{false};
    std::atomic<std::uint64_t> sentFrame{0}, receivedFrame{0};
    std::atomic<std::uint64_t> received{0};

    bool open(const std::string& server) {
        jack_status_t status{};
        client = jack_client_open("qx-bench-peer", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                  server.c_str());
        if (!client)
            return false;
        out = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        in = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, &Peer::process, this);
        return out && in && jack_activate(client) == 0;
    }
    ~Peer() {
        if (client) {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Peer*>(arg);
        const jack_nframes_t start = jack_last_frame_time(self->client);
        void* outBuffer = jack_port_get_buffer(self->out, frames);
        jack_midi_clear_buffer(outBuffer);
        if (self->sendRequest.exchange(false)) {
            const jack_midi_data_t note[] = {0x90, 60, 100};
            jack_midi_event_write(outBuffer, 0, note, sizeof note);
            self->sentFrame.store(start);
        }
        void* inBuffer = jack_port_get_buffer(self->in, frames);
        const jack_nframes_t count = jack_midi_get_event_count(inBuffer);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, inBuffer, i) == 0) {
                self->receivedFrame.store(start + event.time);
                self->received.fetch_add(1);
            }
        }
        return 0;
    }
    std::string name(jack_port_t* port) const { return jack_port_name(port); }
};

// The library on the bench server, with a virtual destination that sends what it receives on
// to a virtual source, and a virtual source of its own.
struct Library {
    std::shared_ptr<MidiServiceBackend> backend;
    MidiClientRef client = 0;
    MidiEndpointRef source = 0, destination = 0;

    static void forward(const MidiPacketList* list, void* refCon, void*) {
        midiReceived(*static_cast<MidiEndpointRef*>(refCon), list);
    }
    bool start(const std::string& server) {
        MidiJackOptions options;
        options.clientName = "qx-bench";
        options.serverName = server;
        backend = midiCreateJackBackend(options);
        if (midiServiceUseBackend(backend) != kMidiNoError || !midiJackStats(backend).connected)
            return false;
        midiClientCreate("bench", nullptr, nullptr, &client);
        midiSourceCreate(client, "bench out", &source);
        midiDestinationCreate(client, "bench in", &Library::forward, &source, &destination);
        return source && destination;
    }
    ~Library() {
        if (client)
            midiClientDispose(client);
        midiServiceUseBackend(midiCreateInProcessBackend());
    }
    std::string port(MidiEndpointRef endpoint) const { return midiJackPortName(backend, endpoint); }
};

bool waitUntil(const std::function<bool()>& done, int limitMs = 3000) {
    for (int i = 0; i < limitMs; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// How the note travels: straight from the peer's output to its input, through the library back
// to the peer (a graph with a loop, which JACK runs one period late), or through the library
// to a second client (the library's own share).
enum class Road { Direct, LibraryBack, LibraryOnward };

void roundTrip(benchmark::State& state, Road road) {
    const std::string server = benchServer();
    if (server.empty()) {
        state.SkipWithError("no JACK server (jackd2 not installed?)");
        return;
    }
    Library library;
    Peer peer, listener;
    if (!library.start(server) || !peer.open(server) || !listener.open(server)) {
        state.SkipWithError("cannot open the JACK clients");
        return;
    }
    // The sending and the receiving end; the listener reads the sender's frame clock, which is
    // the server's.
    Peer& receiver = road == Road::LibraryOnward ? listener : peer;
    if (road == Road::Direct) {
        jack_connect(peer.client, peer.name(peer.out).c_str(), peer.name(peer.in).c_str());
    } else {
        jack_connect(peer.client, peer.name(peer.out).c_str(), library.port(library.destination).c_str());
        jack_connect(peer.client, library.port(library.source).c_str(), receiver.name(receiver.in).c_str());
    }
    // The graph settles before the measured notes: the first note that comes back ends it.
    const bool settled = waitUntil([&] {
        const std::uint64_t before = receiver.received.load();
        peer.sendRequest.store(true);
        return waitUntil([&] { return receiver.received.load() > before; }, 200);
    }, 10000);
    if (!settled) {
        state.SkipWithError("no note came back while the graph settled");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // stragglers of the warm-up
    const double rate = jack_get_sample_rate(peer.client);
    const double period = jack_get_buffer_size(peer.client);
    double frames = 0;
    long trips = 0;
    for (auto _ : state) {
        const std::uint64_t before = receiver.received.load();
        peer.sendRequest.store(true);
        if (!waitUntil([&] { return receiver.received.load() > before; })) {
            // What the library saw, to tell a lost note from a client JACK stopped running.
            const MidiJackStats s = midiJackStats(library.backend);
            static char text[160];
            snprintf(text, sizeof text, "a note did not come back within 3 s (library: %llu in, %llu out, %llu cycles)",
                     static_cast<unsigned long long>(s.eventsIn), static_cast<unsigned long long>(s.eventsOut),
                     static_cast<unsigned long long>(s.cycles));
            state.SkipWithError(text);
            return;
        }
        const double trip = static_cast<double>(receiver.receivedFrame.load() - peer.sentFrame.load());
        state.SetIterationTime(trip / rate);
        frames += trip;
        ++trips;
    }
    if (trips > 0) {
        state.counters["frames"] = frames / static_cast<double>(trips);
        state.counters["periods"] = frames / static_cast<double>(trips) / period;
        state.counters["period_frames"] = period;
    }
}

void JackLoopWithoutLibrary(benchmark::State& state) { roundTrip(state, Road::Direct); }
void JackRoundTripThroughLibrary(benchmark::State& state) { roundTrip(state, Road::LibraryBack); }
void JackThroughLibraryToAnotherClient(benchmark::State& state) {
    roundTrip(state, Road::LibraryOnward);
}

void JackVirtualSourceUntilOverflow(benchmark::State& state) {
    const std::string server = benchServer();
    if (server.empty()) {
        state.SkipWithError("no JACK server (jackd2 not installed?)");
        return;
    }
    Library library;
    Peer peer;
    if (!library.start(server) || !peer.open(server)) {
        state.SkipWithError("cannot open the JACK clients");
        return;
    }
    jack_connect(peer.client, library.port(library.source).c_str(), peer.name(peer.in).c_str());
    unsigned char buffer[272];
    auto* list = reinterpret_cast<MidiPacketList*>(buffer);
    const std::uint8_t note[] = {0x90, 60, 100};
    midiPacketListAdd(list, sizeof buffer, midiPacketListInit(list), 0, sizeof note, note);
    const std::uint64_t droppedBefore = midiJackStats(library.backend).droppedOut;
    long long sent = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Until the first message is dropped, or five million went through.
        while (sent < 5000000 && midiJackStats(library.backend).droppedOut == droppedBefore) {
            midiReceived(library.source, list);
            ++sent;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    waitUntil([&] { return peer.received.load() + midiJackStats(library.backend).droppedOut - droppedBefore >=
                           static_cast<std::uint64_t>(sent); }, 2000);
    state.counters["sent"] = static_cast<double>(sent);
    state.counters["sent_per_s"] = static_cast<double>(sent) / seconds;
    state.counters["delivered"] = static_cast<double>(peer.received.load());
    state.counters["dropped"] = static_cast<double>(midiJackStats(library.backend).droppedOut - droppedBefore);
}

}  // namespace

BENCHMARK(JackLoopWithoutLibrary)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(JackRoundTripThroughLibrary)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(JackThroughLibraryToAnotherClient)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(JackVirtualSourceUntilOverflow)->Iterations(1)->UseRealTime();

#else

void JackBackendNotBuilt(benchmark::State& state) {
    for (auto _ : state) {
    }
    state.SkipWithError("built without JACK (libjack-jackd2-dev)");
}
BENCHMARK(JackBackendNotBuilt);

#endif
