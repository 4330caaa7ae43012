// The MIDI service's JACK backend (see midi_service_jack.h for how JACK maps onto the service).
//
// Three kinds of thread meet here:
// - JACK's real-time process thread runs process(): it never allocates, locks or blocks. It
//   reads the ports of this client, their outgoing queues and the thru routes between them from
//   a snapshot (VSnapshot: two atomic increments) and meets the other threads only through
//   lock-free single-producer single-consumer rings (MidiByteRing) and atomic counters.
// - The sending threads (midiSend to an outside destination, midiReceived on a virtual source)
//   find the port's queue in a snapshot of their own and write its ring; a short mutex per
//   queue lets one of them write at a time. They take no other lock, so a send never waits for
//   a request to the JACK server.
// - The backend's own thread "JACK MIDI" reads the incoming ring and hands the packets to the
//   service, lists the other clients' ports again after JACK's notifications, makes the ports
//   that the first send to an outside destination asked for, puts aside the ports that a
//   thread inside a snapshot walk could not, and reports dropped events and a lost server.
// JACK's notification thread only sets flags and wakes that thread.
//
// Ports of ours are never unregistered while the client is active. After every graph change
// (any client's) the server sends the client a latency notification, and libjack's
// notification thread walks the client's own port list for it without a lock, while
// jack_port_unregister on another thread erases and frees the list's node at once: a walk
// standing on it crashed (jackd2 1.9.21, and upstream). A port an endpoint leaves is cut from
// its connections, renamed out of the way ("retired <n>") and kept as a spare, and the next
// port of its direction is a spare renamed, so our ports never outnumber the most ever used at
// once; jack_client_close after jack_deactivate frees them all. Registering needs no
// such care: it appends a node that is complete before it is linked in, and frees nothing.
//
// Timing: every cycle reads the inputs first and writes the outputs after, so a thru route
// between two of our ports passes an event on in the cycle it arrived in, at its frame. An
// incoming event is stamped with the host time of its frame (FrameClock); an outgoing one goes
// out one period after the frame of its time stamp, so that what a listener sends back with the
// stamp of what it answers leaves exactly one period after it arrived, at the same frame of
// its cycle, and what is sent "now" leaves one period after it was sent: a constant delay, never
// the start of whatever cycle comes next.
#include "platform/midi_service_jack.h"

#include "platform/midi_byte_ring.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "system/errormessages.h"
#include "system/vsnapshot.h"

#if QX_HAVE_JACK
#include <jack/jack.h>
#include <jack/midiport.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <zlib.h>

#include <atomic>
#endif

namespace qxplatform {

namespace {

std::shared_ptr<MidiServiceBackend> createFromName(const std::string& name) {
    if (name == "jack")
        return midiCreateJackBackend();
    if (name == "in-process")
        return midiCreateInProcessBackend();
    return nullptr;
}

}  // namespace

#if QX_HAVE_JACK

namespace {

constexpr std::int32_t kJackMaxSysExSpeed = 4194304;
constexpr std::size_t kMaxPacketBytes = 0xFFFF;
// A stamp this far ahead of now is a stopped or foreign clock: sent now rather than never.
constexpr MidiTimeStamp kFarAheadNs = 2000000000ULL;
// How long a start asks again a server that does not take the client, and the pause between.
constexpr std::chrono::seconds kOpenFor{10};
constexpr std::chrono::milliseconds kOpenPause{250};

// An entry of an outgoing ring: this header, then `length` bytes.
struct OutHeader {
    MidiTimeStamp time;  // host time; 0: as soon as possible
    std::uint32_t length;
};
// An entry of the incoming ring: this header, then the bytes.
struct InHeader {
    MidiEndpointRef endpoint;  // outside source or virtual destination
    std::uint32_t length;      // with the flags below
    MidiTimeStamp time;        // host time of its frame
};
constexpr std::uint32_t kToVirtual = 0x80000000u;  // it goes to a virtual destination
constexpr std::uint32_t kForwarded = 0x40000000u;  // its thru connections were served here
constexpr std::uint32_t kLengthMask = 0x00FFFFFFu;

// The outgoing events of one output port of ours, in the order they were sent.
struct OutQueue {
    explicit OutQueue(std::size_t bytes) : ring(bytes) {}
    std::mutex writers;  // one sending thread at a time writes the ring
    MidiByteRing ring;   // the process thread reads it
};

// Where the senders find the queues: one entry per virtual source and per listed outside
// destination (whose queue is made by the first message sent to it).
struct OutEntry {
    MidiEndpointRef endpoint = 0;
    bool outside = false;
    std::shared_ptr<OutQueue> queue;
};
struct OutTable {
    std::vector<OutEntry> entries;
    OutEntry* find(MidiEndpointRef endpoint) {
        for (OutEntry& e : entries) {
            if (e.endpoint == endpoint)
                return &e;
        }
        return nullptr;
    }
    const OutEntry* find(MidiEndpointRef endpoint) const {
        return const_cast<OutTable*>(this)->find(endpoint);
    }
};

// One JACK port of this client, as the process thread sees it.
struct RtPort {
    jack_port_t* port = nullptr;
    MidiEndpointRef endpoint = 0;
    bool output = false;     // a JACK output port of ours: the process thread writes it
    bool toVirtual = false;  // input: what arrives goes to a virtual destination
    bool forwards = false;   // input: every thru connection from its endpoint is served here
    std::shared_ptr<OutQueue> queue;                // output: what the senders sent
    std::uint32_t routesBegin = 0, routesEnd = 0;   // output: its thru routes in RtPorts::routes
};
// A thru route into an output port: the input port it comes from.
struct RtRoute {
    std::uint32_t input = 0;    // index into RtPorts::ports
    std::uint32_t filters = 0;  // MidiThruFilter bits
};
// The process thread's working space for one port during one cycle.
struct RtScratch {
    void* buffer = nullptr;
    jack_nframes_t events = 0;      // input: events in its buffer
    jack_nframes_t lastOffset = 0;  // output: the frame of the last event written
    bool written = false;
};
struct RtPorts {
    // False once the client is closing: a cycle that still comes touches nothing of JACK's.
    bool live = true;
    std::vector<RtPort> ports;
    std::vector<RtRoute> routes;  // grouped by output port
    // The process thread's only, sized with the lists above by the editor that publishes them:
    // every port of the snapshot has its place, however many there are.
    mutable std::vector<RtScratch> scratch;       // one per port
    mutable std::vector<jack_nframes_t> cursors;  // one per route: its next input event
};

// The process thread's map between JACK frames and host time. Each cycle's frames get host
// times at the server's nominal rate from the cycle's start, so that a frame turned into a host
// time and back is the same frame: an answer stamped with the arrival time of what it answers
// goes out at exactly the frame planned for it. The start follows JACK's estimate of the
// cycle's wake-up, but never reaches back into the previous cycle's times: JACK's frame clock
// and the host clock drift apart (a sound card's crystal, a server that falls behind), and one
// host time must never name two frames. The last kCycles cycles are kept for answers.
class FrameClock {
public:
    static constexpr int kCycles = 16;

