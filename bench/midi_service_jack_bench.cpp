// The MIDI service's JACK backend on a real JACK server (the one QX_JACK_TEST_SERVER or
// JACK_DEFAULT_SERVER names when it answers, else a private jackd with the dummy driver at 256
// frames that this program starts and stops).
// - Round trip, side by side in one run: a probe (an outside JACK client in this program) sends
//   notes at varying frames of its cycle and times, in frames, until each comes back. The roads:
//   "JackRoundTripLoop": the probe's output connected straight to its own input, the reference
//     an in-graph pass-through plugin also gives (exactly one period, no jitter);
//   "JackRoundTripRouterThru": through a virtual port pair of the library and a thru route of
//     the MIDI router from its input to its output;
//   "JackRoundTripListenerReply": the same ports without a route; an input listener of the MIDI
//     manager sends each message straight back to the port's output;
//   "JackRoundTripTranslator": the example project (examples/demo.vqxp) loaded into the engine
//     on a virtual port of its own ("Vesk Zintra 1"); its transposition answers each note an
//     octave up.
//   Counters, in periods of the server: avg, min, max, jitter (max - min) and median; off_median:
//   notes whose round trip was not the median's; lost: notes that did not come back within a
//   second; xruns: cycles the server reported late meanwhile (their notes come late on every
//   road, the loop's included, and make all of the jitter on a busy machine). Goals: the thru route equals the loop (same cycle,
//   jitter 0); a listener's or a translator's answer is a constant delay (jitter 0, at most 2).
// - Throughput: messages per second published on one virtual source and read by an outside
//   client, sent as fast as the sender can until the first one is dropped (ring or port buffer
//   full), and the dropped ones.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/TrEngine.h"
#include "midi/MidiManager.h"
#include "midi/MidiRouter.h"
#include "model/TrProject.h"
#include "system/errormessages.h"
#include "midi/vmidi.h"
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
using namespace Tr;

namespace {

constexpr int kBenchPeriod = 256;
constexpr int kNotes = 300;  // notes per road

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

bool waitUntil(const std::function<bool()>& done, int limitMs = 3000) {
    for (int i = 0; i < limitMs; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// An outside client with one MIDI output and one input. Its process callback reads its input
// first (so that its output looped to its input comes back one period later, as through any
// in-graph pass-through client) and then sends the note asked for at the frame asked for. Each
// note names its number (note and velocity), so that the frame times of its sending and of its
// first arrival are kept per note.
struct Probe {
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;
    std::atomic<int> request{-1};         // the note to send in the next cycle
    std::atomic<jack_nframes_t> offset{0};  // at this frame of the cycle
    std::atomic<std::uint32_t> sentAt[kNotes];
    std::atomic<std::uint32_t> arrivedAt[kNotes];
    std::atomic<bool> sent[kNotes];
    std::atomic<bool> arrived[kNotes];
    std::atomic<std::uint64_t> received{0};
    std::atomic<int> xruns{0};  // cycles the server reported late

    Probe() { reset(); }
    void reset() {
        for (int i = 0; i < kNotes; ++i) {
            sent[i].store(false);
            arrived[i].store(false);
        }
    }
    bool open(const std::string& server, const char* name) {
        jack_status_t status{};
        client = jack_client_open(name, static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                  server.c_str());
        if (!client)
            return false;
        out = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        in = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, &Probe::process, this);
        jack_set_xrun_callback(client, [](void* self) {
            static_cast<Probe*>(self)->xruns.fetch_add(1);
            return 0;
        }, this);
        return out && in && jack_activate(client) == 0;
    }
    ~Probe() {
        if (client) {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Probe*>(arg);
        const jack_nframes_t start = jack_last_frame_time(self->client);
        void* inBuffer = jack_port_get_buffer(self->in, frames);
        const jack_nframes_t count = jack_midi_get_event_count(inBuffer);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, inBuffer, i) != 0 || event.size != 3 || event.buffer[0] != 0x90)
                continue;
            const int note = event.buffer[1] | ((event.buffer[2] - 1) << 7);
            if (note < 0 || note >= kNotes)
                continue;
            self->received.fetch_add(1);
            if (!self->arrived[note].load()) {
                self->arrivedAt[note].store(start + event.time);
                self->arrived[note].store(true);
            }
        }
        void* outBuffer = jack_port_get_buffer(self->out, frames);
        jack_midi_clear_buffer(outBuffer);
        const int note = self->request.exchange(-1);
        if (note >= 0) {
            const jack_nframes_t at = std::min<jack_nframes_t>(self->offset.load(), frames - 1);
            const jack_midi_data_t bytes[] = {0x90, static_cast<jack_midi_data_t>(note & 0x7F),
                                              static_cast<jack_midi_data_t>(1 + (note >> 7))};
            jack_midi_event_write(outBuffer, at, bytes, sizeof bytes);
            self->sentAt[note].store(start + at);
            self->sent[note].store(true);
        }
        return 0;
    }
    std::string name(jack_port_t* port) const { return jack_port_name(port); }
};

