#include "system/vthread.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "tests/support/captured_lines.h"
#include "system/vclasses.h"
#include "tests/support/thread_test_util.h"

using namespace Vesk;
using qxtest::eventually;
using qxtest::Gate;
using qxtest::msSince;
using qxtest::ScopedEndWait;

namespace {

// A thread whose body is a function; like every subclass whose body uses its members, it ends
// the thread in its own destructor.
class BodyThread : public VThread {
public:
    explicit BodyThread(std::function<void(BodyThread&)> body, const char* name = "body")
        : VThread(0, name), m_body(std::move(body)) {}
    ~BodyThread() override {
        Terminate();
        Kill();
        if (destroyed)
            destroyed->open();
    }
    void Execute() override { m_body(*this); }
    using VThread::setStackSize;

    Gate* destroyed = nullptr;

private:
    std::function<void(BodyThread&)> m_body;
};

// Loops until terminated, waiting on the notification event between checks.
void cooperativeBody(BodyThread& t) {
    while (!t.isTerminated())
        t.getNotifyEvent().WaitMs(200);
}

// A wait no test outlasts.
constexpr unsigned int Hour = 3600 * 1000;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pure computations

TEST(VThread, PriorityLevelsTakeTheirShareOfThePolicyRange) {
    struct Case {
        int level, minimum, maximum, expected;
    } cases[] = {
        {0, 0, 47, 23}, {1, 0, 47, 35}, {2, 0, 47, 45}, {3, 0, 47, 11}, {4, 0, 47, 2},
        {7, 0, 47, 23}, {-1, 0, 47, 23},
        // Counted from the minimum.
        {0, 15, 47, 31}, {2, 1, 99, 96}, {4, 1, 99, 5},
        // An empty range (the time-sharing policy here) gives its one value.
        {0, 0, 0, 0}, {2, 0, 0, 0},
        // A range upside down gives a negative share: the minimum.
        {0, 10, 0, 10}, {2, 10, 0, 10},
        // No overflow on huge ranges.
        {2, 0, 2000000000, 1940000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VThread::priorityForLevel(c.level, c.minimum, c.maximum), c.expected)
            << "level " << c.level << " range " << c.minimum << ".." << c.maximum;
}

TEST(VThread, StackSizesRoundUpToPowersOfTwoOfAtLeast8192) {
    struct Case {
        int size, expected;
    } cases[] = {
        {0, 0}, {-5, 0}, {1, 8192}, {1000, 8192}, {8192, 8192}, {8193, 16384}, {10000, 16384},
        {0x20000, 0x20000}, {0x20001, 0x40000}, {0x40000000, 0x40000000}, {0x40000001, 0x40000001},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VThread::roundStackSize(c.size), c.expected) << c.size;
}

TEST(VThread, GrantsTwoSecondsForTheEndByDefault) { EXPECT_EQ(VThread::getEndWaitMs(), 2000u); }

// ---------------------------------------------------------------------------------------------
// Running

TEST(VThreadThreads, CurrentThreadIdIsStableAndDiffersBetweenThreads) {
    const VThreadID mine = VThread::getCurrentThreadID();
    EXPECT_TRUE(pthread_equal(mine, VThread::getCurrentThreadID()));
    EXPECT_TRUE(pthread_equal(mine, pthread_self()));
    VThreadID other = mine;
    std::thread t([&] { other = VThread::getCurrentThreadID(); });
    t.join();
    EXPECT_FALSE(pthread_equal(mine, other));
}

TEST(VThreadThreads, StartRunsTheBodyOnItsOwnThreadAndEndsTerminated) {
    std::atomic<int> sawCurrent{-1}, sawInBody{-1}, sawActive{-1};
    std::atomic<bool> otherThread{false};
    const VThreadID test = VThread::getCurrentThreadID();
    BodyThread thread([&](BodyThread& t) {
        sawCurrent = t.isCurrentThread();
        sawInBody = t.isInThreadMethod();
        sawActive = t.isActive();
        otherThread = !pthread_equal(VThread::getCurrentThreadID(), test);
    });
    EXPECT_FALSE(thread.isActive());
    EXPECT_FALSE(thread.isCurrentThread());
    ASSERT_EQ(thread.Start(), 1);
    ASSERT_TRUE(eventually([&] { return !thread.isActive(); }));
    EXPECT_EQ(sawCurrent, 1);
    EXPECT_EQ(sawInBody, 1);
    EXPECT_EQ(sawActive, 1);
    EXPECT_TRUE(otherThread);
    EXPECT_TRUE(thread.isTerminated());
    EXPECT_TRUE(eventually([&] { return !thread.isInThreadMethod(); }));
}

TEST(VThreadThreads, ConstructorStartsAtOnceWhenAsked) {
    struct Runner : VThreadRunner {
        Gate ran;
        VThread* seen = nullptr;
        void onThreadRun(VThread* thread) override {
            seen = thread;
            ran.open();
        }
    } runner;
    VThread thread(&runner, 1, "runner");
    ASSERT_TRUE(runner.ran.wait());
    EXPECT_TRUE(eventually([&] { return !thread.isActive(); }));
    EXPECT_EQ(runner.seen, &thread);
}

TEST(VThreadThreads, RunnerTakesThePlaceOfExecute) {
    std::atomic<int> executed{0};
    struct Runner : VThreadRunner {
        std::atomic<int> runs{0};
        void onThreadRun(VThread*) override { ++runs; }
    } runner;
    BodyThread thread([&](BodyThread&) { ++executed; });
    thread.setRunner(&runner);
    ASSERT_EQ(thread.Start(), 1);
    ASSERT_TRUE(eventually([&] { return !thread.isActive(); }));
    EXPECT_EQ(runner.runs, 1);
    EXPECT_EQ(executed, 0);
    // Without the runner the next start runs Execute again.
    thread.setRunner(nullptr);
    ASSERT_EQ(thread.Start(), 1);
    ASSERT_TRUE(eventually([&] { return !thread.isActive(); }));
    EXPECT_EQ(runner.runs, 1);
    EXPECT_EQ(executed, 1);
}

TEST(VThreadThreads, ThreadsRunUnderTheTimeSharingPolicyAtEveryLevel) {
    for (int level = 0; level <= 5; ++level) {
        std::atomic<int> policy{-1};
        BodyThread thread([&](BodyThread&) {
            sched_param param;
            int p = -1;
            pthread_getschedparam(pthread_self(), &p, &param);
            policy = p;
        });
        thread.SetPriority(level);
        ASSERT_EQ(thread.Start(), 1);
        ASSERT_TRUE(eventually([&] { return !thread.isActive(); }));
        EXPECT_EQ(policy, SCHED_OTHER) << "level " << level;
    }
}

TEST(VThreadThreads, StackSizeIsRoundedAndGivenToTheThread) {
    std::atomic<size_t> stack{0};
    BodyThread thread([&](BodyThread&) {
        pthread_attr_t attr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &size);
            pthread_attr_destroy(&attr);
        }
        stack = size;
    });
    thread.setStackSize(0x18000);
    ASSERT_EQ(thread.Start(), 1);
    ASSERT_TRUE(eventually([&] { return !thread.isActive(); }));
    EXPECT_EQ(thread.getStackSize(), 0x20000);
    EXPECT_GE(stack.load(), 0x20000u);
#if !defined(__SANITIZE_THREAD__)  // ThreadSanitizer enlarges every stack
    EXPECT_LT(stack.load(), 0x40000u);
#endif
}

