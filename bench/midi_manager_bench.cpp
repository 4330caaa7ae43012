// One 3-byte message from an internal input through the MIDI manager: three global input
// listeners, then one thru route to an internal output whose listener receives it. Time per
// message and heap allocations per message (must stay 0), alone and with 8 threads sending.
#include "bench/alloc_counter.h"
#include "midi/MidiInternalPort.h"
#include "midi/MidiManager.h"

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

class CountingListener : public Tr::MIDIMessageListener {
public:
    explicit CountingListener(int priority) : m_priority(priority) {}
    void onMIDIMessage(Tr::MIDIAlias*, Tr::MIDIMessage& m, int&) override
    {
        count.fetch_add(m.length, std::memory_order_relaxed);
    }
    int getMIDIMessageListenerPriority() const override { return m_priority; }
    std::atomic<long> count{0};

private:
    int m_priority;
};

class Sink : public Tr::MidiInternalPortListener {
public:
    void onInternalPortMessage(Tr::MidiInternalOutPortDescriptor&, const Tr::MIDIMessage&) override
    {
        count.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<long> count{0};
};

struct Bench {
    Sink sink;
    Tr::MidiInternalInPortDescriptor in{"Bench input"};
    Tr::MidiInternalOutPortDescriptor out{&sink, "Bench output"};
    CountingListener first{1}, second{50}, third{50};
    Tr::MidiManager* manager = nullptr;

    Bench()
    {
        manager = Tr::MidiManager::instance();
        manager->AddFactory(Tr::MidiInternalPortFactory::instance(), 0);
        manager->SetSuspended(0, 1);
        Tr::MidiInternalPortFactory::instance()->registerInPort(in, 1);
        Tr::MidiInternalPortFactory::instance()->registerOutPort(out, 1);
        const int inIndex = manager->GetInDevIndexByName("Bench input", 0);
        const int outIndex = manager->GetOutDevIndexByName("Bench output", 0);
        manager->OpenInDevice(inIndex, nullptr);
        manager->OpenOutDevice(outIndex, nullptr);
        Tr::MIDIAliasList thru;
        thru.add(manager->GetDeviceAlias(outIndex, 0));
        manager->GetDevDescriptor(inIndex, 1)->setThruList(thru);
        manager->addGlobalInputListener(&first);
        manager->addGlobalInputListener(&second);
        manager->addGlobalInputListener(&third);
    }
};

Bench& bench()
{
    static Bench* b = new Bench();
    return *b;
}

void MessageThroughManager(benchmark::State& state)
{
    Bench& b = bench();
    const unsigned char note[3] = {0x90, 0x3C, 0x7F};
    const Tr::MIDIMessage message(note, 3);
    b.in.sendMessage(message);  // warm the parser's buffers
    const long long before = qxbench::allocationCount();
    for (auto _ : state)
        b.in.sendMessage(message);
    state.counters["allocs/msg"] = benchmark::Counter(
        static_cast<double>(qxbench::allocationCount() - before), benchmark::Counter::kAvgIterations);
    if (b.sink.count.load() == 0)
        state.SkipWithError("the output received nothing");
}
BENCHMARK(MessageThroughManager);
BENCHMARK(MessageThroughManager)->Threads(8);

} // namespace
