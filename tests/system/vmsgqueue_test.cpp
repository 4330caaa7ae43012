#include "system/vmsgqueue_mac.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "tests/support/thread_test_util.h"

using namespace Vesk;

namespace {

// Records what reaches it, with the name of the delivering thread.
class RecordingListener : public TWndMessageListener {
public:
    void OnMessageQueueCreated(void* handle) override {
        std::lock_guard<std::mutex> hold(mutex);
        created.push_back(handle);
    }
    void OnWindowMessage(void* handle, unsigned message, unsigned long long p1,
                         unsigned long long p2, int& result) override {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
            std::lock_guard<std::mutex> hold(mutex);
            EXPECT_EQ(handle, static_cast<void*>(this));
            EXPECT_EQ(result, 0);
            messages.push_back(message);
            params.push_back(p1 * 1000 + p2);
            threadName = name;
        }
        if (message == destroyOn)
            DestroyHwnd(handle);
    }
    size_t messageCount() {
        std::lock_guard<std::mutex> hold(mutex);
        return messages.size();
    }
    size_t createdCount() {
        std::lock_guard<std::mutex> hold(mutex);
        return created.size();
    }

    std::mutex mutex;
    std::vector<void*> created;
    std::vector<unsigned> messages;
    std::vector<unsigned long long> params;
    std::string threadName;
    unsigned destroyOn = 0xFFFFFFFF;
};

bool threadRuns(void* handle) { return VMsgQueue_Post(handle, 999, 0, 0); }

// Every test that starts the thread grants it the generous bound to come up.
class VMsgQueueThreads : public ::testing::Test {
protected:
    qxtest::ScopedMsgQueueStartWait startWait;
};

}  // namespace

TEST_F(VMsgQueueThreads, DeliversMessagesInPostingOrderOnTheQueueThread) {
    RecordingListener listener;
    void* handle = AllocateHwnd(&listener, "ignored");
    ASSERT_EQ(handle, static_cast<void*>(&listener));
    for (unsigned i = 1; i <= 50; ++i)
        ASSERT_TRUE(VMsgQueue_Post(handle, i, i, 7));
    ASSERT_TRUE(qxtest::eventually([&] { return listener.messageCount() == 50; }));
    ASSERT_TRUE(qxtest::eventually([&] { return listener.createdCount() == 1; }));
    DestroyHwnd(handle);
    EXPECT_FALSE(threadRuns(handle));
    std::lock_guard<std::mutex> hold(listener.mutex);
    for (unsigned i = 0; i < 50; ++i) {
        EXPECT_EQ(listener.messages[i], i + 1);
        EXPECT_EQ(listener.params[i], (i + 1) * 1000ULL + 7);
    }
    EXPECT_EQ(listener.threadName, "VMsgQueue Threa");  // the platform keeps 15 bytes
    EXPECT_EQ(listener.created[0], handle);
}

TEST_F(VMsgQueueThreads, ThreadLivesUntilTheLastWindowIsDestroyed) {
    RecordingListener a, b;
    void* ha = AllocateHwnd(&a);
    void* hb = AllocateHwnd(&b);
    ASSERT_TRUE(ha && hb);
    DestroyHwnd(ha);
    EXPECT_TRUE(threadRuns(hb));
    EXPECT_TRUE(qxtest::eventually([&] { return b.messageCount() == 1; }));
    DestroyHwnd(hb);
    EXPECT_FALSE(threadRuns(hb));
}

TEST_F(VMsgQueueThreads, ListenerAllocatedTwiceNeedsTwoDestroys) {
    RecordingListener listener;
    void* h1 = AllocateHwnd(&listener);
    void* h2 = AllocateHwnd(&listener);
    ASSERT_EQ(h1, h2);
    EXPECT_TRUE(qxtest::eventually([&] { return listener.createdCount() == 2; }));
    DestroyHwnd(h1);
    EXPECT_TRUE(threadRuns(h1));
    DestroyHwnd(h2);
    EXPECT_FALSE(threadRuns(h2));
}

TEST_F(VMsgQueueThreads, DestroyingTheLastWindowInsideAMessageEndsTheThreadAfterIt) {
    RecordingListener listener;
    listener.destroyOn = 5;
    void* handle = AllocateHwnd(&listener);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(VMsgQueue_Post(handle, 5, 0, 0));
    EXPECT_TRUE(qxtest::eventually([&] { return !threadRuns(handle); }));
    // A new window starts a new thread.
    RecordingListener next;
    void* again = AllocateHwnd(&next);
    ASSERT_EQ(again, static_cast<void*>(&next));
    ASSERT_TRUE(VMsgQueue_Post(again, 1, 0, 0));
    EXPECT_TRUE(qxtest::eventually([&] { return next.messageCount() == 1; }));
    DestroyHwnd(again);
    EXPECT_FALSE(threadRuns(again));
}

TEST_F(VMsgQueueThreads, NullAndUnknownHandlesChangeNothing) {
    RecordingListener listener, stranger;
    void* handle = AllocateHwnd(&listener);
    ASSERT_TRUE(handle);
    EXPECT_FALSE(VMsgQueue_Post(nullptr, 1, 0, 0));
    DestroyHwnd(nullptr);
    DestroyHwnd(&stranger);
    EXPECT_TRUE(threadRuns(handle));
    EXPECT_TRUE(qxtest::eventually([&] { return listener.messageCount() == 1; }));
    DestroyHwnd(handle);
}

