// The native-call gate: every native's entry point holds a JniCall, and the front end's teardown
// runs alone. A native called on another Java thread while the delete native runs used to find
// the facade or the master just before they were freed, or make new ones while the shutdown
// registry was deleting the old (AddressSanitizer). Each scenario that frees the master or
// exits runs in a fresh process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "com_vesk_qx_jni_GUIEvents.h"
#include "com_vesk_qx_jni_QXHighLevel.h"
#include "engine/QXMaster.h"
#include "frontend/jni_help.h"
#include "frontend/qx_highlevel.h"
#include "tests/support/eventually.h"
#include "tests/support/fresh_process.h"

namespace {

using Tr::JniCall;
using qxtest::eventually;

// A native call that stays in progress until released, on a thread of its own.
class CallInProgress {
public:
    CallInProgress()
        : m_thread([this] {
              const JniCall call;
              m_inside.store(true);
              std::unique_lock<std::mutex> hold(m_mutex);
              m_released.wait(hold, [this] { return m_release; });
              m_leaving.store(true);
          })
    {
        EXPECT_TRUE(eventually([this] { return m_inside.load(); }));
    }
    ~CallInProgress()
    {
        release();
        m_thread.join();
    }
    void release()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_release = true;
        m_released.notify_all();
    }
    // Set just before the call ends.
    bool leaving() const { return m_leaving.load(); }

private:
    std::atomic<bool> m_inside{false}, m_leaving{false};
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_release = false;
    std::thread m_thread;
};

// Restores the gate's wait limit.
class WaitLimit {
public:
    explicit WaitLimit(std::chrono::milliseconds limit) : m_previous(JniCall::setWaitLimitForTesting(limit)) {}
    ~WaitLimit() { JniCall::setWaitLimitForTesting(m_previous); }

private:
    std::chrono::milliseconds m_previous;
};

TEST(JniCallThreads, ATeardownWaitsForTheCallsInProgressOnOtherThreads) {
    const WaitLimit limit(std::chrono::minutes(5));
    CallInProgress call;
    std::atomic<bool> ranWhileCallInProgress{false}, ran{false};
    std::thread teardown([&] {
        JniCall::runAlone([&] {
            ranWhileCallInProgress.store(!call.leaving());
            ran.store(true);
        });
    });
    // The teardown waits for the call; let it wait a little before the call ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    call.release();
    teardown.join();
    EXPECT_TRUE(ran.load());
    EXPECT_FALSE(ranWhileCallInProgress.load());
}

