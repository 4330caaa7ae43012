// qx_host: a small host program that runs the engine as the desktop front end does, without
// the Java application. It makes the master, hands it its command line (project, virtual
// ports, switches), starts it, opens the project named there, and prints every record of the
// front end's event queue as one readable line until SIGINT or SIGTERM, or until the time
// given with --seconds has passed; then it closes the engine cleanly.
//
//   qx_host [--seconds N] [--play SEQUENCE] [master options...]
//   qx_host --seconds 10 -vmidi 1 -settings /tmp/qx/settings.ini examples/demo.vqxp
//
// --play stands in for another program on the same computer: once the project runs, a MIDI
// client of the host's own plays the sequence into the library's first virtual port
// ("Vesk Zintra 1") and prints what it hears from it. The sequence is hexadecimal bytes, "/"
// between messages and "wait N" for a pause of N milliseconds: "90 3C 64 / wait 300 / 80 3C 40".
// It needs the MIDI service's own in-process ports; on JACK other programs play (qx_jack_send).
//
// With QX_MIDI_BACKEND=jack the virtual ports are ports of the JACK client "Vesk Zintra".
// Every line is flushed as it is printed, so that a program reading the output sees it at once.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/QXMaster.h"
#include "engine/TrEngine.h"
#include "engine/qx_event_queue.h"
#include "midi/vmidi.h"
#include "platform/cf_string.h"
#include "platform/midi_service.h"
#include "system/exception.h"

namespace {

std::atomic<int> g_stop{0};
const auto g_start = std::chrono::steady_clock::now();

long long elapsedMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start).count();
}

void onSignal(int) { g_stop.store(1); }

const char* masterStateName(int state)
{
    static const char* const names[] = {"starting",        "started",        "command line parsed",
                                        "settings loaded", "project loading", "project loaded",
                                        "project started", "project closed", "settings saved",
                                        "closing",         "closed"};
    return state >= 0 && state <= 10 ? names[state] : "?";
}

const char* projectNoticeName(int notice)
{
    static const char* const names[] = {"property changed",    "loaded",
                                        "closed",              "preset list changed",
                                        "preset changed",      "translator list changed",
                                        "preset switched",     "engine switched"};
    return notice >= 0 && notice <= 7 ? names[notice] : "?";
}

// One record as one line; the caller prints it.
std::string describe(const Tr::TCallbackMessage& m)
{
    const std::string text = m.getText();
    char line[512];
    switch (m.type) {
    case Tr::qvError:
        std::snprintf(line, sizeof line, "message    %s", text.c_str());
        break;
    case Tr::qvProject:
        if (m.i1 == Tr::qvpEngineEnabled)
            std::snprintf(line, sizeof line, "project    engine %s", m.i2 ? "on" : "off");
        else if (m.i1 == Tr::qvpPresetActiveChanged)
            std::snprintf(line, sizeof line, "project    preset %d switched", m.i2);
        else
            std::snprintf(line, sizeof line, "project    %s", projectNoticeName(m.i1));
        break;
    case Tr::qvMidiPorts: {
        static const char* const what[] = {"port list changed", "alias list changed", "port state changed"};
        std::snprintf(line, sizeof line, "ports      %s", m.i1 >= 0 && m.i1 <= 2 ? what[m.i1] : "?");
        break;
    }
    case Tr::qvLog:
        std::snprintf(line, sizeof line, "log        %s", text.c_str());
        break;
    case Tr::qvLogIn:
    case Tr::qvLogOut:
        // Which translator (preset.translator) matched the message, or sent one.
        std::snprintf(line, sizeof line, "%s %d.%d  %s", m.type == Tr::qvLogIn ? "matched   " : "sent      ", m.i2,
                      m.i3, text.c_str());
        break;
    case Tr::qvLogRule:
        std::snprintf(line, sizeof line, "rule       %d.%d:%d  %s", m.i2, m.i3, m.i1, text.c_str());
        break;
    case Tr::qvMidiIn:
    case Tr::qvMidiOther:
        std::snprintf(line, sizeof line, "midi in    port %d: %s", m.i1, text.c_str());
        break;
    case Tr::qvMasterState:
        if (text.empty())
            std::snprintf(line, sizeof line, "master     %s", masterStateName(m.i1));
        else
            std::snprintf(line, sizeof line, "master     %s: %s", masterStateName(m.i1), text.c_str());
        break;
    case Tr::qvMidiRoutes:
        std::snprintf(line, sizeof line, "routes     changed");
        break;
    case Tr::qvDeviceList:
        std::snprintf(line, sizeof line, "devices    list changed (types %d)", m.i1);
        break;
    default:
        std::snprintf(line, sizeof line, "record %2d  %d %d %d %d %d %s", m.type, m.i1, m.i2, m.i3, m.i4, m.i5,
                      text.c_str());
        break;
    }
    return line;
}

