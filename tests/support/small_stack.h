// Runs a test body on a thread with a small stack, where walking a deep tree by recursion would
// overflow: proof that the walk uses an explicit stack instead.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <pthread.h>

inline void runOnSmallStack(const std::function<void()>& body, size_t stackBytes = 512 * 1024)
{
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stackBytes), 0);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}
