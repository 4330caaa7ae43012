// The MIDI service's JACK backend (see midi_service_jack.h for how JACK maps onto the service).
//
// Three kinds of thread meet here:
// - JACK's real-time process thread runs process(): it never allocates, locks or blocks. It
//   reads the ports of this client from a snapshot (VSnapshot: two atomic increments) and
//   meets the other threads only through two lock-free single-producer single-consumer rings
//   (MidiByteRing) and atomic counters.
// - The sending threads (midiSend to an outside destination, midiReceived on a virtual source)
//   write the outgoing ring; a short mutex lets one of them write at a time.
// - The backend's own thread "JACK MIDI" reads the incoming ring and hands the packets to the
//   service, lists the other clients' ports again after JACK's notifications, unregisters
//   ports that a sending thread could not, and reports dropped events and a lost server.
// JACK's notification thread only sets flags and wakes that thread.
#include "platform/midi_service_jack.h"

#include "platform/midi_byte_ring.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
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
// The process thread keeps per-cycle state for at most this many ports of its own.
constexpr std::size_t kMaxRtPorts = 1024;
// A ring entry: this header, then `length` bytes.
struct RingHeader {
    MidiEndpointRef endpoint;  // virtual source/destination, or outside source/destination
    std::uint32_t length;      // incoming: with kToVirtual when it goes to a virtual destination
    MidiTimeStamp time;        // host time; 0: as soon as possible
};
constexpr std::uint32_t kToVirtual = 0x80000000u;
constexpr std::size_t kMaxPacketBytes = 0xFFFF;

// One JACK port of this client, as the process thread sees it.
struct RtPort {
    jack_port_t* port = nullptr;
    MidiEndpointRef endpoint = 0;
    bool output = false;         // a JACK output port of ours: the process thread writes it
    bool toVirtual = false;      // input: what arrives goes to a virtual destination
};
struct RtPorts {
    std::vector<RtPort> ports;
};

// Scratch of the process thread for one port during one cycle.
struct RtScratch {
    void* buffer = nullptr;
    jack_nframes_t lastOffset = 0;
    bool written = false;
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
// guards the port tables, the client pointer and every request to the JACK server (one at a
// time: JACK does not serve two requests of one client at once); it is held across those
// requests (JACK's notification thread never takes it) but never while calling the host.
// m_outMutex lets one sending thread at a time write the outgoing ring. The process thread
// takes neither. Invariant: a JACK port listed in the published snapshot stays
// registered until the snapshot without it has no reader left.
class JackBackend final : public MidiServiceBackend {
public:
    explicit JackBackend(const MidiJackOptions& options)
        : m_options(options), m_scratch(kMaxRtPorts) {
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
        jack_port_t* own = nullptr;  // our "from"/"to" port connected to it, when there is one
    };

    // ---- JACK's threads ----
    static int processThunk(jack_nframes_t frames, void* self) {
        static_cast<JackBackend*>(self)->process(frames);
        return 0;
    }
    void process(jack_nframes_t frames);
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
    void deliverIncoming();
    void reportDrops();
    void rescan();
    void serverGone();

    // ---- Helpers, m_mutex held ----
    jack_port_t* registerPortLocked(const std::string& wanted, bool output, const char* suffix);
    void publishLocked();
    // Takes the port out of the snapshot and unregisters it once no cycle can use it.
    void retirePortLocked(jack_port_t* port);
    void unregisterRetiredLocked();
    MidiStatus enqueueOut(MidiEndpointRef endpoint, const MidiPacketList* list);
    void reportOnce(const char* text);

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
    std::vector<jack_port_t*> m_retired;  // out of the snapshot, to unregister
    bool m_reported = false;

    std::mutex m_outMutex;
    std::unique_ptr<MidiByteRing> m_outRing;  // senders -> process thread
    std::unique_ptr<MidiByteRing> m_inRing;   // process thread -> the backend's thread
    std::vector<std::uint8_t> m_stage;  // the backend thread's packet list buffer

