// The timer manager's thread under other threads: restarts right after the thread decided to
// end, and starts, stops, suspends and removals from several threads while timers fire. Run
// under ThreadSanitizer and AddressSanitizer, these show that at most one body of the thread
// ticks at a time and that the manager stays usable.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "actions/qxa_timer.h"
#include "tests/support/eventually.h"

using Vesk::VString;
using namespace qxtest;

namespace {

class CountingCallback : public Tr::TTimerCustomCallback {
public:
    void onCustomTimer(const VString&) override { calls.fetch_add(1); }
    std::atomic<int> calls{0};
};

// Restarts its own one-shot timer from the firing, while the tick has just found no timer
// left and told the thread to end.
class SelfRestarter : public Tr::TTimerCustomCallback {
public:
    SelfRestarter(Tr::TTTManager& manager, int rounds) : m_manager(manager), m_rounds(rounds) {}
    void onCustomTimer(const VString& name) override
    {
        if (calls.fetch_add(1) + 1 < m_rounds)
            m_manager.StartCustomTimer(name, 0, 0, 1, this);
    }
    std::atomic<int> calls{0};

private:
    Tr::TTTManager& m_manager;
    const int m_rounds;
};

}  // namespace

// A one-shot ends the thread on the tick that fires it; starting again at once, before the
// body has left, must not give the thread a second body.
TEST(TimerManagerThreads, RestartingRightAfterTheLastFiringNeverRunsASecondThread)
{
    Tr::TTTManager manager;
    manager.setTickMs(1);
    CountingCallback callback;
    constexpr int Rounds = 100;
    for (int i = 1; i <= Rounds; ++i) {
        ASSERT_EQ(manager.StartCustomTimer(VString("Once"), 0, 0, 1, &callback), 1);
        ASSERT_TRUE(eventually([&] { return callback.calls.load() >= i; }));
    }
    SelfRestarter restarter(manager, Rounds);
    ASSERT_EQ(manager.StartCustomTimer(VString("Self"), 0, 0, 1, &restarter), 1);
    ASSERT_TRUE(eventually([&] { return restarter.calls.load() == Rounds; }));
    ASSERT_TRUE(eventually([&] { return manager.isThreadRunning() == 0; }));
    EXPECT_EQ(manager.getPeakThreadCountForTesting(), 1);
    EXPECT_EQ(callback.calls.load(), Rounds);
}

TEST(TimerManagerThreads, StartsStopsAndSuspensionsFromSeveralThreadsWhileTimersFire)
{
    Tr::TTTManager manager;
    manager.setTickMs(1);
    CountingCallback callback;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    const char* const names[] = {"A", "b", "C", "d"};
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i) {
                const VString name(names[(i + t) % 4]);
                switch ((i * 7 + t) % 6) {
                case 0: manager.StartCustomTimer(name, 0, 1, 0, &callback); break;
                case 1: manager.StartCustomTimer(name, 1, 1, 3, &callback); break;
                case 2: manager.StopCustomTimer(name); break;
                case 3: manager.StartCustomTimer(name, 0, 0, 0, &callback); break;  // refused
                case 4: manager.GetActiveCount(); break;
                default: manager.MapNameToID(VString(names[i % 4]).toLower(), 1); break;
                }
                std::this_thread::yield();
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; !stop.load(); ++i) {
            if (i % 3 == 0)
                manager.SuspendAll();
            else if (i % 3 == 1)
                manager.ResumeAll();
            else if (i % 10 == 2)
                manager.RemoveAll();
            Vesk::sleepMillis(1);
        }
    });
    // Runs until the timers have fired a good number of times among all that.
    const bool fired = eventually([&] { return callback.calls.load() >= 200; });
    stop.store(true);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(fired);

    manager.RemoveAll();
    manager.ResumeAll();
    EXPECT_EQ(manager.getEntryCountForTesting(), 0);
    const int before = callback.calls.load();
    ASSERT_EQ(manager.StartCustomTimer(VString("After"), 0, 0, 1, &callback), 1);
    EXPECT_TRUE(eventually([&] { return callback.calls.load() == before + 1; }));
    EXPECT_TRUE(eventually([&] { return manager.isThreadRunning() == 0; }));
    EXPECT_EQ(manager.getPeakThreadCountForTesting(), 1);
}

// The manager goes (as at process end) while its thread ticks: the thread ends first.
TEST(TimerManagerThreads, AManagerDestroyedWhileItsThreadTicksEndsTheThreadFirst)
{
    for (int round = 0; round < 20; ++round) {
        CountingCallback callback;
        auto* manager = new Tr::TTTManager();
        manager->setTickMs(1);
        ASSERT_EQ(manager->StartCustomTimer(VString("Tick"), 0, 1, 0, &callback), 1);
        ASSERT_TRUE(eventually([&] { return callback.calls.load() >= 2; }));
        delete manager;
        const int after = callback.calls.load();
        Vesk::sleepMillis(2);
        EXPECT_EQ(callback.calls.load(), after);
    }
}
