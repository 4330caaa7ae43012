// Typing text through the key simulator: a 1,000-character key sequence executed through the
// macOS simulator into the HID stand-in (which only counts the posts here). Reports the time per
// character and the heap allocations per character: printable ASCII must need none, since its
// character-to-key entries are held inline and the posting path allocates nothing. The second
// benchmark types characters outside ASCII, which cost one map lookup each.
#include <benchmark/benchmark.h>

#include <memory>

#include "alloc_counter.h"
#include "input/input_sim_osx.h"
#include "input/keysequence.h"
#include "platform/input_events.h"

namespace {

std::unique_ptr<Tr::TKeySequence> textSequence(int length, bool ascii) {
    static const char sample[] = "The quick brown fox jumps over the lazy dog! 0123456789 (A+B=C) ~";
    static const uint32_t options[] = {0xE5, 0xDF, 0xA9, 0xAE, 0x20AC, 0xC5};
    auto seq = std::make_unique<Tr::TKeySequence>();
    for (int i = 0; i < length; ++i) {
        const uint32_t ch = ascii ? static_cast<uint32_t>(sample[i % (sizeof sample - 1)])
                                  : options[i % (sizeof options / sizeof options[0])];
        seq->AddKeyEvent(Tr::TKeyEvent::createFromTextChar(ch));
    }
    return seq;
}

void typeText(benchmark::State& state, bool ascii) {
    Tr::AppleKeySimManager::ainstance();
    qxplatform::setHIDRecordingForTesting(false);
    auto seq = textSequence(1000, ascii);
    if (!seq->Execute(0))  // builds the character table and links the entries
        state.SkipWithError("the layout cannot type the text");
    long long allocations = 0;
    for (auto _ : state) {
        const long long before = qxbench::allocationCount();
        benchmark::DoNotOptimize(seq->Execute(0));
        allocations += qxbench::allocationCount() - before;
    }
    qxplatform::setHIDRecordingForTesting(true);
    const double characters = static_cast<double>(state.iterations()) * 1000.0;
    state.SetItemsProcessed(static_cast<int64_t>(characters));
    state.counters["ns_per_char"] =
        benchmark::Counter(characters, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_char"] = static_cast<double>(allocations) / characters;
}

void BM_TypeAsciiText(benchmark::State& state) { typeText(state, true); }
void BM_TypeOptionLayerText(benchmark::State& state) { typeText(state, false); }

}  // namespace

BENCHMARK(BM_TypeAsciiText);
BENCHMARK(BM_TypeOptionLayerText);
