// Captured keys on their way to the keystroke triggers: matching a chord (Ctrl+A) against an
// incoming Physical keystroke action, and the capture's fan-out of one key to its listeners.
// Both run per key on the capture's thread: they report the time and the heap allocations per
// key, which must be none.
#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "input/qxa_keystroke.h"
#include "model/TrParams.h"
#include "system/input_capture_mac.h"

namespace {

Tr::TKeyData keyOf(int vk, int down)
{
    Tr::TKeyData key;
    key.virtualKey = static_cast<uint16_t>(vk);
    key.scanCode = Tr::VVirtualKeys::mapVKtoScanCode(vk, &key.extended);
    key.down = down;
    return key;
}

void BM_MatchChordKeys(benchmark::State& state)
{
    Tr::TTransKeyAction action(1);
    action.SetKeyType(Tr::tkPhysical);
    Tr::TKeySequence sequence;
    sequence.AddKeyEvent(Tr::TKeyEvent::createFromVK(17, 0));
    sequence.AddKeyEvent(Tr::TKeyEvent::createFromVK(65, 0));
    sequence.AddKeyEvent(Tr::TKeyEvent::createFromVK(65, 1));
    sequence.AddKeyEvent(Tr::TKeyEvent::createFromVK(17, 1));
    action.SetKeySequence(&sequence);
    const Tr::TKeyData keys[] = {keyOf(17, 1), keyOf(65, 1), keyOf(65, 0), keyOf(17, 0)};
    Tr::TIncomingActionParams params;
    Tr::ClearIncomingActionParams(params);
    params.type = Tr::ttKeystroke;
    int matched = 0;
    for (const Tr::TKeyData& key : keys) {  // the pressed-key list reaches its size once
        params.key = key;
        matched += action.matches(params);
    }
    long long allocations = 0;
    for (auto _ : state) {
        const long long before = qxbench::allocationCount();
        for (const Tr::TKeyData& key : keys) {
            params.key = key;
            matched += action.matches(params);
        }
        allocations += qxbench::allocationCount() - before;
    }
    if (matched != static_cast<int>(state.iterations()) + 1)
        state.SkipWithError("the chord did not match once per round");
    const double count = static_cast<double>(state.iterations()) * 4.0;
    state.counters["ns_per_key"] = benchmark::Counter(count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_key"] = static_cast<double>(allocations) / count;
}

class CountingKeyListener : public Tr::MsgCapture_KeyListener {
public:
    void OnGlobalKey(const Tr::TKeyData&) override { ++keys; }
    long long keys = 0;
};

void BM_CaptureFanOut(benchmark::State& state)
{
    Tr::MsgCaptureManager* capture = Tr::MsgCaptureManager::instance();
    CountingKeyListener listeners[3];
    for (CountingKeyListener& listener : listeners)
        capture->start(Tr::MsgCaptureManager::KEYBOARD, static_cast<Tr::MsgCapture_KeyListener*>(&listener));
    const Tr::TKeyData key = keyOf(65, 1);
    long long allocations = 0;
    for (auto _ : state) {
        const long long before = qxbench::allocationCount();
        capture->triggerOnGlobalKey(key);
        allocations += qxbench::allocationCount() - before;
    }
    for (CountingKeyListener& listener : listeners)
        capture->stop(Tr::MsgCaptureManager::KEYBOARD, static_cast<Tr::MsgCapture_KeyListener*>(&listener));
    if (listeners[0].keys != static_cast<long long>(state.iterations()))
        state.SkipWithError("a listener missed keys");
    state.counters["allocs_per_key"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_MatchChordKeys);
BENCHMARK(BM_CaptureFanOut);
