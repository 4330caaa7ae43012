#include "input/input_sim.h"

#include <gtest/gtest.h>

TEST(KeySimQueue, ClearingDropsEveryWaitingKeyEvent)
{
    Tr::KeySimManager* keys = Tr::KeySimManager::instance();
    ASSERT_NE(keys, nullptr);
    EXPECT_TRUE(Tr::KeySimManager::isInstanceAllocated());
    EXPECT_EQ(Tr::KeySimManager::instance(), keys);
    keys->clearQueue();
    keys->queueForTesting(65, 60000);
    keys->queueForTesting(66, 120000);
    EXPECT_EQ(keys->getQueue().getCount(), 2);
    keys->clearQueue();
    EXPECT_EQ(keys->getQueue().getCount(), 0);
    keys->clearQueue();
    EXPECT_EQ(keys->getQueue().getCount(), 0);
}
