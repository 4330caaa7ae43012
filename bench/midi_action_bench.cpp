// The MIDI action on the MIDI hot path: matching one incoming message (simple, multi-message
// and raw) and sending one outgoing message through the MIDI manager to an internal output.
// Time per message and heap allocations per message (must stay 0; logging is off).
#include "bench/alloc_counter.h"
#include "actions/qxa_midi.h"
#include "midi/MidiInternalPort.h"
#include "midi/MidiManager.h"
#include "model/TrParams.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

namespace {

using Tr::TTransMidiAction;
using Tr::TVarOrNumber;

class Sink : public Tr::MidiInternalPortListener {
public:
    void onInternalPortMessage(Tr::MidiInternalOutPortDescriptor&, const Tr::MIDIMessage& m) override
    {
        bytes.fetch_add(m.length, std::memory_order_relaxed);
    }
    std::atomic<long> bytes{0};
};

// An internal output opened in a running manager.
struct Output {
    Sink sink;
    Tr::MidiInternalOutPortDescriptor out{&sink, "Action bench output"};
    Tr::MIDIAlias* alias = nullptr;

    Output()
    {
        Tr::MidiManager* manager = Tr::MidiManager::instance();
        manager->AddFactory(Tr::MidiInternalPortFactory::instance(), 0);
        manager->SetSuspended(0, 1);
        Tr::MidiInternalPortFactory::instance()->registerOutPort(out, 1);
        const int index = manager->GetOutDevIndexByName("Action bench output", 0);
        manager->OpenOutDevice(index, nullptr);
        alias = manager->GetDeviceAlias(index, 0);
    }
};

Output& output()
{
    static Output* o = new Output();
    return *o;
}

void reportAllocations(benchmark::State& state, long long before, int messagesPerIteration)
{
    state.counters["allocs/msg"] =
        benchmark::Counter(static_cast<double>(qxbench::allocationCount() - before) / messagesPerIteration,
                           benchmark::Counter::kAvgIterations);
}

struct Incoming {
    Tr::TGlobalTranslateParams globals;
    Tr::TIncomingActionParams params{};

