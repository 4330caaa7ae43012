#include "system/vclasses.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <climits>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/fresh_process.h"
#include "tests/support/thread_test_util.h"

using namespace Vesk;
using qxtest::eventually;
using qxtest::msSince;

// ---------------------------------------------------------------------------------------------
// Clock and sleep

TEST(VClock, FirstCallOfTheProcessReturnsZero) {
    qxtest::inFreshProcess([] { EXPECT_EQ(getMilliTime(), 0u); });
}

TEST(VClock, CallsAHundredMillisecondsApartDifferByAboutAHundred) {
    const unsigned int before = getMilliTime();
    sleepMillis(100);
    const unsigned int after = getMilliTime();
    EXPECT_GE(after - before, 100u);
    EXPECT_LT(after - before, 3000u);
}

TEST(VClock, SleepMillisSleepsTheWholeTime) {
    for (unsigned int ms : {0u, 7u, 1500u}) {
        const unsigned long long start = getHighResolutionTime();
        sleepMillis(ms);
        const unsigned long long took = msSince(start);
        EXPECT_GE(took, ms) << ms;
        EXPECT_LT(took, ms + 2000ULL) << ms;
    }
}

TEST(VClockThreads, FirstCallsRacingOnManyThreadsAllCountFromOneStart) {
    qxtest::inFreshProcess([] {
        std::atomic<bool> go{false};
        std::vector<unsigned int> times(8);
        std::vector<std::thread> threads;
        for (unsigned int& time : times) {
            threads.emplace_back([&go, &time] {
                while (!go.load()) {
                }
                time = getMilliTime();
            });
        }
        go.store(true);
        for (auto& t : threads)
            t.join();
        // A thread that lost the race must not count from a later start into a huge value.
        for (unsigned int time : times)
            EXPECT_LT(time, 5000u);
    });
}

namespace {
void ignoreSignal(int) {}
}  // namespace

TEST(VClockThreads, SleepIsNotCutShortBySignals) {
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = ignoreSignal;  // no SA_RESTART: the signal interrupts nanosleep
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    std::atomic<bool> done{false};
    unsigned long long took = 0;
    std::thread sleeper([&] {
        const unsigned long long start = getHighResolutionTime();
        sleepMillis(300);
        took = msSince(start);
        done.store(true);
    });
    const pthread_t target = sleeper.native_handle();
    while (!done.load()) {
        pthread_kill(target, SIGUSR1);
        sleepMillis(20);
    }
    sleeper.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GE(took, 300u);
}

// ---------------------------------------------------------------------------------------------
// VLock

TEST(VLockThreads, AnotherThreadEntersOnlyAfterTheOwnersLastLeave) {
    VLock lock;
    lock.Enter();
    lock.Enter();
    lock.Enter();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        lock.Enter();
        entered.store(true);
        lock.Leave();
    });
    lock.Leave();
    lock.Leave();
    EXPECT_FALSE(eventually([&] { return entered.load(); }, 100));
    lock.Leave();
    EXPECT_TRUE(eventually([&] { return entered.load(); }));
    other.join();
}

TEST(VLockThreads, NestedEntriesKeepACounterExact) {
    VLock lock;
    long long counter = 0;  // plain on purpose: only the lock orders the threads
    constexpr int Threads = 4;
    constexpr int Rounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < Rounds; ++i) {
                lock.Enter();
                lock.Enter();
                ++counter;
                lock.Leave();
                ++counter;
                lock.Leave();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 2LL * Threads * Rounds);
}

TEST(VLockThreads, ResetLockCanBeEnteredByAnotherThread) {
    VLock lock;
    lock.Enter();
    lock.Leave();
    lock.Reset();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        lock.Enter();
        entered.store(true);
        lock.Leave();
    });
    EXPECT_TRUE(eventually([&] { return entered.load(); }));
    other.join();
}

// ---------------------------------------------------------------------------------------------
// VEvent

TEST(VEvent, NotifyWithNobodyWaitingIsLostAndTheWaitTimesOut) {
    VEvent event;
    event.Notify();
    const unsigned long long start = getHighResolutionTime();
    event.WaitMs(150);
    const unsigned long long took = msSince(start);
    EXPECT_GE(took, 150u);
    EXPECT_LT(took, 3000u);
}

TEST(VEventThreads, NotifyWakesAWaitingThread) {
    VEvent event;
    std::atomic<bool> woken{false};
    std::thread waiter([&] {
        event.WaitMs(60000);
        woken.store(true);
    });
    // A notification reaches only a thread already waiting, so keep notifying until it wakes.
    EXPECT_TRUE(eventually([&] {
        event.Notify();
        return woken.load();
    }));
    waiter.join();
}

