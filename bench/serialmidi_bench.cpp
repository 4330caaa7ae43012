// Serial MIDI on the message path: one read of the port's reader thread through a serial MIDI
// input (parsed and handed to the data listener), and one three-byte message sent through a
// serial MIDI output to an open pseudo-terminal. Counter: heap allocations per operation,
// which should be 0.
#include "midi/serialmidi.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "bench/alloc_counter.h"
#include "platform/serial_ports.h"

namespace {

using Tr::MIDIMessage;
using Tr::MidiInputBase;
using Tr::SerialMIDIFactory;
using Tr::SerialMIDIPortDescriptor;
using Tr::SerialPort;

class Counting : public MidiInputBase::DataListener {
public:
    void onMidiDeviceMessage(MidiInputBase*, const MIDIMessage& message) override
    {
        bytes += message.length;
        benchmark::DoNotOptimize(message.data[0]);
    }
    long long bytes = 0;
};

// A pseudo-terminal listed as the only serial port, with the port object for it.
struct Setup {
    Setup()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        path = ptsname(master);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        qxplatform::serialPortIncludeSystemForTesting(false);
        qxplatform::serialPortAddForTesting(path);
        manager = new Tr::SerialPortManager();
        manager->refresh(1);
        port = SerialPort::cast(manager->getDevice(Vesk::VString(path.c_str()), 1, 0, 0));
    }
    ~Setup()
    {
        delete manager;
        ::close(master);
        qxplatform::serialPortResetForTesting();
    }
    // A new closed serial MIDI device of the direction for the port; the caller owns it.
    Tr::MidiDeviceBase* make(int direction)
    {
        SerialMIDIPortDescriptor descriptor(direction, port, Vesk::VString());
        return SerialMIDIFactory::instance()->CreateDevice(&descriptor);
    }
    int master = -1;
    std::string path;
    Tr::SerialPortManager* manager = nullptr;
    SerialPort* port = nullptr;
};

void SerialMIDIReceiveRead(benchmark::State& state)
{
    Setup setup;
    std::unique_ptr<Tr::MidiDeviceBase> device(setup.make(1));
    auto* input = static_cast<Tr::SerialMIDIInput*>(device.get());
    Counting counting;
    input->setDataListener(&counting);
    // One note-on per read, then running status: what a keyboard sends.
    const unsigned char first[3] = {0x90, 0x3C, 0x40};
    const unsigned char next[2] = {0x3E, 0x40};
    input->onSerialData(*setup.port, first, 3);
    const long long before = qxbench::allocationCount();
    for (auto _ : state)
        input->onSerialData(*setup.port, next, 2);
    state.counters["allocs/op"] =
        static_cast<double>(qxbench::allocationCount() - before) / static_cast<double>(state.iterations());
    input->setDataListener(nullptr);
}
BENCHMARK(SerialMIDIReceiveRead);

void SerialMIDISendMessage(benchmark::State& state)
{
    Setup setup;
    std::unique_ptr<Tr::MidiDeviceBase> device(setup.make(0));
    auto* output = static_cast<Tr::SerialMIDIOutput*>(device.get());
    if (!output->Open(nullptr)) {
        state.SkipWithError("the pseudo-terminal did not open");
        return;
    }
    std::atomic<bool> done{false};
    // Drains the master so that writes never wait for room.
    std::thread drainer([&] {
        char buffer[4096];
        while (!done.load()) {
            if (::read(setup.master, buffer, sizeof buffer) <= 0)
                std::this_thread::yield();
        }
    });
    const unsigned char note[3] = {0x90, 0x3C, 0x40};
    const MIDIMessage message(note, 3);
    const long long before = qxbench::allocationCount();
    for (auto _ : state)
        benchmark::DoNotOptimize(output->send(message));
    state.counters["allocs/op"] =
        static_cast<double>(qxbench::allocationCount() - before) / static_cast<double>(state.iterations());
    done.store(true);
    drainer.join();
}
BENCHMARK(SerialMIDISendMessage);

}  // namespace