// The library on the bench server: the MIDI manager with one virtual port pair, open.
struct Library {
    std::shared_ptr<MidiServiceBackend> backend;
    MidiManager* manager = nullptr;
    int inIndex = -1, outIndex = -1;
    MIDIDeviceRequester keeper;
    std::string inPort, outPort;  // the JACK names of its destination and source
    // The port the example project names ("Vesk Zintra 1 Virtual In" and "... Out" in the
    // library): its JACK destination and source.
    std::string exampleIn, exampleOut;

    static MidiEndpointRef endpointNamed(bool source, const char* name) {
        const int n = source ? midiGetNumberOfSources() : midiGetNumberOfDestinations();
        for (int i = 0; i < n; ++i) {
            const MidiEndpointRef e = source ? midiGetSource(i) : midiGetDestination(i);
            const CFStr* text = nullptr;
            if (midiObjectGetStringProperty(e, MidiProperty::Name, &text) != kMidiNoError)
                continue;
            char buffer[256] = {};
            cfStrGetUTF8(text, buffer, sizeof buffer);
            cfStrRelease(text);
            if (std::string(buffer) == name)
                return e;
        }
        return 0;
    }
    bool start(const std::string& server) {
        MidiJackOptions options;
        options.clientName = "qx-bench";
        options.serverName = server;
        backend = midiCreateJackBackend(options);
        if (midiServiceUseBackend(backend) != kMidiNoError || !midiJackStats(backend).connected)
            return false;
        manager = MidiManager::instance();
        VMIDIFactory* factory = VMIDIFactory::instance();
        manager->AddFactory(factory, 0);
        factory->SetBasePortID("QxBench");
        if (VMIDI_AddPort("QxBench", "Bench Port", "Bench Port", nullptr) != VMIDI_OK ||
            VMIDI_AddPort("QxBench", "Vesk Zintra 1", "Vesk Zintra 1", nullptr) != VMIDI_OK)
            return false;
        manager->SetSuspended(0, 1);
        manager->RefreshDevList(1, 1);
        inIndex = manager->GetInDevIndexByName("Bench Port Virtual In", MidiManager::TypeVirtual);
        outIndex = manager->GetOutDevIndexByName("Bench Port Virtual Out", MidiManager::TypeVirtual);
        if (inIndex < 0 || outIndex < 0)
            return false;
        manager->open(manager->GetDeviceAlias(inIndex, 1), &keeper);
        manager->open(manager->GetDeviceAlias(outIndex, 0), &keeper);
        manager->openCloseDevices();
        inPort = midiJackPortName(backend, endpointNamed(false, "Bench Port"));
        outPort = midiJackPortName(backend, endpointNamed(true, "Bench Port"));
        exampleIn = midiJackPortName(backend, endpointNamed(false, "Vesk Zintra 1"));
        exampleOut = midiJackPortName(backend, endpointNamed(true, "Vesk Zintra 1"));
        return !inPort.empty() && !outPort.empty() && !exampleIn.empty() && !exampleOut.empty();
    }
};