    void set(const unsigned char* bytes, int length)
    {
        Tr::ClearIncomingActionParams(params);
        params.key.invalidate();
        params.type = Tr::ttMidi;
        params.globalParams = &globals;
        params.value1 = -1;
        params.data = bytes;
        params.length = length;
    }
};

std::unique_ptr<TTransMidiAction> simple(int incoming, TTransMidiAction::SimpleType kind, TVarOrNumber value1,
                                         TVarOrNumber value2, uint32_t flags, int msb = 0, int lsb = 0)
{
    std::unique_ptr<TTransMidiAction> action(new TTransMidiAction(incoming));
    action->setSimpleMIDI(kind, 0, value1, value2, static_cast<uint8_t>(msb), static_cast<uint8_t>(lsb), flags, -1,
                          -1, Tr::getVariableIndex("pp"));
    return action;
}

std::unique_ptr<TTransMidiAction> raw(int incoming, const char* text)
{
    std::unique_ptr<TTransMidiAction> action(new TTransMidiAction(incoming));
    Tr::TranslatorLoadParams silent;
    action->setRawMIDI(Vesk::VString(text), silent);
    return action;
}

// ---- Matching ----

void MatchNoteOn(benchmark::State& state)
{
    auto action = simple(1, TTransMidiAction::stNoteOn, 60, 0,
                         TTransMidiAction::sfAnyValue2 | TTransMidiAction::sfSetValue2Variable);
    const unsigned char note[3] = {0x90, 0x3C, 0x64};
    Incoming in;
    in.set(note, 3);
    const long long before = qxbench::allocationCount();
    long matched = 0;
    for (auto _ : state)
        matched += action->matches(in.params);
    benchmark::DoNotOptimize(matched);
    reportAllocations(state, before, 1);
}
BENCHMARK(MatchNoteOn);

void MatchNoteOnOtherNote(benchmark::State& state)
{
    auto action = simple(1, TTransMidiAction::stNoteOn, 60, 0, TTransMidiAction::sfAnyValue2);
    const unsigned char note[3] = {0x90, 0x3D, 0x64};
    Incoming in;
    in.set(note, 3);
    const long long before = qxbench::allocationCount();
    long matched = 0;
    for (auto _ : state)
        matched += action->matches(in.params);
    benchmark::DoNotOptimize(matched);
    reportAllocations(state, before, 1);
}
BENCHMARK(MatchNoteOnOtherNote);

// Two messages per iteration: the two halves of a 14-bit controller (the locked state path).
void Match14BitController(benchmark::State& state)
{
    auto action = simple(1, TTransMidiAction::stControlChange14, 7, 0,
                         TTransMidiAction::sfAnyValue2 | TTransMidiAction::sfSetValue2Variable);
    const unsigned char msb[3] = {0xB0, 0x07, 0x10};
    const unsigned char lsb[3] = {0xB0, 0x27, 0x20};
    Incoming first, second;
    first.set(msb, 3);
    second.set(lsb, 3);
    const long long before = qxbench::allocationCount();
    long matched = 0;
    for (auto _ : state) {
        matched += action->matches(first.params);
        matched += action->matches(second.params);
    }
    benchmark::DoNotOptimize(matched);
    reportAllocations(state, before, 2);
}
BENCHMARK(Match14BitController);

void MatchRawPattern(benchmark::State& state)
{
    auto action = raw(1, "90 pp qq");
    const unsigned char note[3] = {0x90, 0x3C, 0x64};
    Incoming in;
    in.set(note, 3);
    const long long before = qxbench::allocationCount();
    long matched = 0;
    for (auto _ : state)
        matched += action->matches(in.params);
    benchmark::DoNotOptimize(matched);
    reportAllocations(state, before, 1);
}
BENCHMARK(MatchRawPattern);

// Two chunks per iteration reassembled into one System Exclusive message.
void MatchRawSysExInChunks(benchmark::State& state)
{
    auto action = raw(1, "F0 43 10 4C 00 00 7E 00 pp F7");
    const unsigned char head[5] = {0xF0, 0x43, 0x10, 0x4C, 0x00};
    const unsigned char tail[5] = {0x00, 0x7E, 0x00, 0x12, 0xF7};
    Incoming first, second;
    first.set(head, 5);
    second.set(tail, 5);
    const long long before = qxbench::allocationCount();
    long matched = 0;
    for (auto _ : state) {
        matched += action->matches(first.params);
        matched += action->matches(second.params);
    }
    benchmark::DoNotOptimize(matched);
    reportAllocations(state, before, 2);
}
BENCHMARK(MatchRawSysExInChunks);

// ---- Sending ----

struct Outgoing {
    Tr::TGlobalTranslateParams globals;
    Tr::TLocalVariables locals{};
    Tr::_TOutgoingActionParams params{};
    Outgoing()
    {
        params.globalParams = &globals;
        params.locals = &locals;
        locals[Tr::getVariableIndex("pp")] = 0x3C;
        locals[Tr::getVariableIndex("qq")] = 0x64;
    }
};

void sendLoop(benchmark::State& state, TTransMidiAction& action)
{
    Output& o = output();
    action.AddAlias(o.alias);
    Outgoing out;
    action.execute(out.params);  // warm the road
    const long long before = qxbench::allocationCount();
    long sent = 0;
    for (auto _ : state)
        sent += action.execute(out.params);
    benchmark::DoNotOptimize(sent);
    reportAllocations(state, before, 1);
    action.ClearAliasList();
}

void SendNoteOn(benchmark::State& state)
{
    auto action = simple(0, TTransMidiAction::stNoteOn, 60, 100, 0);
    sendLoop(state, *action);
}
BENCHMARK(SendNoteOn);

void SendNRPN14WithReset(benchmark::State& state)
{
    auto action = simple(0, TTransMidiAction::stNRPN14, 1000, 0, TTransMidiAction::sfResetAfterSending, 1, 2);
    sendLoop(state, *action);
}
BENCHMARK(SendNRPN14WithReset);

void SendRawWithVariables(benchmark::State& state)
{
    auto action = raw(0, "90 pp qq");
    sendLoop(state, *action);
}
BENCHMARK(SendRawWithVariables);

void SendRawFixed(benchmark::State& state)
{
    auto action = raw(0, "90 3C 64");
    sendLoop(state, *action);
}
BENCHMARK(SendRawFixed);

}  // namespace
