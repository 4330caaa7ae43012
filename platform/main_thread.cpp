#include "platform/main_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qxplatform {

namespace {

// The queue and its thread. Never destroyed: work may be handed over during shutdown by
// objects that outlive static destruction order.
struct MainThreadLoop {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    std::thread::id id;

    MainThreadLoop()
    {
        std::thread thread([this] { run(); });
        id = thread.get_id();
        thread.detach();
    }

    void run()
    {
        for (;;) {
            std::function<void()> next;
            {
                std::unique_lock<std::mutex> hold(mutex);
                wake.wait(hold, [this] { return !work.empty(); });
                next = std::move(work.front());
                work.pop_front();
            }
            // Outside the lock: the work may hand further work over.
            next();
        }
    }
};

MainThreadLoop& mainLoop()
{
    static MainThreadLoop* loop = new MainThreadLoop;
    return *loop;
}

}  // namespace

bool isMainThread()
{
    return std::this_thread::get_id() == mainLoop().id;
}

void runOnMainThread(std::function<void()> work, bool wait)
{
    MainThreadLoop& loop = mainLoop();
    if (std::this_thread::get_id() == loop.id) {
        work();
        return;
    }
    if (!wait) {
        std::lock_guard<std::mutex> hold(loop.mutex);
        loop.work.push_back(std::move(work));
        loop.wake.notify_all();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCond;
    bool done = false;
    {
        std::lock_guard<std::mutex> hold(loop.mutex);
        loop.work.push_back([&] {
            work();
            std::lock_guard<std::mutex> d(doneMutex);
            done = true;
            doneCond.notify_all();
        });
        loop.wake.notify_all();
    }
    std::unique_lock<std::mutex> d(doneMutex);
    doneCond.wait(d, [&] { return done; });
}

void drainMainThreadForTesting()
{
    runOnMainThread([] {}, true);
}

int queuedMainThreadWorkForTesting()
{
    MainThreadLoop& loop = mainLoop();
    std::lock_guard<std::mutex> hold(loop.mutex);
    return static_cast<int>(loop.work.size());
}

}  // namespace qxplatform