// Takes every record waiting in the queue and prints it with the time since the start.
void printRecords(Tr::TGUICallbacks& records)
{
    while (Tr::TCallbackMessage* m = records.readMessage()) {
        std::printf("%7lld ms  %s\n", elapsedMs(), describe(*m).c_str());
        records.readDone();
    }
    std::fflush(stdout);
}

// The first virtual endpoint (source or destination) of that name; 0 when there is none.
qxplatform::MidiEndpointRef endpointNamed(bool source, const std::string& name)
{
    const int n = source ? qxplatform::midiGetNumberOfSources() : qxplatform::midiGetNumberOfDestinations();
    for (int i = 0; i < n; ++i) {
        const qxplatform::MidiEndpointRef e = source ? qxplatform::midiGetSource(i) : qxplatform::midiGetDestination(i);
        const qxplatform::CFStr* value = nullptr;
        if (qxplatform::midiObjectGetStringProperty(e, qxplatform::MidiProperty::Name, &value) != qxplatform::kMidiNoError)
            continue;
        char buffer[512];
        const bool ok = qxplatform::cfStrGetUTF8(value, buffer, sizeof buffer);
        qxplatform::cfStrRelease(value);
        if (ok && name == buffer)
            return e;
    }
    return 0;
}

// What the player hears from the library's port, on the MIDI service's receive thread.
void heard(const qxplatform::MidiPacketList* list, void*, void*)
{
    const qxplatform::MidiPacket* packet = &list->packet[0];
    for (std::uint32_t i = 0; i < list->numPackets; ++i, packet = qxplatform::midiPacketNext(packet)) {
        std::string hex;
        for (int b = 0; b < packet->length; ++b) {
            char byte[4];
            std::snprintf(byte, sizeof byte, b ? " %02X" : "%02X", packet->data[b]);
            hex += byte;
        }
        std::printf("%7lld ms  heard      %s\n", elapsedMs(), hex.c_str());
    }
    std::fflush(stdout);
}

