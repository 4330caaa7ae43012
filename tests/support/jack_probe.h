// A JACK client for timing MIDI in frames: it plays notes into its output at the frame of its
// cycle a test asks for, notes the frame time of each note's arrival at its input, and counts
// the cycles the server reported late (xruns), so that a test can leave out a note whose way a
// missed cycle may have disturbed.
// The client runs in a process of its own (this test program started again, see
// runJackProbeProcess): JACK orders the clients of a cycle through futexes that
// ThreadSanitizer cannot see, so two clients in one process would look like racing on the
// buffers they pass. The two processes share their state through a mapped file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"

extern char** environ;

namespace qxtest {

constexpr const char kJackProbeVariable[] = "QX_JACK_PROBE";

// The state both processes see. Lock-free atomics only: they work across processes.
struct JackProbeShared {
    // Every note at every velocity: tests tell apart rounds of one note by its velocity.
    static constexpr int kNotes = 128 * 128;
    char client[128] = {};
    char server[128] = {};
    char outName[320] = {};  // filled in by the probe process once it runs
    char inName[320] = {};
    std::atomic<int> state{0};  // 0 starting, 1 running, -1 failed
    std::atomic<bool> quit{false};
    std::atomic<std::uint32_t> period{0}, rate{0};
    std::atomic<int> request{-1};  // the note to play in the next cycle
    std::atomic<std::uint32_t> frame{0};
    std::atomic<bool> sent{false};
    std::atomic<std::uint32_t> sentAt{0};
    std::atomic<int> xruns{0};
    std::atomic<std::uint64_t> arrivals[kNotes] = {};  // frame time + 1; 0: not yet
    std::atomic<int> counts[kNotes] = {};
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "shared across processes");

class FrameProbe {
public:
    static constexpr int kNotes = JackProbeShared::kNotes;

    // Starts the probe process, a client of that name on the server; check isOpen.
    FrameProbe(const std::string& name, const std::string& server) {
        char path[] = "/tmp/qx_jack_probe_XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0)
            return;
        m_path = path;
        if (ftruncate(fd, sizeof(JackProbeShared)) == 0) {
            void* at = mmap(nullptr, sizeof(JackProbeShared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (at != MAP_FAILED)
                m_shared = new (at) JackProbeShared();
        }
        close(fd);
        if (!m_shared)
            return;
        std::strncpy(m_shared->client, name.c_str(), sizeof m_shared->client - 1);
        std::strncpy(m_shared->server, server.c_str(), sizeof m_shared->server - 1);
        // On a loaded machine a JACK client without real-time rights can give up at its start
        // (its requests to the server time out) or take many seconds: it is started again
        // until it runs, within two minutes.
        m_open = eventually([this] { return startProcess(); }, 120000);
    }
    ~FrameProbe() {
        endProcess();
        if (m_shared)
            munmap(m_shared, sizeof(JackProbeShared));
        if (!m_path.empty())
            unlink(m_path.c_str());
    }
    FrameProbe(const FrameProbe&) = delete;
    FrameProbe& operator=(const FrameProbe&) = delete;

    bool isOpen() const { return m_open; }
    std::string outName() const { return m_shared->outName; }
    std::string inName() const { return m_shared->inName; }
    jack_nframes_t period() const { return m_shared->period.load(); }
    std::uint32_t sampleRate() const { return m_shared->rate.load(); }
    int xruns() const { return m_shared->xruns.load(); }

    // Plays note `number` (a note-on: number & 0x7F, velocity 1 + number / 128) at `frame` of
    // the probe's next cycle; the frame time it went out at, once it has (false: the probe did
    // not run within the bound).
    bool play(int number, jack_nframes_t frame, jack_nframes_t* sentAt) {
        m_shared->frame.store(frame);
        m_shared->sent.store(false);
        m_shared->request.store(number);
        if (!eventually([this] { return m_shared->sent.load(); }))
            return false;
        *sentAt = m_shared->sentAt.load();
        return true;
    }
    // The frame time of the note's first arrival, false until it came.
    bool arrival(int number, jack_nframes_t* at) const {
        const std::uint64_t value = m_shared->arrivals[number].load();
        if (!value)
            return false;
        *at = static_cast<jack_nframes_t>(value - 1);
        return true;
    }
    int arrivals(int number) const { return m_shared->counts[number].load(); }

    // The note's number when the bytes are one of the probe's notes, else -1.
    static int numberOf(const jack_midi_data_t* data, std::size_t size) {
        if (size != 3 || data[0] != 0x90 || data[2] == 0)
            return -1;
        const int number = data[1] | ((data[2] - 1) << 7);
        return number < kNotes ? number : -1;
    }
    static std::vector<std::uint8_t> bytesOf(int number) {
        return {0x90, static_cast<std::uint8_t>(number & 0x7F), static_cast<std::uint8_t>(1 + number / 128)};
    }

private:
    // Whether a probe process runs now; one that gave up is gone after this.
    bool startProcess() {
        endProcess();
        m_shared->state.store(0);
        m_shared->quit.store(false);
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e)
            envText.emplace_back(*e);
        envText.push_back(std::string(kJackProbeVariable) + "=" + m_path);
        std::vector<char*> envp;
        for (std::string& e : envText)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        char self[] = "/proc/self/exe";
        char* argv[] = {self, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&m_pid, self, &actions, nullptr, argv, envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (m_pid <= 0)
            return false;
        int status = 0;
        eventually([&] {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_pid = -1;  // it gave up
            return m_pid <= 0 || m_shared->state.load() != 0;
        }, 60000);
        return m_pid > 0 && m_shared->state.load() == 1;
    }
    void endProcess() {
        if (m_pid <= 0)
            return;
        m_shared->quit.store(true);
        int status = 0;
        if (!eventually([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, 60000)) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }

    std::string m_path;
    JackProbeShared* m_shared = nullptr;
    pid_t m_pid = -1;
    bool m_open = false;
};

namespace detail {

// The probe's cycle: it reads its input before it writes its output, as any in-graph
// pass-through client does.
struct JackProbeClient {
    JackProbeShared* shared;
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;

    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackProbeClient*>(arg);
        JackProbeShared& shared = *self->shared;
        const jack_nframes_t start = jack_last_frame_time(self->client);
        void* in = jack_port_get_buffer(self->in, frames);
        const jack_nframes_t count = jack_midi_get_event_count(in);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, in, i) != 0)
                continue;
            const int number = FrameProbe::numberOf(event.buffer, event.size);
            if (number < 0)
                continue;
            shared.counts[number].fetch_add(1);
            std::uint64_t none = 0;
            shared.arrivals[number].compare_exchange_strong(none, std::uint64_t{start + event.time} + 1);
        }
        void* out = jack_port_get_buffer(self->out, frames);
        jack_midi_clear_buffer(out);
        const int number = shared.request.exchange(-1);
        if (number >= 0) {
            const jack_nframes_t at = std::min<jack_nframes_t>(shared.frame.load(), frames - 1);
            const jack_midi_data_t bytes[] = {0x90, static_cast<jack_midi_data_t>(number & 0x7F),
                                              static_cast<jack_midi_data_t>(1 + number / 128)};
            jack_midi_event_write(out, at, bytes, sizeof bytes);
            shared.sentAt.store(start + at);
            shared.sent.store(true);
        }
        return 0;
    }
};

}  // namespace detail

