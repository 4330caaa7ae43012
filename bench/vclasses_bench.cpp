// Hot paths of the time and lock unit: the clock read for every time stamp, the read lock
// taken for every incoming event, and a lock entry by its owner.
#include <benchmark/benchmark.h>

#include "system/vclasses.h"

using namespace Vesk;

static void BM_GetMilliTime(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(getMilliTime());
}
BENCHMARK(BM_GetMilliTime);

static void BM_RWLockReadUncontended(benchmark::State& state) {
    VRWLock lock;
    for (auto _ : state) {
        lock.enterReader();
        lock.leaveReader();
    }
}
BENCHMARK(BM_RWLockReadUncontended);

static void BM_RWLockReadShared(benchmark::State& state) {
    static VRWLock lock;
    for (auto _ : state) {
        lock.enterReader();
        lock.leaveReader();
    }
}
BENCHMARK(BM_RWLockReadShared)->Threads(1)->Threads(4);

static void BM_LockReenterByOwner(benchmark::State& state) {
    VLock lock;
    lock.Enter();
    for (auto _ : state) {
        lock.Enter();
        lock.Leave();
    }
    lock.Leave();
}
BENCHMARK(BM_LockReenterByOwner);