    Vesk::VSnapshot<RtPorts> m_rtPorts;
    std::vector<RtScratch> m_scratch;  // the process thread's only

    std::thread m_thread;
    sem_t m_wake;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_rescan{false};
    std::atomic<bool> m_setupChanged{false};
    std::atomic<bool> m_serverGone{false};
    std::atomic<bool> m_connected{false};

    std::atomic<std::uint64_t> m_cycles{0}, m_eventsOut{0}, m_eventsIn{0};
    std::atomic<std::uint64_t> m_droppedOut{0}, m_droppedIn{0};
    std::uint64_t m_dropsReported = 0;       // the backend thread's
    std::uint64_t m_lastDropReportNs = 0;    // the backend thread's
    std::atomic<std::uint32_t> m_sampleRate{0}, m_bufferFrames{0};
};

MidiStatus JackBackend::start(MidiServiceHost* host) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_host = host;
    if (m_client)
        return kMidiNoError;
    jack_status_t status{};
    int options = JackNoStartServer;
    if (!m_options.serverName.empty())
        options |= JackServerName;
    m_client = jack_client_open(m_options.clientName.c_str(), static_cast<jack_options_t>(options),
                                &status, m_options.serverName.c_str());
    if (!m_client) {
        lock.unlock();
        reportOnce("no JACK server answers");
        return kMidiNoError;
    }
    m_outRing = std::make_unique<MidiByteRing>(m_options.ringBytes);
    m_inRing = std::make_unique<MidiByteRing>(m_options.ringBytes);
    m_stage.resize(kMidiPacketListHeaderSize + kMidiPacketHeaderSize + kMaxPacketBytes);
    m_rtClient = m_client;
    jack_set_process_callback(m_client, &JackBackend::processThunk, this);
    jack_set_port_registration_callback(m_client, &JackBackend::registrationThunk, this);
    jack_set_port_rename_callback(m_client, &JackBackend::renameThunk, this);
    jack_set_port_connect_callback(m_client, &JackBackend::connectThunk, this);
    jack_on_info_shutdown(m_client, &JackBackend::shutdownThunk, this);
    if (jack_activate(m_client) != 0) {
        jack_client_close(m_client);
        m_client = nullptr;
        lock.unlock();
        reportOnce("the JACK client cannot be activated");
        return kMidiNoError;
    }
    m_sampleRate.store(jack_get_sample_rate(m_client));
    m_bufferFrames.store(jack_get_buffer_size(m_client));
    m_connected.store(true);
    m_stopping.store(false);
    m_thread = std::thread([this] { run(); });
    lock.unlock();
    // The ports there are now, listed before start returns.
    rescan();
    return kMidiNoError;
}