    // At the start of every cycle: its first frame, its length and its start as measured.
    void cycle(jack_nframes_t first, jack_nframes_t frames, MidiTimeStamp measured,
               std::uint32_t rate) {
        m_rate = rate ? rate : 48000;
        Cycle next{};
        next.frames = frames;
        if (m_count == 0) {
            next.frame = first;
            next.start = measured;
        } else {
            const Cycle& last = m_cycles[m_newest];
            next.frame = last.frame + static_cast<std::uint32_t>(first - m_first);  // across the wrap
            // Half a frame of give: enough to follow a clock that runs fast, never enough for
            // a time of the last cycle's frames to come again.
            const MidiTimeStamp earliest = last.start + nanos(last.frames) - nanos(1) / 2;
            next.start = std::max(measured, earliest);
        }
        m_first = first;
        m_newest = (m_newest + 1) % kCycles;
        m_cycles[m_newest] = next;
        m_count = std::min(m_count + 1, kCycles);
    }
    // This cycle's first frame, counted without wrapping.
    std::int64_t frame() const { return m_cycles[m_newest].frame; }
    // The host time of a frame of this cycle.
    MidiTimeStamp hostOf(jack_nframes_t offset) const { return m_cycles[m_newest].start + nanos(offset); }
    // The frame a host time names: within a kept cycle its frame (frameOf(hostOf(f)) == f),
    // between two cycles the later one's first, after this cycle's start counted on at the
    // nominal rate; before the kept cycles far in the past.
    std::int64_t frameOf(MidiTimeStamp host) const {
        for (int n = 0; n < m_count; ++n) {
            const Cycle& c = m_cycles[(m_newest - n + kCycles) % kCycles];
            if (host < c.start)
                continue;
            const std::int64_t offset = static_cast<std::int64_t>(
                (static_cast<unsigned __int128>(host - c.start) * m_rate + 999999999) / 1000000000);
            if (n == 0 || offset < static_cast<std::int64_t>(c.frames))
                return c.frame + offset;
            return m_cycles[(m_newest - n + 1 + kCycles) % kCycles].frame;
        }
        return std::numeric_limits<std::int64_t>::min() / 2;
    }

private:
    struct Cycle {
        std::int64_t frame;   // its first frame, counted without wrapping
        MidiTimeStamp start;  // the host time of that frame
        jack_nframes_t frames;
    };
    MidiTimeStamp nanos(jack_nframes_t frames) const {
        return static_cast<MidiTimeStamp>(frames) * 1000000000ULL / m_rate;
    }

    Cycle m_cycles[kCycles] = {};
    int m_newest = -1, m_count = 0;
    jack_nframes_t m_first = 0;
    std::uint32_t m_rate = 48000;
};

std::int32_t stableId(const std::string& fullName, bool source) {
    const std::string text = fullName + (source ? "out" : "in");
    auto crc = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    auto id = static_cast<std::int32_t>(crc);
    // 0 and -1 read as "no id" to the callers.
    return id == 0 || id == -1 ? 1 : id;
}

// Threading: the service calls the operations on any thread without its own lock. m_mutex
// guards the port tables, the thru connections, the client pointer and every request to the
// JACK server (one at a time: JACK does not serve two requests of one client at once); it is
// held across those requests (JACK's notification thread never takes it) but never while
// calling the host. Senders take none of it: they read m_out, whose entries editors change
// under m_mutex and a first send to an outside destination changes by itself (VSnapshot's own
// edit lock keeps the two apart). The process thread takes no lock. Invariants: a JACK port
// listed under an endpoint in the published process snapshot becomes a spare only once the
// snapshot without it there has no reader left, and a spare is listed under an endpoint again
// only in a new snapshot, under the endpoint that took it (no cycle sees a port between two
// endpoints; meanwhile a cycle only clears an output one); a queue is read by the process
// thread only, and only while its port is listed there; no two ports of ours share a name
// (JACK renames a port onto a name in use without a word).
class JackBackend final : public MidiServiceBackend {
public:
    explicit JackBackend(const MidiJackOptions& options) : m_options(options) {
        sem_init(&m_wake, 0, 0);
    }
    ~JackBackend() override {
        stop();
        sem_destroy(&m_wake);
    }

    const char* name() const override { return "jack"; }

    MidiStatus start(MidiServiceHost* host) override;
    void stop() override;
    MidiStatus virtualEndpointCreated(MidiEndpointRef endpoint, bool source,
                                      const std::string& name) override;
    void virtualEndpointDisposed(MidiEndpointRef endpoint) override;
    void virtualSourceReceived(MidiEndpointRef source, const MidiPacketList* list) override;
    MidiStatus sendToDevice(MidiEndpointRef destination, const MidiPacketList* list) override;
    void deviceSourceConnected(MidiEndpointRef source, bool connected) override;
    void thruConnectionsChanged(const std::vector<MidiThruConnectionInfo>& connections) override;

    MidiJackStats stats() const;
    std::string clientName();
    std::string portName(MidiEndpointRef endpoint);

private:
    // Another client's MIDI port, listed as a device.
    struct Outside {
        std::string fullName;
        bool source = false;
        MidiDeviceRef device = 0;
        MidiEndpointRef endpoint = 0;
        jack_port_t* own = nullptr;   // our "from"/"to" port connected to it, when there is one
        bool inputConnected = false;  // source: an input port of the process listens to it
    };
    // A port out of the process snapshot, to put aside once no cycle can use it; what is left
    // in its queue then is counted dropped.
    struct Retired {
        jack_port_t* port = nullptr;
        std::shared_ptr<OutQueue> queue;
    };
    // A port of ours that no endpoint uses, for the next port of its direction.
    struct Spare {
        jack_port_t* port = nullptr;
        int number = 0;  // named "retired <number>"; 0: still under its old name
    };

    // ---- JACK's threads ----
    static int processThunk(jack_nframes_t frames, void* self) {
        static_cast<JackBackend*>(self)->process(frames);
        return 0;
    }
    void process(jack_nframes_t frames);
    void writeOutput(const RtPorts& rt, std::size_t index, jack_nframes_t frames,
                     MidiTimeStamp hostNow);
    static void registrationThunk(jack_port_id_t id, int registered, void* self) {
        static_cast<JackBackend*>(self)->portRegistration(id, registered != 0);
    }
    // JACK tells of an unregistration before the port leaves its lists: the port is marked
    // going, and listing skips it.
    void portRegistration(jack_port_id_t id, bool registered) {
        {
            std::lock_guard<std::mutex> hold(m_goingMutex);
            m_going.erase(std::remove(m_going.begin(), m_going.end(), id), m_going.end());
            if (!registered)
                m_going.push_back(id);
        }
        wake(&JackBackend::m_rescan);
    }
    static void renameThunk(jack_port_id_t, const char*, const char*, void* self) {
        static_cast<JackBackend*>(self)->wake(&JackBackend::m_rescan);
    }
    static void connectThunk(jack_port_id_t, jack_port_id_t, int, void* self) {
        static_cast<JackBackend*>(self)->wake(&JackBackend::m_setupChanged);
    }
    static void shutdownThunk(jack_status_t, const char*, void* self) {
        static_cast<JackBackend*>(self)->wake(&JackBackend::m_serverGone);
    }
    // Safe on every JACK thread: an atomic store and a semaphore post.
    void wake(std::atomic<bool> JackBackend::*flag) {
        (this->*flag).store(true);
        sem_post(&m_wake);
    }

    // ---- The backend's thread ----
    void run();
    void endThread();
    void deliverIncoming();
    void reportDrops();
    void rescan();
    void serverGone();