TEST_F(VMsgQueueThreads, PostingWithoutAThreadReportsFailure) {
    RecordingListener listener;
    EXPECT_FALSE(VMsgQueue_Post(&listener, 1, 0, 0));
}

TEST_F(VMsgQueueThreads, WindowsFromManyThreadsAtOnce) {
    constexpr int kThreads = 6;
    RecordingListener listeners[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                void* h = AllocateHwnd(&listeners[t]);
                ASSERT_TRUE(h);
                VMsgQueue_Post(h, 1, 0, 0);
                DestroyHwnd(h);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_FALSE(threadRuns(&listeners[0]));
}

TEST_F(VMsgQueueThreads, ThreadRunningItsOwnLoopGetsMessagesWhileTheHandlerIsInstalled) {
    RecordingListener listener;
    std::thread own([&listener] {
        auto queue = qxplatform::currentThreadEventQueue();
        auto message = [&](unsigned number) {
            qxplatform::LoopEvent event;
            event.kind = 2;
            event.handle = &listener;
            event.message = number;
            queue->post(event);
        };
        qxplatform::LoopEvent leave;
        leave.kind = 3;

        ASSERT_TRUE(VMsgQueue_runLoopStarted());
        message(5);
        queue->post(leave);  // the handler ends the loop
        qxplatform::runCurrentEventLoop();

        VMsgQueue_runLoopStopped();
        message(6);
        EXPECT_TRUE(queue->dispatchNext());  // received, but nobody handles it any more
    });
    own.join();
    EXPECT_EQ(listener.messages, std::vector<unsigned>{5});
}

// A listener that holds its message past the end wait: the last window's destruction stops
// waiting for the thread, but the thread object lives on until the body has left its loop (it
// used to be deleted at once, and the body then released its queue through a destroyed member:
// the queue was freed twice).
TEST_F(VMsgQueueThreads, ABodyHeldUpPastTheEndWaitStillOwnsItsThreadObjectUntilItEnds) {
    const qxtest::ScopedEndWait endWait(50);
    qxtest::Gate inside, release;
    std::atomic<pid_t> heldThread{0};
    class Holding : public TWndMessageListener {
    public:
        explicit Holding(std::function<void()> hold) : m_hold(std::move(hold)) {}
        void OnWindowMessage(void*, unsigned message, unsigned long long, unsigned long long, int&) override {
            if (message == 7)
                m_hold();
        }

    private:
        std::function<void()> m_hold;
    } listener([&] {
        heldThread = qxtest::currentTid();
        inside.open();
        release.wait(60000);
    });
    // Until the held body has ended it runs this test's listener and gates: the test returns
    // only after that, also when it stops early (it used to release the body and return at
    // once, and the body then ran on this stack during the next test).
    struct HeldBodyEnds {
        qxtest::Gate& inside;
        qxtest::Gate& release;
        std::atomic<pid_t>& thread;
        ~HeldBodyEnds() {
            release.open();
            if (inside.wait()) {
                const pid_t held = thread.load();
                EXPECT_TRUE(qxtest::eventually([held] { return qxtest::threadGone(held); }));
            }
        }
    } heldBodyEnds{inside, release, heldThread};
    void* handle = AllocateHwnd(&listener);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(VMsgQueue_Post(handle, 7, 0, 0));
    ASSERT_TRUE(inside.wait());
    DestroyHwnd(handle);  // gives up waiting after the end wait
    release.open();
    // The body ends on its own; a new window gets a new thread meanwhile or afterwards.
    RecordingListener next;
    void* again = AllocateHwnd(&next);
    ASSERT_TRUE(again);
    ASSERT_TRUE(VMsgQueue_Post(again, 1, 0, 0));
    EXPECT_TRUE(qxtest::eventually([&] { return next.messageCount() == 1; }));
    DestroyHwnd(again);
}

// A thread that sets up its loop only after its starter gave up (a loaded machine) leaves the
// thread started next alone: it used to publish its queue over that thread's queue and clear
// it when it left, and from then on no message reached any window.
TEST_F(VMsgQueueThreads, AThreadThatComesUpAfterItsStarterGaveUpLeavesTheNextThreadItsMessages) {
    // Static: the held thread may outlive a failed test.
    static qxtest::Gate release;
    static std::atomic<pid_t> lateThread{0};
    qxplatform::setHandlerInstallHookForTesting([] {
        pid_t none = 0;
        if (lateThread.compare_exchange_strong(none, qxtest::currentTid()))
            release.wait(60000);
    });
    RecordingListener late, next;
    void* lateHandle;
    {
        const qxtest::ScopedMsgQueueStartWait quick(100);
        lateHandle = AllocateHwnd(&late);  // gives up after the start wait
    }
    // The next thread starts only once the late one is held in the hook, so it is never the
    // one held (it used to be when the late thread had not got there within the start wait).
    EXPECT_TRUE(qxtest::eventually([] { return lateThread.load() != 0; }));
    void* handle = AllocateHwnd(&next);
    release.open();
    qxplatform::setHandlerInstallHookForTesting(nullptr);
    EXPECT_EQ(lateHandle, nullptr);
    ASSERT_EQ(handle, static_cast<void*>(&next));
    ASSERT_TRUE(qxtest::eventually([] { return qxtest::threadGone(lateThread.load()); }));
    EXPECT_TRUE(VMsgQueue_Post(handle, 1, 0, 0));
    EXPECT_TRUE(qxtest::eventually([&] { return next.messageCount() == 1; }));
    DestroyHwnd(handle);
}
