// Text operations over a 1 MB text: comparison ignoring case, search, wildcard matching,
// formatting and replacing. Each reports its heap allocations per call ("allocs"): they must
// stay a small constant, never grow with the text.

#include "base/vstring.h"
#include "bench/alloc_counter.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using Vesk::VString;

constexpr int kTextSize = 1000 * 1000;

// Words of lower-case letters and spaces, the same on every run.
std::string makeText(int size) {
    std::string text;
    text.reserve(size_t(size));
    unsigned state = 12345;
    while (int(text.size()) < size) {
        state = state * 1103515245u + 12345u;
        text += (state >> 16) % 7 == 0 ? ' ' : char('a' + (state >> 16) % 26);
    }
    return text;
}

// Runs op once per iteration and reports its allocations per call.
template <typename Op>
void measure(benchmark::State& state, Op op) {
    const long long before = qxbench::allocationCount();
    for (auto _ : state) benchmark::DoNotOptimize(op());
    state.counters["allocs"] =
        benchmark::Counter(double(qxbench::allocationCount() - before), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(int64_t(state.iterations()) * kTextSize);
}

void BM_CompareIgnoreCase(benchmark::State& state) {
    const std::string text = makeText(kTextSize);
    const VString lower(text.c_str());
    const VString upper = lower.toUpper();
    measure(state, [&] { return lower.compareWith(upper, 1); });
}
BENCHMARK(BM_CompareIgnoreCase);

void BM_IndexOf(benchmark::State& state) {
    const int ignoreCase = int(state.range(0));
    const VString text((makeText(kTextSize - 6) + "NEEDLE").c_str());
    const VString pattern(ignoreCase ? "needle" : "NEEDLE");
    measure(state, [&] { return text.indexOf(pattern, ignoreCase); });
}
BENCHMARK(BM_IndexOf)->Arg(0)->Arg(1);

void BM_Matches(benchmark::State& state) {
    const VString text((makeText(kTextSize - 10) + "needle.txt").c_str());
    const VString pattern("*needle*.txt");
    measure(state, [&] { return text.matches(pattern); });
}
BENCHMARK(BM_Matches);

void BM_Format(benchmark::State& state) {
    const std::string text = makeText(kTextSize - 16);
    measure(state, [&] { return VString::format("%s|%d|%.2f", text.c_str(), 42, 0.5); });
}
BENCHMARK(BM_Format);

void BM_ReplaceAll(benchmark::State& state) {
    const VString text(makeText(kTextSize).c_str());
    const VString find(" ");
    const VString replacement("_+_");
    measure(state, [&] { return text.replaceAll(find, replacement, 0); });
}
BENCHMARK(BM_ReplaceAll);

}  // namespace
