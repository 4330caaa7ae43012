#include "system/vthread.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Vesk;

TEST(VThreadThreads, CurrentThreadIdIsStableAndDiffersBetweenThreads) {
    const VThreadID mine = VThread::getCurrentThreadID();
    EXPECT_TRUE(pthread_equal(mine, VThread::getCurrentThreadID()));
    EXPECT_TRUE(pthread_equal(mine, pthread_self()));
    VThreadID other = mine;
    std::thread t([&] { other = VThread::getCurrentThreadID(); });
    t.join();
    EXPECT_FALSE(pthread_equal(mine, other));
}
