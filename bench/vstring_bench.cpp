// Costs of the text type's sharing: copying, assigning, passing and returning a string, the
// whole-text substring and default construction must not allocate. Heap allocations are
// counted by this program's operator new and reported per iteration beside the times.
#include "base/vstring.h"
#include "bench/alloc_counter.h"

#include <benchmark/benchmark.h>


namespace {

using Vesk::VString;

const VString& sample()
{
    static const VString text("MIDI In 1 / Port 10 \xE2\x82\xAC");
    return text;
}

// Runs the loop and reports the heap allocations made per iteration.
template <typename Body>
void measure(benchmark::State& state, Body body)
{
    long long before = qxbench::allocationCount();
    for (auto _ : state)
        body();
    long long made = qxbench::allocationCount() - before;
    state.counters["allocs/iter"] =
        benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
}

__attribute__((noinline)) int takeByValue(VString s)
{
    return s.isEmpty() ? 0 : 1;
}

__attribute__((noinline)) VString returnByValue(const VString& s)
{
    VString result = s;
    return result;
}

void BM_Copy(benchmark::State& state)
{
    const VString& source = sample();
    measure(state, [&] {
        VString copy(source);
        benchmark::DoNotOptimize(copy.c_str());
    });
}
BENCHMARK(BM_Copy);

void BM_Assign(benchmark::State& state)
{
    const VString& source = sample();
    VString target;
    VString other("other");
    bool flip = false;
    measure(state, [&] {
        target = (flip = !flip) ? source : other;
        benchmark::DoNotOptimize(target.c_str());
    });
}
BENCHMARK(BM_Assign);

void BM_PassByValue(benchmark::State& state)
{
    const VString& source = sample();
    measure(state, [&] { benchmark::DoNotOptimize(takeByValue(source)); });
}
BENCHMARK(BM_PassByValue);

void BM_ReturnByValue(benchmark::State& state)
{
    const VString& source = sample();
    measure(state, [&] {
        VString r = returnByValue(source);
        benchmark::DoNotOptimize(r.c_str());
    });
}
BENCHMARK(BM_ReturnByValue);

void BM_WholeSubstr(benchmark::State& state)
{
    const VString& source = sample();
    measure(state, [&] {
        VString whole = source.substr(0, -1);
        benchmark::DoNotOptimize(whole.c_str());
    });
}
BENCHMARK(BM_WholeSubstr);

void BM_DefaultConstruct(benchmark::State& state)
{
    measure(state, [] {
        VString s;
        benchmark::DoNotOptimize(s.c_str());
    });
}
BENCHMARK(BM_DefaultConstruct);

void BM_ClearShared(benchmark::State& state)
{
    const VString& source = sample();
    measure(state, [&] {
        VString copy(source);
        copy.clear();
        benchmark::DoNotOptimize(copy.c_str());
    });
}
BENCHMARK(BM_ClearShared);

// For contrast: the cost of a change that must copy (one block per copy-on-write).
void BM_CopyThenAppend(benchmark::State& state)
{
    const VString& source = sample();
    measure(state, [&] {
        VString copy(source);
        copy.append('x');
        benchmark::DoNotOptimize(copy.c_str());
    });
}
BENCHMARK(BM_CopyThenAppend);

// Repeated conversions of a private string reuse its buffer.
void BM_ToUTF16Private(benchmark::State& state)
{
    VString own(sample().c_str());
    measure(state, [&] { benchmark::DoNotOptimize(own.toUTF16()); });
}
BENCHMARK(BM_ToUTF16Private);

} // namespace