TEST(VThreadThreads, DebuggerNameIsCutToFifteenBytes) {
    char name[32] = {};
    std::thread t([&] {
        VThread::setCurrentThreadDebuggerName("VTimerManager-with-a-long-tail");
        pthread_getname_np(pthread_self(), name, sizeof name);
    });
    t.join();
    EXPECT_STREQ(name, "VTimerManager-w");
}

// ---------------------------------------------------------------------------------------------
// Ending

// Kill returns as the body ends, not when the wait it grants runs out (an hour here).
TEST(VThreadThreads, KillEndsACooperativeBody) {
    ScopedEndWait patient(Hour);
    BodyThread thread(cooperativeBody);
    ASSERT_EQ(thread.Start(), 1);
    ASSERT_TRUE(eventually([&] { return thread.isInThreadMethod() == 1; }));
    const unsigned long long start = getHighResolutionTime();
    EXPECT_EQ(thread.Kill(), 1);
    EXPECT_LT(msSince(start), qxtest::BoundMs);
    EXPECT_FALSE(thread.isActive());
    EXPECT_TRUE(thread.isTerminated());
}

TEST(VThreadThreads, KillAndWaitForOnAThreadThatNeverRanReturnOne) {
    BodyThread thread(cooperativeBody);
    EXPECT_EQ(thread.waitFor(), 1);
    EXPECT_EQ(thread.Kill(), 1);
}

