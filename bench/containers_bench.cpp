// Containers on their busy paths: listener and event lists growing and shrinking, the free-slot
// search of keystroke matching, and serial input passing through a ring.
#include "base/vbits.h"
#include "base/vcircularbuffer.h"
#include "base/vlist.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void VListAdd(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Vesk::VList<void*> list;
        for (int i = 0; i < n; ++i)
            list.add(&list);
        benchmark::DoNotOptimize(list[n - 1]);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(VListAdd)->Arg(16)->Arg(1000)->Arg(100000);

// Removing from the front shifts the whole tail; from the back shifts nothing.
void VListRemoveFront(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Vesk::VList<int> list(n);
    for (auto _ : state) {
        for (int i = 0; i < n; ++i)
            list.add(i);
        while (list.getCount() > 0)
            list.remove(0, 1);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(VListRemoveFront)->Arg(16)->Arg(1000);

void VListRemoveItemFromBack(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Vesk::VList<int> list(n);
    for (auto _ : state) {
        for (int i = 0; i < n; ++i)
            list.add(i);
        for (int i = n - 1; i >= 0; --i)
            list.remove(i);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(VListRemoveItemFromBack)->Arg(16)->Arg(1000);

void VBitsFirstZeroBitWord(benchmark::State& state)
{
    std::vector<unsigned int> words;
    for (unsigned int i = 0; i < 1024; ++i)
        words.push_back(~(1u << (i % 32)) | ((1u << (i % 32)) - 1));
    for (auto _ : state) {
        int sum = 0;
        for (unsigned int word : words)
            sum += Vesk::VBits_firstZeroBit(word);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * words.size());
}
BENCHMARK(VBitsFirstZeroBitWord);

// The only set or zero bit is the last one, so the search walks every word.
void VBitsFirstBitSearch(benchmark::State& state)
{
    const int bits = static_cast<int>(state.range(0));
    Vesk::VBits set, full;
    set.setBit(bits - 1, 1);
    for (int bit = 0; bit < bits - 1; ++bit)
        full.setBit(bit, 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(set.getFirstSetBit());
        benchmark::DoNotOptimize(full.getFirstZeroBit());
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(VBitsFirstBitSearch)->Arg(64)->Arg(4096);

void VCircularBufferThroughput(benchmark::State& state)
{
    const int chunk = static_cast<int>(state.range(0));
    std::vector<unsigned char> input(chunk, 0x5A);
    Vesk::VCircularBuffer<unsigned char> ring;
    ring.setSize(4096, 0);
    // Offsets the positions so chunks keep wrapping around the end.
    ring.write(input.data(), 7);
    for (auto _ : state) {
        ring.write(input.data(), chunk);
        int length = 0;
        int consumed = 0;
        while (consumed < chunk) {
            const unsigned char* data = ring.getContiguousData(length);
            benchmark::DoNotOptimize(data);
            ring.skip(length);
            consumed += length;
        }
        ring.write(input.data(), 7);
        ring.skip(7);
    }
    state.SetBytesProcessed(state.iterations() * chunk);
}
BENCHMARK(VCircularBufferThroughput)->Arg(3)->Arg(64)->Arg(1024);

} // namespace
