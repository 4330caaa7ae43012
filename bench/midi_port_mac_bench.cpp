// The platform output port's send: pacing, packet splitting and the hand-off to the MIDI
// service, here to a virtual destination whose read procedure counts the packets. Counters:
// heap allocations per message once the service's queue has grown (the target is 0 for
// messages that fit the stack buffer) and messages per second; and the splitter alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bench/alloc_counter.h"
#include "midi/MidiPortMac.h"
#include "platform/midi_service.h"

using namespace qxplatform;

namespace {

std::atomic<long long> g_delivered{0};

void countPackets(const MidiPacketList* list, void*, void*)
{
    g_delivered.fetch_add(list->numPackets, std::memory_order_relaxed);
}

void waitFor(long long count)
{
    while (g_delivered.load(std::memory_order_relaxed) < count)
        std::this_thread::yield();
}

void OutputSendToDestination(benchmark::State& state)
{
    const int batch = static_cast<int>(state.range(0));
    MidiClientRef client = 0;
    MidiEndpointRef destination = 0;
    midiClientCreate("bench", nullptr, nullptr, &client);
    midiDestinationCreate(client, "bench destination", &countPackets, nullptr, &destination);
    int index = -1;
    for (int i = 0; i < midiGetNumberOfDestinations(); ++i)
        if (midiGetDestination(i) == destination)
            index = i;
    Tr::MidiOutputMac output(new Tr::MidiDeviceDescriptor(Tr::MidiMacFactory::instance(), 0, index,
                                                          "bench", "", "", "", ""));
    if (!output.Open(nullptr)) {
        state.SkipWithError("cannot open the output");
        return;
    }
    const unsigned char bytes[] = {0x90, 60, 100};
    const Tr::MIDIMessage note(bytes, 3);
    auto sendBatch = [&] {
        const long long target = g_delivered.load() + batch;
        for (int i = 0; i < batch; ++i)
            output.send(note);
        waitFor(target);
    };
    for (int i = 0; i < 50; ++i)  // let the service's queue grow
        sendBatch();

    const long long allocationsBefore = qxbench::allocationCount();
    long long messages = 0;
    for (auto _ : state) {
        sendBatch();
        messages += batch;
    }
    const long long allocations = qxbench::allocationCount() - allocationsBefore;
    state.counters["allocs/msg"] = static_cast<double>(allocations) / static_cast<double>(messages);
    state.counters["msgs"] =
        benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
    output.Close();
    midiClientDispose(client);
}

// A SysEx with a real-time byte inside and a note behind it: four packets.
void SplitIntoPacketList(benchmark::State& state)
{
    const unsigned char bytes[] = {0xF0, 1, 2, 3, 0xF8, 4, 5, 0xF7, 0x90, 60, 100};
    alignas(8) unsigned char buffer[sizeof bytes + Tr::MidiOutputMac::ListOverhead];
    auto* list = reinterpret_cast<MidiPacketList*>(buffer);
    const long long allocationsBefore = qxbench::allocationCount();
    long long messages = 0;
    for (auto _ : state) {
        const unsigned char* data = bytes;
        int remaining = sizeof bytes;
        benchmark::DoNotOptimize(Tr::SplitMessageIntoMIDIPacketList(
            list, sizeof buffer, data, remaining, 1000, 320000));
        benchmark::ClobberMemory();
        ++messages;
    }
    state.counters["allocs/msg"] = static_cast<double>(qxbench::allocationCount() - allocationsBefore) /
                                   static_cast<double>(messages);
}

// A SysEx dump longer than a packet holds, split over lists of the given size, as a sender
// with a small buffer does: the time per byte stays flat as the lists shrink (each list reads
// only the bytes it takes, not the rest of the dump again).
void SplitLongSysExOverSmallLists(benchmark::State& state)
{
    std::vector<unsigned char> bytes(70000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>((i * 7 + 3) & 0x7F);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    const int listSize = static_cast<int>(state.range(0));
    std::vector<unsigned char> buffer(static_cast<size_t>(listSize) + 8);
    auto* list = reinterpret_cast<MidiPacketList*>(buffer.data());
    long long lists = 0;
    for (auto _ : state) {
        const unsigned char* data = bytes.data();
        int remaining = static_cast<int>(bytes.size());
        while (remaining > 0 && Tr::SplitMessageIntoMIDIPacketList(list, listSize, data, remaining, 1000, 320000))
            ++lists;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    state.counters["lists"] = static_cast<double>(lists) / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK(OutputSendToDestination)->ArgName("batch")->Arg(1)->Arg(256)->UseRealTime();
BENCHMARK(SplitIntoPacketList);
BENCHMARK(SplitLongSysExOverSmallLists)->ArgName("list")->Arg(64)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);