    // ---- Helpers, m_mutex held ----
    // A port of ours named after `wanted` (with the suffix, or a number, when that name is
    // taken): a spare of the direction renamed, a new one when there is none; null when the
    // server refused.
    jack_port_t* takePortLocked(const std::string& wanted, bool output, const char* suffix);
    // A spare's connections cut, waiting the few cycles the server takes to drop them; false
    // when they stay.
    bool cutConnectionsLocked(jack_port_t* port);
    // Keeps a port no endpoint uses and no cycle can reach as a spare: disconnected, renamed.
    void spareLocked(jack_port_t* port);
    // Renames the spares still under their old names (a loaded server may have refused).
    void nameSparesLocked();
    // Opens the client and activates it: nullptr when it runs, else what failed, for the report,
    // with *again telling whether asking once more may help.
    const char* openLocked(bool* again);
    // Our port for an outside port: a "from" port while an input port listens to the source or
    // a thru connection starts there; a "to" port once something is sent to the destination.
    void updateOwnPortLocked(Outside& o);
    // Registers and connects the "to" ports whose queues the first sends made; false when one
    // failed (the backend's thread tries again).
    bool makeWantedPortsLocked();
    bool thruStartsAtLocked(MidiEndpointRef endpoint) const;
    void publishLocked();
    // Takes the port (and its queue) out of the snapshots; makes it a spare once no cycle and no
    // sender can use it.
    void retireLocked(jack_port_t* port, std::shared_ptr<OutQueue> queue);
    void spareRetiredLocked();
    std::shared_ptr<OutQueue> queueOf(MidiEndpointRef endpoint) const;
    void reportOnce(const char* text);

    // ---- Sending threads ----
    MidiStatus enqueue(OutQueue& queue, const MidiPacketList* list);

    MidiJackOptions m_options;
    MidiServiceHost* m_host = nullptr;

    std::mutex m_mutex;
    jack_client_t* m_client = nullptr;
    jack_client_t* m_rtClient = nullptr;  // the process thread's: set before activation
    std::mutex m_scanMutex;               // one listing of the outside ports at a time
    std::mutex m_goingMutex;              // guards m_going only; held around no JACK call
    std::vector<jack_port_id_t> m_going;  // unregistered, maybe still in JACK's lists
    std::map<MidiEndpointRef, jack_port_t*> m_virtualPorts;
    std::map<jack_uuid_t, Outside> m_outside;
    std::vector<MidiThruConnectionInfo> m_thru;
    std::vector<Retired> m_retired;
    std::vector<Spare> m_spares;
    bool m_portsMissing = false;  // a "to" port wanted by a send could not be made yet
    bool m_reported = false;

    std::unique_ptr<MidiByteRing> m_inRing;  // process thread -> the backend's thread
    std::vector<std::uint8_t> m_stage;       // the backend thread's packet list buffer

    Vesk::VSnapshot<RtPorts> m_rt;   // the process thread's view
    Vesk::VSnapshot<OutTable> m_out;  // the senders' view
    FrameClock m_clock;               // the process thread's only

    std::thread m_thread;
    sem_t m_wake;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_rescan{false};
    std::atomic<bool> m_setupChanged{false};
    std::atomic<bool> m_serverGone{false};
    std::atomic<bool> m_portsWanted{false};
    std::atomic<bool> m_connected{false};

    std::atomic<std::uint64_t> m_cycles{0}, m_eventsOut{0}, m_eventsIn{0};
    std::atomic<std::uint64_t> m_droppedOut{0}, m_droppedIn{0};
    std::uint64_t m_dropsReported = 0;       // the backend thread's
    std::uint64_t m_lastDropReportNs = 0;    // the backend thread's
    std::atomic<std::uint32_t> m_sampleRate{0}, m_bufferFrames{0};
};

MidiStatus JackBackend::start(MidiServiceHost* host) {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_client) {
            // Started again while connected: the outside ports were the devices of the last
            // start, which the service drops; they are listed anew for this one.
            m_host = host;
            for (auto& entry : m_outside) {
                std::shared_ptr<OutQueue> queue = entry.second.source ? nullptr : queueOf(entry.second.endpoint);
                if (entry.second.own || queue)
                    m_retired.push_back({entry.second.own, std::move(queue)});
            }
            m_outside.clear();
            m_thru.clear();  // the service tells them again
            m_out.edit([](OutTable& table) {
                table.entries.erase(std::remove_if(table.entries.begin(), table.entries.end(),
                                                   [](const OutEntry& e) { return e.outside; }),
                                    table.entries.end());
                return true;
            });
            publishLocked();
            if (Vesk::VSnapshotReaders::getThreadReaderDepth() == 0)
                spareRetiredLocked();
        }
    }
    if (clientName().empty()) {
        // A thread left running by a server that went away ends before a new one starts.
        endThread();
    } else {
        rescan();
        return kMidiNoError;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_host = host;
    m_inRing = std::make_unique<MidiByteRing>(m_options.ringBytes);
    m_stage.resize(kMidiPacketListHeaderSize + kMidiPacketHeaderSize + kMaxPacketBytes);
    m_clock = FrameClock();
    publishLocked();  // a live snapshot, also after the closing one of a server that went
    // A server that answers but does not take the client at once is asked again for a while:
    // a busy one refuses new clients while its cycle is seconds late, and libjack names a
    // client's notification socket after the client and the user alone, so a client of the same
    // name opening on another server at the same moment takes it from under ours. Giving up at
    // the first refusal left a loaded machine without JACK ports for the whole session. No
    // server at all is said at once. The lock stays held: what the other threads ask meanwhile
    // waits for the client rather than making endpoints without JACK ports.
    const auto giveUp = std::chrono::steady_clock::now() + kOpenFor;
    bool again = false;
    const char* failure = openLocked(&again);
    while (failure && again && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(kOpenPause);
        failure = openLocked(&again);
    }
    if (failure) {
        lock.unlock();
        reportOnce(failure);
        return kMidiNoError;
    }
    m_connected.store(true);
    m_stopping.store(false);
    m_serverGone.store(false);
    m_thread = std::thread([this] { run(); });
    lock.unlock();
    // The ports there are now, listed before start returns.
    rescan();
    return kMidiNoError;
}

const char* JackBackend::openLocked(bool* again) {
    jack_status_t status{};
    int options = JackNoStartServer;
    if (!m_options.serverName.empty())
        options |= JackServerName;
    m_client = jack_client_open(m_options.clientName.c_str(), static_cast<jack_options_t>(options),
                                &status, m_options.serverName.c_str());
    if (!m_client) {
        // JackServerFailed: no server to ask; a protocol of another version never fits.
        *again = (status & JackServerError) && !(status & (JackServerFailed | JackVersionError));
        return *again ? "the JACK server does not take the client" : "no JACK server answers";
    }
    m_rtClient = m_client;
    m_sampleRate.store(jack_get_sample_rate(m_client));
    m_bufferFrames.store(jack_get_buffer_size(m_client));
    jack_set_process_callback(m_client, &JackBackend::processThunk, this);
    jack_set_port_registration_callback(m_client, &JackBackend::registrationThunk, this);
    jack_set_port_rename_callback(m_client, &JackBackend::renameThunk, this);
    jack_set_port_connect_callback(m_client, &JackBackend::connectThunk, this);
    jack_on_info_shutdown(m_client, &JackBackend::shutdownThunk, this);
    if (jack_activate(m_client) != 0) {
        // A busy server times the activation out as it refuses a client.
        jack_client_close(m_client);
        m_client = nullptr;
        *again = true;
        return "the JACK client cannot be activated";
    }
    return nullptr;
}

void JackBackend::endThread() {
    if (m_thread.joinable()) {
        m_stopping.store(true);
        sem_post(&m_wake);
        m_thread.join();
    }
}

void JackBackend::stop() {
    // The backend's thread ends first: JACK takes one request of a client at a time, and a
    // deactivation on this thread next to a port request on that one waited for ever.
    endThread();
    std::lock_guard<std::mutex> hold(m_mutex);
    m_host = nullptr;
    if (m_client) {
        // Inactive, the client hears no notification: closing it unregisters every port of
        // ours, the spares too, safely.
        jack_deactivate(m_client);    // no process cycle after this
        jack_client_close(m_client);
        m_client = nullptr;
    }
    m_connected.store(false);
    m_virtualPorts.clear();
    m_outside.clear();
    m_retired.clear();
    m_spares.clear();
    m_rt.publish(new RtPorts());
    m_rt.reclaim();
    // A send still under way writes a queue that nobody reads any more; it goes with the
    // last snapshot that holds it.
    m_out.publish(new OutTable());
    m_out.reclaim();
    m_inRing.reset();
}

void JackBackend::reportOnce(const char* text) {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_reported)
            return;
        m_reported = true;
    }
    const char* server = m_options.serverName.empty() ? getenv("JACK_DEFAULT_SERVER") : nullptr;
    const std::string name = !m_options.serverName.empty() ? m_options.serverName
                             : server                     ? server
                                                          : "default";
    Vesk::ErrorMessages::errors("MIDI: %s (server \"%s\"); MIDI runs without outside ports", text,
                                name.c_str());
}

