#include "system/vtimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/captured_lines.h"
#include "tests/support/fresh_process.h"
#include "system/autodelete.h"
#include "system/vclasses.h"
#include "tests/support/thread_test_util.h"

using namespace Vesk;
using qxtest::eventually;
using qxtest::Gate;
using qxtest::msSince;

namespace {

// Each test serves its timers on a manager of its own, so that no test waits for another's.
VString freshManager() {
    static std::atomic<int> counter{0};
    return VString::format("test manager %d", ++counter);
}

// Records the clock of every call; an optional hook runs inside the call.
class Recorder : public VTimer::Listener {
public:
    explicit Recorder(std::function<void(VTimer*)> hook = nullptr) : m_hook(std::move(hook)) {}

    void onTimer(VTimer* timer) override {
        const unsigned int at = getMilliTime() + m_clockOffset;
        if (m_hook)
            m_hook(timer);
        std::lock_guard<std::mutex> hold(m_mutex);
        m_times.push_back(at);
        m_cond.notify_all();
    }

    // True when at least n calls arrived within limitMs.
    bool waitForCalls(size_t n, unsigned int limitMs = 10000) {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_cond.wait_for(hold, std::chrono::milliseconds(limitMs), [&] { return m_times.size() >= n; });
    }
    size_t count() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_times.size();
    }
    std::vector<unsigned int> times() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_times;
    }
    // Calls recorded strictly before the given clock value.
    int countBefore(unsigned int clock) {
        int n = 0;
        for (unsigned int t : times())
            n += static_cast<int>(t - clock) < 0;
        return n;
    }
    // Makes the recorded times follow the timers' clock while it is offset.
    void setClockOffset(unsigned int offset) { m_clockOffset = offset; }

private:
    std::function<void(VTimer*)> m_hook;
    std::atomic<unsigned int> m_clockOffset{0};
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<unsigned int> m_times;
};

// Calls hook on every call and nothing else.
class Hook : public VTimer::Listener {
public:
    explicit Hook(std::function<void(VTimer*)> hook) : m_hook(std::move(hook)) {}
    void onTimer(VTimer* timer) override { m_hook(timer); }

private:
    std::function<void(VTimer*)> m_hook;
};

class ScopedMaxWait {
public:
    explicit ScopedMaxWait(int ms) : m_saved(VTimerManager::getMaxWaitMs()) { VTimerManager::setMaxWaitMs(ms); }
    ~ScopedMaxWait() { VTimerManager::setMaxWaitMs(m_saved); }

private:
    int m_saved;
};