TEST(VThreadThreads, KillFromInsideTheBodyReturnsAtOnceAndSetsTerminated) {
    std::atomic<int> killed{-1}, terminated{-1}, waited{-1};
    Gate done;
    BodyThread thread([&](BodyThread& t) {
        waited = t.waitFor();
        killed = t.Kill();
        terminated = t.isTerminated();
        done.open();
    });
    ASSERT_EQ(thread.Start(), 1);
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(waited, 1);
    EXPECT_EQ(killed, 1);
    EXPECT_EQ(terminated, 1);
}

TEST(VThreadThreads, KillGivesUpOnABodyThatIgnoresTermination) {
    ScopedEndWait shortWait(300);
    Gate release;
    BodyThread thread([&](BodyThread&) { release.wait(Hour); });
    ASSERT_EQ(thread.Start(), 1);
    const unsigned long long start = getHighResolutionTime();
    EXPECT_EQ(thread.Kill(), 0);
    const long long took = msSince(start);
    EXPECT_GE(took, 300);
    EXPECT_LT(took, qxtest::BoundMs);
    EXPECT_FALSE(thread.isActive());
    EXPECT_TRUE(thread.isInThreadMethod());
    release.open();
    EXPECT_TRUE(eventually([&] { return !thread.isInThreadMethod(); }));
}

// Of the default two seconds a stale request leaves 100 ms: far more than the check of the
// clock every twenty sleeps that ends an expired wait, far less than the whole wait.
TEST(VThreadThreads, WaitForAfterAStaleRequestGrantsOnlyATwentieth) {
    ScopedEndWait shortWait(2000);
    Gate release;
    BodyThread thread([&](BodyThread&) { release.wait(Hour); });
    ASSERT_EQ(thread.Start(), 1);
    thread.Terminate();
    const unsigned int requested = getMilliTime();
    ASSERT_TRUE(eventually([&] { return getMilliTime() - requested > 2100; }));
    const unsigned long long start = getHighResolutionTime();
    EXPECT_EQ(thread.waitFor(), 0);
    const long long took = msSince(start);
    EXPECT_GE(took, 99);
    EXPECT_LT(took, 1000);
    release.open();
}

TEST(VThreadThreads, RestartWhileTheEarlierBodyRunsKeepsTheNewerOne) {
    std::atomic<int> entered{0};
    Gate releaseFirst, releaseSecond, firstGone;
    std::atomic<int> secondSawCurrent{-1};
    BodyThread thread([&](BodyThread& t) {
        if (++entered == 1) {
            // Opens the gate as the first body's native thread exits, after its end was
            // recorded on the object.
            thread_local struct OnExit {
                Gate* gate = nullptr;
                ~OnExit() {
                    if (gate)
                        gate->open();
                }
            } onExit;
            onExit.gate = &firstGone;
            releaseFirst.wait();
        } else {
            releaseSecond.wait();
            secondSawCurrent = t.isCurrentThread();
        }
    });
    ASSERT_EQ(thread.Start(), 1);
    ASSERT_TRUE(eventually([&] { return entered == 1; }));
    ASSERT_EQ(thread.Start(), 1);
    ASSERT_TRUE(eventually([&] { return entered == 2; }));
    releaseFirst.open();
    // The first body has left; the object still belongs to the second.
    ASSERT_TRUE(firstGone.wait());
    EXPECT_EQ(thread.isInThreadMethod(), 1);
    EXPECT_TRUE(thread.isActive());
    EXPECT_FALSE(thread.isTerminated());
    releaseSecond.open();
    ASSERT_TRUE(eventually([&] { return !thread.isActive(); }));
    EXPECT_EQ(secondSawCurrent, 1);
}

// A Kill that waited would wait until the body ends (the body gives up on its gate after the
// bound, long before the granted hour) and find the object destroyed by then.
TEST(VThreadThreads, FreeOnTerminateThreadDeletesItselfAndKillDoesNotWait) {
    ScopedEndWait patient(Hour);
    Gate release, destroyed;
    auto* thread = new BodyThread([&](BodyThread&) { release.wait(); });
    thread->destroyed = &destroyed;
    thread->SetFreeOnTerminate(1);
    ASSERT_EQ(thread->Start(), 1);
    EXPECT_EQ(thread->Kill(), 1);
    EXPECT_FALSE(destroyed.isOpen());
    release.open();
    EXPECT_TRUE(destroyed.wait());
}