// ---- The process thread ----

// Hot path: runs once per JACK period on the real-time thread. No allocation, no lock, no
// blocking call; the snapshot reader is two atomic increments.
void JackBackend::process(jack_nframes_t frames) {
    Vesk::VSnapshot<RtPorts>::Reader snapshot(m_rt);
    const RtPorts& rt = *snapshot;
    if (!rt.live)
        return;
    m_cycles.fetch_add(1, std::memory_order_relaxed);

    // Host time of this cycle's first frame, from the JACK clock and the host clock read now.
    jack_nframes_t cycleFrames = 0;
    jack_time_t cycleUsecs = 0, nextUsecs = 0;
    float periodUsecs = 0;
    if (jack_get_cycle_times(m_rtClient, &cycleFrames, &cycleUsecs, &nextUsecs, &periodUsecs) != 0) {
        cycleFrames = jack_last_frame_time(m_rtClient);
        cycleUsecs = jack_get_time();
    }
    const jack_time_t jackNow = jack_get_time();
    const MidiTimeStamp hostNow = midiHostTime();
    const MidiTimeStamp behind = jackNow > cycleUsecs ? (jackNow - cycleUsecs) * 1000 : 0;
    m_clock.cycle(cycleFrames, frames, hostNow > behind ? hostNow - behind : 0,
                  m_sampleRate.load(std::memory_order_relaxed));

    // Inputs first: every event into the incoming ring, stamped with the host time of its
    // frame; the outputs below pass it on along the thru routes in this same cycle.
    bool wrote = false;
    for (std::size_t i = 0; i < rt.ports.size(); ++i) {
        const RtPort& port = rt.ports[i];
        RtScratch& scratch = rt.scratch[i];
        scratch.buffer = jack_port_get_buffer(port.port, frames);
        scratch.events = 0;
        if (port.output)
            continue;
        scratch.events = jack_midi_get_event_count(scratch.buffer);
        for (jack_nframes_t e = 0; e < scratch.events; ++e) {
            jack_midi_event_t event{};
            if (jack_midi_event_get(&event, scratch.buffer, e) != 0 || event.size == 0)
                continue;
            InHeader in{};
            in.endpoint = port.endpoint;
            in.length = static_cast<std::uint32_t>(event.size) | (port.toVirtual ? kToVirtual : 0) |
                        (port.forwards ? kForwarded : 0);
            in.time = m_clock.hostOf(event.time);
            // Header and bytes in one record: the reader never sees one without the other.
            if (event.size > kMaxPacketBytes || !m_inRing->write(&in, sizeof in, event.buffer, event.size)) {
                m_droppedIn.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            wrote = true;
        }
    }
    for (std::size_t i = 0; i < rt.ports.size(); ++i) {
        if (rt.ports[i].output)
            writeOutput(rt, i, frames, hostNow);
    }
    if (wrote)
        sem_post(&m_wake);
}

// One output port's events of this cycle, in frame order: those of its queue (in the order
// they were sent, each one period after the frame of its stamp, never before an event already
// written, so the queue's order holds) merged with those its thru routes bring in at their
// arrival frames. A queued event not due in this cycle waits, and the events behind it in the
// same queue: other ports never wait for it. Hot path, as process.
void JackBackend::writeOutput(const RtPorts& rt, std::size_t index, jack_nframes_t frames,
                              MidiTimeStamp hostNow) {
    const RtPort& port = rt.ports[index];
    RtScratch& out = rt.scratch[index];
    jack_midi_clear_buffer(out.buffer);
    out.lastOffset = 0;
    out.written = false;
    for (std::uint32_t r = port.routesBegin; r < port.routesEnd; ++r)
        rt.cursors[r] = 0;
    MidiByteRing* ring = port.queue ? &port.queue->ring : nullptr;
    auto write = [&](jack_nframes_t offset, const jack_midi_data_t* data, std::size_t size) {
        if (jack_midi_event_write(out.buffer, offset, data, size) != 0)
            return false;
        out.lastOffset = offset;
        out.written = true;
        m_eventsOut.fetch_add(1, std::memory_order_relaxed);
        return true;
    };
    for (;;) {
        // The queue's next event, when it is due in this cycle.
        OutHeader header{};
        std::int64_t queued = -1;
        if (ring && ring->peek(&header, sizeof header)) {
            const std::int64_t at = m_clock.frameOf(header.time) + frames - m_clock.frame();
            if (at < static_cast<std::int64_t>(frames))
                queued = std::max<std::int64_t>(at, 0);  // late ones as soon as possible
            else if (header.time >= hostNow + kFarAheadNs)
                queued = 0;
            else
                ring = nullptr;  // not yet: the rest of the queue waits with it
        }
        // The earliest event the thru routes bring in.
        std::uint32_t route = port.routesEnd;
        jack_midi_event_t routed{};
        for (std::uint32_t r = port.routesBegin; r < port.routesEnd; ++r) {
            const RtRoute& from = rt.routes[r];
            const RtScratch& in = rt.scratch[from.input];
            jack_midi_event_t event{};
            while (rt.cursors[r] < in.events) {
                if (jack_midi_event_get(&event, in.buffer, rt.cursors[r]) == 0 && event.size > 0 &&
                    !(event.size == 1 && (((from.filters & kMidiThruDropTimingClock) && event.buffer[0] == 0xF8) ||
                                          ((from.filters & kMidiThruDropActiveSensing) && event.buffer[0] == 0xFE))))
                    break;
                ++rt.cursors[r];
            }
            if (rt.cursors[r] < in.events && (route == port.routesEnd || event.time < routed.time)) {
                route = r;
                routed = event;
            }
        }
        if (queued < 0 && route == port.routesEnd)
            return;
        if (route != port.routesEnd && (queued < 0 || routed.time < static_cast<jack_nframes_t>(queued))) {
            ++rt.cursors[route];
            if (!write(std::max(routed.time, out.lastOffset), routed.buffer, routed.size))
                m_droppedOut.fetch_add(1, std::memory_order_relaxed);  // the port's buffer is full
            continue;
        }
        const jack_nframes_t offset = std::max(static_cast<jack_nframes_t>(queued), out.lastOffset);
        jack_midi_data_t* room = header.length <= jack_midi_max_event_size(out.buffer)
                                     ? jack_midi_event_reserve(out.buffer, offset, header.length)
                                     : nullptr;
        if (!room) {
            if (out.written) {
                ring = nullptr;  // full for this cycle: the rest goes in the next
                continue;
            }
            // Larger than an empty buffer of this server holds: it can never go.
            ring->skip(sizeof header + header.length);
            m_droppedOut.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        ring->skip(sizeof header);
        ring->read(room, header.length);
        out.lastOffset = offset;
        out.written = true;
        m_eventsOut.fetch_add(1, std::memory_order_relaxed);
    }
}

// ---- Sending threads ----

// Hot path for every message sent out: one short lock among the senders of this port and a
// copy into its ring; nothing is allocated.
MidiStatus JackBackend::enqueue(OutQueue& queue, const MidiPacketList* list) {
    std::lock_guard<std::mutex> hold(queue.writers);
    MidiStatus status = kMidiNoError;
    const MidiPacket* packet = &list->packet[0];
    for (std::uint32_t i = 0; i < list->numPackets; ++i, packet = midiPacketNext(packet)) {
        if (packet->length == 0)
            continue;
        const OutHeader header{packet->timeStamp, packet->length};
        // Header and bytes become visible to the process thread together or not at all.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(packet) + kMidiPacketHeaderSize;
        if (!queue.ring.write(&header, sizeof header, bytes, packet->length)) {
            m_droppedOut.fetch_add(1, std::memory_order_relaxed);
            status = kMidiMessageSendErr;
        }
    }
    return status;
}

void JackBackend::virtualSourceReceived(MidiEndpointRef source, const MidiPacketList* list) {
    Vesk::VSnapshot<OutTable>::Reader table(m_out);
    const OutEntry* entry = table->find(source);
    if (entry && entry->queue)
        enqueue(*entry->queue, list);
}

MidiStatus JackBackend::sendToDevice(MidiEndpointRef destination, const MidiPacketList* list) {
    {
        Vesk::VSnapshot<OutTable>::Reader table(m_out);
        const OutEntry* entry = table->find(destination);
        if (!entry || !entry->outside)
            return m_connected.load() ? kMidiUnknownEndpoint : kMidiMessageSendErr;
        if (entry->queue)
            return enqueue(*entry->queue, list);
    }
    // The first message to this destination: its queue now, and a port of ours connected to
    // the destination from the backend's thread (those are requests to the server, which a
    // send never waits for). What is sent meanwhile waits in the queue.
    auto made = std::make_shared<OutQueue>(m_options.ringBytes);
    m_out.edit([&](OutTable& table) {
        OutEntry* entry = table.find(destination);
        if (!entry || entry->queue)
            return false;
        entry->queue = made;
        return true;
    });
    wake(&JackBackend::m_portsWanted);
    Vesk::VSnapshot<OutTable>::Reader table(m_out);
    const OutEntry* entry = table->find(destination);
    if (!entry || !entry->queue)
        return kMidiUnknownEndpoint;  // it went meanwhile
    return enqueue(*entry->queue, list);
}

// ---- Ports of our own ----

jack_port_t* JackBackend::takePortLocked(const std::string& wanted, bool output,
                                         const char* suffix) {
    // Room for "<client>:<port>" and the terminator.
    const std::string client = jack_get_client_name(m_client);
    const std::size_t limit = static_cast<std::size_t>(jack_port_name_size()) - client.size() - 2;
    auto fit = [limit](std::string text) {
        if (text.size() > limit) {
            text.resize(limit);
            while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
                text.pop_back();  // never half a UTF-8 sequence
            if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0)
                text.pop_back();
        }
        return text;
    };
    std::vector<std::string> names{fit(wanted)};
    if (suffix)
        names.push_back(fit(wanted) + suffix);
    for (int n = 2; n < 100; ++n)
        names.push_back(fit(wanted) + " " + std::to_string(n));
    // The newest spare of the direction, when there is one, without connections and under the
    // first name no other port of ours has (its own may be one of them). A port is registered
    // only when there is no spare, so that our ports never outnumber the most we ever used at
    // once; a spare the server does not cut or rename fails the request, as a refused
    // registration does.
    const auto spare = std::find_if(m_spares.rbegin(), m_spares.rend(), [output](const Spare& s) {
        return ((jack_port_flags(s.port) & JackPortIsOutput) != 0) == output;
    });
    if (spare != m_spares.rend()) {
        jack_port_t* port = spare->port;
        if (!cutConnectionsLocked(port))
            return nullptr;
        for (const std::string& name : names) {
            const std::string full = client + ":" + name;
            jack_port_t* holder = jack_port_by_name(m_client, full.c_str());
            if (holder && holder != port)
                continue;
            // A refused request may still have been carried out: the name tells.
            if (holder != port && jack_port_rename(m_client, port, name.c_str()) != 0 &&
                full != jack_port_name(port))
                return nullptr;
            m_spares.erase(std::next(spare).base());
            return port;
        }
        return nullptr;
    }
    const unsigned long flags = output ? JackPortIsOutput : JackPortIsInput;
    for (const std::string& name : names) {
        // A name in use by a port of ours is refused; try the next.
        const std::string full = client + ":" + name;
        if (jack_port_by_name(m_client, full.c_str()))
            continue;
        if (jack_port_t* port = jack_port_register(m_client, name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                                   flags, 0))
            return port;
    }
    return nullptr;
}

bool JackBackend::cutConnectionsLocked(jack_port_t* port) {
    // The server drops a connection from the next cycle on, later when a client of the cycle is
    // late: until then the port would still carry the new endpoint's messages to its old peers.
    // (libjack's jack_port_connected itself sleeps a period while a graph change is pending.)
    if (jack_port_connected(port) == 0)
        return true;
    if (jack_port_disconnect(m_client, port) != 0)
        return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (jack_port_connected(port) != 0) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void JackBackend::spareLocked(jack_port_t* port) {
    // Other programs see it without connections (what is left is cut before the port is used
    // again) and under a name that no endpoint of ours has. Only a port with connections is
    // disconnected: a disconnection is a graph change even without any, and the next
    // jack_port_connected would sleep a period for it.
    if (jack_port_connected(port) != 0)
        jack_port_disconnect(m_client, port);
    m_spares.push_back({port, 0});
    nameSparesLocked();
}

void JackBackend::nameSparesLocked() {
    const std::string client = jack_get_client_name(m_client);
    for (Spare& spare : m_spares) {
        if (spare.number != 0)
            continue;
        // The lowest number no other spare has and no port of ours is named with.
        std::vector<bool> used(m_spares.size() + 1);
        for (const Spare& other : m_spares) {
            if (other.number > 0 && static_cast<std::size_t>(other.number) < used.size())
                used[static_cast<std::size_t>(other.number)] = true;
        }
        int n = 1;
        std::string name, full;
        for (;; ++n) {
            if (static_cast<std::size_t>(n) < used.size() && used[static_cast<std::size_t>(n)])
                continue;
            name = "retired " + std::to_string(n);
            full = client + ":" + name;
            if (!jack_port_by_name(m_client, full.c_str()))
                break;
        }
        // A refused request may still have been carried out: the name tells. Refused, the
        // backend's thread tries again later.
        if (jack_port_rename(m_client, spare.port, name.c_str()) != 0 && full != jack_port_name(spare.port))
            return;
        spare.number = n;
    }
}

std::shared_ptr<OutQueue> JackBackend::queueOf(MidiEndpointRef endpoint) const {
    Vesk::VSnapshot<OutTable>::Reader table(m_out);
    const OutEntry* entry = table->find(endpoint);
    return entry ? entry->queue : nullptr;
}

bool JackBackend::thruStartsAtLocked(MidiEndpointRef endpoint) const {
    return std::any_of(m_thru.begin(), m_thru.end(),
                       [endpoint](const MidiThruConnectionInfo& c) { return c.from == endpoint; });
}

void JackBackend::updateOwnPortLocked(Outside& o) {
    if (!m_client || !o.source)
        return;
    const bool wanted = o.inputConnected || thruStartsAtLocked(o.endpoint);
    if (wanted && !o.own) {
        jack_port_t* port = takePortLocked("from " + o.fullName, false, nullptr);
        if (!port)
            return;
        if (jack_connect(m_client, o.fullName.c_str(), jack_port_name(port)) != 0) {
            spareLocked(port);  // in no snapshot yet
            return;
        }
        o.own = port;
        publishLocked();
    } else if (!wanted && o.own) {
        jack_port_t* port = o.own;
        o.own = nullptr;
        retireLocked(port, nullptr);
    }
}

bool JackBackend::makeWantedPortsLocked() {
    if (!m_client)
        return true;
    bool allMade = true, made = false;
    for (auto& entry : m_outside) {
        Outside& o = entry.second;
        if (o.source || o.own || !queueOf(o.endpoint))
            continue;
        jack_port_t* port = takePortLocked("to " + o.fullName, true, nullptr);
        if (port && jack_connect(m_client, jack_port_name(port), o.fullName.c_str()) != 0) {
            spareLocked(port);  // in no snapshot yet
            port = nullptr;
        }
        if (!port) {
            allMade = false;  // a loaded server refused it: tried again later
            continue;
        }
        o.own = port;
        made = true;
    }
    if (made)
        publishLocked();
    return allMade;
}

void JackBackend::publishLocked() {
    auto* next = new RtPorts();
    std::map<MidiEndpointRef, std::uint32_t> inputs, outputs;
    auto add = [&](jack_port_t* port, MidiEndpointRef endpoint, bool output, bool toVirtual) {
        RtPort p;
        p.port = port;
        p.endpoint = endpoint;
        p.output = output;
        p.toVirtual = toVirtual;
        if (output)
            p.queue = queueOf(endpoint);
        (output ? outputs : inputs)[endpoint] = static_cast<std::uint32_t>(next->ports.size());
        next->ports.push_back(std::move(p));
    };
    for (const auto& entry : m_virtualPorts) {
        const bool output = (jack_port_flags(entry.second) & JackPortIsOutput) != 0;
        add(entry.second, entry.first, output, !output);
    }
    for (const auto& entry : m_outside) {
        if (entry.second.own)
            add(entry.second.own, entry.second.endpoint, !entry.second.source, false);
    }
    // Output ports of ours that no endpoint uses: every cycle still clears them, or whatever
    // is connected to them would hear their last endpoint's last events again in every cycle.
    auto silent = [&](jack_port_t* port) {
        if (!port || (jack_port_flags(port) & JackPortIsOutput) == 0)
            return;
        RtPort p;
        p.port = port;
        p.output = true;
        next->ports.push_back(std::move(p));
    };
    for (const Retired& r : m_retired)
        silent(r.port);
    for (const Spare& spare : m_spares)
        silent(spare.port);
    // An input serves its thru connections here only when it can serve every one of them;
    // otherwise the service forwards them all.
    for (const MidiThruConnectionInfo& c : m_thru) {
        auto in = inputs.find(c.from);
        if (in != inputs.end())
            next->ports[in->second].forwards = true;
    }
    for (const MidiThruConnectionInfo& c : m_thru) {
        auto in = inputs.find(c.from);
        if (in != inputs.end() && !outputs.count(c.to))
            next->ports[in->second].forwards = false;
    }
    for (RtPort& p : next->ports) {
        if (!p.output)
            continue;
        p.routesBegin = static_cast<std::uint32_t>(next->routes.size());
        for (const MidiThruConnectionInfo& c : m_thru) {
            auto in = inputs.find(c.from);
            if (c.to == p.endpoint && in != inputs.end() && next->ports[in->second].forwards)
                next->routes.push_back({in->second, c.filters});
        }
        p.routesEnd = static_cast<std::uint32_t>(next->routes.size());
    }
    next->scratch.resize(next->ports.size());
    next->cursors.resize(next->routes.size());
    m_rt.publish(next);
}

void JackBackend::retireLocked(jack_port_t* port, std::shared_ptr<OutQueue> queue) {
    m_retired.push_back({port, std::move(queue)});
    publishLocked();
    // A thread inside a snapshot walk of its own cannot wait for the readers (it might wait
    // for itself); the backend's thread puts the port aside then.
    if (Vesk::VSnapshotReaders::getThreadReaderDepth() == 0)
        spareRetiredLocked();
    else
        sem_post(&m_wake);
}

void JackBackend::spareRetiredLocked() {
    if (m_retired.empty())
        return;
    m_rt.waitForReaders();
    m_out.waitForReaders();
    for (const Retired& r : m_retired) {
        if (r.port && m_client)
            spareLocked(r.port);
        if (!r.queue)
            continue;
        // Nobody reads or writes the queue any more: what it still holds never goes out.
        OutHeader header{};
        while (r.queue->ring.read(&header, sizeof header)) {
            r.queue->ring.skip(header.length);
            m_droppedOut.fetch_add(1, std::memory_order_relaxed);
        }
    }
    m_retired.clear();
}

MidiStatus JackBackend::virtualEndpointCreated(MidiEndpointRef endpoint, bool source,
                                               const std::string& name) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (!m_client)
        return kMidiNoError;  // no server: the endpoint lives inside the process only
    // A source is a port others read from (a JACK output), a destination one they write to.
    jack_port_t* port = takePortLocked(name, source, source ? " out" : " in");
    if (!port)
        return kMidiMessageSendErr;
    m_virtualPorts[endpoint] = port;
    if (source) {
        auto queue = std::make_shared<OutQueue>(m_options.ringBytes);
        m_out.edit([&](OutTable& table) {
            table.entries.push_back({endpoint, false, queue});
            return true;
        });
    }
    publishLocked();
    return kMidiNoError;
}

void JackBackend::virtualEndpointDisposed(MidiEndpointRef endpoint) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_thru.erase(std::remove_if(m_thru.begin(), m_thru.end(),
                                [endpoint](const MidiThruConnectionInfo& c) {
                                    return c.from == endpoint || c.to == endpoint;
                                }),
                 m_thru.end());
    auto it = m_virtualPorts.find(endpoint);
    if (it == m_virtualPorts.end())
        return;
    jack_port_t* port = it->second;
    m_virtualPorts.erase(it);
    std::shared_ptr<OutQueue> queue = queueOf(endpoint);
    m_out.edit([endpoint](OutTable& table) {
        auto at = std::remove_if(table.entries.begin(), table.entries.end(),
                                 [endpoint](const OutEntry& e) { return e.endpoint == endpoint; });
        if (at == table.entries.end())
            return false;
        table.entries.erase(at, table.entries.end());
        return true;
    });
    retireLocked(port, std::move(queue));
}

