// The MIDI input parser over a realistic live stream (notes with and without running status,
// controllers, pitch bend, timing clock, now and then a SysEx dump), fed in packets as a port
// delivers them, beside a plain scan of the same bytes. Throughput in MB/s; the parser should
// stay within 3x of the scan. Counters: messages handed on per second and heap allocations per
// message, which must be 0 once the buffers have grown.
// Then eight threads sending into one input over short and long runs, beside one thread sending
// the same messages: time per message and memory must not grow with the run, and nothing is lost.
#include "midi/MidiBase.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/alloc_counter.h"

namespace {

// About 1 MB of traffic: a keyboard player with a controller, clock at 24 per quarter, and a
// patch dump every few hundred events.
std::vector<unsigned char> makeStream()
{
    std::vector<unsigned char> s;
    s.reserve(1 << 20);
    unsigned int seed = 12345;
    auto next = [&seed](unsigned int range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    int event = 0;
    while (s.size() < (1u << 20)) {
        ++event;
        const unsigned int kind = next(100);
        const unsigned char channel = static_cast<unsigned char>(next(4));
        if (kind < 40) {
            // A chord: note on, then the next notes under running status.
            s.push_back(0x90 | channel);
            const int notes = 1 + static_cast<int>(next(3));
            for (int n = 0; n < notes; ++n) {
                s.push_back(static_cast<unsigned char>(36 + next(48)));
                s.push_back(static_cast<unsigned char>(1 + next(126)));
            }
        } else if (kind < 60) {
            s.push_back(0x80 | channel);
            s.push_back(static_cast<unsigned char>(36 + next(48)));
            s.push_back(0x40);
        } else if (kind < 80) {
            // A controller sweep under running status.
            s.push_back(0xB0 | channel);
            for (int n = 0; n < 4; ++n) {
                s.push_back(static_cast<unsigned char>(1 + next(10)));
                s.push_back(static_cast<unsigned char>(next(128)));
            }
        } else if (kind < 88) {
            s.push_back(0xE0 | channel);
            s.push_back(static_cast<unsigned char>(next(128)));
            s.push_back(static_cast<unsigned char>(next(128)));
        } else if (kind < 90) {
            s.push_back(0xC0 | channel);
            s.push_back(static_cast<unsigned char>(next(128)));
        } else {
            s.push_back(0xF8);
        }
        if (event % 500 == 0) {
            s.push_back(0xF0);
            const int length = 64 + static_cast<int>(next(3000));
            for (int n = 0; n < length; ++n) {
                s.push_back(static_cast<unsigned char>(next(128)));
                if (n % 97 == 0)
                    s.push_back(0xF8);  // clock goes on during the dump
            }
            s.push_back(0xF7);
        }
    }
    return s;
}

const std::vector<unsigned char>& stream()
{
    static const std::vector<unsigned char> s = makeStream();
    return s;
}

// Packets of 64 bytes: a busy port delivers several messages per packet, and every packet pays
// the call's entry and exit.
constexpr int PacketSize = 64;

class CountingListener : public Tr::MidiInputBase::DataListener {
public:
    long long messages = 0;
    long long bytes = 0;
    void onMidiDeviceMessage(Tr::MidiInputBase*, const Tr::MIDIMessage& message) override
    {
        ++messages;
        bytes += message.length;
    }
};

class BenchInput : public Tr::MidiInputBase {
public:
    BenchInput() : MidiInputBase(nullptr) {}

protected:
    int OpenImpl(Vesk::VStringList*) override { return 1; }
    int CloseImpl(void*) override { return 1; }
};

void MidiParserStream(benchmark::State& state)
{
    const std::vector<unsigned char>& s = stream();
    BenchInput input;
    CountingListener listener;
    input.setDataListener(&listener);
    // One pass to let the buffers grow; allocations are counted from here on.
    for (size_t at = 0; at < s.size(); at += PacketSize) {
        const int n = static_cast<int>(std::min<size_t>(PacketSize, s.size() - at));
        input.parseAndDispatch(Tr::MIDIMessage(s.data() + at, n));
    }
    listener.messages = 0;
    const long long allocationsBefore = qxbench::allocationCount();
    for (auto _ : state) {
        for (size_t at = 0; at < s.size(); at += PacketSize) {
            const int n = static_cast<int>(std::min<size_t>(PacketSize, s.size() - at));
            input.parseAndDispatch(Tr::MIDIMessage(s.data() + at, n));
        }
    }
    const long long allocations = qxbench::allocationCount() - allocationsBefore;
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * static_cast<long long>(s.size()));
    state.counters["messages"] =
        benchmark::Counter(static_cast<double>(listener.messages), benchmark::Counter::kIsRate);
    state.counters["allocs_per_msg"] = listener.messages
        ? static_cast<double>(allocations) / static_cast<double>(listener.messages)
        : 0.0;
}
BENCHMARK(MidiParserStream)->Unit(benchmark::kMillisecond);

// The floor: one look at every byte of the same buffer, in the same packets, telling status
// bytes from data bytes as any byte parser must. Kept a loop over single bytes (the empty asm
// stops the compiler from turning it into a vector sum, which would measure memory bandwidth
// instead of a scan).
void MidiPlainByteScan(benchmark::State& state)
{
    const std::vector<unsigned char>& s = stream();
    for (auto _ : state) {
        long long statuses = 0;
        for (size_t at = 0; at < s.size(); at += PacketSize) {
            const size_t end = std::min<size_t>(at + PacketSize, s.size());
            for (size_t i = at; i < end; ++i) {
                statuses += s[i] >> 7;
                asm volatile("" : "+r"(statuses));
            }
        }
        benchmark::DoNotOptimize(statuses);
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * static_cast<long long>(s.size()));
}
BENCHMARK(MidiPlainByteScan)->Unit(benchmark::kMillisecond);

// Counts what eight senders got through. The parser never enters a listener from two threads at
// once, but the calls come from different threads one after another.
class SharedCountingListener : public Tr::MidiInputBase::DataListener {
public:
    std::atomic<long long> messages{0};
    void onMidiDeviceMessage(Tr::MidiInputBase*, const Tr::MIDIMessage&) override
    {
        messages.fetch_add(1, std::memory_order_relaxed);
    }
};

// Eight threads send notes into one input at once, one note per call, as ports, serial readers
// and the MIDI manager's callers may all feed one input: one call parses, the others queue their
// bytes. One thread sending the same number of notes is the reference, in the same run. Time per
// message must stay the same whether the run is short or long; growing with the run means the
// queue's memory or its copying grows with it. Counters: wall time per message, heap allocations
// per message, chunks dropped by a full queue and messages that never arrived (the same, one
// message per chunk), and the highest heap growth during the run in KiB.
void MidiParserSenders(benchmark::State& state)
{
    const int Senders = static_cast<int>(state.range(0));
    const long long total = state.range(1);
    const long long perSender = total / Senders;
    double seconds = 0;
    long long delivered = 0;
    long long allocations = 0;
    long long dropped = 0;
    long long peak = 0;
    long long peakPending = 0;
    for (auto _ : state) {
        BenchInput input;
        SharedCountingListener listener;
        input.setDataListener(&listener);
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> senders;
        for (int s = 0; s < Senders; ++s) {
            senders.emplace_back([&, s] {
                ready.fetch_add(1);
                while (!go.load())
                    std::this_thread::yield();
                unsigned char note[3];
                for (long long i = 0; i < perSender; ++i) {
                    note[0] = static_cast<unsigned char>((i & 1 ? 0x80 : 0x90) | s);
                    note[1] = static_cast<unsigned char>(i & 0x7F);
                    note[2] = 0x40;
                    input.parseAndDispatch(Tr::MIDIMessage(note, 3));
                }
            });
        }
        while (ready.load() < Senders)
            std::this_thread::yield();
        qxbench::startByteTracking();
        const long long allocationsBefore = qxbench::allocationCount();
        const auto start = std::chrono::steady_clock::now();
        go.store(true);
        for (std::thread& t : senders)
            t.join();
        const auto end = std::chrono::steady_clock::now();
        allocations += qxbench::allocationCount() - allocationsBefore;
        qxbench::stopByteTracking();
        peak = std::max(peak, qxbench::peakBytes());
        const double elapsed = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        delivered += listener.messages.load();
        dropped += input.getDroppedChunks();
        peakPending = std::max(peakPending, static_cast<long long>(input.getPeakPendingBytes()));
    }
    const double sent = static_cast<double>(perSender * Senders) * static_cast<double>(state.iterations());
    state.counters["ns_per_msg"] = sent > 0 ? seconds * 1e9 / sent : 0.0;
    state.counters["allocs_per_msg"] = sent > 0 ? static_cast<double>(allocations) / sent : 0.0;
    state.counters["dropped"] = static_cast<double>(dropped);
    state.counters["lost"] = sent - static_cast<double>(delivered);
    state.counters["peak_KiB"] = static_cast<double>(peak) / 1024.0;
    state.counters["peak_pending_KiB"] = static_cast<double>(peakPending) / 1024.0;
}
BENCHMARK(MidiParserSenders)
    ->ArgNames({"senders", "messages"})
    ->Args({1, 800000})
    ->Args({8, 150000})
    ->Args({8, 800000})
    ->Args({8, 3200000})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