void JackBackend::stop() {
    // The backend's thread ends first: JACK takes one request of a client at a time, and a
    // deactivation on this thread next to a port request on that one waited for ever.
    if (m_thread.joinable()) {
        m_stopping.store(true);
        sem_post(&m_wake);
        m_thread.join();
    }
    std::lock_guard<std::mutex> hold(m_mutex);
    m_host = nullptr;
    if (m_client) {
        jack_deactivate(m_client);    // no process cycle after this
        jack_client_close(m_client);  // unregisters every port of ours
        m_client = nullptr;
    }
    m_connected.store(false);
    m_virtualPorts.clear();
    m_outside.clear();
    m_retired.clear();
    m_rtPorts.publish(new RtPorts());
    m_rtPorts.reclaim();
    std::lock_guard<std::mutex> senders(m_outMutex);  // a send may still be under way
    m_outRing.reset();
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
    m_cycles.fetch_add(1, std::memory_order_relaxed);
    Vesk::VSnapshot<RtPorts>::Reader snapshot(m_rtPorts);
    const std::vector<RtPort>& ports = snapshot->ports;
    const std::size_t count = std::min(ports.size(), kMaxRtPorts);

    // Host time of this cycle's first frame, from the JACK clock and the host clock read now.
    jack_nframes_t cycleFrames = 0;
    jack_time_t cycleUsecs = 0, nextUsecs = 0;
    float periodUsecsF = 0;
    jack_get_cycle_times(m_rtClient, &cycleFrames, &cycleUsecs, &nextUsecs, &periodUsecsF);
    const jack_time_t jackNow = jack_get_time();
    const MidiTimeStamp hostNow = midiHostTime();
    const MidiTimeStamp behind = jackNow > cycleUsecs ? (jackNow - cycleUsecs) * 1000 : 0;
    const MidiTimeStamp cycleStart = hostNow > behind ? hostNow - behind : 0;
    MidiTimeStamp periodNs = nextUsecs > cycleUsecs ? (nextUsecs - cycleUsecs) * 1000 : 0;
    if (periodNs == 0)
        periodNs = 1;

    for (std::size_t i = 0; i < count; ++i) {
        m_scratch[i].buffer = jack_port_get_buffer(ports[i].port, frames);
        m_scratch[i].lastOffset = 0;
        m_scratch[i].written = false;
        if (ports[i].output)
            jack_midi_clear_buffer(m_scratch[i].buffer);
    }

    // Outgoing: in ring order, each at the frame its time stamp names (never before an event
    // already written to its port, so the pacing order holds). What cannot go in this cycle
    // (stamped beyond it, or its port's buffer is full) stays in the ring for the next, and
    // everything behind it too; only a full ring drops messages (at the sender).
    RingHeader header{};
    MidiByteRing& out = *m_outRing;
    while (out.peek(&header, sizeof header)) {
        jack_nframes_t offset = 0;
        if (header.time > cycleStart) {
            const MidiTimeStamp ahead = header.time - cycleStart;
            // A stamp far ahead is a stopped or foreign clock: send it now rather than never.
            if (ahead >= periodNs && ahead < 2000000000ULL)
                break;
            if (ahead < periodNs)
                offset = static_cast<jack_nframes_t>(ahead * frames / periodNs);
        }
        std::size_t at = count;
        for (std::size_t i = 0; i < count; ++i) {
            if (ports[i].output && ports[i].endpoint == header.endpoint) {
                at = i;
                break;
            }
        }
        if (at == count) {  // its port went meanwhile
            out.skip(sizeof header + header.length);
            continue;
        }
        RtScratch& port = m_scratch[at];
        if (header.length > jack_midi_max_event_size(port.buffer)) {
            if (port.written) {
                break;  // full for this cycle
            }
            // Larger than an empty buffer of this server holds: it can never go.
            out.skip(sizeof header + header.length);
            m_droppedOut.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        offset = std::min(std::max(offset, port.lastOffset), frames - 1);
        jack_midi_data_t* room = jack_midi_event_reserve(port.buffer, offset, header.length);
        if (!room) {
            if (port.written)
                break;
            out.skip(sizeof header + header.length);
            m_droppedOut.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        out.skip(sizeof header);
        out.read(room, header.length);
        port.lastOffset = offset;
        port.written = true;
        m_eventsOut.fetch_add(1, std::memory_order_relaxed);
    }

    // Incoming: every event of our input ports, in port order, into the incoming ring. They
    // arrived during the previous period.
    bool wrote = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (ports[i].output)
            continue;
        void* buffer = m_scratch[i].buffer;
        const jack_nframes_t events = jack_midi_get_event_count(buffer);
        for (jack_nframes_t e = 0; e < events; ++e) {
            jack_midi_event_t event{};
            if (jack_midi_event_get(&event, buffer, e) != 0 || event.size == 0)
                continue;
            RingHeader in{};
            in.endpoint = ports[i].endpoint;
            in.length = static_cast<std::uint32_t>(event.size) | (ports[i].toVirtual ? kToVirtual : 0);
            const MidiTimeStamp sinceStart = static_cast<MidiTimeStamp>(event.time) * periodNs / frames;
            in.time = cycleStart > periodNs ? cycleStart - periodNs + sinceStart : sinceStart;
            // Header and bytes in one record: the reader never sees one without the other.
            if (event.size > kMaxPacketBytes || !m_inRing->write(&in, sizeof in, event.buffer, event.size)) {
                m_droppedIn.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            wrote = true;
        }
    }
    if (wrote)
        sem_post(&m_wake);
}

// ---- Sending threads ----

// Hot path for every message sent out: one short lock among senders and a copy into the
// ring; nothing is allocated.
MidiStatus JackBackend::enqueueOut(MidiEndpointRef endpoint, const MidiPacketList* list) {
    std::lock_guard<std::mutex> hold(m_outMutex);
    if (!m_outRing)
        return kMidiMessageSendErr;
    MidiStatus status = kMidiNoError;
    const MidiPacket* packet = &list->packet[0];
    for (std::uint32_t i = 0; i < list->numPackets; ++i, packet = midiPacketNext(packet)) {
        if (packet->length == 0)
            continue;
        RingHeader header{endpoint, packet->length, packet->timeStamp};
        // Header and bytes become visible to the process thread together or not at all.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(packet) + kMidiPacketHeaderSize;
        if (!m_outRing->write(&header, sizeof header, bytes, packet->length)) {
            m_droppedOut.fetch_add(1, std::memory_order_relaxed);
            status = kMidiMessageSendErr;
        }
    }
    return status;
}

void JackBackend::virtualSourceReceived(MidiEndpointRef source, const MidiPacketList* list) {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (!m_client || !m_virtualPorts.count(source))
            return;
    }
    enqueueOut(source, list);
}

MidiStatus JackBackend::sendToDevice(MidiEndpointRef destination, const MidiPacketList* list) {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (!m_client)
            return kMidiMessageSendErr;
        Outside* target = nullptr;
        for (auto& entry : m_outside) {
            if (entry.second.endpoint == destination && !entry.second.source)
                target = &entry.second;
        }
        if (!target)
            return kMidiUnknownEndpoint;
        if (!target->own) {
            // The first message to this destination: a port of ours connected to it.
            jack_port_t* port = registerPortLocked("to " + target->fullName, true, nullptr);
            if (!port)
                return kMidiMessageSendErr;
            if (jack_connect(m_client, jack_port_name(port), target->fullName.c_str()) != 0) {
                jack_port_unregister(m_client, port);
                return kMidiMessageSendErr;
            }
            target->own = port;
            publishLocked();
        }
    }
    return enqueueOut(destination, list);
}