void JackBackend::deviceSourceConnected(MidiEndpointRef source, bool connected) {
    std::lock_guard<std::mutex> hold(m_mutex);
    for (auto& entry : m_outside) {
        Outside& o = entry.second;
        if (o.endpoint == source && o.source) {
            o.inputConnected = connected;
            updateOwnPortLocked(o);
            return;
        }
    }
}

void JackBackend::thruConnectionsChanged(const std::vector<MidiThruConnectionInfo>& connections) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (connections == m_thru)
        return;
    m_thru = connections;
    if (m_client) {
        // The ports the connections need: a "from" port at an outside source, and a queue and
        // a "to" port at an outside destination.
        for (auto& entry : m_outside)
            updateOwnPortLocked(entry.second);
        for (const MidiThruConnectionInfo& c : m_thru) {
            if (queueOf(c.to))
                continue;
            auto made = std::make_shared<OutQueue>(m_options.ringBytes);
            m_out.edit([&](OutTable& table) {
                OutEntry* entry = table.find(c.to);
                if (!entry || !entry->outside || entry->queue)
                    return false;
                entry->queue = made;
                return true;
            });
        }
        m_portsMissing = !makeWantedPortsLocked();
    }
    publishLocked();
    // No cycle that still holds the old routes runs on after this (inside a snapshot walk of
    // the calling thread this cannot be waited for: the cycle under way may finish with them).
    m_rt.waitForReaders();
}

