// What a MIDI thread pays to walk a snapshot list (the listener and alias lists): taking the
// snapshot, walking 16 entries and leaving, alone and while another thread keeps publishing new
// lists. Heap allocations of the lone walk are reported per iteration and must stay 0.
#include "system/vsnapshot.h"
#include "bench/alloc_counter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

using List = Vesk::VSnapshotList<int*>;

int g_items[16];

void fill(List& list)
{
    for (int& item : g_items)
        list.add(&item);
}

long walk(const List& list)
{
    List::Reader reader(list);
    long sum = 0;
    for (int i = 0; i < reader->getCount(); ++i)
        sum += reinterpret_cast<long>((*reader)[i]) & 0xff;
    return sum;
}

void SnapshotWalk(benchmark::State& state)
{
    List list;
    fill(list);
    const long long before = qxbench::allocationCount();
    for (auto _ : state)
        benchmark::DoNotOptimize(walk(list));
    state.counters["allocs/iter"] = benchmark::Counter(
        static_cast<double>(qxbench::allocationCount() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(SnapshotWalk);

// The same walk while another thread publishes a new list all the time (each publication
// copies the list, so allocations are not counted here: they are the editor's).
void SnapshotWalkWhileEdited(benchmark::State& state)
{
    List list;
    fill(list);
    std::atomic<bool> stop{false};
    std::atomic<long> publications{0};
    std::thread editor([&] {
        int extra = 0;
        while (!stop.load()) {
            list.add(&extra);
            list.remove(&extra);
            publications.fetch_add(2);
        }
    });
    for (auto _ : state)
        benchmark::DoNotOptimize(walk(list));
    stop.store(true);
    editor.join();
    state.counters["publications"] = static_cast<double>(publications.load());
}
BENCHMARK(SnapshotWalkWhileEdited)->UseRealTime();

}  // namespace