TEST(VEventThreads, WaitsWithoutLimitEndOnlyOnNotify) {
    const std::vector<std::pair<const char*, std::function<void(VEvent&)>>> waits = {
        {"WaitMs(0)", [](VEvent& e) { e.WaitMs(0); }},
        {"WaitMs(-5)", [](VEvent& e) { e.WaitMs(-5); }},
        {"Wait()", [](VEvent& e) { e.Wait(); }},
    };
    for (const auto& [name, wait] : waits) {
        VEvent event;
        std::atomic<bool> woken{false};
        // Captured by name: C++17 lets no lambda capture a structured binding itself.
        std::thread waiter([&, &wait = wait] {
            wait(event);
            woken.store(true);
        });
        EXPECT_FALSE(eventually([&] { return woken.load(); }, 200)) << name;
        EXPECT_TRUE(eventually([&] {
            event.Notify();
            return woken.load();
        })) << name;
        waiter.join();
    }
}

TEST(VEventThreads, ResetEventStillWakesAWaiter) {
    VEvent event;
    event.Reset();
    std::atomic<bool> woken{false};
    std::thread waiter([&] {
        event.Wait();
        woken.store(true);
    });
    EXPECT_TRUE(eventually([&] {
        event.Notify();
        return woken.load();
    }));
    waiter.join();
}

// ---------------------------------------------------------------------------------------------
// VLockedEvent

TEST(VLockedEvent, WaitMsReturnsAfterItsTimeOut) {
    VLockedEvent event;
    event.Enter();
    const unsigned long long start = getHighResolutionTime();
    event.WaitMs(40);
    const unsigned long long took = msSince(start);
    event.Leave();
    EXPECT_GE(took, 40u);
    EXPECT_LT(took, 3000u);
}

TEST(VLockedEventThreads, WaiterTestingItsStateUnderTheMutexMissesNoNotify) {
    for (int waitMs : {0, -5, 60000}) {
        VLockedEvent event;
        bool ready = false;  // guarded by the event's mutex
        std::atomic<bool> woken{false};
        std::atomic<pid_t> waiterTid{0};
        std::thread waiter([&] {
            waiterTid = qxtest::currentTid();
            event.Enter();
            while (!ready)
                event.WaitMs(waitMs);
            event.Leave();
            woken.store(true);
        });
        // Notified once the waiter sleeps in its wait (the event's mutex is free meanwhile).
        EXPECT_TRUE(eventually([&] { return qxtest::sleepsInSyscall(waiterTid, SYS_futex); })) << waitMs;
        event.Enter();
        ready = true;
        event.Notify();
        event.Leave();
        EXPECT_TRUE(eventually([&] { return woken.load(); })) << waitMs;
        waiter.join();
    }
}

// ---------------------------------------------------------------------------------------------
// VRWLock

TEST(VRWLock, WriterReadsWithoutCountingAReader) {
    VRWLock lock;
    lock.enterWriter();
    lock.enterReader();
    EXPECT_EQ(lock.getReaderCount(), 0);
    lock.leaveReader();
    EXPECT_EQ(lock.getReaderCount(), 0);
    lock.leaveWriter();
    EXPECT_EQ(lock.getReaderCount(), 0);
    EXPECT_EQ(lock.getWriterCount(), 0);
}

TEST(VRWLock, CountsNestedReadsAndWrites) {
    VRWLock lock;
    lock.enterReader();
    lock.enterReader();
    EXPECT_EQ(lock.getReaderCount(), 2);
    lock.leaveReader();
    lock.leaveReader();
    EXPECT_EQ(lock.getReaderCount(), 0);

    lock.enterWriter();
    lock.enterWriter();
    EXPECT_EQ(lock.getWriterCount(), 2);
    lock.leaveWriter();
    EXPECT_EQ(lock.getWriterCount(), 1);
    lock.leaveWriter();
    EXPECT_EQ(lock.getWriterCount(), 0);
}

TEST(VRWLock, ResetForgetsReadersAndWriters) {
    VRWLock lock;
    lock.enterReader();
    lock.reset();
    EXPECT_EQ(lock.getReaderCount(), 0);
    lock.enterWriter();
    lock.reset();
    EXPECT_EQ(lock.getWriterCount(), 0);
    // Usable again: a writer gets in and the reader count stays clean.
    lock.enterWriter();
    lock.leaveWriter();
    lock.enterReader();
    EXPECT_EQ(lock.getReaderCount(), 1);
    lock.leaveReader();
}