// ---- The backend's thread ----

void JackBackend::run() {
    pthread_setname_np(pthread_self(), "JACK MIDI");
    auto lastScan = std::chrono::steady_clock::now();
    while (!m_stopping.load()) {
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += 200 * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000L;
        }
        sem_timedwait(&m_wake, &until);
        if (m_stopping.load())
            break;
        deliverIncoming();
        if (m_serverGone.exchange(false))
            serverGone();
        // JACK's notifications drive the listing; a slow listing every two seconds as well
        // catches one that was never delivered (a client zombified on a busy machine).
        const auto now = std::chrono::steady_clock::now();
        if (m_rescan.exchange(false) || now - lastScan > std::chrono::seconds(2)) {
            lastScan = now;
            rescan();
        }
        if (m_setupChanged.exchange(false)) {
            std::lock_guard<std::mutex> hold(m_mutex);
            MidiServiceHost* host = m_host;
            if (host)
                host->setupChanged();  // the service's own lock only; never ours
        }
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            if (m_portsWanted.exchange(false) || m_portsMissing)
                m_portsMissing = !makeWantedPortsLocked();
            spareRetiredLocked();
            if (m_client)
                nameSparesLocked();
        }
        reportDrops();
    }
}

// Packets from the incoming ring, one list each, to the service's queue. The stage buffer was
// sized once at start.
void JackBackend::deliverIncoming() {
    MidiServiceHost* host = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        host = m_host;
    }
    InHeader header{};
    while (m_inRing && m_inRing->read(&header, sizeof header)) {
        const bool toVirtual = (header.length & kToVirtual) != 0;
        const bool forwarded = (header.length & kForwarded) != 0;
        header.length &= kLengthMask;
        auto* list = reinterpret_cast<MidiPacketList*>(m_stage.data());
        MidiPacket* packet = midiPacketListInit(list);
        packet->timeStamp = header.time;
        packet->length = static_cast<std::uint16_t>(header.length);
        // Written in one record with the header, so the bytes are there.
        m_inRing->read(m_stage.data() + kMidiPacketListHeaderSize + kMidiPacketHeaderSize,
                       header.length);
        list->numPackets = 1;
        m_eventsIn.fetch_add(1, std::memory_order_relaxed);
        if (!host)
            continue;
        // The service refuses an endpoint that went meanwhile.
        if (toVirtual)
            host->virtualDestinationReceived(header.endpoint, list, forwarded);
        else
            host->deviceSourceReceived(header.endpoint, list, forwarded);
    }
}

