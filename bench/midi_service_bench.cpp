// The MIDI service's hand-off from a sending thread to the receive thread: a message
// published on a virtual source reaches an input port's read procedure, and a message sent to
// a virtual destination reaches its read procedure. Counters: heap allocations per message
// once the queue's buffers have grown (the target is 0) and messages per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "bench/alloc_counter.h"
#include "platform/midi_service.h"

using namespace qxplatform;

namespace {

std::atomic<long long> g_delivered{0};

void countPackets(const MidiPacketList* list, void*, void*) {
    g_delivered.fetch_add(list->numPackets, std::memory_order_relaxed);
}

// One three-byte message in a list on the stack, as the senders build it.
struct NoteOn {
    unsigned char buffer[272];
    MidiPacketList* list() { return reinterpret_cast<MidiPacketList*>(buffer); }
    NoteOn() {
        const std::uint8_t bytes[] = {0x90, 60, 100};
        midiPacketListAdd(list(), sizeof buffer, midiPacketListInit(list()), 0, 3, bytes);
    }
};

void waitFor(long long count) {
    while (g_delivered.load(std::memory_order_relaxed) < count)
        std::this_thread::yield();
}

// batch 1: the time of one hand-off and delivery; larger batches: throughput.
void run(benchmark::State& state, bool throughDestination) {
    const int batch = static_cast<int>(state.range(0));
    MidiClientRef client = 0;
    MidiPortRef input = 0, output = 0;
    MidiEndpointRef source = 0, destination = 0;
    midiClientCreate("bench", nullptr, nullptr, &client);
    midiSourceCreate(client, "bench source", &source);
    midiDestinationCreate(client, "bench destination", &countPackets, nullptr, &destination);
    midiInputPortCreate(client, "in", &countPackets, nullptr, &input);
    midiOutputPortCreate(client, "out", &output);
    midiPortConnectSource(input, source, nullptr);
    NoteOn note;
    auto sendBatch = [&] {
        const long long target = g_delivered.load() + batch;
        for (int i = 0; i < batch; ++i) {
            if (throughDestination)
                midiSend(output, destination, note.list());
            else
                midiReceived(source, note.list());
        }
        waitFor(target);
    };
    for (int i = 0; i < 50; ++i)  // let the queue's buffers grow
        sendBatch();

    const long long allocationsBefore = qxbench::allocationCount();
    long long messages = 0;
    for (auto _ : state) {
        sendBatch();
        messages += batch;
    }
    const long long allocations = qxbench::allocationCount() - allocationsBefore;
    state.counters["allocs/msg"] = static_cast<double>(allocations) / static_cast<double>(messages);
    state.counters["msgs"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
    midiClientDispose(client);
}

void MidiReceivedToInputPort(benchmark::State& state) { run(state, false); }
void MidiSendToVirtualDestination(benchmark::State& state) { run(state, true); }

BENCHMARK(MidiReceivedToInputPort)->ArgName("batch")->Arg(1)->Arg(256)->UseRealTime();
BENCHMARK(MidiSendToVirtualDestination)->ArgName("batch")->Arg(1)->Arg(256)->UseRealTime();

// Building the list itself, as every send does.
void MidiPacketListOfOneMessage(benchmark::State& state) {
    unsigned char buffer[272];
    auto* list = reinterpret_cast<MidiPacketList*>(buffer);
    const std::uint8_t bytes[] = {0x90, 60, 100};
    for (auto _ : state) {
        MidiPacket* packet = midiPacketListInit(list);
        benchmark::DoNotOptimize(midiPacketListAdd(list, sizeof buffer, packet, 1, 3, bytes));
    }
}
BENCHMARK(MidiPacketListOfOneMessage);

}  // namespace
