// Splitting a 1 MB text into a VStringList, whole and through the chunked stream loader. The
// counters show the heap allocations per line: splitting must allocate once per line at most,
// never per character.

#include "base/vstream.h"
#include "base/vstringlist.h"
#include "bench/alloc_counter.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr int kTextBytes = 1 << 20;

// About 1 MB of lines of the given length, with LF, CR LF and CR line ends in turn.
std::string makeText(int lineLength)
{
    static const char* const lineEnds[] = {"\n", "\r\n", "\r"};
    std::string text;
    text.reserve(kTextBytes + 64);
    for (int line = 0; static_cast<int>(text.size()) < kTextBytes; ++line) {
        for (int i = 0; i < lineLength; ++i)
            text += static_cast<char>('a' + (line + i) % 26);
        text += lineEnds[line % 3];
    }
    return text;
}

void reportAllocations(benchmark::State& state, long long allocations, int lines)
{
    const double perRun = static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["lines"] = lines;
    state.counters["allocs_per_run"] = perRun;
    state.counters["allocs_per_line"] = lines > 0 ? perRun / lines : 0.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTextBytes);
}

void BM_SetText(benchmark::State& state)
{
    const std::string bytes = makeText(static_cast<int>(state.range(0)));
    const Vesk::VString text(bytes.c_str());
    Vesk::VStringList list;
    long long allocations = 0;
    for (auto _ : state) {
        const long long before = qxbench::allocationCount();
        list.setText(text);
        allocations += qxbench::allocationCount() - before;
        benchmark::DoNotOptimize(list.getCount());
    }
    reportAllocations(state, allocations, list.getCount());
}

void BM_LoadFromStream(benchmark::State& state)
{
    const std::string bytes = makeText(static_cast<int>(state.range(0)));
    Vesk::VStringList list;
    long long allocations = 0;
    for (auto _ : state) {
        Vesk::VMemInputStream stream(bytes.data(), static_cast<int>(bytes.size()));
        const long long before = qxbench::allocationCount();
        list.loadFromStream(stream);
        allocations += qxbench::allocationCount() - before;
        benchmark::DoNotOptimize(list.getCount());
    }
    reportAllocations(state, allocations, list.getCount());
}

} // namespace

// Line lengths: empty lines (shared empty text), short names, INI-like lines, long lines.
BENCHMARK(BM_SetText)->Arg(0)->Arg(8)->Arg(60)->Arg(1000);
BENCHMARK(BM_LoadFromStream)->Arg(0)->Arg(8)->Arg(60)->Arg(1000);