// Plays the sequence into the port (see the head of this file) on the calling thread, and
// listens to the port's output until the player is disposed of. false when the port is missing.
class Player {
public:
    bool open(const std::string& port)
    {
        using namespace qxplatform;
        const MidiEndpointRef destination = endpointNamed(false, port);
        const MidiEndpointRef source = endpointNamed(true, port);
        if (!destination || !source || midiClientCreate("qx_host player", nullptr, nullptr, &m_client) != kMidiNoError ||
            midiOutputPortCreate(m_client, "out", &m_out) != kMidiNoError ||
            midiInputPortCreate(m_client, "in", heard, nullptr, &m_in) != kMidiNoError ||
            midiPortConnectSource(m_in, source, nullptr) != kMidiNoError)
            return false;
        m_destination = destination;
        return true;
    }
    ~Player()
    {
        if (m_client)
            qxplatform::midiClientDispose(m_client);
    }
    // Plays until the end or until stop is set; false on a token that is no byte.
    bool play(const std::string& sequence, const std::atomic<int>& stop)
    {
        std::vector<std::uint8_t> message;
        size_t at = 0;
        while (!stop.load()) {
            const size_t begin = sequence.find_first_not_of(" \t\n", at);
            const std::string token =
                begin == std::string::npos ? "/" : sequence.substr(begin, sequence.find_first_of(" \t\n", begin) - begin);
            at = begin == std::string::npos ? sequence.size() : begin + token.size();
            if (token == "/" || token == "wait") {
                send(message);
                message.clear();
                if (begin == std::string::npos)
                    return true;
                if (token == "wait") {
                    const size_t numberAt = sequence.find_first_not_of(" \t\n", at);
                    const int ms = numberAt == std::string::npos ? 0 : std::atoi(sequence.c_str() + numberAt);
                    at = sequence.find_first_of(" \t\n", numberAt == std::string::npos ? sequence.size() : numberAt);
                    // Short naps up to a deadline: a stop ends the wait at once.
                    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                    while (!stop.load() && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                continue;
            }
            char* end = nullptr;
            const long byte = std::strtol(token.c_str(), &end, 16);
            if (*end || byte < 0 || byte > 255)
                return false;
            message.push_back(static_cast<std::uint8_t>(byte));
        }
        return true;
    }

private:
    void send(const std::vector<std::uint8_t>& message)
    {
        if (message.empty())
            return;
        std::uint8_t buffer[512];
        auto* list = reinterpret_cast<qxplatform::MidiPacketList*>(buffer);
        qxplatform::MidiPacket* packet = qxplatform::midiPacketListInit(list);
        qxplatform::midiPacketListAdd(list, sizeof buffer, packet, 0, message.size(), message.data());
        std::string hex;
        for (size_t b = 0; b < message.size(); ++b) {
            char byte[4];
            std::snprintf(byte, sizeof byte, b ? " %02X" : "%02X", message[b]);
            hex += byte;
        }
        std::printf("%7lld ms  played     %s\n", elapsedMs(), hex.c_str());
        std::fflush(stdout);
        qxplatform::midiSend(m_out, m_destination, list);
    }

    qxplatform::MidiClientRef m_client = 0;
    qxplatform::MidiPortRef m_out = 0, m_in = 0;
    qxplatform::MidiEndpointRef m_destination = 0;
};

int usage()
{
    std::fprintf(stderr,
                 "usage: qx_host [--seconds N] [--play SEQUENCE] [options of the engine's command line...]\n"
                 "  e.g. qx_host --seconds 10 -vmidi 1 -settings /tmp/qx.ini examples/demo.vqxp\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // The engine's own command line: everything but the host's options, after the program path.
    std::vector<const char*> args{argv[0]};
    double seconds = 0;
    std::string sequence;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0) {
            if (i + 1 >= argc)
                return usage();
            char* end = nullptr;
            seconds = std::strtod(argv[++i], &end);
            if (*end || seconds <= 0)
                return usage();
        } else if (std::strcmp(argv[i], "--play") == 0) {
            if (i + 1 >= argc)
                return usage();
            sequence = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0) {
            return usage();
        } else {
            args.push_back(argv[i]);
        }
    }

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    int status = 0;
    Tr::TQXMaster* master = Tr::GetQXMaster();
    // As the front end: virtual ports carry their plain names ("Vesk Zintra 1"), and the
    // command line's -vmidi option numbers them after the product's name.
    Tr::VMIDIFactory::instance()->setPublicPortNamePrefix("", "");
    master->setVirtualPortBaseName("Vesk Zintra");
    master->SetCommandlineArgs(static_cast<int>(args.size()), args.data());
    {
        // The queue listens to the master, the engine and the MIDI layer from now on; it is
        // closed while they still exist.
        Tr::TQVEventQueue queue;
        queue.Init(1, 1, 1);
        for (Tr::TQVEventType type : {Tr::qvProject, Tr::qvMidiPorts, Tr::qvLog, Tr::qvLogIn, Tr::qvLogOut,
                                      Tr::qvMidiIn, Tr::qvMasterState, Tr::qvMidiRoutes})
            queue.SetEventTypeEnabled(type, 1);
        Tr::TGUICallbacks& records = queue.getCallbacks();
        try {
            master->ParseCommandlineArgs();
            master->LoadSettings();
            // What the front end's log window switches on: a line for every incoming and
            // outgoing action the engine runs.
            if (Tr::TTransEngine* engine = master->getEngine()) {
                engine->GetGlobalParams()->logIncoming.store(1);
                engine->GetGlobalParams()->logOutgoing.store(1);
            }
            master->Start();
            if (master->HasProjectFilenameToLoad()) {
                master->SetProjectFilename(master->GetProjectFilenameToLoad(), 1);
                if (!master->LoadProject())
                    status = 1;
            }
        } catch (Tr::Exception& e) {
            std::printf("failed: %s\n", e.what());
            status = 1;
        }
        std::printf("%7lld ms  host       running%s\n", elapsedMs(), status ? " without its project" : "");
        printRecords(records);
        Player player;
        std::thread playing;
        if (!sequence.empty()) {
            if (!player.open("Vesk Zintra 1")) {
                std::printf("no virtual port \"Vesk Zintra 1\" to play into (-vmidi 1, in-process MIDI)\n");
                status = 1;
            } else {
                playing = std::thread([&] {
                    if (!player.play(sequence, g_stop))
                        std::printf("not a sequence: %s\n", sequence.c_str());
                });
            }
        }
        while (!g_stop.load()) {
            if (seconds > 0 && elapsedMs() >= seconds * 1000)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            printRecords(records);
        }
        g_stop.store(1);
        if (playing.joinable())
            playing.join();
        std::printf("%7lld ms  host       closing\n", elapsedMs());
        master->Close();
        printRecords(records);
        queue.Close();
    }
    Tr::TQXMaster::Free();
    return status;
}
