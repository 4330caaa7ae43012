// The MIDI road through the engine: one 3-byte message from an internal input through the MIDI
// manager to the engine, over projects of 1, 1,000 and 10,000 translators (presets of 100) of
// which one matches, whose outgoing action sends a message to an internal output. Median and
// 99th percentile time per message and heap allocations per message (goals: median <= 1 us at
// 10,000 translators, p99 <= 20 us, 0 allocations), with the 1-translator road beside them as
// the reference. With 8 threads sending into the one input, a sender's call either walks the
// road (for its own message and those queued meanwhile) or queues its message for the call that
// does: the figures there are the road's time per message delivered over the whole run, and the
// time one call takes, averaged over the threads. And the dispatcher: actions queued by MIDI
// messages and run on its thread, per second.
// Both ends are the MIDI action: a simple Note On of one channel and note that captures the
// velocity, and a simple Note On to the output with that velocity. The single-thread figures
// are taken with the translator index on (argument 1) and off (0, the plain walk).
#include "bench/alloc_counter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "actions/qxa_midi.h"
#include "engine/TrEngine.h"
#include "midi/MidiDeviceRequester.h"
#include "midi/MidiInternalPort.h"
#include "midi/MidiManager.h"

namespace {

using Tr::TTransMidiAction;

constexpr int TranslatorsPerPreset = 100;
// The matching translator's channel: no other preset uses it.
constexpr int MatchChannel = 15;

// Matches a Note On of its channel and note, any velocity, captured into pp.
Tr::TTransAction* noteTrigger(int channel, int note)
{
    auto* action = new TTransMidiAction(1);
    action->setSimpleMIDI(TTransMidiAction::stNoteOn, channel, note, 0, 0, 0,
                          TTransMidiAction::sfAnyValue2 | TTransMidiAction::sfSetValue2Variable, -1, -1,
                          Tr::getVariableIndex("pp"));
    return action;
}

// Sends a Note On of note 0x40 on channel 2 with the velocity in pp to the one output; with a
// delay the dispatcher sends it.
Tr::TTransAction* sendNote(Tr::MIDIAlias* target, int delayMillis)
{
    auto* action = new TTransMidiAction(0);
    action->setSimpleMIDI(TTransMidiAction::stNoteOn, 1, 0x40, Tr::TVarOrNumber(Tr::TVarOrNumber::Variable,
                                                                                 Tr::getVariableIndex("pp")),
                          0, 0, 0, -1, -1, -1);
    action->AddAlias(target);
    if (delayMillis > 0)
        action->setDelay(Tr::duMillis, delayMillis);
    return action;
}

class Sink : public Tr::MidiInternalPortListener {
public:
    void onInternalPortMessage(Tr::MidiInternalOutPortDescriptor&, const Tr::MIDIMessage&) override
    {
        count.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<long long> count{0};
};

// The engine, the ports and the project, made once for every benchmark of the program.
struct Road {
    Sink sink;
    Tr::MidiInternalInPortDescriptor in{"Engine bench input"};
    Tr::MidiInternalOutPortDescriptor out{&sink, "Engine bench output"};
    Tr::MidiManager* manager = nullptr;
    Tr::TTransEngine* engine = nullptr;
    Tr::MIDIAlias* target = nullptr;
    // Keeps the ports open: a port opened without a request is closed by the next refresh pass.
    Tr::MIDIDeviceRequester requester;

    Road()
    {
        manager = Tr::MidiManager::instance();
        manager->AddFactory(Tr::MidiInternalPortFactory::instance(), 0);
        manager->SetSuspended(0, 1);
        Tr::MidiInternalPortFactory::instance()->registerInPort(in, 1);
        Tr::MidiInternalPortFactory::instance()->registerOutPort(out, 1);
        const int inIndex = manager->GetInDevIndexByName("Engine bench input", 0);
        const int outIndex = manager->GetOutDevIndexByName("Engine bench output", 0);
        manager->open(manager->GetDeviceAlias(inIndex, 1), &requester);
        manager->open(manager->GetDeviceAlias(outIndex, 0), &requester);
        manager->OpenInDevice(inIndex, nullptr);
        manager->OpenOutDevice(outIndex, nullptr);
        target = manager->GetDeviceAlias(outIndex, 0);
        engine = new Tr::TTransEngine();
    }