void JackBackend::reportDrops() {
    const std::uint64_t dropped = m_droppedIn.load() + m_droppedOut.load();
    if (dropped == m_dropsReported)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowNs = static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL +
                                static_cast<std::uint64_t>(now.tv_nsec);
    // At most one report a second, each with the count so far.
    if (m_lastDropReportNs != 0 && nowNs - m_lastDropReportNs < 1000000000ULL)
        return;
    m_lastDropReportNs = nowNs;
    m_dropsReported = dropped;
    Vesk::ErrorMessages::errors("MIDI: %llu JACK MIDI events dropped so far: a ring or a port "
                                "buffer was full, or their port went",
                                static_cast<unsigned long long>(dropped));
}

void JackBackend::rescan() {
    struct Found {
        jack_uuid_t uuid;
        std::string fullName;
        bool source;
    };
    std::vector<Found> found;
    std::vector<MidiDeviceRef> gone;
    std::vector<std::pair<MidiEndpointRef, std::string>> renamed;
    std::vector<Found> added;
    MidiServiceHost* host = nullptr;
    std::lock_guard<std::mutex> scanning(m_scanMutex);
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (!m_client || !m_host)
            return;
        host = m_host;
        std::vector<jack_port_t*> going;
        {
            std::lock_guard<std::mutex> marks(m_goingMutex);
            for (jack_port_id_t id : m_going) {
                if (jack_port_t* port = jack_port_by_id(m_client, id))
                    going.push_back(port);
            }
        }
        if (const char** names = jack_get_ports(m_client, nullptr, JACK_DEFAULT_MIDI_TYPE, 0)) {
            for (const char** n = names; *n; ++n) {
                jack_port_t* port = jack_port_by_name(m_client, *n);
                if (!port || jack_port_is_mine(m_client, port) ||
                    std::find(going.begin(), going.end(), port) != going.end())
                    continue;
                found.push_back({jack_port_uuid(port), *n,
                                 (jack_port_flags(port) & JackPortIsOutput) != 0});
            }
            jack_free(names);
        }
        std::vector<MidiEndpointRef> goneEndpoints;
        for (auto it = m_outside.begin(); it != m_outside.end();) {
            const bool still = std::any_of(found.begin(), found.end(),
                                           [&](const Found& f) { return f.uuid == it->first; });
            if (still) {
                ++it;
                continue;
            }
            gone.push_back(it->second.device);
            goneEndpoints.push_back(it->second.endpoint);
            const MidiEndpointRef endpoint = it->second.endpoint;
            std::shared_ptr<OutQueue> queue = it->second.source ? nullptr : queueOf(endpoint);
            if (it->second.own || queue)
                m_retired.push_back({it->second.own, queue});
            it = m_outside.erase(it);
        }
        if (!goneEndpoints.empty()) {
            // The service forgets the thru connections of a removed device by itself.
            m_thru.erase(std::remove_if(m_thru.begin(), m_thru.end(),
                                        [&](const MidiThruConnectionInfo& c) {
                                            return std::count(goneEndpoints.begin(), goneEndpoints.end(), c.from) ||
                                                   std::count(goneEndpoints.begin(), goneEndpoints.end(), c.to);
                                        }),
                         m_thru.end());
            m_out.edit([&](OutTable& table) {
                table.entries.erase(std::remove_if(table.entries.begin(), table.entries.end(),
                                                   [&](const OutEntry& e) {
                                                       return std::count(goneEndpoints.begin(),
                                                                         goneEndpoints.end(), e.endpoint) > 0;
                                                   }),
                                    table.entries.end());
                return true;
            });
            publishLocked();
        }
        for (const Found& f : found) {
            auto it = m_outside.find(f.uuid);
            if (it == m_outside.end()) {
                added.push_back(f);
            } else if (it->second.fullName != f.fullName) {
                it->second.fullName = f.fullName;
                renamed.emplace_back(it->second.endpoint, f.fullName);
            }
        }
    }
    for (MidiDeviceRef device : gone)
        host->removeDevice(device);
    for (const Found& f : added) {
        const std::size_t colon = f.fullName.find(':');
        const std::string clientName = f.fullName.substr(0, colon);
        const std::string shortName =
            colon == std::string::npos ? f.fullName : f.fullName.substr(colon + 1);
        MidiObjectInfo endpoint;
        endpoint.name = shortName;
        endpoint.displayName = f.fullName;
        endpoint.model = clientName;
        endpoint.maxSysExSpeed = kJackMaxSysExSpeed;
        MidiDeviceInfo device;
        device.properties.name = clientName;
        device.properties.model = clientName;
        device.entities.resize(1);
        device.entities[0].properties.name = clientName;
        device.entities[0].properties.model = clientName;
        MidiAddedDevice refs;
        MidiStatus status = kMidiIdNotUnique;
        std::int32_t id = stableId(f.fullName, f.source);
        for (int attempt = 0; attempt < 16 && status == kMidiIdNotUnique; ++attempt, ++id) {
            endpoint.uniqueId = id == 0 || id == -1 ? 1 : id;
            (f.source ? device.entities[0].sources : device.entities[0].destinations) = {endpoint};
            status = host->addDevice(device, &refs);
        }
        if (status != kMidiNoError)
            continue;
        Outside o;
        o.fullName = f.fullName;
        o.source = f.source;
        o.device = refs.device;
        o.endpoint = f.source ? refs.sources.at(0) : refs.destinations.at(0);
        std::lock_guard<std::mutex> hold(m_mutex);
        m_outside[f.uuid] = o;
        if (!f.source) {
            m_out.edit([&](OutTable& table) {
                table.entries.push_back({o.endpoint, true, nullptr});
                return true;
            });
        }
    }
    for (const auto& entry : renamed) {
        const std::string& full = entry.second;
        const std::size_t colon = full.find(':');
        const std::string shortName = colon == std::string::npos ? full : full.substr(colon + 1);
        const std::pair<MidiProperty, std::string> texts[] = {{MidiProperty::Name, shortName},
                                                              {MidiProperty::DisplayName, full}};
        for (const auto& text : texts) {
            if (const CFStr* value = cfStrCreateWithUTF8(text.second.c_str())) {
                midiObjectSetStringProperty(entry.first, text.first, value);
                cfStrRelease(value);
            }
        }
    }
    if (!renamed.empty())
        host->setupChanged();
}

