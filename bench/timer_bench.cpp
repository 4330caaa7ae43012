// The timer manager's tick, the hot path of the "TimerManager" thread: the cost of one tick over
// a number of running timers that all come due on it, and its heap allocations (there should be
// none). The tick runs on the calling thread on a clock the benchmark moves, without an engine,
// so only the manager's own work is measured.
#include <benchmark/benchmark.h>

#include <atomic>

#include "actions/qxa_timer.h"
#include "bench/alloc_counter.h"

namespace {

std::atomic<unsigned int> benchNow{1000};
unsigned int benchClock()
{
    return benchNow.load(std::memory_order_relaxed);
}

// Endless timers with an interval of 1 ms: each tick 1 ms later fires every one of them.
void TimerTick(benchmark::State& state)
{
    const int timers = static_cast<int>(state.range(0));
    Tr::TTTManager::setClockForTesting(&benchClock);
    {
        Tr::TTTManager manager;
        manager.setManualTicksForTesting(true);
        for (int i = 0; i < timers; ++i)
            manager.StartCustomTimer(Vesk::VString::format("timer %d", i), 0, 1, 0, nullptr);
        const long long before = qxbench::allocationCount();
        for (auto _ : state) {
            benchNow.fetch_add(1, std::memory_order_relaxed);
            manager.OnTimerCallback();
        }
        state.counters["allocs/tick"] = benchmark::Counter(
            static_cast<double>(qxbench::allocationCount() - before), benchmark::Counter::kAvgIterations);
        state.counters["timers"] = timers;
        manager.RemoveAll();
    }
    Tr::TTTManager::setClockForTesting(nullptr);
}
BENCHMARK(TimerTick)->Arg(1)->Arg(16)->Arg(256);

}  // namespace