    // The translators in presets of up to 100: preset p takes notes 0 to 99 of channel p % 15,
    // except the last one, on channel 16, whose note 60 translator is the one that matches. The
    // dispatcher's benchmark adds one more translator for note 101 whose send is delayed by
    // 1 ms, so that the dispatcher runs it. Built again only when the count changes.
    void build(int translators)
    {
        if (translators == built)
            return;
        built = translators;
        Tr::TPresetHandler* project = engine->GetPresetHandler();
        project->Close();
        const int presets = (translators + TranslatorsPerPreset - 1) / TranslatorsPerPreset;
        for (int p = 0; p < presets; ++p) {
            project->AddPreset(Vesk::VString::format("Preset %d", p));
            Tr::TTransList* preset = project->GetPreset(p);
            const int channel = p == presets - 1 ? MatchChannel : p % MatchChannel;
            const int count = std::min(TranslatorsPerPreset, translators - p * TranslatorsPerPreset);
            // One translator alone is the one that matches.
            const int first = count == 1 ? 60 : 0;
            for (int n = first; n < first + count; ++n) {
                auto* t = new Tr::TTransMsg();
                t->CreateEmpty(Vesk::VString("t"));
                t->SetInActionDirect(noteTrigger(channel, n), Tr::TTransMsg::rtDrop, 0);
                t->SetOutActionDirect(sendNote(target, 0), Tr::TTransMsg::rtDrop, 0);
                preset->Add(t);
            }
        }
        auto* queued = new Tr::TTransMsg();
        queued->CreateEmpty(Vesk::VString("queued"));
        queued->SetInActionDirect(noteTrigger(MatchChannel, 101), Tr::TTransMsg::rtDrop, 0);
        queued->SetOutActionDirect(sendNote(target, 1), Tr::TTransMsg::rtDrop, 0);
        project->GetPreset(presets - 1)->Add(queued);
        project->StartProject();
    }
    int built = -1;
};

Road& road()
{
    static Road* r = new Road();
    return *r;
}

// Time per call, sampled into storage made before the loop; the percentiles are taken from
// the samples of the thread and averaged over the threads.
void reportPercentiles(benchmark::State& state, std::vector<double>& samples, size_t count, const char* median,
                       const char* p99)
{
    count = std::min(count, samples.size());
    if (count == 0)
        return;
    std::sort(samples.begin(), samples.begin() + static_cast<long>(count));
    state.counters[median] = benchmark::Counter(samples[count / 2], benchmark::Counter::kAvgThreads);
    state.counters[p99] =
        benchmark::Counter(samples[std::min(count - 1, count * 99 / 100)], benchmark::Counter::kAvgThreads);
}

const unsigned char MatchNote[3] = {0x90 + MatchChannel, 60, 0x64};

// Arguments: the translator index on or off, and the number of translators.
void MidiRoadThroughEngine(benchmark::State& state)
{
    Road& r = road();
    if (state.thread_index() == 0) {
        r.build(static_cast<int>(state.range(1)));
        r.engine->setTranslatorIndexUsed(static_cast<int>(state.range(0)));
    }
    const Tr::MIDIMessage message(MatchNote, 3);
    std::vector<double> samples(1 << 20);
    size_t taken = 0;
    long long sentBefore = 0;
    if (state.thread_index() == 0) {
        r.in.sendMessage(message);  // warm the parser's buffers
        sentBefore = r.sink.count.load();
    }
    const long long allocationsBefore = qxbench::threadAllocationCount();
    auto runStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        r.in.sendMessage(message);
        const auto end = std::chrono::steady_clock::now();
        samples[taken++ & (samples.size() - 1)] = std::chrono::duration<double, std::micro>(end - start).count();
        if (taken == 1)
            runStart = start;
    }
    const auto runEnd = std::chrono::steady_clock::now();
    const long long allocations = qxbench::threadAllocationCount() - allocationsBefore;
    state.counters["allocs/msg"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    if (state.threads() == 1) {
        // The call walks the whole road: its time is the road's.
        reportPercentiles(state, samples, taken, "median_us", "p99_us");
    } else {
        reportPercentiles(state, samples, taken, "call_median_us", "call_p99_us");
        // Every thread has left the loop (the loop ends at a barrier) and the last call drained
        // the queue: the output has everything. Counted once, by the first thread.
        if (state.thread_index() == 0) {
            const long long delivered = r.sink.count.load() - sentBefore;
            const double us = std::chrono::duration<double, std::micro>(runEnd - runStart).count();
            state.counters["road_us_per_msg"] = delivered > 0 ? us / static_cast<double>(delivered) : 0.0;
            state.counters["delivered"] = static_cast<double>(delivered);
        }
    }
    if (state.thread_index() == 0 && r.sink.count.load() == sentBefore)
        state.SkipWithError("the output received nothing");
}
BENCHMARK(MidiRoadThroughEngine)
    ->ArgNames({"index", "translators"})
    ->Args({1, 1})
    ->Args({1, 1000})
    ->Args({0, 1000})
    ->Args({1, 10000})
    ->Args({0, 10000})
    ->UseRealTime();
BENCHMARK(MidiRoadThroughEngine)->ArgNames({"index", "translators"})->Args({1, 1})->Threads(8)->UseRealTime();
BENCHMARK(MidiRoadThroughEngine)->ArgNames({"index", "translators"})->Args({1, 10000})->Threads(8)->UseRealTime();

// Messages whose action the dispatcher runs (a delayed send): queued and run per second. The sender holds back while the pool is nearly full, so nothing
// is dropped; the time includes running every queued action.
void DispatcherQueuedActions(benchmark::State& state)
{
    Road& r = road();
    Tr::TRuntimeDispatcher* dispatcher = r.engine->getRuntimeDispatcher();
    r.build(1000);
    const unsigned char note[3] = {0x90 + MatchChannel, 101, 0x64};
    const Tr::MIDIMessage message(note, 3);
    r.engine->setTranslatorIndexUsed(1);
    const long long runsBefore = r.sink.count.load();
    long long queued = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        while (dispatcher->GetUtilizationPercent() > 90)
            std::this_thread::yield();
        r.in.sendMessage(message);
        ++queued;
    }
    while (r.sink.count.load() - runsBefore < queued)
        std::this_thread::yield();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["actions/s"] = static_cast<double>(queued) / seconds;
    if (r.engine->getRuntimeDispatcherImpl()->getDroppedCount() > 0)
        state.SkipWithError("actions were dropped");
}
BENCHMARK(DispatcherQueuedActions)->UseRealTime();

}  // namespace
