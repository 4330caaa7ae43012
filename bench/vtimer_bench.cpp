// Timer punctuality: how late after its due moment a timer's callback begins on the manager
// thread, for one-shot timers and for a repeating timer that keeps its phase. The lateness
// distribution is reported as counters (microseconds); on an idle machine the median should lie
// within 2 ms. Due times have millisecond resolution, so a call may begin up to 1 ms before the
// moment requested in nanoseconds (negative lateness).
#include "system/vclasses.h"
#include "system/vtimer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// Collects the high-resolution clock at each call.
class Stamps : public Vesk::VTimer::Listener {
public:
    void onTimer(Vesk::VTimer*) override {
        const unsigned long long at = Vesk::getHighResolutionTime();
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stamps.push_back(at);
        m_cond.notify_all();
    }
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_cond.wait_for(hold, std::chrono::seconds(10), [&] { return m_stamps.size() >= n; });
    }
    std::vector<unsigned long long> take() {
        std::lock_guard<std::mutex> hold(m_mutex);
        std::vector<unsigned long long> stamps;
        stamps.swap(m_stamps);
        return stamps;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<unsigned long long> m_stamps;
};

void reportLateness(benchmark::State& state, std::vector<double> latenessUs) {
    if (latenessUs.empty()) {
        state.SkipWithError("no timer call arrived");
        return;
    }
    std::sort(latenessUs.begin(), latenessUs.end());
    auto at = [&](double q) { return latenessUs[static_cast<size_t>(q * (latenessUs.size() - 1))]; };
    state.counters["min_us"] = latenessUs.front();
    state.counters["median_us"] = at(0.5);
    state.counters["p90_us"] = at(0.9);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = latenessUs.back();
    state.counters["calls"] = static_cast<double>(latenessUs.size());
}

// One-shot timers due 5 ms after their start.
void TimerOneShotLateness(benchmark::State& state) {
    constexpr int DelayMs = 5;
    Stamps stamps;
    Vesk::VTimer timer("bench one-shot", &stamps, DelayMs, 0, "one-shot");
    std::vector<double> latenessUs;
    for (auto _ : state) {
        const unsigned long long requested = Vesk::getHighResolutionTime() + DelayMs * 1000000ULL;
        timer.start();
        if (!stamps.waitFor(1))
            break;
        latenessUs.push_back((static_cast<double>(stamps.take().front()) - static_cast<double>(requested)) / 1000.0);
    }
    timer.stop(1);
    reportLateness(state, std::move(latenessUs));
}
BENCHMARK(TimerOneShotLateness)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

// A repeating 10 ms timer: call k is due k periods after the start, since the timer keeps its
// phase; lateness does not accumulate.
void TimerRepeatingLateness(benchmark::State& state) {
    constexpr int IntervalMs = 10;
    constexpr size_t Calls = 200;
    Stamps stamps;
    Vesk::VTimer timer("bench repeating", &stamps, IntervalMs, 1, "repeating");
    std::vector<double> latenessUs;
    for (auto _ : state) {
        const unsigned long long start = Vesk::getHighResolutionTime();
        timer.start();
        const bool complete = stamps.waitFor(Calls);
        timer.stop(1);
        const std::vector<unsigned long long> at = stamps.take();
        if (!complete)
            break;
        for (size_t k = 0; k < Calls; ++k) {
            const double due = static_cast<double>(start) + (k + 1) * IntervalMs * 1e6;
            latenessUs.push_back((static_cast<double>(at[k]) - due) / 1000.0);
        }
    }
    reportLateness(state, std::move(latenessUs));
}
BENCHMARK(TimerRepeatingLateness)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
