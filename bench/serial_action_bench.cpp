// The serial-port action per chunk and per send: matching a three-byte chunk from its port (what
// a reader thread does for each read), a chunk holding the pattern twice (with the re-trigger),
// and building the bytes of an outgoing pattern with a variable. Counter: heap allocations per
// operation on the calling thread, which must stay 0 once the input ring has its size (logging
// is off; the timer thread refreshes the data listener meanwhile).
#include "actions/qxa_serial.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "bench/alloc_counter.h"
#include "model/TrParams.h"
#include "platform/serial_ports.h"

namespace {

using Tr::SerialPortAction;

// A pseudo-terminal listed as the only serial port, and an alias bound to it.
struct SerialSetup {
    SerialSetup()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        path = ptsname(master);
        qxplatform::serialPortIncludeSystemForTesting(false);
        qxplatform::serialPortAddForTesting(path);
        manager = Tr::DeviceTypes::instance()->getDeviceManager(Tr::SerialPortTypeCode);
        manager->refresh(1);
        port = manager->getDevice(Vesk::VString(path.c_str()), 1, 0, 0);
        alias = manager->createAlias(Vesk::VString("Serial action bench"), port);
    }
    int master = -1;
    std::string path;
    Tr::DeviceManager* manager = nullptr;
    Tr::Device* port = nullptr;
    Tr::Device* alias = nullptr;
};

SerialSetup& setup()
{
    static SerialSetup* s = new SerialSetup();
    return *s;
}

void reportAllocations(benchmark::State& state, long long before)
{
    state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(qxbench::threadAllocationCount() - before),
                                                     benchmark::Counter::kAvgIterations);
}

// One chunk as the engine hands it over, re-triggered while the action asks.
int feed(SerialPortAction& action, Tr::TIncomingActionParams& params, const unsigned char* bytes, int length)
{
    params.data = bytes;
    params.length = length;
    params.repeated = 0;
    params.retrigger = 0;
    int fired = action.matches(params);
    while (params.retrigger) {
        params.retrigger = 0;
        params.repeated = 1;
        fired += action.matches(params);
    }
    return fired;
}

void matchChunks(benchmark::State& state, const unsigned char* bytes, int length)
{
    SerialPortAction action(1);
    action.setDataString(SerialPortAction::Hexdump, Vesk::VString("90 3C %pp%"), nullptr);
    action.setSerialPortAlias(setup().alias);
    Tr::TGlobalTranslateParams globals;
    Tr::TIncomingActionParams params;
    Tr::ClearIncomingActionParams(params);
    params.key.invalidate();
    params.type = Tr::ttSerialPort;
    params.globalParams = &globals;
    params.source = setup().port;
    feed(action, params, bytes, length);  // the ring takes its size
    const long long before = qxbench::threadAllocationCount();
    for (auto _ : state)
        benchmark::DoNotOptimize(feed(action, params, bytes, length));
    reportAllocations(state, before);
}

void SerialActionMatchChunk(benchmark::State& state)
{
    static const unsigned char bytes[] = {0x90, 0x3C, 0x7F};
    matchChunks(state, bytes, 3);
}
BENCHMARK(SerialActionMatchChunk);

void SerialActionMatchTwiceInOneChunk(benchmark::State& state)
{
    static const unsigned char bytes[] = {0x01, 0x90, 0x3C, 0x7F, 0x90, 0x3C, 0x01};
    matchChunks(state, bytes, 7);
}
BENCHMARK(SerialActionMatchTwiceInOneChunk);

// Without a port the write fails at once: what remains is building the bytes.
void SerialActionBuildOutgoingBytes(benchmark::State& state)
{
    SerialPortAction action(0);
    action.setDataString(SerialPortAction::Numbers, Vesk::VString("0xB0 7 pp"), nullptr);
    Tr::TGlobalTranslateParams globals;
    Tr::TLocalVariables locals{};
    Tr::_TOutgoingActionParams run{&globals, 0, nullptr, 0, nullptr, &locals};
    const long long before = qxbench::threadAllocationCount();
    for (auto _ : state) {
        ++locals[1];
        benchmark::DoNotOptimize(action.execute(run));
    }
    reportAllocations(state, before);
}
BENCHMARK(SerialActionBuildOutgoingBytes);

}  // namespace
