#include "platform/app_framework.h"

#include <atomic>
#include <thread>

namespace qxplatform {

struct FrameworkThread {
    std::atomic<bool> finished{false};
    std::thread thread;
};

namespace {

std::atomic<bool> g_multiThreaded{false};
std::atomic<int> g_started{0};

}  // namespace

bool frameworkIsMultiThreaded() {
    return g_multiThreaded.load();
}

FrameworkThread* frameworkStartIdleThread() {
    auto* object = new FrameworkThread;
    g_multiThreaded = true;
    g_started.fetch_add(1);
    object->thread = std::thread([object] { object->finished = true; });
    return object;
}

bool frameworkThreadFinished(const FrameworkThread* thread) {
    return thread->finished.load();
}

void frameworkReleaseThread(FrameworkThread* thread) {
    thread->thread.join();
    delete thread;
}

void resetFrameworkThreadingForTesting() {
    g_multiThreaded = false;
}

int frameworkIdleThreadsStarted() {
    return g_started.load();
}

}  // namespace qxplatform
