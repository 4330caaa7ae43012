// qx_jack_send: a tiny JACK client that plays a short sequence of MIDI messages into one JACK
// port and ends. jackd2's own sequencer (jack_midiseq) plays notes only, in an endless loop;
// the example project also answers program changes and controllers.
//
//   qx_jack_send "Vesk Zintra:Vesk Zintra 1 in" 90 3C 64 / wait 500 / 80 3C 40 ...
//
// Arguments after the port: hexadecimal bytes of one message, "/" ends a message, "wait N"
// pauses N milliseconds. The server is libjack's default one (JACK_DEFAULT_SERVER).
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Sender {
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    jack_ringbuffer_t* ring = nullptr;  // one length byte, then the message, per message
};

// Real-time cycle: every message that waits goes out at the start of this cycle.
int process(jack_nframes_t frames, void* arg)
{
    auto* self = static_cast<Sender*>(arg);
    void* buffer = jack_port_get_buffer(self->out, frames);
    jack_midi_clear_buffer(buffer);
    unsigned char length = 0;
    while (jack_ringbuffer_peek(self->ring, reinterpret_cast<char*>(&length), 1) == 1 &&
           jack_ringbuffer_read_space(self->ring) >= 1u + length) {
        unsigned char bytes[256];
        jack_ringbuffer_read_advance(self->ring, 1);
        jack_ringbuffer_read(self->ring, reinterpret_cast<char*>(bytes), length);
        jack_midi_event_write(buffer, 0, bytes, length);
    }
    return 0;
}

void send(Sender& sender, const std::vector<unsigned char>& message)
{
    if (message.empty())
        return;
    const unsigned char length = static_cast<unsigned char>(message.size());
    while (jack_ringbuffer_write_space(sender.ring) < 1u + length)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    jack_ringbuffer_write(sender.ring, reinterpret_cast<const char*>(&length), 1);
    jack_ringbuffer_write(sender.ring, reinterpret_cast<const char*>(message.data()), length);
    std::printf("sent       ");
    for (unsigned char b : message)
        std::printf(" %02X", b);
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: qx_jack_send PORT BYTE... [/ BYTE...] [wait MS] ...\n");
        return 2;
    }
    Sender sender;
    sender.client = jack_client_open("qx_jack_send", JackNoStartServer, nullptr);
    if (!sender.client) {
        std::fprintf(stderr, "qx_jack_send: no JACK server\n");
        return 1;
    }
    sender.out = jack_port_register(sender.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    sender.ring = jack_ringbuffer_create(4096);
    jack_set_process_callback(sender.client, process, &sender);
    if (!sender.out || !sender.ring || jack_activate(sender.client) != 0 ||
        jack_connect(sender.client, jack_port_name(sender.out), argv[1]) != 0) {
        std::fprintf(stderr, "qx_jack_send: cannot connect to %s\n", argv[1]);
        jack_client_close(sender.client);
        return 1;
    }
    std::vector<unsigned char> message;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "/") == 0) {
            send(sender, message);
            message.clear();
        } else if (std::strcmp(argv[i], "wait") == 0 && i + 1 < argc) {
            send(sender, message);
            message.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[++i])));
        } else {
            char* end = nullptr;
            const long byte = std::strtol(argv[i], &end, 16);
            if (*end || byte < 0 || byte > 255 || message.size() >= 255) {
                std::fprintf(stderr, "qx_jack_send: not a byte: %s\n", argv[i]);
                jack_client_close(sender.client);
                return 2;
            }
            message.push_back(static_cast<unsigned char>(byte));
        }
    }
    send(sender, message);
    // Until the last message has left: the ring is empty, and one more cycle has run.
    while (jack_ringbuffer_read_space(sender.ring) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double period = 1000.0 * jack_get_buffer_size(sender.client) / jack_get_sample_rate(sender.client);
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(2 * period) + 10));
    jack_deactivate(sender.client);
    jack_client_close(sender.client);
    jack_ringbuffer_free(sender.ring);
    return 0;
}
