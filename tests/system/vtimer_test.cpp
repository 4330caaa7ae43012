#include "system/vtimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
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
#include "tests/support/timer_test_util.h"

using namespace Vesk;
using qxtest::eventually;
using qxtest::Gate;
using qxtest::msSince;
using qxtest::serveTimers;

namespace {

// Each test serves its timers on a manager of its own, so that no test waits for another's.
VString freshManager() {
    static std::atomic<int> counter{0};
    return VString::format("test manager %d", ++counter);
}

// A delay no test outlasts.
constexpr int Hour = 3600 * 1000;

// Records the clock of every call; an optional hook runs inside the call.
class Recorder : public VTimer::Listener {
public:
    explicit Recorder(std::function<void(VTimer*)> hook = nullptr) : m_hook(std::move(hook)) {}

    void onTimer(VTimer* timer) override {
        const unsigned int at = getMilliTime();
        if (m_hook)
            m_hook(timer);
        std::lock_guard<std::mutex> hold(m_mutex);
        m_times.push_back(at);
        m_cond.notify_all();
    }

    // True when at least n calls arrived within limitMs.
    bool waitForCalls(size_t n, unsigned int limitMs = qxtest::BoundMs) {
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

private:
    std::function<void(VTimer*)> m_hook;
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

class ScopedStopWait {
public:
    explicit ScopedStopWait(int ms) : m_saved(VTimer::getStopWaitMs()) { VTimer::setStopWaitMs(ms); }
    ~ScopedStopWait() { VTimer::setStopWaitMs(m_saved); }

private:
    int m_saved;
};

// Stops the timers' clock for one test, which then decides what is due by moving it: what the
// manager calls no longer depends on how late its thread runs.
class FrozenClock {
public:
    explicit FrozenClock(unsigned int at = getMilliTime()) { VTimerManager::freezeClockForTesting(at); }
    ~FrozenClock() { VTimerManager::thawClockForTesting(); }
    void advance(unsigned int ms) { VTimerManager::advanceClockForTesting(ms); }
};

// On a frozen clock, settle() returns once the manager has called every timer that is due.
// Made before the test's timers and never stopped, the settler sits first in the manager's
// list, which a pass scans from the end: fired, it is called after every timer due in the same
// pass. A second round covers timers started while a pass was under way, which the next pass
// takes in. Each round ends only once the settler's own firing is over: fired again from
// inside it, it would be called again in the same pass.
class Settler {
public:
    explicit Settler(const VString& manager) : m_timer(manager, &m_calls, Hour, 1, "settler") {
        m_timer.start();
    }
    bool settle() {
        for (int round = 0; round < 2; ++round) {
            const size_t before = m_calls.count();
            m_timer.fireNow();
            if (!m_calls.waitForCalls(before + 1) || !eventually([&] { return !m_timer.isWorking(); }))
                return false;
        }
        return true;
    }

private:
    Recorder m_calls;
    VTimer m_timer;
};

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

TEST(VTimer, StopWaitsHalfASecondByDefault) { EXPECT_EQ(VTimer::getStopWaitMs(), 500); }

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
    FrozenClock clock;
    Settler settler(m);
    Recorder listener;
    VTimer timer(m, &listener, 10, 0, "one-shot");
    timer.start();
    EXPECT_TRUE(timer.isStarted());
    clock.advance(9);
    ASSERT_TRUE(settler.settle());
    EXPECT_EQ(listener.count(), 0u);
    EXPECT_TRUE(timer.isStarted());
    clock.advance(1);
    ASSERT_TRUE(settler.settle());
    EXPECT_EQ(listener.count(), 1u);
    EXPECT_FALSE(timer.isStarted());
    clock.advance(1000);
    ASSERT_TRUE(settler.settle());
    EXPECT_EQ(listener.count(), 1u);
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
    ASSERT_TRUE(serveTimers(100, m));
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
    EXPECT_TRUE(listener.waitForCalls(1));
}

TEST(VTimerThreads, FireNowCallsAtOnceAndKeepsTheInitialDelay) {
    const VString m = freshManager();
    Recorder listener;
    VTimer timer(m, &listener, 100000, 0, "fire");
    timer.setInitialDelay(90000);
    timer.fireNow();
    EXPECT_TRUE(listener.waitForCalls(1));
    EXPECT_EQ(timer.getInitialDelay(), 90000);
}

TEST(VTimerThreads, EnsureStartedKeepsTheDueTimeOfAStartedTimer) {
    const VString m = freshManager();
    FrozenClock clock;
    Settler settler(m);
    Recorder listener;
    VTimer timer(m, &listener, 400, 0, "ensure");
    timer.ensureStarted();
    clock.advance(200);
    ASSERT_TRUE(settler.settle());
    EXPECT_EQ(listener.count(), 0u);
    timer.ensureStarted();  // would move the call to 600 ms if it restarted
    clock.advance(200);
    ASSERT_TRUE(settler.settle());
    EXPECT_EQ(listener.count(), 1u);
    // Run out, the one-shot is started anew.
    EXPECT_FALSE(timer.isStarted());
    timer.ensureStarted();
    clock.advance(399);
    ASSERT_TRUE(settler.settle());
    EXPECT_EQ(listener.count(), 1u);
    clock.advance(1);
    ASSERT_TRUE(settler.settle());
    EXPECT_EQ(listener.count(), 2u);
}

TEST(VTimerThreads, RestartingMovesTheCallSoABurstGivesOneCallAfterTheLast) {
    const VString m = freshManager();
    FrozenClock clock;
    Settler settler(m);
    Recorder listener;
    VTimer timer(m, &listener, 200, 0, "debounced");
    // Eight starts 50 ms apart: the last one, at 350 ms, is due at 550 ms.
    for (int i = 0; i < 8; ++i) {
        if (i > 0)
            clock.advance(50);
        timer.start();
    }
    ASSERT_TRUE(settler.settle());
    EXPECT_EQ(listener.count(), 0u);
    clock.advance(199);
    ASSERT_TRUE(settler.settle());
    EXPECT_EQ(listener.count(), 0u);
    clock.advance(1);
    ASSERT_TRUE(settler.settle());
    EXPECT_EQ(listener.count(), 1u);
    clock.advance(1000);
    ASSERT_TRUE(settler.settle());
    EXPECT_EQ(listener.count(), 1u);
}

// A timer of period P whose manager comes back only at 2.5 P (the clock jumps there): its
// periods due at P and 2P are called in a row with catch-up, once without; the next call keeps
// the phase and comes at 3P.
TEST(VTimerThreads, MissedPeriodsAreCaughtUpOnlyWhenAsked) {
    constexpr unsigned int period = 500;
    for (const int catchUp : {1, 0}) {
        SCOPED_TRACE(catchUp);
        const VString m = freshManager();
        FrozenClock clock;
        Settler settler(m);
        Recorder periodic;
        VTimer timer(m, &periodic, period, 1, "periodic");
        timer.setCatchUpMissedRepetitions(catchUp);
        timer.start();
        clock.advance(period * 5 / 2);
        ASSERT_TRUE(settler.settle());
        EXPECT_EQ(periodic.count(), catchUp ? 2u : 1u);
        clock.advance(period / 2 - 1);
        ASSERT_TRUE(settler.settle());
        EXPECT_EQ(periodic.count(), catchUp ? 2u : 1u);
        clock.advance(1);
        ASSERT_TRUE(settler.settle());
        EXPECT_EQ(periodic.count(), catchUp ? 3u : 2u);
        timer.stop(1);
    }
}

TEST(VTimerThreads, TimerMoreThanASecondLateIsCalledOnceAndRescheduledFromNow) {
    const VString m = freshManager();
    FrozenClock clock;
    Settler settler(m);
    Recorder periodic;
    VTimer timer(m, &periodic, 100, 1, "late");
    timer.start();
    clock.advance(1600);  // fifteen periods missed
    ASSERT_TRUE(settler.settle());
    EXPECT_EQ(periodic.count(), 1u);
    clock.advance(99);
    ASSERT_TRUE(settler.settle());
    EXPECT_EQ(periodic.count(), 1u);
    clock.advance(1);
    ASSERT_TRUE(settler.settle());
    EXPECT_EQ(periodic.count(), 2u);
    timer.stop(1);
}

// ---------------------------------------------------------------------------------------------
// Stopping and destroying

TEST(VTimerThreads, StopWithWaitReturnsAfterTheRunningCallback) {
    ScopedStopWait patient(Hour);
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
    // Released only once stop has begun (it clears the started flag before it waits).
    std::thread releaser([&] {
        eventually([&] { return !timer.isStarted(); });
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
        release.wait(Hour);
    });
    VTimer timer(m, &stuck, 1, 0, "stuck");
    timer.setInitialDelay(0);
    timer.start();
    ASSERT_TRUE(entered.wait());
    const unsigned long long start = getHighResolutionTime();
    timer.stop(1);
    const long long took = msSince(start);
    EXPECT_GE(took, 500);
    EXPECT_LT(took, qxtest::BoundMs);
    EXPECT_TRUE(timer.isWorking());  // it gave up: the callback still runs
    release.open();
    EXPECT_TRUE(eventually([&] { return !timer.isWorking(); }));
}

// A stop that waited for the callback it is called from would wait the whole hour.
TEST(VTimerThreads, StopFromTheCallbackDoesNotWaitAndEndsTheTimer) {
    ScopedStopWait patient(Hour);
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
    ASSERT_TRUE(serveTimers(50, m));
    EXPECT_EQ(listener.count(), 1u);
    EXPECT_LT(stopTook, qxtest::BoundMs);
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
            release.wait(Hour);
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
        EXPECT_GE(took, 500) << stopFirst;
        EXPECT_LT(took, qxtest::BoundMs) << stopFirst;
        EXPECT_EQ(lines.count("ERROR: VTimer 'doomed': time out trying to stop."), 1) << stopFirst;
        release.open();
        // The manager goes on serving.
        Recorder after;
        VTimer next(m, &after, 5, 0, "after");
        next.start();
        EXPECT_TRUE(after.waitForCalls(1)) << stopFirst;
    }
}

// However late the manager's thread gets to drop the timer, the destructor waits for it.
TEST(VTimerThreads, DestroyingATimerWhileTheManagerIsIdleWritesNothing) {
    ScopedStopWait patient(Hour);
    const VString m = freshManager();
    CapturedLines lines;
    Recorder listener;
    auto* timer = new VTimer(m, &listener, 10, 1, "quiet");
    timer->start();
    ASSERT_TRUE(listener.waitForCalls(2));
    delete timer;
    ASSERT_TRUE(serveTimers(30, m));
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
    ASSERT_TRUE(serveTimers(20, m));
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
            ASSERT_TRUE(listener.waitForCalls(1)) << "start " << i << " was lost";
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

// Threads that start and stop timers (a MIDI thread passing a hot-plug notice on, say) while the
// manager is destroyed: a call that found the manager just before must not lock its freed lists.
TEST(VTimerThreads, DestroyingAManagerWhileOtherThreadsStartAndStopItsTimersTouchesNothingFreed) {
    const VString m = freshManager();
    Recorder listener;
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::vector<std::thread> users;
    for (int t = 0; t < 2; ++t) {
        users.emplace_back([&] {
            VTimer timer(m, &listener, Hour, 0, "busy");
            while (!stop.load()) {
                timer.start();
                timer.stop(0);
                calls.fetch_add(1);
            }
        });
    }
    constexpr int Rounds = 200;
    for (int round = 0; round < Rounds; ++round) {
        VTimerManager* manager = VTimerManager::instance(m);
        const long before = calls.load();
        if (!eventually([&] { return calls.load() > before + 2; })) {
            // A user stuck on the lock of a freed manager cannot be joined.
            std::fprintf(stderr, "Round %d: the timers' users stopped: one hangs on a freed manager.\n", round);
            std::fflush(stderr);
            std::_Exit(2);
        }
        delete manager;
    }
    stop.store(true);
    for (std::thread& user : users)
        user.join();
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

// Runs a 1 ms and a 20 ms timer from 150 ms before the millisecond clock wraps to 150 ms past
// it, 10 ms at a time. Comparing due times without regard to the wrap would either stall them
// (a due time past the wrap looks far ahead, due time 0 looks unscheduled) or flood (due times
// before the wrap look overdue); either way the counts would be off.
TEST(VTimerThreads, TimersRunSteadilyAcrossTheWrapOfTheClock) {
    const VString m = freshManager();
    FrozenClock clock(0xFFFFFFFFu - 150);
    Settler settler(m);
    Recorder fast, slow;
    VTimer everyMs(m, &fast, 1, 1, "every ms");
    VTimer every20(m, &slow, 20, 1, "every 20 ms");
    everyMs.start();
    every20.start();
    for (unsigned int passed = 10; passed <= 300; passed += 10) {
        clock.advance(10);
        ASSERT_TRUE(settler.settle());
        ASSERT_EQ(fast.count(), passed);
        ASSERT_EQ(slow.count(), passed / 20);
    }
    everyMs.stop(1);
    every20.stop(1);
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
