// The MIDI input parser over a realistic live stream (notes with and without running status,
// controllers, pitch bend, timing clock, now and then a SysEx dump), fed in packets as a port
// delivers them, beside a plain scan of the same bytes. Throughput in MB/s; the parser should
// stay within 3x of the scan. Counters: messages handed on per second and heap allocations per
// message, which must be 0 once the buffers have grown.
#include "midi/MidiBase.h"

#include <benchmark/benchmark.h>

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

}  // namespace
