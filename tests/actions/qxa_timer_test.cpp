#include "actions/qxa_timer.h"

#include <gtest/gtest.h>

#include "actions/qxa_applescript.h"

using Vesk::VString;

TEST(TimerManager, IsMadeOnFirstUseAndKeptAfterwards)
{
    Tr::TTransTimerManager* manager = Tr::GetTransTimerManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(Tr::IsTransTimerManagerAllocated());
    EXPECT_EQ(Tr::GetTransTimerManager(), manager);
}

TEST(TimerManager, RemoveAllForgetsEveryTimer)
{
    Tr::TTTManager manager;
    manager.addEntryForTesting(VString("a"), 3);
    manager.addEntryForTesting(VString("b"), 0);  // endless
    EXPECT_EQ(manager.GetActiveCount(), 2);
    manager.RemoveAll();
    EXPECT_EQ(manager.GetActiveCount(), 0);
    manager.RemoveAll();
    EXPECT_EQ(manager.GetActiveCount(), 0);
}

// A manager that is not the process's one leaves the process's one in place when it goes.
TEST(TimerManager, DeletingAnotherManagerKeepsTheInstance)
{
    Tr::TTransTimerManager* instance = Tr::GetTransTimerManager();
    delete new Tr::TTTManager();
    EXPECT_EQ(Tr::GetTransTimerManager(), instance);
}

TEST(AppleScriptRefresh, EveryRequestMarksTheScriptChangedAndArmsTheRefresh)
{
    const int before = Tr::AppleScriptAction::getRefreshRequestCount();
    Tr::AppleScriptAction::refreshScripts();
    Tr::AppleScriptAction::refreshScripts();
    EXPECT_TRUE(Tr::AppleScriptAction::isScriptChanged());
    EXPECT_EQ(Tr::AppleScriptAction::getRefreshRequestCount(), before + 2);
}