TEST(JniCallThreads, ACallBeginningDuringATeardownWaitsUntilItHasEnded) {
    std::mutex mutex;
    std::vector<std::string> order;
    auto note = [&](const char* what) {
        std::lock_guard<std::mutex> hold(mutex);
        order.push_back(what);
    };
    std::thread late;
    std::atomic<bool> lateStarted{false};
    JniCall::runAlone([&] {
        late = std::thread([&] {
            lateStarted.store(true);
            const JniCall call;
            note("call");
        });
        EXPECT_TRUE(eventually([&] { return lateStarted.load(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        note("teardown");
    });
    late.join();
    EXPECT_EQ(order, (std::vector<std::string>{"teardown", "call"}));
    EXPECT_EQ(JniCall::callsInProgressForTesting(), 0);
}

// The delete native runs inside its own call, and its teardown runs another teardown
// (freeing the master) inside it: neither waits for itself, and the call counts again after.
TEST(JniCallThreads, ATeardownInsideACallOrATeardownDoesNotWaitForItself) {
    const WaitLimit limit(std::chrono::minutes(5));
    bool inner = false;
    {
        const JniCall call;
        JniCall::runAlone([&] { JniCall::runAlone([&] { inner = true; }); });
        EXPECT_EQ(JniCall::callsInProgressForTesting(), 1);
    }
    EXPECT_TRUE(inner);
    EXPECT_EQ(JniCall::callsInProgressForTesting(), 0);
}

// A call that never comes back (a front end stuck in Java inside a callback) holds up a
// teardown only up to the limit.
TEST(JniCallThreads, ACallThatNeverEndsHoldsUpATeardownOnlyUpToTheLimit) {
    const WaitLimit limit(std::chrono::milliseconds(100));
    CallInProgress stuck;
    bool ran = false;
    JniCall::runAlone([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(stuck.leaving());
}

// Two Java threads call natives that reach the facade, its event queue, the master and its
// engine, while the main thread deletes the front end again and again: each delete waits for
// the calls in progress, and the calls made meanwhile wait for the delete and then make a new
// facade and master.
TEST(JniCallThreads, NativesOnOtherThreadsNeverMeetTheFacadeOrMasterBeingDeleted) {
    qxtest::inFreshProcess([] {
        std::atomic<bool> stop{false};
        std::atomic<int> rounds{0};
        auto natives = [&](int type) {
            while (!stop.load()) {
                Java_com_vesk_qx_jni_GUIEvents_setEventTypeEnabled(nullptr, nullptr, type, JNI_TRUE);
                Java_com_vesk_qx_jni_GUIEvents_isEventTypeEnabled(nullptr, nullptr, type);
                Java_com_vesk_qx_jni_QXHighLevel_isDebugOutputEnabled(nullptr, nullptr);
                Java_com_vesk_qx_jni_GUIEvents_setEventTypeEnabled(nullptr, nullptr, type, JNI_FALSE);
                rounds.fetch_add(1);
            }
        };
        std::thread first(natives, 1);
        std::thread second(natives, 3);
        for (int i = 0; i < 40; ++i) {
            const int before = rounds.load();
            ASSERT_TRUE(eventually([&] { return rounds.load() > before + 2; }));
            Java_com_vesk_qx_jni_QXHighLevel_delete(nullptr, nullptr);
        }
        // The natives called after the last delete made a new master: it is found like the first.
        const int before = rounds.load();
        ASSERT_TRUE(eventually([&] { return rounds.load() > before + 2; }));
        EXPECT_NE(Tr::findQXMaster(), nullptr);
        EXPECT_EQ(Tr::isQXMasterAllocated(), 1);
        stop.store(true);
        first.join();
        second.join();
        Java_com_vesk_qx_jni_QXHighLevel_delete(nullptr, nullptr);
        EXPECT_EQ(Tr::isQXMasterAllocated(), 0);
        EXPECT_EQ(Tr::QXHighLevel::isInstanceAllocated(), 0);
        EXPECT_GT(Tr::QXMastersMade(), 1u);
    });
}

// Natives on several Java threads may be the first to ask for the facade or the master: they
// get one, not one each (the others used to be made too and left in the shutdown registry,
// which later deleted a master whose message handler was a freed facade).
TEST(JniCallThreads, ThreadsAskingAtOnceForTheFacadeOrTheMasterGetOne) {
    const struct Case {
        const char* what;
        std::function<void*()> get;
    } cases[] = {
        {"the facade", [] { return static_cast<void*>(Tr::getQXHighLevel()); }},
        {"the master", [] { return static_cast<void*>(Tr::GetQXMaster()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qxtest::inFreshProcess([&c] {
            constexpr int kThreads = 4;
            std::atomic<int> ready{0};
            std::vector<void*> got(kThreads, nullptr);
            std::vector<std::thread> threads;
            for (int i = 0; i < kThreads; ++i) {
                threads.emplace_back([&, i] {
                    ready.fetch_add(1);
                    while (ready.load() < kThreads) {
                    }
                    got[i] = c.get();
                });
            }
            for (std::thread& thread : threads)
                thread.join();
            for (void* each : got)
                EXPECT_EQ(each, got[0]);
            EXPECT_EQ(Tr::QXMastersMade(), 1u);
        });
    }
}

// The master and the facade are found (they register themselves) from the first line of their
// construction on. A native on another thread that asks while they are made gets them once
// they are whole: it used to get a master without its engine yet, and a facade that was not
// yet the master's message handler.
TEST(JniCallThreads, AThreadAskingWhileTheMasterOrTheFacadeIsMadeGetsItWhole) {
    const struct Case {
        const char* what;
        std::function<int()> allocated;
        std::function<void()> make;
        std::function<bool()> askedIsWhole;
    } cases[] = {
        {"the master", [] { return Tr::isQXMasterAllocated(); }, [] { Tr::GetQXMaster(); },
         [] { return Tr::GetQXMaster()->getEngine() != nullptr; }},
        {"the facade", [] { return Tr::QXHighLevel::isInstanceAllocated(); }, [] { Tr::getQXHighLevel(); },
         [] {
             Tr::QXHighLevel* facade = Tr::getQXHighLevel();
             return Tr::GetQXMaster()->getShowMessageHandler() == facade;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qxtest::inFreshProcess([&c] {
            std::atomic<bool> whole{false};
            std::thread asking([&] {
                // Asks as soon as the object can be found (polling without a pause: making
                // it takes about a millisecond).
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (c.allocated() == 0)
                    ASSERT_LT(std::chrono::steady_clock::now(), end);
                whole.store(c.askedIsWhole());
            });
            c.make();
            asking.join();
            EXPECT_TRUE(whole.load());
        });
    }
}

// A front end that quits without delete while a native never returns: the exit teardown waits
// for it only up to the limit, and the process ends.
TEST(JniCallThreads, AnExitWhileANativeNeverReturnsStillEnds) {
    qxtest::inFreshProcess([] {
        JniCall::setWaitLimitForTesting(std::chrono::milliseconds(100));
        Java_com_vesk_qx_jni_GUIEvents_isEventTypeEnabled(nullptr, nullptr, 1);  // makes the facade
        ASSERT_EQ(Tr::QXHighLevel::isInstanceAllocated(), 1);
        std::atomic<bool> inside{false};
        std::thread([&inside] {
            const JniCall call;
            inside.store(true);
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        }).detach();
        ASSERT_TRUE(eventually([&] { return inside.load(); }));
    });
}

}  // namespace