// Runs every earlier callback of the manager to its end: callbacks of one manager run one
// after another, so when this one-shot has been called, so have all timers due before it.
void drainManager(const VString& manager, int afterMs) {
    Recorder sentinel;
    VTimer barrier(manager, &sentinel, afterMs, 0, "barrier");
    barrier.start();
    ASSERT_TRUE(sentinel.waitForCalls(1));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Settings

TEST(VTimer, IntervalsOfZeroOrLessBecomeOne) {
    for (int interval : {0, -5, 1, 250}) {
        VTimer timer(nullptr, interval, 0, "t", 0);
        EXPECT_EQ(timer.getInterval(), interval > 0 ? interval : 1) << interval;
        timer.setInterval(interval - 300);
        EXPECT_EQ(timer.getInterval(), 1) << interval;
    }
}

TEST(VTimer, InitialDelayIsTheIntervalUntilSet) {
    VTimer timer(nullptr, 250, 0, "t", 0);
    EXPECT_EQ(timer.getInitialDelay(), 250);
    timer.setInitialDelay(0);
    EXPECT_EQ(timer.getInitialDelay(), 0);
    timer.setInitialDelay(-1);
    timer.setInterval(40);
    EXPECT_EQ(timer.getInitialDelay(), 40);
}

TEST(VTimer, FreshTimerCatchesUpAndIsIdle) {
    Recorder listener;
    VTimer timer(&listener, 100, 1, "fresh", 1);
    EXPECT_EQ(timer.isCatchingUpMissedRepetitions(), 1);
    EXPECT_EQ(timer.isRepeating(), 1);
    EXPECT_EQ(timer.isAutoDeleting(), 1);
    EXPECT_EQ(timer.isStarted(), 0);
    EXPECT_EQ(timer.isWorking(), 0);
    EXPECT_EQ(timer.getListener(), &listener);
    EXPECT_STREQ(timer.getName().c_str(), "fresh");
    timer.setAutoDelete(0);  // a stack timer must not be deleted by the manager
}

TEST(VTimer, ManagerWaitsAtMostTwoSecondsByDefault) { EXPECT_EQ(VTimerManager::getMaxWaitMs(), 2000); }

TEST(VTimerManagerThreads, InstanceIsOnePerName) {
    const VString a = freshManager(), b = freshManager();
    VTimerManager* first = VTimerManager::instance(a);
    EXPECT_EQ(VTimerManager::instance(a), first);
    EXPECT_NE(VTimerManager::instance(b), first);
    EXPECT_FALSE(first->isActive());  // no thread before the first timer
}

// ---------------------------------------------------------------------------------------------
// Calls

TEST(VTimerThreads, OneShotCallsOnceAndStops) {
    const VString m = freshManager();
    Recorder listener;
    VTimer timer(m, &listener, 10, 0, "one-shot");
    timer.start();
    EXPECT_TRUE(timer.isStarted());
    ASSERT_TRUE(listener.waitForCalls(1));
    drainManager(m, 100);
    EXPECT_EQ(listener.count(), 1u);
    EXPECT_FALSE(timer.isStarted());
}

TEST(VTimerThreads, OneShotStartedAgainByItsCallbackRunsAgainAfterItsDelay) {
    const VString m = freshManager();
    std::atomic<int> calls{0};
    Recorder listener([&](VTimer* t) {
        if (++calls == 1)
            t->start();
    });
    VTimer timer(m, &listener, 30, 0, "again");
    timer.start();
    ASSERT_TRUE(listener.waitForCalls(2));
    drainManager(m, 100);
    const std::vector<unsigned int> times = listener.times();
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GE(times[1] - times[0], 29u);
    EXPECT_FALSE(timer.isStarted());
}

TEST(VTimerThreads, InitialDelayZeroCallsAtTheNextPass) {
    const VString m = freshManager();
    Recorder listener;
    VTimer timer(m, &listener, 100000, 0, "now");
    timer.setInitialDelay(0);
    timer.start();
    EXPECT_TRUE(listener.waitForCalls(1, 5000));
}

TEST(VTimerThreads, FireNowCallsAtOnceAndKeepsTheInitialDelay) {
    const VString m = freshManager();
    Recorder listener;
    VTimer timer(m, &listener, 100000, 0, "fire");
    timer.setInitialDelay(90000);
    timer.fireNow();
    EXPECT_TRUE(listener.waitForCalls(1, 5000));
    EXPECT_EQ(timer.getInitialDelay(), 90000);
}

TEST(VTimerThreads, EnsureStartedKeepsTheDueTimeOfAStartedTimer) {
    const VString m = freshManager();
    Recorder listener;
    VTimer timer(m, &listener, 400, 0, "ensure");
    const unsigned int before = getMilliTime();
    timer.ensureStarted();
    ASSERT_TRUE(eventually([&] { return getMilliTime() - before >= 200; }));
    timer.ensureStarted();  // would move the call to 600 ms if it restarted
    ASSERT_TRUE(listener.waitForCalls(1));
    EXPECT_LT(listener.times()[0] - before, 590u);
}

TEST(VTimerThreads, RestartingMovesTheCallSoABurstGivesOneCallAfterTheLast) {
    const VString m = freshManager();
    Recorder listener;
    VTimer timer(m, &listener, 200, 0, "debounced");
    unsigned int lastStart = 0, longestGap = 0;
    for (int i = 0; i < 8; ++i) {
        const unsigned int at = getMilliTime();
        if (i > 0 && at - lastStart > longestGap)
            longestGap = at - lastStart;
        lastStart = at;
        timer.start();
        sleepMillis(50);  // pacing only; the gaps are measured
    }
    ASSERT_TRUE(listener.waitForCalls(1));
    drainManager(m, 250);
    EXPECT_GE(listener.times().back() - lastStart, 200u);
    if (longestGap < 190) {  // otherwise the machine paused longer than the delay
        EXPECT_EQ(listener.count(), 1u);
    }
}

// A timer of period P whose manager is blocked by another callback until 2.5 P: its periods
// due at P and 2P are called in a row with catch-up, once without; the next call is at 3P.
// P leaves a quarter second on both sides: the first period stays under the one-second limit
// past which a late timer is rescheduled instead of caught up, and the calls at 2.5 P stay
// clear of the period at 3P on a loaded machine.
TEST(VTimerThreads, MissedPeriodsAreCaughtUpOnlyWhenAsked) {
    constexpr unsigned int period = 500;
    for (const int catchUp : {1, 0}) {
        const VString m = freshManager();
        Recorder periodic;
        VTimer timer(m, &periodic, period, 1, "periodic");
        timer.setCatchUpMissedRepetitions(catchUp);
        std::atomic<unsigned int> startMs{0};
        Hook block([&](VTimer*) {
            while (getMilliTime() - startMs.load() < period * 5 / 2)
                sleepMillis(1);
        });
        VTimer blocker(m, &block, 1, 0, "blocker");
        blocker.setInitialDelay(0);
        startMs = getMilliTime();
        timer.start();
        blocker.start();
        ASSERT_TRUE(periodic.waitForCalls(catchUp ? 3 : 2)) << catchUp;
        timer.stop(1);
        const unsigned int thirdPeriod = startMs + 3 * period;
        EXPECT_EQ(periodic.countBefore(startMs + period * 5 / 2), 0) << catchUp;
        EXPECT_EQ(periodic.countBefore(thirdPeriod), catchUp ? 2 : 1) << catchUp;
        EXPECT_GE(periodic.count(), catchUp ? 3u : 2u) << catchUp;
    }
}

TEST(VTimerThreads, TimerMoreThanASecondLateIsCalledOnceAndRescheduledFromNow) {
    const VString m = freshManager();
    Recorder periodic;
    VTimer timer(m, &periodic, 100, 1, "late");
    std::atomic<unsigned int> startMs{0};
    Hook block([&](VTimer*) {
        while (getMilliTime() - startMs.load() < 1600)
            sleepMillis(1);
    });
    VTimer blocker(m, &block, 1, 0, "blocker");
    blocker.setInitialDelay(0);
    startMs = getMilliTime();
    timer.start();
    blocker.start();
    ASSERT_TRUE(periodic.waitForCalls(2));
    timer.stop(1);
    const std::vector<unsigned int> times = periodic.times();
    EXPECT_GE(times[0] - startMs, 1600u);
    EXPECT_GE(times[1] - times[0], 99u);
}

// ---------------------------------------------------------------------------------------------
// Stopping and destroying

TEST(VTimerThreads, StopWithWaitReturnsAfterTheRunningCallback) {
    const VString m = freshManager();
    Gate entered, release;
    std::atomic<bool> returned{false};
    Hook slow([&](VTimer*) {
        entered.open();
        release.wait();
        returned = true;
    });
    VTimer timer(m, &slow, 1, 1, "slow");
    timer.setInitialDelay(0);
    timer.start();
    ASSERT_TRUE(entered.wait());
    std::thread releaser([&] {
        sleepMillis(50);
        release.open();
    });
    timer.stop(1);
    EXPECT_TRUE(returned);
    EXPECT_FALSE(timer.isWorking());
    EXPECT_FALSE(timer.isStarted());
    releaser.join();
}

TEST(VTimerThreads, StopWithWaitGivesUpAfterHalfASecond) {
    const VString m = freshManager();
    Gate entered, release;
    Hook stuck([&](VTimer*) {
        entered.open();
        release.wait();
    });
    VTimer timer(m, &stuck, 1, 0, "stuck");
    timer.setInitialDelay(0);
    timer.start();
    ASSERT_TRUE(entered.wait());
    const unsigned long long start = getHighResolutionTime();
    timer.stop(1);
    const long long took = msSince(start);
    EXPECT_GE(took, 490);
    EXPECT_LT(took, 3000);
    EXPECT_TRUE(timer.isWorking());
    release.open();
    EXPECT_TRUE(eventually([&] { return !timer.isWorking(); }));
}

TEST(VTimerThreads, StopFromTheCallbackDoesNotWaitAndEndsTheTimer) {
    const VString m = freshManager();
    std::atomic<long long> stopTook{-1};
    Recorder listener([&](VTimer* t) {
        const unsigned long long start = getHighResolutionTime();
        t->stop(1);
        stopTook = msSince(start);
    });
    VTimer timer(m, &listener, 5, 1, "self-stopping");
    timer.start();
    ASSERT_TRUE(listener.waitForCalls(1));
    drainManager(m, 50);
    EXPECT_EQ(listener.count(), 1u);
    EXPECT_LT(stopTook, 100);
    EXPECT_FALSE(timer.isStarted());
}

// The manager must not touch a timer destroyed while its callback runs, even once the
// destructor gave up waiting: AddressSanitizer reports any such use of the freed timer.
TEST(VTimerThreads, DestroyingATimerDuringItsCallbackTimesOutAndLeavesItAlone) {
    for (const bool stopFirst : {false, true}) {
        const VString m = freshManager();
        CapturedLines lines;
        Gate entered, release;
        Hook stuck([&](VTimer*) {
            entered.open();
            release.wait();
        });
        auto* timer = new VTimer(m, &stuck, 1, 1, "doomed");
        timer->setInitialDelay(0);
        timer->start();
        ASSERT_TRUE(entered.wait());
        if (stopFirst)
            timer->stop(1);
        const unsigned long long start = getHighResolutionTime();
        delete timer;
        const long long took = msSince(start);
        EXPECT_GE(took, 490) << stopFirst;
        EXPECT_LT(took, 3000) << stopFirst;
        EXPECT_EQ(lines.count("ERROR: VTimer 'doomed': time out trying to stop."), 1) << stopFirst;
        release.open();
        // The manager goes on serving.
        Recorder after;
        VTimer next(m, &after, 5, 0, "after");
        next.start();
        EXPECT_TRUE(after.waitForCalls(1)) << stopFirst;
    }
}

TEST(VTimerThreads, DestroyingATimerWhileTheManagerIsIdleWritesNothing) {
    const VString m = freshManager();
    CapturedLines lines;
    Recorder listener;
    auto* timer = new VTimer(m, &listener, 10, 1, "quiet");
    timer->start();
    ASSERT_TRUE(listener.waitForCalls(2));
    delete timer;
    drainManager(m, 30);
    EXPECT_EQ(lines.count("time out"), 0);
}

TEST(VTimerThreads, CallbacksMayDestroyTimersOfTheirOwnManager) {
    const VString m = freshManager();
    Recorder victimCalls;
    // Started first, so it sits before the killers in the working list and the scan meets it
    // after them.
    auto* victim = new VTimer(m, &victimCalls, 1, 1, "victim");
    victim->start();
    ASSERT_TRUE(victimCalls.waitForCalls(1));
    std::atomic<VTimer*> target{victim};
    Recorder killer([&](VTimer*) { delete target.exchange(nullptr); });
    VTimer killerTimer(m, &killer, 1, 0, "killer");
    Recorder suicidal([](VTimer* self) { delete self; });
    auto* selfDestroying = new VTimer(m, &suicidal, 1, 1, "self-destroying");
    killerTimer.start();
    selfDestroying->start();
    ASSERT_TRUE(killer.waitForCalls(1));
    ASSERT_TRUE(suicidal.waitForCalls(1));
    drainManager(m, 20);
    EXPECT_EQ(suicidal.count(), 1u);
}

TEST(VTimerThreads, StopAllByListenerCountsTheStartedTimersOnce) {
    const VString m = freshManager();
    Recorder mine, other;
    VTimer a(m, &mine, 60000, 1, "a"), b(m, &mine, 60000, 0, "b"), c(m, &mine, 60000, 1, "c");
    VTimer idle(m, &mine, 60000, 1, "idle");
    VTimer foreign(m, &other, 60000, 1, "foreign");
    a.start();
    b.start();
    c.start();
    foreign.start();
    EXPECT_EQ(VTimer::stopAllByListener(&mine, m), 3);
    EXPECT_EQ(VTimer::stopAllByListener(&mine, m), 0);
    EXPECT_FALSE(a.isStarted() || b.isStarted() || c.isStarted());
    EXPECT_TRUE(foreign.isStarted());
}

TEST(VTimerThreads, StopAllByNameMatchesWholeNamesByteForByte) {
    const VString m = freshManager();
    Recorder listener;
    VTimer a(m, &listener, 60000, 1, "save"), b(m, &listener, 60000, 1, "save"),
        c(m, &listener, 60000, 1, "Save"), d(m, &listener, 60000, 1, "saver");
    for (VTimer* t : {&a, &b, &c, &d})
        t->start();
    EXPECT_EQ(VTimer::stopAllByName("save", m), 2);
    EXPECT_TRUE(c.isStarted());
    EXPECT_TRUE(d.isStarted());
    d.setName("save");
    EXPECT_EQ(VTimer::stopAllByName("save", m), 1);
}

TEST(VTimerThreads, StopAllWithoutAManagerStopsNothing) {
    Recorder listener;
    EXPECT_EQ(VTimer::stopAllByListener(&listener, freshManager()), 0);
    EXPECT_EQ(VTimer::stopAllByName("x", freshManager()), 0);
}

// ---------------------------------------------------------------------------------------------
// The manager thread

TEST(VTimerThreads, CallbacksRunOnTheManagerThread) {
    const VString m = freshManager();
    std::atomic<int> inTimerThread{-1};
    Recorder listener([&](VTimer* t) { inTimerThread = t->isInTimerThread(); });
    VTimer timer(m, &listener, 5, 0, "where");
    EXPECT_EQ(timer.isInTimerThread(), 0);  // no manager yet
    timer.start();
    ASSERT_TRUE(listener.waitForCalls(1));
    EXPECT_EQ(inTimerThread, 1);
    EXPECT_EQ(timer.isInTimerThread(), 0);
}

TEST(VTimerThreads, DefaultManagerServesTimersOfTheUsualConstructor) {
    Recorder listener;
    VTimer timer(&listener, 5, 0, "default", 0);
    timer.start();
    ASSERT_TRUE(listener.waitForCalls(1));
    EXPECT_EQ(VTimerManager::instance(VString())->isActive(), 1);
}

TEST(VTimerThreads, ThreadEndsWhenNoTimerIsLeftAndComesBackForTheNextStart) {
    ScopedMaxWait shortWait(30);
    const VString m = freshManager();
    VTimerManager* manager = VTimerManager::instance(m);
    Recorder listener;
    auto* timer = new VTimer(m, &listener, 5, 0, "short-lived");
    timer->start();
    ASSERT_TRUE(listener.waitForCalls(1));
    ASSERT_TRUE(eventually([&] { return !timer->isStarted(); }));
    // A timer that merely ran out stays listed, and the thread stays with it.
    EXPECT_FALSE(eventually([&] { return !manager->isActive(); }, 200));
    delete timer;
    EXPECT_TRUE(eventually([&] { return !manager->isActive(); }));

    VTimer again(m, &listener, 5, 1, "again");
    again.start();
    ASSERT_TRUE(listener.waitForCalls(2));
    EXPECT_TRUE(manager->isActive());
    again.stop(1);
    EXPECT_FALSE(eventually([&] { return !manager->isActive(); }, 200));
    EXPECT_EQ(VTimer::stopAllByName("again", m), 0);  // already stopped: no change, no pass
    again.start();
    EXPECT_EQ(VTimer::stopAllByName("again", m), 1);
    EXPECT_TRUE(eventually([&] { return !manager->isActive(); }));
}

// Each start lands while the thread is deciding to end after the previous timer was destroyed;
// a start lost there would never be served.
TEST(VTimerThreads, StartWhileTheThreadEndsIsNeverLost) {
    const VString m = freshManager();
    for (int i = 0; i < 300; ++i) {
        Recorder listener;
        {
            VTimer timer(m, &listener, 1, 0, "racing");
            timer.setInitialDelay(0);
            timer.start();
            ASSERT_TRUE(listener.waitForCalls(1, 5000)) << "start " << i << " was lost";
        }
        for (volatile int spin = 0; spin < (i % 30) * 200; ++spin) {
        }
    }
}

TEST(VTimerThreads, DestroyedManagerStopsItsTimersAndStartsNoMore) {
    ScopedMaxWait shortWait(30);
    const VString m = freshManager();
    Recorder listener;
    VTimer kept(m, &listener, 10, 1, "kept");
    kept.start();
    ASSERT_TRUE(listener.waitForCalls(1));
    auto* autoDeleted = new VTimer(m, &listener, 60000, 0, "auto");
    autoDeleted->setAutoDelete(1);
    autoDeleted->start();  // deleted with the manager; a leak checker would report it otherwise
    VTimerManager* manager = VTimerManager::instance(m);
    delete manager;
    EXPECT_FALSE(kept.isStarted());
    kept.start();
    EXPECT_FALSE(kept.isStarted());
    EXPECT_EQ(kept.isInTimerThread(), 0);
    EXPECT_EQ(VTimer::stopAllByListener(&listener, m), 0);
    // Asked for explicitly, the name gets a new manager.
    VTimerManager* fresh = VTimerManager::instance(m);
    EXPECT_NE(fresh, nullptr);
    kept.start();
    EXPECT_TRUE(kept.isStarted());
    kept.stop(1);
}

// In a process of its own: the shutdown takes every manager down for good.
TEST(VTimerThreads, ShutdownEndsTheManagersAndTimersNoLongerStart) {
    qxtest::inFreshProcess([] {
        Recorder listener;
        VTimer timer(&listener, 10, 1, "until shutdown", 0);
        timer.start();
        ASSERT_TRUE(listener.waitForCalls(2));
        VTimerManager* manager = VTimerManager::instance(VString());
        ASSERT_TRUE(manager->isActive());
        VeskSystem::shutdown();
        EXPECT_FALSE(timer.isStarted());
        const size_t calls = listener.count();
        timer.start();
        EXPECT_FALSE(timer.isStarted());
        EXPECT_FALSE(listener.waitForCalls(calls + 1, 100));
    });
}

TEST(VTimerThreads, StoppedAutoDeleteTimersAreDeletedByTheManager) {
    const VString m = freshManager();
    VTimerManager* manager = VTimerManager::instance(m);
    Recorder listener;
    for (int i = 0; i < 3; ++i) {
        auto* timer = new VTimer(m, &listener, 60000, 1, "disposable");
        timer->setAutoDelete(1);
        timer->start();
    }
    ASSERT_TRUE(eventually([&] { return manager->isActive() == 1; }));
    EXPECT_EQ(VTimer::stopAllByName("disposable", m), 3);
    // Deleted in the next pass, which leaves the manager without timers.
    EXPECT_TRUE(eventually([&] { return !manager->isActive(); }));
}

// Starts a 1 ms and a 20 ms timer 150 ms before the millisecond clock wraps. Comparing due
// times without regard to the wrap would either stall them (a due time past the wrap looks
// far ahead, due time 0 looks unscheduled) or flood (due times before the wrap look overdue).
TEST(VTimerThreads, TimersRunSteadilyAcrossTheWrapOfTheClock) {
    const VString m = freshManager();
    const unsigned int offset = 0xFFFFFFFFu - getMilliTime() - 150;
    VTimerManager::setClockOffsetForTesting(offset);
    Recorder fast, slow;
    fast.setClockOffset(offset);
    slow.setClockOffset(offset);
    VTimer everyMs(m, &fast, 1, 1, "every ms");
    VTimer every20(m, &slow, 20, 1, "every 20 ms");
    const unsigned long long start = getHighResolutionTime();
    everyMs.start();
    every20.start();
    // Wrapped calls carry small clock values.
    const bool ranPastTheWrap = eventually([&] {
        int wrapped = 0;
        for (unsigned int t : slow.times())
            wrapped += t < 0x80000000u;
        return wrapped >= 10;
    });
    everyMs.stop(1);
    every20.stop(1);
    const long long took = msSince(start);
    VTimerManager::setClockOffsetForTesting(0);
    ASSERT_TRUE(ranPastTheWrap);
    int fastWrapped = 0;
    for (unsigned int t : fast.times())
        fastWrapped += t < 0x80000000u;
    EXPECT_GE(fastWrapped, 50);
    // At most one call per 20 ms period, plus the last one in progress.
    EXPECT_LE(static_cast<long long>(slow.count()), took / 20 + 2);
    EXPECT_LE(static_cast<long long>(fast.count()), took + 2);
}

// Several threads start, stop, rename and destroy timers of one manager while it serves them.
TEST(VTimerThreads, TimersSurviveConcurrentUseFromManyThreads) {
    const VString m = freshManager();
    constexpr int Threads = 4, TimersPerThread = 3;
    std::vector<std::unique_ptr<Recorder>> listeners;
    for (int i = 0; i < Threads * TimersPerThread; ++i)
        listeners.push_back(std::make_unique<Recorder>());
    std::vector<std::unique_ptr<VTimer>> timers(Threads * TimersPerThread);
    std::atomic<bool> stopping{false};
    std::thread stopper([&] {
        while (!stopping) {
            VTimer::stopAllByName("shared", m);
            VTimer::stopAllByListener(listeners[0].get(), m);
            sleepMillis(1);
        }
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < Threads; ++w) {
        workers.emplace_back([&, w] {
            for (int round = 0; round < 300; ++round) {
                const int k = w * TimersPerThread + round % TimersPerThread;
                std::unique_ptr<VTimer>& timer = timers[k];
                if (!timer)
                    timer = std::make_unique<VTimer>(m, listeners[k].get(), 1 + round % 3, round % 2, "shared");
                switch (round % 7) {
                case 0: timer->start(); break;
                case 1: timer->fireNow(); break;
                case 2: timer->ensureStarted(); break;
                case 3: timer->stop(round % 2); break;
                case 4: timer->setName(round % 2 ? "shared" : "own"); timer->start(); break;
                case 5: timer.reset(); break;
                case 6: timer->setInterval(round % 5); timer->start(); break;
                }
            }
        });
    }
    for (std::thread& t : workers)
        t.join();
    stopping = true;
    stopper.join();
    // Every timer still serves a start afterwards.
    for (int k = 0; k < Threads * TimersPerThread; ++k) {
        if (!timers[k])
            timers[k] = std::make_unique<VTimer>(m, listeners[k].get(), 1, 0, "final");
        const size_t before = listeners[k]->count();
        timers[k]->setRepeating(0);
        timers[k]->fireNow();
        EXPECT_TRUE(listeners[k]->waitForCalls(before + 1)) << k;
    }
}

// ---------------------------------------------------------------------------------------------
// The firing step alone

TEST(VTimer, WorkCallsTheListenerAndReportsTheNextDueTime) {
    Recorder listener;
    VTimer timer(&listener, 50, 1, "manual", 0);
    const unsigned int now = getMilliTime();
    // A timer that is not started is called once and stays unscheduled.
    EXPECT_EQ(timer.work(now), 0u);
    EXPECT_EQ(listener.count(), 1u);
    EXPECT_FALSE(timer.isWorking());
}
