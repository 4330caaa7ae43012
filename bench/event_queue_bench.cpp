// The front end's event records under load: writer threads post records into the 256 KiB ring
// while one reader takes them out, as the front end's polling does. Two record kinds: a MIDI
// message through the event queue's MIDI listener (the record of every incoming message while
// the front end shows MIDI traffic) and a 40-byte log line. Counters: records delivered and
// records dropped (ring full) per second of wall-clock time, and heap allocations per record
// written, counted on the writer threads (must stay 0) and on the reader.
#include "bench/alloc_counter.h"
#include "engine/qx_event_queue.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int RecordsPerWriter = 50000;

struct Setup {
    std::unique_ptr<Tr::TQVEventQueue> queue;
    std::unique_ptr<Tr::MIDIAlias> alias;
    Setup()
    {
        queue = std::make_unique<Tr::TQVEventQueue>();  // makes the master on first use
        alias = std::make_unique<Tr::MIDIAlias>(Vesk::VString("Bench In"), Vesk::VString(), Tr::aliasTypeMidiIn);
    }
};

Setup& setup()
{
    static Setup* s = new Setup();
    return *s;
}

enum Kind { MidiRecord = 0, LogLine = 1 };

// Hot path measured: one record per call.
void writeOne(Setup& s, Kind kind, int i)
{
    static const char line[] = "IN 1.2 MIDI Note On ch 1 note 60 vel 127";  // 40 bytes
    if (kind == MidiRecord) {
        unsigned char note[3] = {0x90, static_cast<unsigned char>(i & 0x7f), 0x7f};
        Tr::MIDIMessage message(note, 3);
        int cont = 1;
        s.queue->onMIDIMessage(s.alias.get(), message, cont);
    } else {
        s.queue->getCallbacks().enqueue(Tr::qvLog, 0, 0, 0, i, 0, line, 40);
    }
}

void EventRecordsFromWriters(benchmark::State& state)
{
    const int writerCount = static_cast<int>(state.range(0));
    const Kind kind = static_cast<Kind>(state.range(1));
    Setup& s = setup();
    Tr::TGUICallbacks& callbacks = s.queue->getCallbacks();
    writeOne(s, kind, 0);  // first use of everything outside the count
    while (callbacks.readMessage())
        callbacks.readDone();

    long long delivered = 0;
    long long written = 0;
    std::atomic<long long> dropped{0};
    std::atomic<long long> writerAllocations{0};
    long long readerAllocations = 0;
    for (auto _ : state) {
        std::atomic<int> running{writerCount};
        std::vector<std::thread> writers;
        for (int w = 0; w < writerCount; ++w) {
            writers.emplace_back([&] {
                const long long before = qxbench::threadAllocationCount();
                for (int i = 0; i < RecordsPerWriter; ++i)
                    writeOne(s, kind, i);
                writerAllocations += qxbench::threadAllocationCount() - before;
                --running;
            });
        }
        const long long readerBefore = qxbench::threadAllocationCount();
        long long taken = 0;
        for (;;) {
            const bool writersDone = running.load() == 0;
            if (Tr::TCallbackMessage* m = callbacks.readMessage()) {
                benchmark::DoNotOptimize(m->getText()[0]);
                callbacks.readDone();
                ++taken;
            } else if (writersDone) {
                break;
            }
        }
        readerAllocations += qxbench::threadAllocationCount() - readerBefore;
        for (auto& writer : writers)
            writer.join();
        delivered += taken;
        written += static_cast<long long>(writerCount) * RecordsPerWriter;
        dropped += static_cast<long long>(writerCount) * RecordsPerWriter - taken;
    }
    using benchmark::Counter;
    state.counters["records"] = Counter(static_cast<double>(delivered), Counter::kIsRate);
    state.counters["dropped"] = Counter(static_cast<double>(dropped.load()), Counter::kIsRate);
    state.counters["allocs/record"] =
        Counter(written ? static_cast<double>(writerAllocations.load()) / static_cast<double>(written) : 0);
    state.counters["reader allocs"] = Counter(static_cast<double>(readerAllocations));
    if (delivered == 0)
        state.SkipWithError("the reader received nothing");
}
BENCHMARK(EventRecordsFromWriters)
    ->ArgNames({"writers", "kind"})
    ->Args({1, MidiRecord})
    ->Args({8, MidiRecord})
    ->Args({1, LogLine})
    ->Args({8, LogLine})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
