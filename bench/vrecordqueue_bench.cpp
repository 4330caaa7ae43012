// The front end's event queue under load: several threads post records of a typical event's size
// while one reader drains them, at the ring size the engine uses. Counters: records delivered and
// records dropped (ring full) per second of wall-clock time.
#include "base/vrecordqueue.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Queue = Vesk::VQueueSyncVarSize<unsigned char, 262144>;

constexpr int RecordsPerWriter = 50000;
constexpr int PayloadSize = 40;

void VQueueSyncVarSizeWriters(benchmark::State& state)
{
    const int writerCount = static_cast<int>(state.range(0));
    auto queue = std::make_unique<Queue>();
    long long delivered = 0;
    std::atomic<long long> dropped{0};

    for (auto _ : state) {
        std::atomic<int> running{writerCount};
        std::vector<std::thread> writers;
        for (int w = 0; w < writerCount; ++w) {
            writers.emplace_back([&] {
                long long lost = 0;
                for (int i = 0; i < RecordsPerWriter; ++i) {
                    unsigned char* payload = queue->beginWrite(PayloadSize);
                    if (payload)
                        std::memset(payload, i & 0xff, PayloadSize);
                    else
                        ++lost;
                    queue->endWrite();
                }
                dropped += lost;
                --running;
            });
        }
        // Drain until every writer has finished and nothing is left.
        for (;;) {
            const bool writersDone = running.load() == 0;
            if (unsigned char* payload = queue->read()) {
                benchmark::DoNotOptimize(payload[PayloadSize - 1]);
                queue->readDone();
                ++delivered;
            } else if (writersDone) {
                break;
            }
        }
        for (auto& writer : writers)
            writer.join();
    }
    state.counters["records"] = benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
    state.counters["dropped"] = benchmark::Counter(static_cast<double>(dropped.load()), benchmark::Counter::kIsRate);
}
BENCHMARK(VQueueSyncVarSizeWriters)->ArgName("writers")->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