// One library for the whole program: the service takes another backend only while no port is
// open, and the manager keeps its ports for the program's life.
Library* library() {
    static Library* made = [] {
        const std::string server = benchServer();
        auto* l = new Library();
        return !server.empty() && l->start(server) ? l : nullptr;
    }();
    return made;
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

// Sends kNotes notes, one at a time at pseudo-random frames of the cycle, and reports the
// round trips in periods. shift: the answer to note n is note n + shift (a transposition); notes
// whose answer would leave the probe's range, and middle C (which the example project also
// echoes), are then left out.
void measureRoundTrips(benchmark::State& state, Probe& probe, int shift = 0) {
    const auto measured = [shift](int note) {
        return shift == 0 || ((note & 0x7F) + shift <= 0x7F && (note & 0x7F) != 60 && note + shift < kNotes);
    };
    const double period = jack_get_buffer_size(probe.client);
    const double rate = jack_get_sample_rate(probe.client);
    // The road settles before the measured notes: a first note that comes back ends it.
    const bool settled = waitUntil([&] {
        probe.reset();
        probe.offset.store(0);
        probe.request.store(0);
        return waitUntil([&] { return probe.arrived[shift].load(); }, 300);
    }, 20000);
    if (!settled) {
        state.SkipWithError("no note came back while the road settled");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // stragglers of the warm-up
    for (auto _ : state) {
        probe.reset();
        const int xrunsBefore = probe.xruns.load();
        std::uint32_t seed = 12345;
        std::vector<double> trips;
        int lost = 0;
        for (int note = 0; note < kNotes; ++note) {
            if (!measured(note))
                continue;
            seed = seed * 1103515245u + 12345u;
            probe.offset.store((seed >> 8) % static_cast<std::uint32_t>(period));
            probe.request.store(note);
            if (!waitUntil([&] { return probe.sent[note].load(); }, 1000)) {
                state.SkipWithError("the probe stopped running");
                return;
            }
            if (!waitUntil([&] { return probe.arrived[note + shift].load(); }, 1000)) {
                ++lost;
                continue;
            }
            trips.push_back(static_cast<double>(static_cast<std::uint32_t>(probe.arrivedAt[note + shift].load() -
                                                                           probe.sentAt[note].load())));
            // A pause of a few periods between notes, so that one is never paced behind another.
            std::this_thread::sleep_for(std::chrono::milliseconds(3 * static_cast<int>(period * 1000 / rate) + 1));
        }
        if (trips.empty()) {
            state.SkipWithError("no note came back");
            return;
        }
        double sum = 0;
        for (double t : trips)
            sum += t;
        const double average = sum / static_cast<double>(trips.size());
        const double lowest = *std::min_element(trips.begin(), trips.end());
        const double highest = *std::max_element(trips.begin(), trips.end());
        std::vector<double> sorted = trips;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        const auto off = std::count_if(trips.begin(), trips.end(), [median](double t) { return t != median; });
        state.SetIterationTime(average / rate);
        state.counters["avg"] = average / period;
        state.counters["min"] = lowest / period;
        state.counters["max"] = highest / period;
        state.counters["jitter"] = (highest - lowest) / period;
        state.counters["median"] = median / period;
        state.counters["off_median"] = static_cast<double>(off);
        state.counters["lost"] = lost;
        // A server without real-time rights on a busy machine misses cycles now and then; the
        // notes of such a cycle come late on every road, the loop included.
        state.counters["xruns"] = probe.xruns.load() - xrunsBefore;
        state.counters["period_frames"] = period;
    }
}

void JackRoundTripLoop(benchmark::State& state) {
    const std::string server = benchServer();
    Probe probe;
    if (server.empty() || !probe.open(server, "qx-bench-probe")) {
        state.SkipWithError("no JACK server (jackd2 not installed?)");
        return;
    }
    jack_connect(probe.client, probe.name(probe.out).c_str(), probe.name(probe.in).c_str());
    measureRoundTrips(state, probe);
}

void JackRoundTripRouterThru(benchmark::State& state) {
    Library* lib = library();
    Probe probe;
    if (!lib || !probe.open(benchServer(), "qx-bench-probe")) {
        state.SkipWithError("cannot open the JACK clients");
        return;
    }
    MIDIRouter* router = MIDIRouter::instance();
    const int route = router->addRoute(lib->manager->GetDeviceAlias(lib->inIndex, 1),
                                       lib->manager->GetDeviceAlias(lib->outIndex, 0));
    jack_connect(probe.client, probe.name(probe.out).c_str(), lib->inPort.c_str());
    jack_connect(probe.client, lib->outPort.c_str(), probe.name(probe.in).c_str());
    measureRoundTrips(state, probe);
    router->removeRoute(route, 1);
}

void JackRoundTripListenerReply(benchmark::State& state) {
    Library* lib = library();
    Probe probe;
    if (!lib || !probe.open(benchServer(), "qx-bench-probe")) {
        state.SkipWithError("cannot open the JACK clients");
        return;
    }
    Replier replier(lib->manager, lib->outIndex);
    lib->manager->addGlobalInputListener(&replier);
    jack_connect(probe.client, probe.name(probe.out).c_str(), lib->inPort.c_str());
    jack_connect(probe.client, lib->outPort.c_str(), probe.name(probe.in).c_str());
    measureRoundTrips(state, probe);
    lib->manager->removeGlobalInputListener(&replier);
}

// The example project in the engine: its aliases name the library's port "Vesk Zintra 1", which
// exists before the project loads, so they are that port's own. Made once, for the program's
// life (the engine listens to every input from then on: this road runs last).
Tr::TTransEngine* exampleEngine() {
    static Tr::TTransEngine* made = [] {
        auto* engine = new Tr::TTransEngine();
        Vesk::ErrorMessageCollector problems;
        const Vesk::VString file(QX_SOURCE_DIR "/examples/demo.vqxp");
        if (!engine->GetPresetHandler()->Load(file, &problems, 0, 1) || problems.hasErrors()) {
            std::fprintf(stderr, "example project: %s\n", problems.getText().c_str());
            return static_cast<Tr::TTransEngine*>(nullptr);
        }
        return engine;
    }();
    return made;
}

// The translator's road: the example project's transposition answers each note an octave up,
// on the library's port "Vesk Zintra 1".
void JackRoundTripTranslator(benchmark::State& state) {
    Library* lib = library();
    Probe probe;
    if (!lib || !probe.open(benchServer(), "qx-bench-probe")) {
        state.SkipWithError("cannot open the JACK clients");
        return;
    }
    if (!exampleEngine()) {
        state.SkipWithError("the example project did not load");
        return;
    }
    jack_connect(probe.client, probe.name(probe.out).c_str(), lib->exampleIn.c_str());
    jack_connect(probe.client, lib->exampleOut.c_str(), probe.name(probe.in).c_str());
    measureRoundTrips(state, probe, 12);
}

void JackVirtualSourceUntilOverflow(benchmark::State& state) {
    Library* lib = library();
    Probe probe;
    if (!lib || !probe.open(benchServer(), "qx-bench-probe")) {
        state.SkipWithError("cannot open the JACK clients");
        return;
    }
    const std::shared_ptr<MidiServiceBackend>& backend = lib->backend;
    MidiClientRef client = 0;
    MidiEndpointRef source = 0;
    midiClientCreate("bench", nullptr, nullptr, &client);
    midiSourceCreate(client, "bench out", &source);
    jack_connect(probe.client, midiJackPortName(backend, source).c_str(), probe.name(probe.in).c_str());
    unsigned char buffer[272];
    auto* list = reinterpret_cast<MidiPacketList*>(buffer);
    const std::uint8_t note[] = {0x90, 0, 1};
    midiPacketListAdd(list, sizeof buffer, midiPacketListInit(list), 0, sizeof note, note);
    const std::uint64_t droppedBefore = midiJackStats(backend).droppedOut;
    long long sent = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Until the first message is dropped, or five million went through.
        while (sent < 5000000 && midiJackStats(backend).droppedOut == droppedBefore) {
            midiReceived(source, list);
            ++sent;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    waitUntil([&] { return probe.received.load() + midiJackStats(backend).droppedOut - droppedBefore >=
                           static_cast<std::uint64_t>(sent); }, 2000);
    state.counters["sent"] = static_cast<double>(sent);
    state.counters["sent_per_s"] = static_cast<double>(sent) / seconds;
    state.counters["delivered"] = static_cast<double>(probe.received.load());
    state.counters["dropped"] = static_cast<double>(midiJackStats(backend).droppedOut - droppedBefore);
    midiClientDispose(client);
}

}  // namespace

BENCHMARK(JackRoundTripLoop)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(JackRoundTripRouterThru)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(JackRoundTripListenerReply)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(JackRoundTripTranslator)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(JackVirtualSourceUntilOverflow)->Iterations(1)->UseRealTime();

#else

void JackBackendNotBuilt(benchmark::State& state) {
    for (auto _ : state) {
    }
    state.SkipWithError("built without JACK (libjack-jackd2-dev)");
}
BENCHMARK(JackBackendNotBuilt);

#endif