// ---- Ports of our own ----

jack_port_t* JackBackend::registerPortLocked(const std::string& wanted, bool output,
                                             const char* suffix) {
    // Room for "<client>:<port>" and the terminator.
    const std::size_t limit = static_cast<std::size_t>(jack_port_name_size()) -
                              std::strlen(jack_get_client_name(m_client)) - 2;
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
    const unsigned long flags = output ? JackPortIsOutput : JackPortIsInput;
    std::vector<std::string> names{fit(wanted)};
    if (suffix)
        names.push_back(fit(wanted) + suffix);
    for (int n = 2; n < 100; ++n)
        names.push_back(fit(wanted) + " " + std::to_string(n));
    for (const std::string& name : names) {
        // A name in use by a port of ours is refused; try the next.
        const std::string full = std::string(jack_get_client_name(m_client)) + ":" + name;
        if (jack_port_by_name(m_client, full.c_str()))
            continue;
        if (jack_port_t* port = jack_port_register(m_client, name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                                   flags, 0))
            return port;
    }
    return nullptr;
}

void JackBackend::publishLocked() {
    auto* next = new RtPorts();
    for (const auto& entry : m_virtualPorts) {
        RtPort p;
        p.port = entry.second;
        p.endpoint = entry.first;
        p.output = jack_port_flags(entry.second) & JackPortIsOutput;
        p.toVirtual = !p.output;
        next->ports.push_back(p);
    }
    for (const auto& entry : m_outside) {
        if (!entry.second.own)
            continue;
        RtPort p;
        p.port = entry.second.own;
        p.endpoint = entry.second.endpoint;
        p.output = !entry.second.source;
        next->ports.push_back(p);
    }
    m_rtPorts.publish(next);
}