TEST(VThreadThreads, DeleteSafelyDeletesAThreadThatNeverStartedAtOnce) {
    Gate destroyed;
    auto* thread = new BodyThread(cooperativeBody);
    thread->destroyed = &destroyed;
    EXPECT_EQ(thread->deleteSafely(), 1);
    EXPECT_TRUE(destroyed.isOpen());
}

TEST(VThreadThreads, DeleteSafelyLeavesARunningThreadToDeleteItself) {
    Gate release, destroyed;
    auto* thread = new BodyThread([&](BodyThread&) { release.wait(); });
    thread->destroyed = &destroyed;
    ASSERT_EQ(thread->Start(), 1);
    EXPECT_EQ(thread->deleteSafely(), 0);
    EXPECT_FALSE(destroyed.isOpen());
    release.open();
    EXPECT_TRUE(destroyed.wait());
}

TEST(VThreadThreads, ABodyMayDeleteItsOwnObject) {
    CapturedLines lines;
    Gate destroyed;
    auto* thread = new BodyThread([](BodyThread& t) { delete &t; });
    thread->destroyed = &destroyed;
    ASSERT_EQ(thread->Start(), 1);
    EXPECT_TRUE(destroyed.wait());
    EXPECT_EQ(lines.count("still runs"), 0);
}

TEST(VThreadThreads, CancelEndsABodyBlockedInASleep) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtimes do not support unwinding a cancelled thread";
#endif
    std::atomic<bool> passedTheLoop{false};
    BodyThread thread([&](BodyThread&) {
        for (int i = 0; i < 20000; ++i)
            sleepMillis(1);
        passedTheLoop = true;
    });
    ASSERT_EQ(thread.Start(), 1);
    ASSERT_TRUE(eventually([&] { return thread.isInThreadMethod() == 1; }));
    thread.Cancel();
    EXPECT_FALSE(thread.isActive());
    EXPECT_TRUE(eventually([&] { return !thread.isInThreadMethod(); }));
    EXPECT_FALSE(passedTheLoop);
}

// ---------------------------------------------------------------------------------------------
// Destroying a thread whose body will not end

namespace {

// Reads its thread object's storage after being released; a plain VThread runs it, so no
// subclass ends the thread first. (A member call on the destroyed object would be undefined even
// on kept storage; the raw read is what a freed block would turn into a use after free.)
class StubbornRunner : public VThreadRunner {
public:
    void onThreadRun(VThread* thread) override {
        entered.open();
        release.wait();
        unsigned char bytes[sizeof(VThread)];
        memcpy(bytes, static_cast<const void*>(thread), sizeof bytes);
        finished.open();
    }
    Gate entered, release, finished;
};

}  // namespace

// Under AddressSanitizer the body's use of its object after the release would be reported if
// the storage had been freed.
TEST(VThreadThreads, DestroyingWhileTheBodyRunsOnKeepsTheStorageAndSaysSo) {
    ScopedEndWait shortWait(200);
    for (const bool killFirst : {false, true}) {
        CapturedLines lines;
        StubbornRunner runner;
        auto* thread = new VThread(&runner, 1, "stubborn");
        ASSERT_TRUE(runner.entered.wait());
        if (killFirst) {
            EXPECT_EQ(thread->Kill(), 0);
        }
        const unsigned long long start = getHighResolutionTime();
        delete thread;
        EXPECT_LT(msSince(start), qxtest::BoundMs) << killFirst;
        EXPECT_EQ(lines.count("ERROR: VThread 'stubborn' destroyed while its body still runs"), 1) << killFirst;
        runner.release.open();
        EXPECT_TRUE(runner.finished.wait()) << killFirst;
    }
}

TEST(VThreadThreads, DestroyingAnEndedThreadWritesNothing) {
    CapturedLines lines;
    StubbornRunner runner;
    runner.release.open();
    auto* thread = new VThread(&runner, 1, "ended");
    ASSERT_TRUE(runner.finished.wait());
    ASSERT_TRUE(eventually([&] { return !thread->isActive(); }));
    delete thread;
    EXPECT_EQ(lines.count("still runs"), 0);
}