TEST(VRWLockThreads, ReadersShareTheLock) {
    VRWLock lock;
    lock.enterReader();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        lock.enterReader();
        entered.store(true);
        lock.leaveReader();
    });
    EXPECT_TRUE(eventually([&] { return entered.load(); }));
    other.join();
    lock.leaveReader();
    EXPECT_EQ(lock.getReaderCount(), 0);
}

TEST(VRWLockThreads, WriterWaitsForTheReadersToLeave) {
    VRWLock lock;
    lock.enterReader();
    std::atomic<bool> writing{false};
    std::thread writer([&] {
        lock.enterWriter();
        writing.store(true);
        lock.leaveWriter();
    });
    EXPECT_FALSE(eventually([&] { return writing.load(); }, 100));
    lock.leaveReader();
    EXPECT_TRUE(eventually([&] { return writing.load(); }));
    writer.join();
}

TEST(VRWLockThreads, ReaderAndOtherWriterWaitForTheLastNestedLeaveWriter) {
    using Enter = std::function<void(VRWLock&)>;
    using Leave = std::function<void(VRWLock&)>;
    const std::vector<std::tuple<const char*, Enter, Leave>> others = {
        {"reader", [](VRWLock& l) { l.enterReader(); }, [](VRWLock& l) { l.leaveReader(); }},
        {"writer", [](VRWLock& l) { l.enterWriter(); }, [](VRWLock& l) { l.leaveWriter(); }},
    };
    for (const auto& [name, enter, leave] : others) {
        VRWLock lock;
        lock.enterWriter();
        lock.enterWriter();
        std::atomic<bool> entered{false};
        std::thread other([&, &enter = enter, &leave = leave] {
            enter(lock);
            entered.store(true);
            leave(lock);
        });
        EXPECT_FALSE(eventually([&] { return entered.load(); }, 100)) << name;
        lock.leaveWriter();
        EXPECT_FALSE(eventually([&] { return entered.load(); }, 100)) << name;
        lock.leaveWriter();
        EXPECT_TRUE(eventually([&] { return entered.load(); })) << name;
        other.join();
    }
}

TEST(VRWLockThreads, ReaderMayReadAgainWhileAWriterWaits) {
    VRWLock lock;
    std::atomic<bool> nestedDone{false};
    std::atomic<bool> writing{false};
    std::atomic<bool> release{false};
    std::thread reader([&] {
        lock.enterReader();
        while (!release.load())
            sleepMillis(1);
        lock.enterReader();  // must not wait for the writer that waits for this reader
        nestedDone.store(true);
        lock.leaveReader();
        lock.leaveReader();
    });
    EXPECT_TRUE(eventually([&] { return lock.getReaderCount() == 1; }));
    std::thread writer([&] {
        lock.enterWriter();
        writing.store(true);
        lock.leaveWriter();
    });
    sleepMillis(50);  // let the writer start draining; the test holds either way
    release.store(true);
    EXPECT_TRUE(eventually([&] { return nestedDone.load(); }));
    EXPECT_TRUE(eventually([&] { return writing.load(); }));
    reader.join();
    writer.join();
}