// The probe process's life, when this program was started as one (QX_JACK_PROBE names the
// shared file): never returns then. A test program that uses FrameProbe calls it before its
// tests run (from a static initializer).
inline void runJackProbeProcessIfAsked() {
    const char* path = getenv(kJackProbeVariable);
    if (!path)
        return;
    const pid_t parent = getppid();
    const int fd = open(path, O_RDWR);
    void* at = fd >= 0 ? mmap(nullptr, sizeof(JackProbeShared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                       : MAP_FAILED;
    if (at == MAP_FAILED)
        _exit(1);
    auto* shared = static_cast<JackProbeShared*>(at);
    detail::JackProbeClient probe{shared};
    jack_status_t status{};
    probe.client = jack_client_open(shared->client,
                                    static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                    &status, shared->server);
    if (probe.client) {
        probe.out = jack_port_register(probe.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        probe.in = jack_port_register(probe.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(probe.client, &detail::JackProbeClient::process, &probe);
        jack_set_xrun_callback(probe.client, [](void* self) {
            static_cast<JackProbeShared*>(self)->xruns.fetch_add(1);
            return 0;
        }, shared);
    }
    if (!probe.client || !probe.out || !probe.in || jack_activate(probe.client) != 0) {
        shared->state.store(-1);
        _exit(1);
    }
    std::strncpy(shared->outName, jack_port_name(probe.out), sizeof shared->outName - 1);
    std::strncpy(shared->inName, jack_port_name(probe.in), sizeof shared->inName - 1);
    shared->period.store(jack_get_buffer_size(probe.client));
    shared->rate.store(jack_get_sample_rate(probe.client));
    shared->state.store(1);
    // Until the test is done with it, or is gone.
    while (!shared->quit.load() && getppid() == parent)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    jack_deactivate(probe.client);
    jack_client_close(probe.client);
    _exit(0);
}

}  // namespace qxtest