void JackBackend::serverGone() {
    std::vector<MidiDeviceRef> devices;
    MidiServiceHost* host = nullptr;
    jack_client_t* client = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        host = m_host;
        client = m_client;
        m_client = nullptr;
        m_connected.store(false);
        for (const auto& entry : m_outside)
            devices.push_back(entry.second.device);
        m_outside.clear();
        m_virtualPorts.clear();
        m_retired.clear();
        m_spares.clear();
        auto* closing = new RtPorts();
        closing->live = false;
        m_rt.publish(closing);
        m_out.publish(new OutTable());
    }
    // A server that dropped this client (one too slow to answer it on a busy machine) may
    // still let a cycle of its own run: the client is closed only once no cycle can touch its
    // ports or its clock any more.
    m_rt.waitForReaders();
    reportOnce("the JACK server has gone");
    if (host) {
        for (MidiDeviceRef device : devices)
            host->removeDevice(device);
    }
    if (client)
        jack_client_close(client);
}

MidiJackStats JackBackend::stats() const {
    MidiJackStats s;
    s.connected = m_connected.load();
    s.cycles = m_cycles.load();
    s.eventsOut = m_eventsOut.load();
    s.eventsIn = m_eventsIn.load();
    s.droppedOut = m_droppedOut.load();
    s.droppedIn = m_droppedIn.load();
    s.sampleRate = s.connected ? m_sampleRate.load() : 0;
    s.bufferFrames = s.connected ? m_bufferFrames.load() : 0;
    return s;
}

std::string JackBackend::clientName() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_client ? jack_get_client_name(m_client) : "";
}

std::string JackBackend::portName(MidiEndpointRef endpoint) {
    std::lock_guard<std::mutex> hold(m_mutex);
    auto it = m_virtualPorts.find(endpoint);
    return m_client && it != m_virtualPorts.end() ? jack_port_name(it->second) : "";
}

}  // namespace

std::shared_ptr<MidiServiceBackend> midiCreateJackBackend(const MidiJackOptions& options) {
    return std::make_shared<JackBackend>(options);
}

bool midiJackAvailable() { return true; }

MidiJackStats midiJackStats(const std::shared_ptr<MidiServiceBackend>& backend) {
    auto jack = std::dynamic_pointer_cast<JackBackend>(backend);
    return jack ? jack->stats() : MidiJackStats{};
}

std::string midiJackClientName(const std::shared_ptr<MidiServiceBackend>& backend) {
    auto jack = std::dynamic_pointer_cast<JackBackend>(backend);
    return jack ? jack->clientName() : "";
}

std::string midiJackPortName(const std::shared_ptr<MidiServiceBackend>& backend,
                             MidiEndpointRef endpoint) {
    auto jack = std::dynamic_pointer_cast<JackBackend>(backend);
    return jack ? jack->portName(endpoint) : "";
}

#else  // built without JACK

namespace {

// Stands where the JACK backend would: no outside ports, said once.
class NoJackBackend final : public MidiServiceBackend {
public:
    const char* name() const override { return "jack"; }
    MidiStatus start(MidiServiceHost*) override {
        Vesk::ErrorMessages::error(
            "MIDI: this build has no JACK support; MIDI runs without outside ports");
        return kMidiNoError;
    }
    void stop() override {}
    MidiStatus virtualEndpointCreated(MidiEndpointRef, bool, const std::string&) override {
        return kMidiNoError;
    }
    void virtualEndpointDisposed(MidiEndpointRef) override {}
    void virtualSourceReceived(MidiEndpointRef, const MidiPacketList*) override {}
    MidiStatus sendToDevice(MidiEndpointRef, const MidiPacketList*) override {
        return kMidiUnknownEndpoint;
    }
    void deviceSourceConnected(MidiEndpointRef, bool) override {}
};

}  // namespace

std::shared_ptr<MidiServiceBackend> midiCreateJackBackend(const MidiJackOptions&) {
    return std::make_shared<NoJackBackend>();
}
bool midiJackAvailable() { return false; }
MidiJackStats midiJackStats(const std::shared_ptr<MidiServiceBackend>&) { return {}; }
std::string midiJackClientName(const std::shared_ptr<MidiServiceBackend>&) { return ""; }
std::string midiJackPortName(const std::shared_ptr<MidiServiceBackend>&, MidiEndpointRef) {
    return "";
}

#endif

MidiStatus midiServiceSelectBackend(const char* name) {
    std::shared_ptr<MidiServiceBackend> backend = createFromName(name ? name : "");
    if (!backend)
        return kMidiInvalidParameter;
    return midiServiceUseBackend(std::move(backend));
}

std::shared_ptr<MidiServiceBackend> midiCreateBackendFromEnvironment() {
    const char* name = getenv("QX_MIDI_BACKEND");
    std::shared_ptr<MidiServiceBackend> backend = createFromName(name ? name : "");
    return backend ? backend : midiCreateInProcessBackend();
}

}  // namespace qxplatform