// Readers wait behind a writer and writers behind readers; a writer may wait long while readers
// overlap, so on a loaded machine the rounds stop after a while: every round done is checked
// just the same.
TEST(VRWLockThreads, ReadersAndWritersNeverOverlap) {
    VRWLock lock;
    std::atomic<int> readersInside{0};
    std::atomic<int> writersInside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> finished{0};
    std::atomic<bool> stop{false};
    long long shared = 0;  // plain on purpose: ThreadSanitizer reports any overlap as a race
    constexpr int Readers = 4;
    constexpr int Writers = 3;
    constexpr int ReaderRounds = 200000;
    constexpr int WriterRounds = 20000;
    constexpr unsigned int RoundsBudgetMs = 2 * qxtest::BoundMs;
    // Rounds begun, one counter per thread so that counting adds no contention of its own; a
    // round begun is always finished.
    std::atomic<long long> rounds[Readers + Writers] = {};

    std::vector<std::thread> threads;
    for (int r = 0; r < Readers; ++r) {
        threads.emplace_back([&, r] {
            long long sum = 0;
            for (int i = 0; i < ReaderRounds && !stop.load(std::memory_order_relaxed); ++i) {
                rounds[r].fetch_add(1, std::memory_order_relaxed);
                lock.enterReader();
                readersInside.fetch_add(1);
                if (writersInside.load() != 0)
                    overlaps.fetch_add(1);
                sum += shared;
                if (i % 3 == 0) {
                    lock.enterReader();
                    sum += shared;
                    lock.leaveReader();
                }
                readersInside.fetch_sub(1);
                lock.leaveReader();
                if (i % 8 == 0)
                    sched_yield();
            }
            EXPECT_GE(sum, 0);
            finished.fetch_add(1);
        });
    }
    for (int w = 0; w < Writers; ++w) {
        threads.emplace_back([&, w] {
            // Every writer enters at least once, however late it gets to run.
            for (int i = 0; i < WriterRounds && (i == 0 || !stop.load(std::memory_order_relaxed)); ++i) {
                rounds[Readers + w].fetch_add(1, std::memory_order_relaxed);
                lock.enterWriter();
                if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0)
                    overlaps.fetch_add(1);
                ++shared;
                if (i % 2 == 0) {
                    // The writer's own nested write and read.
                    lock.enterWriter();
                    lock.enterReader();
                    ++shared;
                    lock.leaveReader();
                    lock.leaveWriter();
                }
                writersInside.fetch_sub(1);
                lock.leaveWriter();
            }
            finished.fetch_add(1);
        });
    }
    // A reader let in beside a writer also corrupts the count and blocks everyone for good:
    // report that instead of hanging. Blocked means no round begun for several bounds in a row.
    const unsigned long long start = getHighResolutionTime();
    long long begun = -1;
    unsigned long long lastProgress = start;
    while (finished.load() != Readers + Writers) {
        if (msSince(start) > RoundsBudgetMs)
            stop.store(true);
        long long now = 0;
        for (const auto& count : rounds)
            now += count.load(std::memory_order_relaxed);
        if (now != begun) {
            begun = now;
            lastProgress = getHighResolutionTime();
        } else if (msSince(lastProgress) > 3 * qxtest::BoundMs) {
            ADD_FAILURE() << "readers and writers blocked for good; overlaps seen: " << overlaps.load();
            fflush(stdout);
            std::abort();
        }
        sleepMillis(10);
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(overlaps.load(), 0);
    long long written = 0;  // each writer's round adds 1, every other round (from the first) 2
    for (int w = 0; w < Writers; ++w) {
        const long long done = rounds[Readers + w].load();
        written += done + (done + 1) / 2;
    }
    EXPECT_EQ(shared, written);
    EXPECT_EQ(lock.getReaderCount(), 0);
    EXPECT_EQ(lock.getWriterCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Random numbers

TEST(VRandom, EmptyOrReversedRangeGivesMin) {
    const std::vector<std::pair<int, int>> ranges = {{5, 5}, {7, 3}, {INT_MAX, INT_MIN}, {0, -1}};
    for (const auto& [min, max] : ranges)
        EXPECT_EQ(vrandom(min, max), min) << min << ".." << max;
}

TEST(VRandom, StaysInsideTheRangeAndReachesItsEnds) {
    std::set<int> seen;
    for (int i = 0; i < 500; ++i) {
        const int v = vrandom(0, 1);
        ASSERT_TRUE(v == 0 || v == 1) << v;
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 2u);
    for (int i = 0; i < 500; ++i) {
        const int v = vrandom(-3, 3);
        ASSERT_GE(v, -3);
        ASSERT_LE(v, 3);
    }
}

TEST(VRandom, FullIntRangeNeitherOverflowsNorDividesByZero) {
    // Both ranges are wider than 2^31 values, so they take the 32-bit draw.
    bool negative = false;
    bool positive = false;
    for (int i = 0; i < 200; ++i) {
        const int v = vrandom(INT_MIN, INT_MAX);
        negative |= v < 0;
        positive |= v > 0;
    }
    EXPECT_TRUE(negative);
    EXPECT_TRUE(positive);
    for (int i = 0; i < 200; ++i)
        ASSERT_GE(vrandom(-2, INT_MAX), -2);
}

TEST(VRandom, NarrowDrawsStayInsideTheirWidth) {
    EXPECT_EQ(vrandom_max(), 2147483647);
    bool high16 = false;
    bool high8 = false;
    bool high32 = false;
    for (int i = 0; i < 1000; ++i) {
        const unsigned v8 = vrandom8();
        const unsigned v16 = vrandom16();
        const int v = vrandom();
        ASSERT_LT(v8, 256u);
        ASSERT_LT(v16, 65536u);
        ASSERT_GE(v, 0);
        high8 |= v8 >= 128;
        high16 |= v16 >= 32768;
        high32 |= vrandom32() >= 0x80000000u;
    }
    // Random values use the top bits of their width.
    EXPECT_TRUE(high8);
    EXPECT_TRUE(high16);
    EXPECT_TRUE(high32);
}
