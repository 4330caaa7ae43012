// Serial ports on the message path: handing one read to the data listeners (what the reader
// thread does per read) and writing one three-byte MIDI message to an open port (what serial
// MIDI does per message), on a pseudo-terminal. Counter: heap allocations per operation, which
// should be 0.
#include "midi/serialport.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "bench/alloc_counter.h"
#include "platform/serial_ports.h"

namespace {

using Tr::Device;
using Tr::SerialPort;

class Counting : public SerialPort::Listener {
public:
    void onSerialData(SerialPort&, const unsigned char* data, int length) override {
        bytes += length;
        benchmark::DoNotOptimize(data[0]);
    }
    long long bytes = 0;
};

// A pseudo-terminal listed as the only serial port, with the port object for it.
struct Setup {
    Setup() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        path = ptsname(master);
        qxplatform::serialPortIncludeSystemForTesting(false);
        qxplatform::serialPortAddForTesting(path);
        manager = new Tr::SerialPortManager();
        manager->refresh(1);
        port = SerialPort::cast(manager->getDevice(Vesk::VString(path.c_str()), 1, 0, 0));
    }
    ~Setup() {
        delete manager;
        ::close(master);
        qxplatform::serialPortResetForTesting();
    }
    int master = -1;
    std::string path;
    Tr::SerialPortManager* manager = nullptr;
    SerialPort* port = nullptr;
};

class Requester : public Device::Requester {};

void SerialPortDeliverRead(benchmark::State& state) {
    Setup setup;
    Counting listeners[4];
    for (Counting& l : listeners)
        setup.port->addListener(&l);
    const unsigned char read[3] = {0x90, 0x3C, 0x40};
    const long long before = qxbench::allocationCount();
    for (auto _ : state)
        setup.port->onData(read, 3);
    state.counters["allocs/op"] =
        static_cast<double>(qxbench::allocationCount() - before) / static_cast<double>(state.iterations());
    for (Counting& l : listeners)
        setup.port->removeListener(&l);
}
BENCHMARK(SerialPortDeliverRead);

void SerialPortWriteMessage(benchmark::State& state) {
    Setup setup;
    Requester requester;
    setup.port->open(&requester, Device::ModeOutput);
    std::atomic<bool> done{false};
    // Drains the master so that writes never wait for room.
    std::thread drain([&] {
        char buffer[4096];
        fcntl(setup.master, F_SETFL, fcntl(setup.master, F_GETFL) | O_NONBLOCK);
        while (!done.load()) {
            if (::read(setup.master, buffer, sizeof buffer) <= 0)
                usleep(100);
        }
    });
    const unsigned char message[3] = {0x90, 0x3C, 0x40};
    const long long before = qxbench::allocationCount();
    for (auto _ : state)
        benchmark::DoNotOptimize(setup.port->write(message, 3));
    state.counters["allocs/op"] =
        static_cast<double>(qxbench::allocationCount() - before) / static_cast<double>(state.iterations());
    done = true;
    drain.join();
    setup.port->close(&requester, Device::ModeBoth);
}
BENCHMARK(SerialPortWriteMessage);

}  // namespace