void JackBackend::retirePortLocked(jack_port_t* port) {
    m_retired.push_back(port);
    publishLocked();
    // A thread inside a snapshot walk of its own cannot wait for the readers (it might wait
    // for itself); the backend's thread unregisters the port then.
    if (Vesk::VSnapshotReaders::getThreadReaderDepth() == 0)
        unregisterRetiredLocked();
    else
        sem_post(&m_wake);
}

void JackBackend::unregisterRetiredLocked() {
    if (m_retired.empty())
        return;
    m_rtPorts.waitForReaders();
    for (jack_port_t* port : m_retired) {
        if (m_client)
            jack_port_unregister(m_client, port);
    }
    m_retired.clear();
}

MidiStatus JackBackend::virtualEndpointCreated(MidiEndpointRef endpoint, bool source,
                                               const std::string& name) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (!m_client)
        return kMidiNoError;  // no server: the endpoint lives inside the process only
    // A source is a port others read from (a JACK output), a destination one they write to.
    jack_port_t* port = registerPortLocked(name, source, source ? " out" : " in");
    if (!port)
        return kMidiMessageSendErr;
    m_virtualPorts[endpoint] = port;
    publishLocked();
    return kMidiNoError;
}

void JackBackend::virtualEndpointDisposed(MidiEndpointRef endpoint) {
    std::lock_guard<std::mutex> hold(m_mutex);
    auto it = m_virtualPorts.find(endpoint);
    if (it == m_virtualPorts.end())
        return;
    jack_port_t* port = it->second;
    m_virtualPorts.erase(it);
    retirePortLocked(port);
}

void JackBackend::deviceSourceConnected(MidiEndpointRef source, bool connected) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (!m_client)
        return;
    for (auto& entry : m_outside) {
        Outside& o = entry.second;
        if (o.endpoint != source || !o.source)
            continue;
        if (connected && !o.own) {
            jack_port_t* port = registerPortLocked("from " + o.fullName, false, nullptr);
            if (!port)
                return;
            if (jack_connect(m_client, o.fullName.c_str(), jack_port_name(port)) != 0) {
                jack_port_unregister(m_client, port);
                return;
            }
            o.own = port;
            publishLocked();
        } else if (!connected && o.own) {
            jack_port_t* port = o.own;
            o.own = nullptr;
            retirePortLocked(port);  // unregistering disconnects it
        }
        return;
    }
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
            unregisterRetiredLocked();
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
    RingHeader header{};
    while (m_inRing && m_inRing->read(&header, sizeof header)) {
        const bool toVirtual = (header.length & kToVirtual) != 0;
        header.length &= ~kToVirtual;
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
            host->virtualDestinationReceived(header.endpoint, list);
        else
            host->deviceSourceReceived(header.endpoint, list);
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
                                "buffer was full",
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
        bool ownGone = false;
        for (auto it = m_outside.begin(); it != m_outside.end();) {
            const bool still = std::any_of(found.begin(), found.end(),
                                           [&](const Found& f) { return f.uuid == it->first; });
            if (still) {
                ++it;
                continue;
            }
            gone.push_back(it->second.device);
            if (it->second.own) {
                m_retired.push_back(it->second.own);
                ownGone = true;
            }
            it = m_outside.erase(it);
        }
        if (ownGone)
            publishLocked();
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
        m_rtPorts.publish(new RtPorts());
    }
    reportOnce("the JACK server has gone");
    if (host) {
        for (MidiDeviceRef device : devices)
            host->removeDevice(device);
    }
    // No process cycle runs any more; the client's resources still want freeing.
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
