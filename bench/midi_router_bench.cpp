// One 3-byte message forwarded along a router route through the MIDI manager: an internal input
// with a route to an internal output, no other listener. Time per message and heap allocations
// per message (must stay 0), alone, with 8 threads sending, and while another thread keeps
// switching a second route of the same input on and off.
#include "bench/alloc_counter.h"
#include "midi/MidiInternalPort.h"
#include "midi/MidiManager.h"
#include "midi/MidiRouter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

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
    Sink other;
    Tr::MidiInternalInPortDescriptor in{"Route bench input"};
    Tr::MidiInternalOutPortDescriptor out{&sink, "Route bench output"};
    Tr::MidiInternalOutPortDescriptor second{&other, "Route bench second"};
    Tr::MidiManager* manager = nullptr;
    int secondRoute = -1;

    Bench()
    {
        manager = Tr::MidiManager::instance();  // listens to the router from here on
        manager->AddFactory(Tr::MidiInternalPortFactory::instance(), 0);
        manager->SetSuspended(0, 1);
        Tr::MidiInternalPortFactory::instance()->registerInPort(in, 1);
        Tr::MidiInternalPortFactory::instance()->registerOutPort(out, 1);
        Tr::MidiInternalPortFactory::instance()->registerOutPort(second, 1);
        const int inIndex = manager->GetInDevIndexByName("Route bench input", 0);
        const int outIndex = manager->GetOutDevIndexByName("Route bench output", 0);
        const int secondIndex = manager->GetOutDevIndexByName("Route bench second", 0);
        // The route asks for both ports; the manager opens them.
        Tr::MIDIRouter* router = Tr::MIDIRouter::instance();
        router->addRoute(manager->GetDeviceAlias(inIndex, 1), manager->GetDeviceAlias(outIndex, 0));
        secondRoute = router->addRoute(manager->GetDeviceAlias(inIndex, 1),
                                       manager->GetDeviceAlias(secondIndex, 0));
        router->setRouteDisabled(secondRoute, 1);
    }
};

Bench& bench()
{
    static Bench* b = new Bench();
    return *b;
}

void run(benchmark::State& state, Bench& b)
{
    const unsigned char note[3] = {0x90, 0x3C, 0x7F};
    const Tr::MIDIMessage message(note, 3);
    b.in.sendMessage(message);  // warm the parser's buffers
    const long before = b.sink.count.load();
    const long long allocations = qxbench::allocationCount();
    for (auto _ : state)
        b.in.sendMessage(message);
    state.counters["allocs/msg"] =
        benchmark::Counter(static_cast<double>(qxbench::allocationCount() - allocations),
                           benchmark::Counter::kAvgIterations);
    if (b.sink.count.load() == before)
        state.SkipWithError("the routed output received nothing");
}

void MessageAlongRoute(benchmark::State& state)
{
    run(state, bench());
}
BENCHMARK(MessageAlongRoute);
BENCHMARK(MessageAlongRoute)->Threads(8);

// Route edits publish new thru lists while messages flow; the allocations counted here include
// the editor's, so this one reports time only.
void MessageAlongRouteWhileEditing(benchmark::State& state)
{
    Bench& b = bench();
    std::atomic<bool> stop{false};
    std::thread editor([&] {
        Tr::MIDIRouter* router = Tr::MIDIRouter::instance();
        for (int i = 0; !stop.load(); ++i)
            router->setRouteDisabled(b.secondRoute, i % 2);
    });
    const unsigned char note[3] = {0x90, 0x3C, 0x7F};
    const Tr::MIDIMessage message(note, 3);
    for (auto _ : state)
        b.in.sendMessage(message);
    stop.store(true);
    editor.join();
    Tr::MIDIRouter::instance()->setRouteDisabled(b.secondRoute, 1);
}
BENCHMARK(MessageAlongRouteWhileEditing);

} // namespace
